#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fin_json/error.h"
#include "fin_json/reader.h"
#include "fin_json/value.h"

// Buffered content: a value held whole before its reader knows what it is (the members of a
// tagged record before its tag is known, the keys a record with a flattened part sets aside).
// Unlike a free value it keeps object members in the order they came, repeated keys included,
// so that a record read from it still sees the text's order and refuses a repeated field.
namespace fin_json {

struct Content {
  enum class Kind : std::uint8_t { scalar, array, object };
  using Member = std::pair<std::string, Content>;

  Kind kind = Kind::scalar;
  Value scalar;                   // null, boolean, number or string when kind is scalar
  std::vector<Content> elements;  // kind array
  std::vector<Member> members;    // kind object, in order, repeats kept

  [[nodiscard]] bool is_null() const { return kind == Kind::scalar && scalar.is_null(); }
  [[nodiscard]] bool is_string() const { return kind == Kind::scalar && scalar.is_string(); }
};

// One value from the text, with the reader's syntax errors and nesting allowance.
[[nodiscard]] Status read_content(JsonTextReader& reader, Content& out);

// The content of a parsed value. Each array or object entered takes one from the allowance
// (given back on the way out); at zero the read fails with "recursion limit exceeded".
[[nodiscard]] Status content_from_value(const Value& value, Content& out, int& allowance);

// The free value of the content: a repeated object key keeps the later value.
[[nodiscard]] Value content_to_value(const Content& content);

// What the invalid-type error says was found: as for a value ("sequence", "map", ...).
[[nodiscard]] std::string describe_content(const Content& content);

}  // namespace fin_json
