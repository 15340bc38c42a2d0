/*
 * Keeps port numbers 1..64 in a mutex-guarded table local to this file and puts C-style open,
 * read, write and close on top of it. Opening first reserves an entry, so two concurrent opens
 * cannot get the same number. The device is then opened outside the table lock, and afterwards the
 * entry is filled or freed. Read and write work on a shared_ptr copy taken from the table, so a
 * concurrent close only drops the table's reference and the port lives until those calls return.
 */
#include "util/serial/qxw_com.h"

#include <array>
#include <mutex>
#include <new>
#include <span>

#include "util/base/result.h"
#include "util/serial/device_path.h"

namespace qx {

namespace {

// An entry is free only when it is neither reserved nor holding a port.
struct PortEntry {
    bool reserved = false;  // taken while the device is being opened
    std::shared_ptr<SerialPort> port;
};

class ComPortTable {
  public:
    // Index of a free entry marked reserved, or -1 when all are taken.
    int Reserve() {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < kComPortCount; ++i) {
            auto& e = entries_[static_cast<std::size_t>(i)];
            if (!e.reserved && !e.port) {
                e.reserved = true;
                return i;
            }
        }
        return -1;
    }
    // Clears the reservation in every case; passing null frees the entry again.
    void Fill(int index, std::shared_ptr<SerialPort> port) {
        std::lock_guard lock(mutex_);
        auto& e = entries_[static_cast<std::size_t>(index)];
        e.reserved = false;
        e.port = std::move(port);
    }
    std::shared_ptr<SerialPort> Get(int index) {
        std::lock_guard lock(mutex_);
        return entries_[static_cast<std::size_t>(index)].port;
    }
    // Moves the pointer out, which leaves the entry empty and free for Reserve; only the table's
    // reference is given up.
    std::shared_ptr<SerialPort> Take(int index) {
        std::lock_guard lock(mutex_);
        return std::move(entries_[static_cast<std::size_t>(index)].port);
    }

  private:
    std::mutex mutex_;
    std::array<PortEntry, kComPortCount> entries_;
};

// A function-local static, built on first use with the language's thread-safe initialisation.
ComPortTable& Table() {
    static ComPortTable table;
    return table;
}

bool ValidPort(int port) {
    return port >= 1 && port <= kComPortCount;
}

}  // namespace

std::shared_ptr<SerialPort> FindComPort(int port) noexcept {
    if (!ValidPort(port)) return nullptr;
    return Table().Get(port - 1);
}

// Turns seconds into milliseconds: 5 gives 5000 ms, -250 gives 250 ms, and 0 gives -1, which is no
// limit.
std::chrono::milliseconds ComTimeLimit(int time_limit) noexcept {
    if (time_limit == 0) return std::chrono::milliseconds(-1);
    if (time_limit < 0) return std::chrono::milliseconds(-static_cast<long long>(time_limit));
    return std::chrono::milliseconds(static_cast<long long>(time_limit) * 1000);
}

}  // namespace qx

int QXWComOpen(const char* device, int speed, int char_size, int parity, int stop_bits,
               int options) noexcept {
    using namespace qx;
    // Reserved before the try block: when the table is full, kFull returns and no entry is
    // touched.
    const int index = Table().Reserve();
    if (index < 0) return kFull;
    try {
        const SerialSettings settings{speed, char_size, parity, stop_bits, options};
        // Stays kOpenFailed when `device` is null, because Open is then not called.
        int error = kOpenFailed;
        std::shared_ptr<SerialPort> port =
            device ? SerialPort::Open(SerialDevicePath(device), settings, &error) : nullptr;
        // Filled whether or not the open worked; a null port frees the reservation. Index 0
        // becomes port number 1.
        Table().Fill(index, port);
        return port ? index + 1 : error;
    } catch (const std::bad_alloc&) {
        Table().Fill(index, nullptr);
        return kNoMemory;
    } catch (...) {
        Table().Fill(index, nullptr);
        return kFailed;
    }
}

int QXWComRead(int port, void* buffer, int length, int time_limit, int terminator) noexcept {
    using namespace qx;
    auto p = FindComPort(port);
    if (!p) return kNotOpen;
    // A length of 0 passes and reads nothing.
    if (!buffer || length < 0) return kInvalid;
    const int n =
        p->Read(std::span(static_cast<std::byte*>(buffer), static_cast<std::size_t>(length)),
                ComTimeLimit(time_limit), terminator);
    // SerialPort::Read reports a negated errno; every such value becomes kFailed here.
    return n < 0 ? kFailed : n;
}

int QXWComWrite(int port, const void* data, int length) noexcept {
    using namespace qx;
    auto p = FindComPort(port);
    if (!p) return kNotOpen;
    if (!data || length < 0) return kInvalid;
    const int n =
        p->Write(std::span(static_cast<const std::byte*>(data), static_cast<std::size_t>(length)));
    return n < 0 ? kFailed : n;
}

int QXWComClose(int port) noexcept {
    using namespace qx;
    if (!ValidPort(port)) return kNotOpen;
    // Take runs under the table lock, so a second close of the same number finds null and gives
    // kNotOpen.
    auto p = Table().Take(port - 1);
    if (!p) return kNotOpen;
    return kOk;  // the last holder's release restores the settings and closes
}
