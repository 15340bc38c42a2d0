/*
 * Wraps the table set in entry points that reject null arguments and turn exceptions into result
 * codes; a load that throws leaves the set unloaded.
 */
#include "comm/mdmssg/mdmssg.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "util/base/result.h"

int QXSMDMssgLoad(qx::MdTableSet* set, int flags, const qx::MdConnectionInfo* conn,
                  const char* file) noexcept {
    if (set == nullptr || conn == nullptr) return qx::kInvalid;
    try {
        return set->Load(flags, *conn, file != nullptr ? file : "");
    } catch (const std::exception&) {
        set->Unload();
        return qx::kNoMemory;
    }
}

int QXSMDMssgUnload(qx::MdTableSet* set) noexcept {
    if (set == nullptr) return qx::kInvalid;
    set->Unload();
    return qx::kOk;
}

int QXSMDMssgDump(const qx::MdTableSet* set, int mode, std::FILE* out) noexcept {
    if (set == nullptr || out == nullptr) return qx::kInvalid;
    if (!set->IsLoaded()) return qx::kNotOpen;
    try {
        const std::string text = set->Dump(mode);
        std::fwrite(text.data(), 1, text.size(), out);
    } catch (const std::exception&) {
        return qx::kNoMemory;
    }
    return qx::kOk;
}

int QXSMDMssgFind(qx::MdTableSet* set, int flags, int sf, const void* body, int length, char* name,
                  int size) noexcept {
    // The name is cleared before any check, so the caller sees an empty name on every failure.
    if (name != nullptr && size > 0) name[0] = '\0';
    if (set == nullptr || length < 0 || (body == nullptr && length > 0)) return qx::kInvalid;
    qx::MssgNaming naming;
    const int rc =
        set->Name(flags, {static_cast<const std::uint8_t*>(body), static_cast<std::size_t>(length)},
                  sf & 0x7FFF, naming);
    if (rc >= 0 && name != nullptr && size > 0) {
        // Copies at most size - 1 bytes, so a long name is cut and always terminated.
        const std::size_t n = std::min(naming.name.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(name, naming.name.data(), n);
        name[n] = '\0';
    }
    return rc;
}
