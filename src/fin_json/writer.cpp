/*
 * Turns values into JSON text, appending to a caller's string or to a Writer's own buffer. Strings
 * pass through json_write_str, which mends bad UTF-8 before escaping, and floats through
 * append_f64, which lays out the shortest digits itself. A Writer keeps one flag per open
 * container and one for a pending key; before_value uses them to place commas and line breaks, so
 * it has to run before the value's own text is appended. Begin and end calls must pair up, because
 * the end calls pop the flag the begin calls pushed.
 */
#include "fin_json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "fin_core/text.h"

namespace fin_json {
namespace {

// 0: copy the byte; 'u': \u00xx; else the letter after the backslash.
constexpr std::array<char, 256> escape_table = [] {
  std::array<char, 256> table{};
  // The loop has to come first: the short letters below overwrite five of its entries, such as
  // '\n'.
  for (int b = 0; b < 0x20; ++b) table[b] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  return table;
}();

// Copies unescaped bytes in runs, with run marking the first byte not yet copied. For a"b the
// quote at index 1 flushes "a", sets run to 2 and writes \", and the last append adds "b".
void write_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be a negative table index without this cast.
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escape = escape_table[byte];
    if (escape == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out += '\\';
    if (escape == 'u') {
      out += "u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += escape;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

bool has_high_bytes(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

void json_write_str(std::string& out, std::string_view text) {
  out += '"';
  // Pure ASCII is valid UTF-8 already, so the cheap scan spares most plain texts the full check.
  if (has_high_bytes(text) && !fin_core::text::is_valid_utf8(text)) {
    write_escaped(out, fin_core::text::to_valid_utf8(text));
  } else {
    write_escaped(out, text);
  }
  out += '"';
}

void append_f64(std::string& out, double value) {
  // Infinity and NaN must leave here: their to_chars text has no exponent for the parsing below to
  // find.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0) {
    // -0.0 compares equal to 0.0, so the sign has to come from signbit.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits come in scientific form: [-]d[.ddd]e(+|-)dd.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
  const std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  // The shortest round-trip form of a double needs at most 17 digits, so 20 places are enough.
  std::array<char, 20> digits{};
  std::size_t n = 0;
  std::size_t i = 0;
  const bool negative = sci[0] == '-';
  if (negative) ++i;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  const std::string_view d(digits.data(), n);
  const int count = static_cast<int>(n);
  if (negative) out += '-';
  // The decimal point falls after the digits, among them or before them. 100.0 has digits "1" and
  // exponent 2, so two zeros are added; 12.5 has "125" and exponent 1, so it splits after "12";
  // 0.000015 has "15" and exponent -5, so four zeros go in front.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= count - 1) {
      out += d;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out += d.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += d.substr(static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += d;
    }
    return;
  }
  out += d[0];
  if (n > 1) {
    out += '.';
    out += d.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  // Rewriting the parsed number drops the zero padding of to_chars: 1e-07 comes out as 1e-7.
  out += std::to_string(std::abs(exponent));
}

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

namespace {

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit texts, signed minimum and unsigned maximum, take 20 characters, so to_chars
  // can't run out of room.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

// A value that holds no other, as it is written wherever it stands; false for an array or an
// object. The free writers write one without a Writer: every stored field state is one of
// these, and a Writer starts with room for 128 bytes (a partner's big import writes eighteen
// of them for each of its lines).
bool write_scalar(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      out += "null";
      return true;
    case Value::Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      return true;
    case Value::Kind::unsigned_integer:
      append_integer(out, value.as_unsigned());
      return true;
    case Value::Kind::negative_integer:
      append_integer(out, value.as_negative());
      return true;
    case Value::Kind::floating:
      append_f64(out, value.as_floating());
      return true;
    case Value::Kind::string:
      // The 2 is for the quotes; escapes may still make the string grow.
      if (out.empty()) out.reserve(value.as_string().size() + 2);
      json_write_str(out, value.as_string());
      return true;
    case Value::Kind::array:
    case Value::Kind::object:
      return false;
  }
  return false;
}

}  // namespace

Writer::Writer(Style style) : style_(style) {
  out_.reserve(128);
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // key() has already written the separator for this member, so its value follows on the same
  // line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_value_.empty()) return;
  // The old flag must be read before it is set. It is a bool copy because back() of a vector<bool>
  // gives a proxy, which would show the new value.
  const bool had = has_value_.back();
  has_value_.back() = true;
  if (style_ == Style::compact) {
    if (had) out_ += ',';
    return;
  }
  if (had) out_ += ',';
  newline_indent(has_value_.size());
}

void Writer::key(std::string_view key) {
  before_value();
  json_write_str(out_, key);
  out_ += style_ == Style::compact ? ":" : ": ";
  // Set after before_value, which would otherwise take the flag for the key itself and leave out
  // the comma.
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, so that the comma decision concerns the parent and not the new
  // container.
  has_value_.push_back(false);
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_value_.push_back(false);
}

void Writer::end_object() {
  // A container must be open, since back() on an empty vector is undefined. The flag is popped
  // before indenting so that the brace lines up with the parent's depth; an empty object skips the
  // line break and stays "{}".
  const bool had = has_value_.back();
  has_value_.pop_back();
  if (style_ == Style::pretty && had) newline_indent(has_value_.size());
  out_ += '}';
}

void Writer::end_array() {
  const bool had = has_value_.back();
  has_value_.pop_back();
  if (style_ == Style::pretty && had) newline_indent(has_value_.size());
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
}

void Writer::number(double value) {
  before_value();
  append_f64(out_, value);
}

void Writer::string(std::string_view text) {
  before_value();
  json_write_str(out_, text);
}

void Writer::value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
    case Value::Kind::boolean:
    case Value::Kind::unsigned_integer:
    case Value::Kind::negative_integer:
    case Value::Kind::floating:
    case Value::Kind::string:
      before_value();
      // write_scalar adds no separators, hence the before_value call; its result is true for each
      // kind listed here.
      write_scalar(out_, value);
      return;
    case Value::Kind::array:
      begin_array();
      // An array held as bytes is written as ordinary numbers, with the same commas and indents as
      // other elements.
      if (const auto* bytes = value.compact_bytes()) {
        for (const std::uint8_t b : *bytes) unsigned_integer(b);
        end_array();
        return;
      }
      // Each nesting level is a further call, so stack use grows with the depth of the value.
      for (const Value& element : value.as_array()) this->value(element);
      end_array();
      return;
    case Value::Kind::object:
      begin_object();
      for (const auto& [k, member] : value.as_object()) {
        key(k);
        this->value(member);
      }
      end_object();
      return;
  }
}

// A container is built in its own Writer and then appended, so what out already holds has no say
// in commas; the caller places those.
void json_write_value(std::string& out, const Value& value) {
  if (write_scalar(out, value)) return;
  Writer writer;
  writer.value(value);
  out += writer.text();
}

void json_write_value_list(std::string& out, const std::vector<Value>& values) {
  Writer writer;
  writer.begin_array();
  for (const Value& value : values) writer.value(value);
  writer.end_array();
  out += writer.text();
}

std::string json_value_to_string(const Value& value) {
  // For a container write_scalar returns false with nothing appended, and the Writer takes over.
  if (std::string out; write_scalar(out, value)) return out;
  Writer writer;
  writer.value(value);
  return writer.take();
}

std::string json_value_to_string_pretty(const Value& value) {
  Writer writer(Writer::Style::pretty);
  writer.value(value);
  return writer.take();
}

// Nothing is parsed: the text [1] becomes a string value, which is written back as "[1]" with its
// quotes.
Value json_value_from_string(std::string_view text) {
  return Value(std::string(text));
}

}  // namespace fin_json
