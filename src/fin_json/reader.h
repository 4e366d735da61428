#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/error.h"
#include "fin_json/value.h"

// The JSON text reader: one forward pass over a UTF-8 text with at most one byte of look-ahead,
// strict JSON (white space is space, tab, line feed and carriage return only), exact error
// texts with their line and column, and a nesting allowance of 128 so that no input can use up
// the stack: the 128th open level (array, object, record or one-member enum object, skipped
// values included) is refused with "recursion limit exceeded".
//
// Record and list readers (fin_json/record.h) drive it; a hand-written reader of a special
// field type uses the same steps.
namespace fin_json {

struct Number {
  enum class Kind : std::uint8_t { unsigned_integer, negative_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

class JsonTextReader {
 public:
  static constexpr int allowance_start = 128;

  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // Skips white space; the next byte, or -1 at the end of the text.
  [[nodiscard]] int peek_after_ws();
  // Fails with "trailing characters" unless only white space is left.
  [[nodiscard]] Status expect_end();

  // Errors at the last byte read, and at the next byte (syntax errors name the offending byte).
  [[nodiscard]] Error error_here(std::string message) const;
  [[nodiscard]] Error error_at_peek(std::string message) const;
  // The error for a value of the wrong kind: the value there is read (so that the error names
  // it and stands at its end) and "invalid type: {found}, expected {expecting}" is returned;
  // syntax errors inside the value, a byte that starts no value ("expected value") and the end
  // of the text ("EOF while parsing a value") come back as themselves.
  [[nodiscard]] Error invalid_type(std::string_view expecting);

  // Typed reads. Each skips white space first and refuses any other value with invalid_type.
  [[nodiscard]] Status read_string(std::string& out);
  [[nodiscard]] Status read_bool(bool& out);
  [[nodiscard]] Result<Number> read_number(std::string_view expecting);
  // A number's text exactly as written, whatever its size: only its form is checked.
  [[nodiscard]] Result<std::string_view> read_number_text(std::string_view expecting);
  // Consumes a null and returns true; anything else is left in place (false).
  [[nodiscard]] Result<bool> read_null();
  // One free value: repeated object keys keep the later value.
  [[nodiscard]] Status read_value(Value& out);
  [[nodiscard]] Status skip_value();

  // Containers. open() takes one from the allowance and consumes the bracket the caller peeked.
  [[nodiscard]] Status open();
  // true when an element follows (positioned at it); false at "]" (left in place).
  [[nodiscard]] Result<bool> next_element(bool& first);
  // Consumes "]" (more elements give "trailing characters") and gives the allowance back.
  [[nodiscard]] Status close_array();
  // true with the decoded key when a member follows; false at "}" (left in place).
  [[nodiscard]] Result<bool> next_key(bool& first, std::string& key);
  [[nodiscard]] Status read_colon();
  [[nodiscard]] Status close_object();
  // The end of the one-member object form of an enum: "}" and the allowance back.
  [[nodiscard]] Status close_enum_object();

  [[nodiscard]] std::size_t offset() const { return pos_; }

  // From here on at most `items` elements and members (of every level) are read into free
  // values; the next fails with "too many items in a value". A value's tree costs 16 to 32 bytes
  // an item however short its text ("{}," is three bytes), so that a caller reading a text it
  // doesn't trust bounds what the tree may cost. Skipped values and byte arrays count none.
  void limit_items(std::size_t items) { items_left_ = items; }
  [[nodiscard]] std::size_t items_left() const { return items_left_; }

 private:
  [[nodiscard]] Position position_of(std::size_t index) const;
  [[nodiscard]] Status parse_ident(std::string_view rest);
  [[nodiscard]] Status parse_string_body(std::string& out);
  [[nodiscard]] bool plain_string(std::string_view& text);
  [[nodiscard]] Status parse_string(std::string_view& text, std::string& buffer);
  [[nodiscard]] Result<bool> next_key_text(bool& first, std::string_view& key, std::string& buffer);
  // The literal's text, its form checked; is_float when it has a fraction or an exponent.
  [[nodiscard]] Result<std::string_view> scan_number_literal(bool& is_float);
  [[nodiscard]] Result<Number> parse_number_literal();
  [[nodiscard]] Status decode_hex4(std::uint32_t& out);
  [[nodiscard]] Status read_value_at(Value* out);  // null out: skip; else out holds null
  [[nodiscard]] std::optional<Value::Bytes> scan_byte_array();

  std::string_view text_;
  std::size_t pos_ = 0;
  int allowance_ = allowance_start;
  std::size_t items_left_ = static_cast<std::size_t>(-1);
  // Free values only: the escaped texts decoded, and the elements and members of the arrays
  // and objects still open.
  std::string scratch_;
  std::vector<Value> open_elements_;
  std::vector<Object::value_type> open_members_;
};

// The invalid-type message for a number met where another kind was expected: "integer `{}`"
// or "floating point `{}`" as found.
[[nodiscard]] std::string json_number_type_error(const Number& number, std::string_view expecting);

// One free value from a whole text: white space may follow, anything else is refused.
[[nodiscard]] Result<Value> json_read_value(std::string_view text);

}  // namespace fin_json
