// Process-wide numbered tables (ports, queues, trace contexts, scans, ...): entries
// are numbered 1..N, the first free number is taken, -28 when none is free, -9 for
// a number out of range or not in use.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "util/base/result.h"

namespace qx {

template <class T, int N = 256>
class HandleTable {
  public:
    static constexpr int kCapacity = N;

    // Stores a new T built from args. Returns its number, kFull or kNoMemory.
    template <class... Args>
    [[nodiscard]] int Add(Args&&... args) {
        std::shared_ptr<T> p;
        try {
            p = std::make_shared<T>(std::forward<Args>(args)...);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        std::lock_guard lk(mu_);
        for (int i = 0; i < N; ++i) {
            if (!slots_[i]) {
                slots_[i] = std::move(p);
                return i + 1;
            }
        }
        return kFull;
    }

    // The entry, or null for a number out of range or not in use. The entry stays
    // alive while the caller holds it, even if it is removed meanwhile.
    [[nodiscard]] std::shared_ptr<T> Get(int number) const {
        if (number < 1 || number > N) return nullptr;
        std::lock_guard lk(mu_);
        return slots_[number - 1];
    }

    // Returns 0 or kNotOpen.
    int Remove(int number) {
        std::shared_ptr<T> gone;
        if (number < 1 || number > N) return kNotOpen;
        {
            std::lock_guard lk(mu_);
            if (!slots_[number - 1]) return kNotOpen;
            gone = std::move(slots_[number - 1]);
        }
        return kOk;  // the entry is destroyed here, outside the lock
    }

  private:
    mutable std::mutex mu_;
    std::array<std::shared_ptr<T>, N> slots_{};
};

}  // namespace qx
