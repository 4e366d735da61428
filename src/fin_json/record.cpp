/*
 * Turns JSON scalars and declared enums into C++ values for the codec templates in the header, and
 * words the errors they report. Input comes by three roads: text through JsonTextReader, parsed
 * Value trees and buffered Content. Doubles and enums are read in full here, while integer codecs
 * call in for the range check and keep the casting to themselves. Errors from the text readers
 * carry a position; those built with value_error have none until placed adds one.
 */
#include "fin_json/record.h"

#include <cmath>

#include <fmt/format.h>

#include "fin_core/fatal.h"

namespace fin_json {

// NaN and the infinities have no JSON form, so they become null.
Value Codec<double>::to_value(double v) {
  return std::isfinite(v) ? Value(v) : Value();
}

namespace {

// The kind tells which of the three members holds the number. Integers beyond 2^53 may lose low
// digits: 9007199254740993 becomes 9007199254740992.
double number_to_double(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      return static_cast<double>(n.u);
    case Number::Kind::negative_integer:
      return static_cast<double>(n.i);
    case Number::Kind::floating:
      break;
  }
  return n.f;
}

}  // namespace

Status Codec<double>::read(JsonTextReader& r, double& out) {
  auto number = r.read_number("f64");
  if (!number) return std::unexpected(std::move(number).error());
  out = number_to_double(*number);
  return {};
}

// A number opens no nesting level, so the road's allowance is left alone.
Status Codec<double>::from_value(const Value& v, double& out, ValueRoad&) {
  if (!v.is_number()) return std::unexpected(detail::value_invalid_type(v, "f64"));
  out = v.to_double();
  return {};
}

namespace detail {

// Scalars are described with their value, containers by their kind alone, so a large array or
// object never ends up inside an error message.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return describe_bool(value.as_bool());
    case Value::Kind::unsigned_integer:
      return describe_unsigned(value.as_unsigned());
    case Value::Kind::negative_integer:
      return describe_integer(value.as_negative());
    case Value::Kind::floating:
      return describe_float(value.as_floating());
    case Value::Kind::string:
      return describe_string(value.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "null";
}

Error value_invalid_type(const Value& value, std::string_view expecting) {
  return value_error(invalid_type_message(describe(value), expecting));
}

std::string struct_expecting(std::string_view name) {
  return fmt::format("struct {}", name);
}

// The constructor has already taken this level when the check runs. With an allowance of 2, the
// first level leaves 1 and passes, and the second leaves 0 and is refused.
Status ValueLevel::check() const {
  if (road_.allowance <= 0) return std::unexpected(value_error("recursion limit exceeded"));
  return {};
}

std::optional<std::string> integer_from_number(const Number& number, std::int64_t min,
                                               std::uint64_t max, std::string_view name,
                                               std::int64_t& signed_out,
                                               std::uint64_t& unsigned_out) {
  switch (number.kind) {
    // The kind decides, not the value: a number held as floating is refused even when it is whole.
    case Number::Kind::floating:
      return invalid_type_message(describe_float(number.f), name);
    case Number::Kind::unsigned_integer:
      if (number.u > max) return invalid_value_message(describe_unsigned(number.u), name);
      unsigned_out = number.u;
      return std::nullopt;
    case Number::Kind::negative_integer:
      // A min of 0 marks an unsigned target and refuses this kind outright. For i8, with min -128,
      // -128 passes and -129 is refused.
      if (min == 0 || number.i < min)
        return invalid_value_message(describe_integer(number.i), name);
      signed_out = number.i;
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Number> number_of(const Value& value) {
  Number number;
  switch (value.kind()) {
    case Value::Kind::unsigned_integer:
      number.kind = Number::Kind::unsigned_integer;
      number.u = value.as_unsigned();
      return number;
    case Value::Kind::negative_integer:
      number.kind = Number::Kind::negative_integer;
      number.i = value.as_negative();
      return number;
    case Value::Kind::floating:
      number.kind = Number::Kind::floating;
      number.f = value.as_floating();
      return number;
    default:
      return std::nullopt;
  }
}

// The match is exact, and the first of equal texts wins. Enum codecs cast the returned position
// straight to the enum, so the order of texts must follow the enum's values.
std::optional<std::size_t> find_text(std::span<const std::string_view> texts,
                                     std::string_view text) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return std::nullopt;
}

// Accepts "in" or {"in":null}. The index is written only once the whole form has been read, so a
// failure leaves it unchanged.
Status read_enum_text(JsonTextReader& r, std::span<const std::string_view> texts,
                      std::size_t& index) {
  const int next = r.peek_after_ws();
  if (next == '"') {
    std::string text;
    FIN_JSON_TRY(r.read_string(text));
    const auto found = find_text(texts, text);
    if (!found) return std::unexpected(r.error_here(unknown_variant_message(text, texts)));
    index = *found;
    return {};
  }
  if (next == '{') {
    FIN_JSON_TRY(r.open());
    // An empty object also ends here, since its closing bracket is not a quote.
    if (r.peek_after_ws() != '"') return std::unexpected(r.invalid_type("variant identifier"));
    std::string text;
    FIN_JSON_TRY(r.read_string(text));
    const auto found = find_text(texts, text);
    if (!found) return std::unexpected(r.error_here(unknown_variant_message(text, texts)));
    FIN_JSON_TRY(r.read_colon());
    // Two separate outcomes: the outer result reports a failed read, the inner bool whether a null
    // stood there.
    auto null = r.read_null();
    if (!null) return std::unexpected(std::move(null).error());
    if (!*null) return std::unexpected(r.invalid_type("unit"));
    FIN_JSON_TRY(r.close_enum_object());
    index = *found;
    return {};
  }
  if (next == -1) return std::unexpected(r.error_at_peek("EOF while parsing a value"));
  return std::unexpected(r.error_at_peek("expected value"));
}

Status read_enum_value(const Value& v, std::span<const std::string_view> texts,
                       std::size_t& index) {
  std::string_view text;
  if (v.is_string()) {
    text = v.as_string();
  } else if (v.is_object()) {
    const auto& object = v.as_object();
    // This check must come first, because begin() is dereferenced below and an empty object has no
    // first member.
    if (object.size() != 1) {
      return std::unexpected(value_error(invalid_value_message("map", "map with a single key")));
    }
    text = object.begin()->first;
    const auto found = find_text(texts, text);
    // The name is judged before its content, so an unknown variant holding a number is reported as
    // unknown, not as a wrong type.
    if (!found) return std::unexpected(value_error(unknown_variant_message(text, texts)));
    if (!object.begin()->second.is_null()) {
      return std::unexpected(value_invalid_type(object.begin()->second, "unit"));
    }
    index = *found;
    return {};
  } else {
    return std::unexpected(value_invalid_type(v, "string or map"));
  }
  const auto found = find_text(texts, text);
  if (!found) return std::unexpected(value_error(unknown_variant_message(text, texts)));
  index = *found;
  return {};
}

Status read_enum_content(const Content& c, std::span<const std::string_view> texts,
                         std::size_t& index) {
  if (c.kind == Content::Kind::object) {
    if (c.members.size() != 1) {
      return std::unexpected(value_error(invalid_value_message("map", "map with a single key")));
    }
    const auto& [text, unit] = c.members.front();
    const auto found = find_text(texts, text);
    if (!found) return std::unexpected(value_error(unknown_variant_message(text, texts)));
    const bool empty_object = unit.kind == Content::Kind::object && unit.members.empty();
    if (!unit.is_null() && !empty_object) {
      return std::unexpected(content_invalid_type(unit, "unit"));
    }
    index = *found;
    return {};
  }
  // With two texts, 0 and 1 pick a variant and 2 is refused with "variant index 0 <= i < 2". The
  // bound is checked before the cast, so a large position cannot be narrowed into a valid one.
  if (c.kind == Content::Kind::scalar && c.scalar.kind() == Value::Kind::unsigned_integer) {
    const std::uint64_t position = c.scalar.as_unsigned();
    if (position >= texts.size()) {
      return std::unexpected(value_error(invalid_value_message(
          describe_unsigned(position), fmt::format("variant index 0 <= i < {}", texts.size()))));
    }
    index = static_cast<std::size_t>(position);
    return {};
  }
  // Strings take the ordinary lookup; other scalars, negative integers among them, get the "string
  // or map" error there.
  if (c.kind == Content::Kind::scalar) return read_enum_value(c.scalar, texts, index);
  return std::unexpected(content_invalid_type(c, "string or map"));
}

Error content_invalid_type(const Content& content, std::string_view expecting) {
  return value_error(invalid_type_message(describe_content(content), expecting));
}

std::string in_sequence_expecting(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

// A position already set is kept. The error made by error_here serves only to obtain the reader's
// current position.
Error placed(const JsonTextReader& r, Error error) {
  if (!error.position) error.position = r.error_here(std::string()).position;
  return error;
}

std::string variant_expecting(std::string_view owner, std::string_view name) {
  return fmt::format("struct variant {}::{}", owner, name);
}

std::string tagged_expecting(std::string_view name) {
  return fmt::format("internally tagged enum {}", name);
}

std::string array_form_expecting(std::string_view expecting, std::size_t fields) {
  return fmt::format("{} with {} element{}", expecting, fields, fields == 1 ? "" : "s");
}

// Must not return: text_of and tag_of index their texts right after the check that calls this. A
// valueless variant arrives as variant_npos, the largest std::size_t.
void bad_enum_value(std::size_t index) {
  fin_core::fatal(fmt::format("enum value {} has no JSON text", index));
}

}  // namespace detail
}  // namespace fin_json
