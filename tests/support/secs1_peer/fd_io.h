// Small blocking-with-deadline helpers on raw descriptors for test peers.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace qx::test {

// Writes all bytes (waiting for room as needed). False on an error.
bool WriteAll(int fd, std::span<const std::byte> data);
bool WriteAll(int fd, std::string_view text);

// Reads until `count` bytes have come or `deadline` (for the whole call) has
// passed; returns what arrived.
std::vector<std::byte> ReadFor(int fd, std::size_t count, std::chrono::milliseconds deadline);

// Reads until the line has been quiet for `quiet`, at most `deadline` in total.
std::vector<std::byte> ReadUntilQuiet(int fd, std::chrono::milliseconds quiet,
                                      std::chrono::milliseconds deadline);

std::vector<std::byte> Bytes(std::string_view text);

}  // namespace qx::test
