// Test support: loopback TCP ports for programs that a test starts as a
// separate process and must name their port before they start. A link in this
// process listens on PORT 0 instead and shows the port it got in `acb::lport`.
#pragma once

namespace qx::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to 0, read back,
// closed); 0 when no socket could be bound.
int FreeTcpPort();

}  // namespace qx::test
