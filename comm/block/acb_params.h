// The parameter set of a connection, filled from its INI section by
// QXSLibLoadParams. Field names are the INI keys in lower case; plain numbers
// are 32-bit signed, bit sets 32-bit unsigned, texts always NUL-terminated.
//
// The keys a running connection re-reads live in `AcbSettings`: an immutable
// set that a reload replaces as a whole. A reader takes the current set once
// per operation (`a.Settings()`) and uses it throughout, so every value of one
// operation comes from the same reading of the file. The other keys are fixed
// from the load to the close and stay plain fields of the block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "comm/block/acb_settings.h"

namespace qx {

// Holds the current settings; a reader gets them whole, a writer replaces
// them whole. Never empty: an unloaded block reads all-zero settings.
class SettingsSlot {
  public:
    [[nodiscard]] std::shared_ptr<const AcbSettings> Load() const {
        std::lock_guard lock(mu_);
        if (current_) return current_;
        return Empty();
    }
    void Store(std::shared_ptr<const AcbSettings> next) {
        std::lock_guard lock(mu_);
        current_.swap(next);
        // The old set (in `next`) is released after the lock, by whoever holds it last.
    }

  private:
    static const std::shared_ptr<const AcbSettings>& Empty() {
        static const auto empty = std::make_shared<const AcbSettings>();
        return empty;
    }
    mutable std::mutex mu_;
    std::shared_ptr<const AcbSettings> current_;
};

struct AcbParams : AcbFixedParams {
    std::vector<std::atomic<std::uint8_t>> devst;  // per-device state (LinkState), xdev entries
    std::vector<std::atomic<std::uint8_t>> devss;  // per-device state when last reported

    // The current re-readable settings; keep the pointer for one operation.
    [[nodiscard]] std::shared_ptr<const AcbSettings> Settings() const { return settings_.Load(); }
    // Publishes a new set; readers holding the old one finish with it.
    void PublishSettings(const AcbSettings& s) {
        settings_.Store(std::make_shared<const AcbSettings>(s));
    }
    // Publishes a copy of the current set changed by `edit`. For setting up a
    // block and for the reload; concurrent editors would lose each other's change.
    template <class Edit>
    void EditSettings(Edit&& edit) {
        AcbSettings s = *Settings();
        std::forward<Edit>(edit)(s);
        PublishSettings(s);
    }

  private:
    SettingsSlot settings_;
};

}  // namespace qx
