// The passive side of RecvHSMS: listening, the accept loop and the handling
// of a connection that arrives while another is installed. Internal to the
// module.
#pragma once

#include <array>

#include "comm/block/acb.h"
#include "comm/hsmsconn/cancel_connect.h"
#include "comm/hsmsconn/hsms_conn.h"
#include "net/tcp/socket.h"
#include "util/base/thread.h"

namespace qx {

class Acceptor {
  public:
    explicit Acceptor(acb& a) noexcept : a_(a) {}
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;
    // Ends every held connection and joins every thread this acceptor started.
    ~Acceptor();

    // Runs until a stop. Returns 0 or the negative result of listening/accepting.
    int Run() noexcept;

  private:
    int Listen() noexcept;
    int AcceptLoop() noexcept;
    void HandleConnection(SocketBlock& ep) noexcept;
    void Refuse(SocketBlock& ep) noexcept;
    void CloseAtOnce(SocketBlock& ep) noexcept;
    void Replace(acb& target) noexcept;
    int Install(acb& target, int entry, SocketBlock& ep) noexcept;
    bool WaitStop(int ms) noexcept;

    acb& a_;
    ListenBlock listener_;
    int self_ = 0;   // own shared-port entry (0: no shared port)
    Thread reader_;  // receive thread of this block's own connection
    std::array<CancelSlot, kHsmsCancelSlots> slots_;
    int next_slot_ = 0;
};

}  // namespace qx
