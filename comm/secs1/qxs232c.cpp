/*
 * Entry points that keep one Secs1Line per connection block in `a.secs1` and translate its results
 * and exceptions into negative codes. Open installs the line only when the slot is empty, before
 * opening it, and removes it again when the open fails. Close takes the line out of the slot and
 * closes it, while Read, Write and Wake work on a copy loaded from the slot, so a Close running at
 * the same time cannot destroy the line under them.
 */
#include "comm/secs1/qxs232c.h"

#include <memory>
#include <new>
#include <span>

#include "comm/secs1/secs1_line.h"
#include "util/base/result.h"

using namespace qx;

int QXS232COpen(acb& a) noexcept {
    return QXS232COpen(a, Secs1Options{});
}

int QXS232COpen(acb& a, const Secs1Options& options) noexcept {
    try {
        auto line = std::make_shared<Secs1Line>(a, options);
        // Published before the open so that a passive line's port can be seen
        // while it waits for its first peer.
        std::shared_ptr<Secs1Line> none;
        // The exchange succeeds only on an empty slot, so a second open returns kAlreadyOpen and
        // leaves the open line alone.
        if (!a.secs1.compare_exchange_strong(none, line)) return kAlreadyOpen;
        const int rc = line->Open();
        if (rc < 0) {
            // Removed only if the slot still holds this line, since a Close may already have taken
            // it out.
            std::shared_ptr<Secs1Line> expected = line;
            a.secs1.compare_exchange_strong(expected, nullptr);
        }
        return rc;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kFailed;
    }
}

int QXS232CClose(acb& a) noexcept {
    // Exchanging out means two concurrent closes cannot both close the line: the second gets
    // kNotOpen.
    const std::shared_ptr<Secs1Line> line = a.secs1.exchange(nullptr);
    if (!line) return kNotOpen;
    line->Close();
    return kOk;
}

void QXS232CWake(acb& a) noexcept {
    if (const std::shared_ptr<Secs1Line> line = a.secs1.load()) line->Wake();
}

int QXS232CRead(acb& a, SecsHeader* head, std::uint8_t* body, int size) noexcept {
    // A null body is accepted only with size 0.
    if (head == nullptr || size < 0 || (body == nullptr && size > 0)) return kInvalid;
    const std::shared_ptr<Secs1Line> line = a.secs1.load();
    if (!line) return kNotOpen;
    try {
        return Secs1Return(line->Read(*head, std::span(body, static_cast<std::size_t>(size))));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kFailed;
    }
}

int QXS232CWrite(acb& a, SecsHeader* head, const std::uint8_t* body, int length) noexcept {
    return QXS232CWrite(a, head, body, length, Secs1SendWatch{});
}

int QXS232CWrite(acb& a, SecsHeader* head, const std::uint8_t* body, int length,
                 const Secs1SendWatch& watch) noexcept {
    if (head == nullptr || length < 0 || (body == nullptr && length > 0)) return kInvalid;
    const std::shared_ptr<Secs1Line> line = a.secs1.load();
    if (!line) return kNotOpen;
    try {
        return Secs1Return(line->Write(*head, std::span(body, static_cast<std::size_t>(length)),
                                       watch ? &watch : nullptr));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kFailed;
    }
}
