/*
 * Turns bytes into text by using each four-bit half as an index into a digit table.
 */
#include "fin_core/hex.h"

namespace fin_core {

void push_hex(std::span<const std::uint8_t> bytes, std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
}

}  // namespace fin_core
