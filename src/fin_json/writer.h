#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/value.h"

// The JSON text writers. One Writer serves both forms: compact (no space, no line break: every
// stored text and command reply) and pretty (two-space indent, one member per line, ": " after
// keys, "{}" and "[]" for empty containers: the plan file, the JSON backup, the Claude Desktop
// configuration). Writing never fails: texts that are not valid UTF-8 are written with U+FFFD
// in place of each bad sequence, and floats that are not finite are written as null.
namespace fin_json {

class Writer {
 public:
  enum class Style : std::uint8_t { compact, pretty };

  // The buffer starts empty with room for 128 bytes.
  explicit Writer(Style style = Style::compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the innermost object; the value written next belongs to it.
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void number(double value);  // shortest form; null when not finite
  void string(std::string_view text);
  void value(const Value& value);

  [[nodiscard]] Style style() const { return style_; }
  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  std::string out_;
  std::vector<bool> has_value_;  // one per open container
  Style style_;
  bool after_key_ = false;
};

// Appends one quoted, escaped JSON string: \" \\ \b \t \n \f \r, \u00xx (lower-case hex) for
// the other bytes below 0x20; everything else (slash, 0x7F, U+2028, all non-ASCII) as it is.
void json_write_str(std::string& out, std::string_view text);

// The float text every written JSON text uses: the shortest digits that read back to the same
// double; plain for decimal exponents -5 through 15 with ".0" on whole values ("100.0",
// "0.00001"), otherwise the exponent with its sign ("1e+16", "1.5e-6"). Not finite: "null".
void append_f64(std::string& out, double value);
[[nodiscard]] std::string format_f64(double value);

void json_write_value(std::string& out, const Value& value);
void json_write_value_list(std::string& out, const std::vector<Value>& values);
[[nodiscard]] std::string json_value_to_string(const Value& value);
[[nodiscard]] std::string json_value_to_string_pretty(const Value& value);
[[nodiscard]] Value json_value_from_string(std::string_view text);

}  // namespace fin_json
