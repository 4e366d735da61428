#pragma once

// The content hash that recognises a file that comes back.

#include <cstdint>
#include <span>
#include <string>

namespace fin_app {

// SHA-256 of all the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string file_hash(std::span<const std::uint8_t> bytes);

}  // namespace fin_app
