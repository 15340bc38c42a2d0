// Message bodies of the soak: one binary item whose bytes are derived from a key,
// so that every receiver can tell a clean body from a corrupted or cut one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace qx::soak {

// A body of exactly `size` bytes (0, or at least 2: an item needs its head).
// Payloads of 4 bytes or more start with the key, big-endian.
std::vector<std::uint8_t> MakeBody(std::uint32_t key, std::size_t size);

// True when `body` is exactly what MakeBody(key, its size) gives: a cut,
// padded or altered body, or one made for another message, is not.
bool BodyIntact(std::span<const std::uint8_t> body, std::uint32_t key);

// The reply body that belongs to a primary with these system bytes: both sides
// compute it, so a reply is checked byte for byte against its primary.
std::vector<std::uint8_t> ReplyBody(std::uint32_t xid, std::size_t max_size);

// True when `got` differs from `expected` only in ways the SECS-I checksum
// cannot see: same length, every changed byte has one bit flipped (as line
// noise does), and each 244-byte block of the body has the same byte sum
// (mod 65536) as the block that was sent.
bool ChecksumBlind(std::span<const std::uint8_t> got, std::span<const std::uint8_t> expected);

// Sizes from 0 to max_size: mostly single-block messages, some multi-block
// ones, rarely large ones; 0 and max_size themselves come up regularly.
std::size_t PickSize(std::mt19937& rng, std::size_t max_size);

}  // namespace qx::soak
