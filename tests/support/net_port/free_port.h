// Benchmark support: a loopback TCP port to write into settings before the
// links open. Between the look-up and the listen another process can take the
// port, so tests do not use it: a link in this process listens on PORT 0 and
// shows the port it got in `acb::lport`; a program started as a separate
// process is given PORT 0 and names its port in its status text (shown_port.h).
#pragma once

namespace qx::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to 0, read back,
// closed); 0 when no socket could be bound.
int FreeTcpPort();

}  // namespace qx::test
