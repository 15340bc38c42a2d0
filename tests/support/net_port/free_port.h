// Test support: loopback TCP ports for servers that a test starts itself.
#pragma once

namespace qx::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to 0, read back,
// closed); 0 when no socket could be bound.
int FreeTcpPort();

}  // namespace qx::test
