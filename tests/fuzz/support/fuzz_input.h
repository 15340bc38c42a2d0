// Splits one fuzzer input into the choices that steer a run (flags, sizes) and
// the payload that the parser under test gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

// A broken invariant: report where and abort, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

namespace qx::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) noexcept
        : rest_(data, data == nullptr ? 0 : size) {}

    // The next byte, or 0 once the input is used up.
    std::uint8_t Byte() noexcept {
        if (rest_.empty()) return 0;
        const std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }
    // The next two bytes, big-endian.
    std::uint16_t Word() noexcept {
        const std::uint16_t hi = Byte();
        return static_cast<std::uint16_t>(hi << 8 | Byte());
    }
    // One of `choices`, picked by the next byte.
    template <typename T, std::size_t N>
    T Pick(const T (&choices)[N]) noexcept {
        return choices[Byte() % N];
    }
    // Everything not yet taken.
    std::span<const std::uint8_t> Rest() const noexcept { return rest_; }
    std::string_view RestText() const noexcept {
        return {reinterpret_cast<const char*>(rest_.data()), rest_.size()};
    }

  private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace qx::fuzz
