#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fin_core {

// Appends each byte, in order, as two lower-case hexadecimal digits (high nibble first).
void push_hex(std::span<const std::uint8_t> bytes, std::string& text);

}  // namespace fin_core

// The application layer names it as its own; the store below it makes database keys with it.
namespace fin_app {
using fin_core::push_hex;
}  // namespace fin_app
