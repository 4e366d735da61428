/*
 * Builds the fixed message texts of the JSON layer. The describe functions word a found value, and
 * the message functions put such wording into a sentence; the position is added only when the
 * whole error is turned into text, so the same message serves text and value reads.
 */
#include "fin_json/error.h"

#include <fmt/format.h>

#include "fin_json/writer.h"

namespace fin_json {

std::string Error::text() const {
  return json_error_text(*this);
}

std::string json_error_text(const Error& error) {
  if (!error.position) return error.message;
  return fmt::format("{} at line {} column {}", error.message, error.position->line,
                     error.position->column);
}

std::string describe_integer(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_unsigned(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_float(double value) {
  // Error texts write the exponent without its plus sign (1.8446744073709552e19); the writers
  // keep theirs (1e+16).
  std::string text = format_f64(value);
  // For 1e+16 the match is at index 1 and the plus at 2 is erased, giving 1e16; a negative
  // exponent has no "e+" and stays as it is.
  if (const auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
  return fmt::format("floating point `{}`", text);
}

std::string describe_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (const char c : s) {
    // Unsigned, so that bytes from 0x80 up don't compare as below 0x20 where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          // Bytes above ASCII pass through one by one, which keeps UTF-8 sequences whole.
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string missing_field_message(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field_message(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_message(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string unknown_variant_message(std::string_view text,
                                    std::span<const std::string_view> names) {
  std::string list;
  // Checked first because the sentence has another shape when there is nothing to list.
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
  if (names.size() == 1) {
    list = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    list = "one of ";
    // Three names give one of `a`, `b`, `c`, with commas and no "or".
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", text, list);
}

std::string record_array_expecting(std::string_view record, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", record, fields, fields == 1 ? "" : "s");
}

}  // namespace fin_json
