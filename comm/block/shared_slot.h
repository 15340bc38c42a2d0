// A shared_ptr that several threads read and replace. Used instead of
// std::atomic<std::shared_ptr>: libstdc++ 12 ends a load() by releasing its
// internal lock with relaxed order, so a later store() races with that load.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qx {

template <class T>
class SharedSlot {
  public:
    SharedSlot() = default;
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    [[nodiscard]] std::shared_ptr<T> load() const noexcept {
        std::lock_guard lock(mu_);
        return ptr_;
    }

    // Replaced objects are released after the lock, so their destructors may
    // take locks of their own.
    void store(std::shared_ptr<T> ptr) noexcept { (void)exchange(std::move(ptr)); }

    std::shared_ptr<T> exchange(std::shared_ptr<T> ptr) noexcept {
        std::lock_guard lock(mu_);
        ptr_.swap(ptr);
        return ptr;
    }

    // Stores `desired` when the slot holds `expected` (same object, same
    // owner); else copies the slot into `expected`. True when it stored.
    bool compare_exchange_strong(std::shared_ptr<T>& expected,
                                 std::shared_ptr<T> desired) noexcept {
        std::shared_ptr<T> current;
        {
            std::lock_guard lock(mu_);
            if (ptr_ == expected && !ptr_.owner_before(expected) && !expected.owner_before(ptr_)) {
                ptr_.swap(desired);
                return true;
            }
            current = ptr_;
        }
        expected.swap(current);
        return false;
    }

  private:
    mutable std::mutex mu_;
    std::shared_ptr<T> ptr_;
};

}  // namespace qx
