// Connects the item codec's naming hook to definition table sets: a connection
// block forwards MssgConnection::NameMessage here, and tools without a block use
// MdNamingConnection as their connection.
#pragma once

#include <cstdint>

#include "comm/mdmssg/md_table_set.h"
#include "comm/mssg/mssg_connection.h"

namespace qx {

// Names a walked message with the first or second set (request.tableSet); -2 when
// that set is absent.
[[nodiscard]] int MdNameMessage(MdTableSet* first, MdTableSet* second,
                                const MssgNameRequest& request, MssgNaming& naming) noexcept;

class MdNamingConnection : public MssgConnection {
  public:
    explicit MdNamingConnection(MdTableSet* first, MdTableSet* second = nullptr,
                                std::int32_t xmsgsize = 0) noexcept
        : first_(first), second_(second), xmsgsize_(xmsgsize) {}

    [[nodiscard]] std::int32_t MaxMessageSize() const noexcept override { return xmsgsize_; }
    void LockMessageAccess(MssgAccessKind kind) noexcept override { lock_.Lock(kind); }
    void UnlockMessageAccess(MssgAccessKind kind) noexcept override { lock_.Unlock(kind); }
    int NameMessage(const MssgNameRequest& request, MssgNaming& naming) noexcept override {
        return MdNameMessage(first_, second_, request, naming);
    }

  private:
    MdTableSet* first_;
    MdTableSet* second_;
    std::int32_t xmsgsize_;
    MssgAccessLock lock_;
};

}  // namespace qx
