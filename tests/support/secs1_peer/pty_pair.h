// A pseudo-terminal pair for tests: the master plays the far end of a serial line,
// the slave path is what the code under test opens as its device.
#pragma once

#include <optional>
#include <string>

#include "util/base/fd_handle.h"

namespace qx::test {

class PtyPair {
  public:
    // Both sides raw (no echo or translation), the master non-blocking. Nothing when
    // the system has no pseudo-terminal left.
    static std::optional<PtyPair> Open();

    [[nodiscard]] int master() const noexcept { return master_.get(); }
    [[nodiscard]] int slave() const noexcept { return slave_.get(); }
    [[nodiscard]] const std::string& slave_path() const noexcept { return path_; }

    void CloseMaster() noexcept { master_.reset(); }
    void CloseSlave() noexcept { slave_.reset(); }

  private:
    FdHandle master_;
    FdHandle slave_;
    std::string path_;
};

}  // namespace qx::test
