// What the codec needs from a connection block: its XMSGSIZE, its message-access lock
// (with the `alkf` holder mark) and, for naming a walked message, its definitions.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "comm/mssg/mssg_naming.h"

namespace qx {

// Values of `alkf`: which kind of context holds the message-access lock.
enum class MssgAccessKind : int { kNone = 0, kBuilding = 1, kWalking = 2 };

class MssgConnection {
  public:
    virtual ~MssgConnection() = default;

    // The XMSGSIZE setting in bytes; 0 when unset.
    [[nodiscard]] virtual std::int32_t MaxMessageSize() const noexcept = 0;
    // Blocks until the message-access lock is held, then records `kind` in `alkf`.
    virtual void LockMessageAccess(MssgAccessKind kind) noexcept = 0;
    // Releases the lock only when `alkf` names `kind`; otherwise does nothing.
    virtual void UnlockMessageAccess(MssgAccessKind kind) noexcept = 0;
    // Matches a walked message against the connection's definitions and fills `naming`.
    // Returns the matched definition's index or a negative code (-2 without definitions).
    virtual int NameMessage(const MssgNameRequest& request, MssgNaming& naming) noexcept;
};

// A ready-made lock plus holder mark that a connection block can embed.
class MssgAccessLock {
  public:
    void Lock(MssgAccessKind kind) noexcept {
        mutex_.lock();
        alkf = static_cast<int>(kind);
    }
    void Unlock(MssgAccessKind kind) noexcept {
        if (alkf == static_cast<int>(kind) && kind != MssgAccessKind::kNone) {
            alkf = 0;
            mutex_.unlock();
        }
    }
    // Waits until no context holds the lock (used when a connection closes).
    void WaitFree() noexcept {
        mutex_.lock();
        mutex_.unlock();
    }

    int alkf = 0;  // holder: 0 none, 1 building, 2 walking; written under the lock

  private:
    std::mutex mutex_;
};

}  // namespace qx
