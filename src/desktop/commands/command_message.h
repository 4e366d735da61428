#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "desktop/commands/resolver.h"
#include "fin_json/value.h"

namespace vantry_desktop_lib {

// A raw byte body, sent by the page instead of a JSON object of arguments.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// One command from the page: its name as sent, its arguments, and the one-shot resolver through
// which its single answer goes back. Whoever receives the message owns it.
struct CommandMessage {
  std::string name;
  // A JSON object keyed by camelCase argument names, or any other JSON value (which has no
  // keys), or raw bytes.
  std::variant<fin_json::Value, RawBytes> payload;
  Resolver resolver;
};

}  // namespace vantry_desktop_lib
