// Result of a call that can fail with either a library code or an operating-
// system error number. The two are kept apart: a negated errno and a library
// code may share a value (-100, -107, -112 ...), so only the kind tells which
// it is. The plain int form exists only at the public entry points.
#pragma once

#include <cerrno>

namespace qx {

class [[nodiscard]] SysResult {
  public:
    enum class Kind : unsigned char { kValue, kErrno };

    // Success with a count (0 by default).
    constexpr SysResult() noexcept = default;
    static constexpr SysResult Count(int n) noexcept { return SysResult(Kind::kValue, n); }
    // A library result code (negative) of the layer that returns it.
    static constexpr SysResult Code(int code) noexcept { return SysResult(Kind::kValue, code); }
    // An operating-system error number (positive errno).
    static constexpr SysResult Errno(int err) noexcept { return SysResult(Kind::kErrno, err); }
    // The last system error (errno); code -1 when errno is not set.
    static SysResult LastError() noexcept { return errno > 0 ? Errno(errno) : Code(-1); }

    [[nodiscard]] constexpr bool ok() const noexcept { return kind_ == Kind::kValue && value_ >= 0; }
    [[nodiscard]] constexpr bool failed() const noexcept { return !ok(); }
    [[nodiscard]] constexpr bool is_errno() const noexcept { return kind_ == Kind::kErrno; }
    // The errno of a system error, 0 for anything else.
    [[nodiscard]] constexpr int sys_errno() const noexcept { return is_errno() ? value_ : 0; }
    // True for the library code `code` (never for an errno of the same value).
    [[nodiscard]] constexpr bool Is(int code) const noexcept {
        return kind_ == Kind::kValue && value_ == code;
    }
    // The count of a success.
    [[nodiscard]] constexpr int count() const noexcept { return ok() ? value_ : 0; }

    // The int form of the socket and system layers: the count or code, or the
    // errno negated.
    [[nodiscard]] constexpr int Negated() const noexcept { return is_errno() ? -value_ : value_; }

    friend constexpr bool operator==(SysResult, SysResult) noexcept = default;

  private:
    constexpr SysResult(Kind kind, int value) noexcept : kind_(kind), value_(value) {}

    Kind kind_ = Kind::kValue;
    int value_ = 0;
};

}  // namespace qx
