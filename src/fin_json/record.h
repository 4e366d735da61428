#pragma once

// Record declarations: one field list per record gives its compact and pretty writers, its
// value builder, its reader from stored text (exact errors with line and column) and its reader
// from a parsed value (command and MCP arguments). Nothing is written by hand per record.
//
// Usage. Put the declarations in the .cpp that reads and writes the records (or in a small
// "*_json.h" included only by such files), in the records' own namespace, so that argument-
// dependent lookup finds them. Declare nested records and enums before the records holding
// them.
//
//   namespace fin_ledger {
//
//   // Enum texts in the order of the enum's values (the enum must count up from 0).
//   inline auto json_enum(fin_json::Tag<Direction>) { return fin_json::enum_texts("in", "out"); }
//
//   inline auto json_record(fin_json::Tag<Rule>) {
//     using namespace fin_json::fields;
//     return fin_json::record<Rule>("Rule",                       // "struct Rule" in errors
//         required("contains", &Rule::contains),
//         required("category", &Rule::category),
//         optional_held("direction", &Rule::direction),           // std::optional member
//         required("user", &Rule::user));
//   }
//
//   inline auto json_record(fin_json::Tag<SmartRule>) {
//     using namespace fin_json::fields;
//     return fin_json::record<SmartRule>("SmartRule",
//         required("id", &SmartRule::id),
//         defaulted("name", &SmartRule::name),                   // absent: std::string{}
//         defaulted("enabled", &SmartRule::enabled, true),       // absent: true
//         defaulted("when", &SmartRule::when),                   // nested declared record
//         defaulted("then", &SmartRule::then));
//   }
//
//   inline auto json_record(fin_json::Tag<Share>) {
//     using namespace fin_json::fields;
//     return fin_json::record<Share>("Share",
//         required("category", &Share::category),
//         required("basisPoints", &Share::basis_points),
//         optional("side", &Share::side).skip_if_empty());       // key left out when none
//   }
//
//   }  // namespace fin_ledger
//
//   std::string text = fin_json::json_to_text(rules);             // std::vector<Rule>
//   auto back = fin_json::json_from_text<std::vector<Rule>>(text);
//   if (!back) return std::unexpected(fin_json::json_error_text(back.error()));
//   auto arg = fin_json::json_from_value<SmartRule>(args_value);  // no positions, byte order
//
// Field kinds (the reading rule; writing always writes the key unless skip_if_empty):
//   required(key, &R::m)        absent key: "missing field"; array cut off: "invalid length".
//   optional(key, &R::m)        std::optional member; null, absent or cut off the array: none.
//   optional_held(key, &R::m)   as optional, but the array form must hold an element (null
//                               or a value) for it.
//   defaulted(key, &R::m[, v])  absent or cut off: v (or R's member type value-initialised).
//                               null is accepted only when the member is a std::optional.
//   defaulted_held(key, &R::m)  as defaulted, but the array form must hold an element for it.
//   .skip_if_empty()            the writers leave the key out when the value is none, false,
//                               0, or an empty text, list or map.
//   .skip_in_value_if_empty()   only the value builder leaves it out (the assistant's reply
//                               values); the text writers still write it.
//   flattened(&R::m)            a declared record whose keys stand among R's own keys (no
//                               array form then); R reads its own keys and sets the others
//                               aside for it.
// Internally tagged records (one object, a tag key naming the variant) are declared with
// json_tagged; see "Tagged records" below.
// A member whose type has no built-in form names its codec first: required<DayCodec>("day",
// &R::day), optional<fin_json::OptionalOf<Day, DayCodec>>(...); fin_json::UsizeCodec names a
// std::size_t "usize" in errors. A codec is a struct with the four static functions of
// Codec<T> below. fin_json::record<R>(...).object_only() refuses the array form.
//
// Built-in forms: bool, every integer width (errors name "u8" ... "i64"), double ("f64";
// written in the shortest form, not-finite as null), std::string, fin_json::Value (any JSON),
// std::optional, std::vector ("a sequence"), std::set (equal texts collapse), std::map from text
// or integer keys ("a map"; a repeated key keeps the later value; integer keys are written as
// decimal strings in numeric order), std::unordered_map / std::unordered_set (written sorted),
// std::pair ("a tuple of size 2"), declared records, tagged records and enums. A std::map may
// also be keyed by a declared enum: keys are its texts (an unknown one is the enum's unknown-
// variant error), written in the order of the enum's values.

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "fin_core/secret.h"
#include "fin_json/content.h"
#include "fin_json/error.h"
#include "fin_json/reader.h"
#include "fin_json/value.h"
#include "fin_json/writer.h"

#define FIN_JSON_TRY(expr)                                         \
  do {                                                             \
    if (auto fin_json_status_ = (expr); !fin_json_status_)         \
      return std::unexpected(std::move(fin_json_status_).error()); \
  } while (false)

namespace fin_json {

template <class T>
struct Tag {};

// The value road keeps its own nesting allowance: the same 128 levels as the text road.
struct ValueRoad {
  int allowance = JsonTextReader::allowance_start;
};

// A codec gives one type its JSON forms:
//   static void write(Writer&, const T&);
//   static Value to_value(const T&);
//   static Status read(JsonTextReader&, T& out);              // text road
//   static Status from_value(const Value&, T& out, ValueRoad&);  // value road
// and may give a fifth for buffered content (tagged and flattened records); one that does not
// reads buffered content as a free value through from_value:
//   static Status from_content(const Content&, T& out, ValueRoad&);
template <class T>
struct Codec;

// --- Entry points -----------------------------------------------------------------------------

template <class T, class C = Codec<T>>
[[nodiscard]] std::string json_to_text(const T& value) {
  Writer writer;
  C::write(writer, value);
  return writer.take();
}

template <class T, class C = Codec<T>>
[[nodiscard]] std::string json_to_pretty_text(const T& value) {
  Writer writer(Writer::Style::pretty);
  C::write(writer, value);
  return writer.take();
}

template <class T, class C = Codec<T>>
[[nodiscard]] Value json_to_value(const T& value) {
  return C::to_value(value);
}

// The whole text holds one T; only white space may follow it ("trailing characters").
template <class T, class C = Codec<T>>
[[nodiscard]] Result<T> json_from_text(std::string_view text) {
  JsonTextReader reader(text);
  T out{};
  FIN_JSON_TRY(C::read(reader, out));
  FIN_JSON_TRY(reader.expect_end());
  return out;
}

template <class T, class C = Codec<T>>
[[nodiscard]] Result<T> json_from_value(const Value& value) {
  ValueRoad road;
  T out{};
  FIN_JSON_TRY(C::from_value(value, out, road));
  return out;
}

// --- Declarations -----------------------------------------------------------------------------

enum class FieldKind : std::uint8_t {
  required,
  optional,
  optional_held,
  defaulted,
  flattened,
  defaulted_held,
};

template <class T>
inline constexpr bool is_std_optional = false;
template <class U>
inline constexpr bool is_std_optional<std::optional<U>> = true;

template <class Owner, class M, class C, bool Flat = false>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using codec = C;
  // A flattened field has no key of its own: its record's keys stand among the owner's.
  static constexpr bool flat = Flat;

  std::string_view key;
  M Owner::*member;
  FieldKind kind;
  bool skip_empty = false;
  std::optional<M> fallback;  // the stated default of a defaulted field
  bool skip_empty_in_value = false;

  [[nodiscard]] Field skip_if_empty() const {
    Field copy = *this;
    copy.skip_empty = true;
    return copy;
  }
  [[nodiscard]] Field skip_in_value_if_empty() const {
    Field copy = *this;
    copy.skip_empty_in_value = true;
    return copy;
  }
};

template <class C, class M>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

namespace fields {

template <class C = void, class O, class M>
[[nodiscard]] Field<O, M, CodecOr<C, M>> required(std::string_view key, M O::*member) {
  return {key, member, FieldKind::required, false, std::nullopt};
}

template <class C = void, class O, class M>
[[nodiscard]] Field<O, M, CodecOr<C, M>> optional(std::string_view key, M O::*member) {
  static_assert(is_std_optional<M>, "an optional field needs a std::optional member");
  return {key, member, FieldKind::optional, false, std::nullopt};
}

template <class C = void, class O, class M>
[[nodiscard]] Field<O, M, CodecOr<C, M>> optional_held(std::string_view key, M O::*member) {
  static_assert(is_std_optional<M>, "an optional field needs a std::optional member");
  return {key, member, FieldKind::optional_held, false, std::nullopt};
}

template <class C = void, class O, class M>
[[nodiscard]] Field<O, M, CodecOr<C, M>> defaulted(std::string_view key, M O::*member) {
  return {key, member, FieldKind::defaulted, false, std::nullopt};
}

template <class C = void, class O, class M, class D>
[[nodiscard]] Field<O, M, CodecOr<C, M>> defaulted(std::string_view key, M O::*member,
                                                   D&& fallback) {
  return {key, member, FieldKind::defaulted, false, M(std::forward<D>(fallback))};
}

// As defaulted in the object form, but the array form must hold an element for it.
template <class C = void, class O, class M>
[[nodiscard]] Field<O, M, CodecOr<C, M>> defaulted_held(std::string_view key, M O::*member) {
  return {key, member, FieldKind::defaulted_held, false, std::nullopt};
}

// A declared record whose keys are written and read at the top level of the owner's object.
// The owner reads its own keys and sets every other key aside; the flattened record is then
// read from the keys set aside (by the rules of buffered content on the text road). A record
// with a flattened part has no array form.
template <class O, class M>
[[nodiscard]] Field<O, M, Codec<M>, true> flattened(M O::*member) {
  return {std::string_view(), member, FieldKind::flattened, false, std::nullopt};
}

}  // namespace fields

template <class T, class... F>
struct Record {
  std::string_view name;
  std::tuple<F...> fields;
  bool array_form = true;
  std::string_view owner{};  // the tagged record a variant belongs to ("struct variant O::N")

  [[nodiscard]] Record object_only() const {
    Record copy = *this;
    copy.array_form = false;
    return copy;
  }
};

template <class T, class... F>
[[nodiscard]] Record<T, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_base_of_v<typename F::owner_type, T> && ...),
                "every field must be a member of the record");
  return Record<T, F...>{name, std::tuple<F...>(std::move(fields)...), !(F::flat || ...)};
}

template <class... S>
[[nodiscard]] constexpr std::array<std::string_view, sizeof...(S)> enum_texts(S... texts) {
  return {std::string_view(texts)...};
}

// Declarations are found by argument-dependent lookup on Tag<T>.
void json_record() = delete;
void json_enum() = delete;

template <class T>
concept DeclaredRecord = requires {
  json_record(Tag<T>{});
};
template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires {
  json_enum(Tag<T>{});
};

template <class T>
[[nodiscard]] const auto& declaration_of() {
  static const auto declaration = json_record(Tag<T>{});
  return declaration;
}

template <class E>
[[nodiscard]] const auto& enum_texts_of() {
  static const auto texts = json_enum(Tag<E>{});
  return texts;
}

// --- Shared steps -----------------------------------------------------------------------------

namespace detail {

[[nodiscard]] inline Error value_error(std::string message) {
  return Error{std::move(message), std::nullopt};
}

// What the invalid-type error of the value road says was found.
[[nodiscard]] std::string describe(const Value& value);
[[nodiscard]] Error value_invalid_type(const Value& value, std::string_view expecting);
[[nodiscard]] std::string struct_expecting(std::string_view name);

// Takes one level from the allowance of the value road for as long as it lives.
class ValueLevel {
 public:
  explicit ValueLevel(ValueRoad& road) : road_(road) { --road_.allowance; }
  ~ValueLevel() { ++road_.allowance; }
  ValueLevel(const ValueLevel&) = delete;
  ValueLevel& operator=(const ValueLevel&) = delete;
  [[nodiscard]] Status check() const;

 private:
  ValueRoad& road_;
};

// The integer in range of a field of the given width, or the message of the error.
[[nodiscard]] std::optional<std::string> integer_from_number(const Number& number, std::int64_t min,
                                                             std::uint64_t max,
                                                             std::string_view name,
                                                             std::int64_t& signed_out,
                                                             std::uint64_t& unsigned_out);
[[nodiscard]] std::optional<Number> number_of(const Value& value);

template <class M>
[[nodiscard]] bool is_empty_value(const M& m) {
  if constexpr (is_std_optional<M>) {
    return !m.has_value();
  } else if constexpr (std::is_same_v<M, bool>) {
    return !m;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return m == M{};
  } else if constexpr (std::is_same_v<M, Value>) {
    return m.is_null();
  } else if constexpr (requires { m.empty(); }) {
    return m.empty();
  } else {
    return false;  // a record or an enum value is never empty
  }
}

// Calls fn on each field in declaration order while it returns true.
template <class Tuple, class Fn>
bool each_field(const Tuple& fields, Fn&& fn) {
  return std::apply([&](const auto&... f) { return (fn(f) && ...); }, fields);
}

// Reads buffered content with the codec's own buffered reader, or as the free value it holds.
template <class C, class M>
[[nodiscard]] Status content_to(const Content& content, M& out, ValueRoad& road) {
  if constexpr (requires { C::from_content(content, out, road); }) {
    return C::from_content(content, out, road);
  } else {
    return C::from_value(content_to_value(content), out, road);
  }
}

[[nodiscard]] Error content_invalid_type(const Content& content, std::string_view expecting);
// What a too-long array of buffered content expected: "2 elements in sequence",
// "1 element in sequence".
[[nodiscard]] std::string in_sequence_expecting(std::size_t count);
// An error of buffered content read from a text, placed where the reader now stands.
[[nodiscard]] Error placed(const JsonTextReader& r, Error error);

// One item of the value road (a parsed value or buffered content) read with the codec, so that
// a codec's steps over arrays and objects serve both kinds of item.
template <class C, class M>
[[nodiscard]] Status item_to(const Value& item, M& out, ValueRoad& road) {
  return C::from_value(item, out, road);
}
template <class C, class M>
[[nodiscard]] Status item_to(const Content& item, M& out, ValueRoad& road) {
  return content_to<C>(item, out, road);
}

// What a too-long array expected: a parsed one "fewer elements in array", buffered content the
// count ("2 elements in sequence").
[[nodiscard]] inline std::string too_long_expecting(std::span<const Value>, std::size_t) {
  return "fewer elements in array";
}
[[nodiscard]] inline std::string too_long_expecting(std::span<const Content>, std::size_t count) {
  return in_sequence_expecting(count);
}

}  // namespace detail

// --- Built-in codecs --------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
  static Status read(JsonTextReader& r, bool& out) { return r.read_bool(out); }
  static Status from_value(const Value& v, bool& out, ValueRoad&) {
    if (!v.is_bool()) return std::unexpected(detail::value_invalid_type(v, "a boolean"));
    out = v.as_bool();
    return {};
  }
};

template <class I>
struct IntegerName {
  static constexpr std::string_view value = [] {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1:
        return s ? std::string_view("i8") : std::string_view("u8");
      case 2:
        return s ? std::string_view("i16") : std::string_view("u16");
      case 4:
        return s ? std::string_view("i32") : std::string_view("u32");
      default:
        return s ? std::string_view("i64") : std::string_view("u64");
    }
  }();
};

struct UsizeName {
  static constexpr std::string_view value = "usize";
};

template <class I, class Name = IntegerName<I>>
struct IntegerCodec {
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.integer(static_cast<std::int64_t>(v));
    } else {
      w.unsigned_integer(static_cast<std::uint64_t>(v));
    }
  }
  static Value to_value(I v) { return Value(v); }
  static Status read(JsonTextReader& r, I& out) {
    auto number = r.read_number(Name::value);
    if (!number) return std::unexpected(std::move(number).error());
    if (auto message = convert(*number, out)) return std::unexpected(r.error_here(*message));
    return {};
  }
  static Status from_value(const Value& v, I& out, ValueRoad&) {
    auto number = detail::number_of(v);
    if (!number) return std::unexpected(detail::value_invalid_type(v, Name::value));
    if (auto message = convert(*number, out)) return std::unexpected(detail::value_error(*message));
    return {};
  }

 private:
  static std::optional<std::string> convert(const Number& number, I& out) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    auto message = detail::integer_from_number(
        number, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
        static_cast<std::uint64_t>(std::numeric_limits<I>::max()), Name::value, s, u);
    if (message) return message;
    out = number.kind == Number::Kind::negative_integer ? static_cast<I>(s) : static_cast<I>(u);
    return std::nullopt;
  }
};

// A std::size_t position or count that errors name "usize".
using UsizeCodec = IntegerCodec<std::uint64_t, UsizeName>;

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> : IntegerCodec<I> {
};

template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.number(v); }
  static Value to_value(double v);
  static Status read(JsonTextReader& r, double& out);
  static Status from_value(const Value& v, double& out, ValueRoad&);
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
  static Status read(JsonTextReader& r, std::string& out) { return r.read_string(out); }
  static Status from_value(const Value& v, std::string& out, ValueRoad&) {
    if (!v.is_string()) return std::unexpected(detail::value_invalid_type(v, "a string"));
    out = v.as_string();
    return {};
  }
};

// A secret is read through a plain text that is wiped as soon as the secret holds it.
template <>
struct Codec<fin_core::SecretText> {
  static void write(Writer& w, const fin_core::SecretText& v) { w.string(v.view()); }
  static Value to_value(const fin_core::SecretText& v) { return Value(std::string(v.view())); }
  static Status read(JsonTextReader& r, fin_core::SecretText& out) {
    std::string text;
    auto read = r.read_string(text);
    out = std::move(text);
    return read;
  }
  static Status from_value(const Value& v, fin_core::SecretText& out, ValueRoad&) {
    if (!v.is_string()) return std::unexpected(detail::value_invalid_type(v, "a string"));
    out = v.as_string();
    return {};
  }
};

template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
  static Status read(JsonTextReader& r, Value& out) { return r.read_value(out); }
  static Status from_value(const Value& v, Value& out, ValueRoad&) {
    out = v;
    return {};
  }
};

template <class U, class Inner = Codec<U>>
struct OptionalOf {
  static void write(Writer& w, const std::optional<U>& v) {
    if (v) {
      Inner::write(w, *v);
    } else {
      w.null();
    }
  }
  static Value to_value(const std::optional<U>& v) { return v ? Inner::to_value(*v) : Value(); }
  static Status read(JsonTextReader& r, std::optional<U>& out) {
    auto null = r.read_null();
    if (!null) return std::unexpected(std::move(null).error());
    if (*null) {
      out.reset();
      return {};
    }
    U inner{};
    FIN_JSON_TRY(Inner::read(r, inner));
    out = std::move(inner);
    return {};
  }
  static Status from_value(const Value& v, std::optional<U>& out, ValueRoad& road) {
    return from_item(v, out, road);
  }
  static Status from_content(const Content& c, std::optional<U>& out, ValueRoad& road) {
    return from_item(c, out, road);
  }

 private:
  template <class Item>
  static Status from_item(const Item& item, std::optional<U>& out, ValueRoad& road) {
    if (item.is_null()) {
      out.reset();
      return {};
    }
    U inner{};
    FIN_JSON_TRY(detail::item_to<Inner>(item, inner, road));
    out = std::move(inner);
    return {};
  }
};

template <class U>
struct Codec<std::optional<U>> : OptionalOf<U> {};

// Lists and sets share the array steps; Add puts one read element into the container.
template <class Container, class U, class Inner>
struct SequenceOf {
  static void write(Writer& w, const Container& v) {
    w.begin_array();
    for (const auto& element : v) Inner::write(w, element);
    w.end_array();
  }
  static Value to_value(const Container& v) {
    Value::Array array;
    array.reserve(v.size());
    for (const auto& element : v) array.push_back(Inner::to_value(element));
    return Value(std::move(array));
  }
  static Status read(JsonTextReader& r, Container& out) {
    if (r.peek_after_ws() != '[') return std::unexpected(r.invalid_type("a sequence"));
    FIN_JSON_TRY(r.open());
    out.clear();
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      U element{};
      FIN_JSON_TRY(Inner::read(r, element));
      add(out, std::move(element));
    }
    return r.close_array();
  }
  static Status from_value(const Value& v, Container& out, ValueRoad& road) {
    if (!v.is_array()) return std::unexpected(detail::value_invalid_type(v, "a sequence"));
    return from_items<Value>(v.as_array(), out, road);
  }
  static Status from_content(const Content& c, Container& out, ValueRoad& road) {
    if (c.kind != Content::Kind::array) {
      return std::unexpected(detail::content_invalid_type(c, "a sequence"));
    }
    return from_items<Content>(c.elements, out, road);
  }

 private:
  template <class Item>
  static Status from_items(std::span<const Item> items, Container& out, ValueRoad& road) {
    detail::ValueLevel level(road);
    FIN_JSON_TRY(level.check());
    out.clear();
    if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(items.size());
    for (const Item& item : items) {
      U element{};
      FIN_JSON_TRY(detail::item_to<Inner>(item, element, road));
      add(out, std::move(element));
    }
    return {};
  }

  static void add(Container& out, U&& element) {
    if constexpr (requires { out.push_back(std::move(element)); }) {
      out.push_back(std::move(element));
    } else {
      out.insert(std::move(element));
    }
  }
};

template <class U, class Inner = Codec<U>>
using ListOf = SequenceOf<std::vector<U>, U, Inner>;

template <class U>
struct Codec<std::vector<U>> : ListOf<U> {};

// A file's bytes. The reader's compact array is taken whole; an array held element by element
// (one that is not all bytes, or one built in code) is read element by element, with the
// element errors of any list ("invalid value: integer `256`, expected u8").
template <>
struct Codec<std::vector<std::uint8_t>> : ListOf<std::uint8_t> {
  static Status from_value(const Value& v, std::vector<std::uint8_t>& out, ValueRoad& road) {
    if (const auto* bytes = v.compact_bytes()) {
      out = *bytes;
      return {};
    }
    return ListOf<std::uint8_t>::from_value(v, out, road);
  }
};

template <class U, class Cmp>
struct Codec<std::set<U, Cmp>> : SequenceOf<std::set<U, Cmp>, U, Codec<U>> {};

// Hash-ordered sets are written sorted, so the same set always gives the same text.
template <class U, class H, class E>
struct Codec<std::unordered_set<U, H, E>> : SequenceOf<std::unordered_set<U, H, E>, U, Codec<U>> {
  using Base = SequenceOf<std::unordered_set<U, H, E>, U, Codec<U>>;
  static void write(Writer& w, const std::unordered_set<U, H, E>& v) {
    w.begin_array();
    for (const U* element : sorted(v)) Codec<U>::write(w, *element);
    w.end_array();
  }
  static Value to_value(const std::unordered_set<U, H, E>& v) {
    Value::Array array;
    array.reserve(v.size());
    for (const U* element : sorted(v)) array.push_back(Codec<U>::to_value(*element));
    return Value(std::move(array));
  }

 private:
  static std::vector<const U*> sorted(const std::unordered_set<U, H, E>& v) {
    std::vector<const U*> order;
    order.reserve(v.size());
    for (const U& element : v) order.push_back(&element);
    std::sort(order.begin(), order.end(), [](const U* a, const U* b) { return *a < *b; });
    return order;
  }
};

namespace detail {

[[nodiscard]] std::optional<std::size_t> find_text(std::span<const std::string_view> texts,
                                                   std::string_view text);

template <class K>
[[nodiscard]] std::string map_key_text(const K& key) {
  if constexpr (DeclaredEnum<K>) {
    return std::string(Codec<K>::text_of(key));
  } else if constexpr (std::is_integral_v<K>) {
    return std::to_string(key);
  } else {
    return std::string(key);
  }
}

// An integer key is read from its decimal string at the key's own width, so that a key beyond
// the width's range is refused rather than cut down to another key.
template <class K>
[[nodiscard]] std::optional<std::string> map_key_from(std::string&& text, K& out) {
  if constexpr (DeclaredEnum<K>) {
    const auto& texts = enum_texts_of<K>();
    const auto found = find_text(texts, text);
    if (!found) return unknown_variant_message(text, texts);
    out = static_cast<K>(*found);
    return std::nullopt;
  } else if constexpr (std::is_integral_v<K>) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, out);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != end) {
      return invalid_type_message(describe_string(text), IntegerName<K>::value);
    }
    return std::nullopt;
  } else {
    out = std::move(text);
    return std::nullopt;
  }
}

}  // namespace detail

// Maps from text, integer or declared-enum keys. A repeated key keeps the later value.
template <class Map, class K, class V, class Inner>
struct MapOf {
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(detail::map_key_text(key));
      Inner::write(w, value);
    }
    w.end_object();
  }
  static Value to_value(const Map& v) {
    Value::Object object;
    for (const auto& [key, value] : v) {
      object.insert_or_assign(detail::map_key_text(key), Inner::to_value(value));
    }
    return Value(std::move(object));
  }
  static Status read(JsonTextReader& r, Map& out) {
    if (r.peek_after_ws() != '{') return std::unexpected(r.invalid_type("a map"));
    FIN_JSON_TRY(r.open());
    out.clear();
    bool first = true;
    std::string key_text;
    for (;;) {
      auto more = r.next_key(first, key_text);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      K key{};
      if (auto message = detail::map_key_from(std::move(key_text), key)) {
        return std::unexpected(r.error_here(*message));
      }
      FIN_JSON_TRY(r.read_colon());
      V value{};
      FIN_JSON_TRY(Inner::read(r, value));
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return r.close_object();
  }
  static Status from_value(const Value& v, Map& out, ValueRoad& road) {
    if (!v.is_object()) return std::unexpected(detail::value_invalid_type(v, "a map"));
    return from_members(v.as_object(), out, road);
  }
  static Status from_content(const Content& c, Map& out, ValueRoad& road) {
    if (c.kind != Content::Kind::object) {
      return std::unexpected(detail::content_invalid_type(c, "a map"));
    }
    return from_members(c.members, out, road);
  }

 private:
  // Members of a parsed object or of buffered content, in their order.
  template <class Members>
  static Status from_members(const Members& members, Map& out, ValueRoad& road) {
    detail::ValueLevel level(road);
    FIN_JSON_TRY(level.check());
    out.clear();
    for (const auto& [key_text, item] : members) {
      K key{};
      if (auto message = detail::map_key_from(std::string(key_text), key)) {
        return std::unexpected(detail::value_error(*message));
      }
      V value{};
      FIN_JSON_TRY(detail::item_to<Inner>(item, value, road));
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return {};
  }
};

template <class K, class V, class Cmp>
struct Codec<std::map<K, V, Cmp>> : MapOf<std::map<K, V, Cmp>, K, V, Codec<V>> {};
// The members of a free object read and written as a map of free values.
template <>
struct Codec<Value::Object> : MapOf<Value::Object, std::string, Value, Codec<Value>> {};

// Hash-ordered maps are written in ascending key order, so the same map gives the same text.
template <class K, class V, class H, class E>
struct Codec<std::unordered_map<K, V, H, E>>
    : MapOf<std::unordered_map<K, V, H, E>, K, V, Codec<V>> {
  using Map = std::unordered_map<K, V, H, E>;
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto* entry : sorted(v)) {
      w.key(detail::map_key_text(entry->first));
      Codec<V>::write(w, entry->second);
    }
    w.end_object();
  }

 private:
  static std::vector<const typename Map::value_type*> sorted(const Map& v) {
    std::vector<const typename Map::value_type*> order;
    order.reserve(v.size());
    for (const auto& entry : v) order.push_back(&entry);
    std::sort(order.begin(), order.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    return order;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
  static Value to_value(const std::pair<A, B>& v) {
    Value::Array array;
    array.reserve(2);
    array.push_back(Codec<A>::to_value(v.first));
    array.push_back(Codec<B>::to_value(v.second));
    return Value(std::move(array));
  }
  static Status read(JsonTextReader& r, std::pair<A, B>& out) {
    if (r.peek_after_ws() != '[') return std::unexpected(r.invalid_type("a tuple of size 2"));
    FIN_JSON_TRY(r.open());
    bool first = true;
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) {
        FIN_JSON_TRY(r.close_array());
        return std::unexpected(r.error_here(invalid_length_message(i, "a tuple of size 2")));
      }
      FIN_JSON_TRY(i == 0 ? Codec<A>::read(r, out.first) : Codec<B>::read(r, out.second));
    }
    return r.close_array();
  }
  static Status from_value(const Value& v, std::pair<A, B>& out, ValueRoad& road) {
    if (!v.is_array()) return std::unexpected(detail::value_invalid_type(v, "a tuple of size 2"));
    return from_elements<Value>(v.as_array(), out, road);
  }
  static Status from_content(const Content& c, std::pair<A, B>& out, ValueRoad& road) {
    if (c.kind != Content::Kind::array) {
      return std::unexpected(detail::content_invalid_type(c, "a tuple of size 2"));
    }
    return from_elements<Content>(c.elements, out, road);
  }

 private:
  template <class Item>
  static Status from_elements(std::span<const Item> array, std::pair<A, B>& out, ValueRoad& road) {
    detail::ValueLevel level(road);
    FIN_JSON_TRY(level.check());
    if (array.size() < 2) {
      return std::unexpected(
          detail::value_error(invalid_length_message(array.size(), "a tuple of size 2")));
    }
    FIN_JSON_TRY(detail::item_to<Codec<A>>(array[0], out.first, road));
    FIN_JSON_TRY(detail::item_to<Codec<B>>(array[1], out.second, road));
    if (array.size() > 2) {
      return std::unexpected(detail::value_error(
          invalid_length_message(array.size(), detail::too_long_expecting(array, 2))));
    }
    return {};
  }
};

// --- Enums ------------------------------------------------------------------------------------

namespace detail {

// The index of the text among the enum's texts, or the unknown-variant message.
[[nodiscard]] std::optional<std::size_t> find_text(std::span<const std::string_view> texts,
                                                   std::string_view text);
[[nodiscard]] Status read_enum_text(JsonTextReader& r, std::span<const std::string_view> texts,
                                    std::size_t& index);
[[nodiscard]] Status read_enum_value(const Value& v, std::span<const std::string_view> texts,
                                     std::size_t& index);
// As from a value; besides, a unit variant's one-member object may hold {} as well as null,
// and a non-negative integer picks the variant by its position.
[[nodiscard]] Status read_enum_content(const Content& c, std::span<const std::string_view> texts,
                                       std::size_t& index);
[[noreturn]] void bad_enum_value(std::size_t index);

}  // namespace detail

template <class E>
requires DeclaredEnum<E>
struct Codec<E> {
  static std::string_view text_of(E v) {
    const auto& texts = enum_texts_of<E>();
    const auto index = static_cast<std::size_t>(v);
    if (index >= texts.size()) detail::bad_enum_value(index);
    return texts[index];
  }
  static void write(Writer& w, E v) { w.string(text_of(v)); }
  static Value to_value(E v) { return Value(text_of(v)); }
  static Status read(JsonTextReader& r, E& out) {
    std::size_t index = 0;
    FIN_JSON_TRY(detail::read_enum_text(r, enum_texts_of<E>(), index));
    out = static_cast<E>(index);
    return {};
  }
  static Status from_value(const Value& v, E& out, ValueRoad&) {
    std::size_t index = 0;
    FIN_JSON_TRY(detail::read_enum_value(v, enum_texts_of<E>(), index));
    out = static_cast<E>(index);
    return {};
  }
  static Status from_content(const Content& c, E& out, ValueRoad&) {
    std::size_t index = 0;
    FIN_JSON_TRY(detail::read_enum_content(c, enum_texts_of<E>(), index));
    out = static_cast<E>(index);
    return {};
  }
};

// --- Records ----------------------------------------------------------------------------------

namespace detail {

// "struct variant Change::Raise" for a variant of a tagged record.
[[nodiscard]] std::string variant_expecting(std::string_view owner, std::string_view name);
// "internally tagged enum Change".
[[nodiscard]] std::string tagged_expecting(std::string_view name);
// "{expecting} with 4 elements"; "... with 1 element" for one field.
[[nodiscard]] std::string array_form_expecting(std::string_view expecting, std::size_t fields);

template <class D>
[[nodiscard]] std::string record_expecting(const D& decl) {
  return decl.owner.empty() ? struct_expecting(decl.name)
                            : variant_expecting(decl.owner, decl.name);
}

template <class Tuple>
struct AnyFlat;
template <class... F>
struct AnyFlat<std::tuple<F...>> : std::bool_constant<(F::flat || ...)> {};

// The steps of one declared record; Get::get() gives its declaration.
template <class T, class Get>
struct RecordCodec {
  static const auto& decl() { return Get::get(); }
  using Fields = std::decay_t<decltype(Get::get().fields)>;
  static constexpr std::size_t field_count = std::tuple_size_v<Fields>;
  static constexpr bool has_flat = AnyFlat<Fields>::value;

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }

  // The members alone, into an object the caller opened (a flattened part, a tagged variant).
  static void write_members(Writer& w, const T& v) {
    each_field(decl().fields, [&](const auto& f) {
      using F = std::decay_t<decltype(f)>;
      const auto& member = v.*(f.member);
      if constexpr (F::flat) {
        F::codec::write_members(w, member);
      } else {
        if (f.skip_empty && is_empty_value(member)) return true;
        w.key(f.key);
        F::codec::write(w, member);
      }
      return true;
    });
  }

  static Value to_value(const T& v) {
    Value::Object object;
    add_members(object, v);
    return Value(std::move(object));
  }

  static void add_members(Value::Object& object, const T& v) {
    each_field(decl().fields, [&](const auto& f) {
      using F = std::decay_t<decltype(f)>;
      const auto& member = v.*(f.member);
      if constexpr (F::flat) {
        F::codec::add_members(object, member);
      } else {
        if ((f.skip_empty || f.skip_empty_in_value) && is_empty_value(member)) return true;
        object.insert_or_assign(std::string(f.key), F::codec::to_value(member));
      }
      return true;
    });
  }

  static Status read(JsonTextReader& r, T& out) {
    const int next = r.peek_after_ws();
    if (next == '{') return read_object(r, out);
    if (next == '[' && decl().array_form) return read_array(r, out);
    return std::unexpected(r.invalid_type(record_expecting(decl())));
  }

  static Status from_value(const Value& v, T& out, ValueRoad& road) {
    if (v.is_object()) return object_from_value(v.as_object(), out, road);
    if (v.is_array() && decl().array_form) return array_from_value(v.as_array(), out, road);
    return std::unexpected(value_invalid_type(v, record_expecting(decl())));
  }

  static Status from_content(const Content& c, T& out, ValueRoad& road) {
    if (c.kind == Content::Kind::object) return object_from_content(c.members, out, road);
    if (c.kind == Content::Kind::array && decl().array_form) {
      return array_from_content(c.elements, out, road);
    }
    return std::unexpected(content_invalid_type(c, record_expecting(decl())));
  }

  // Buffered content, object form: members in their order; a repeated field is refused.
  static Status object_from_content(std::span<const Content::Member> members, T& out,
                                    ValueRoad& road) {
    ValueLevel level(road);
    FIN_JSON_TRY(level.check());
    std::array<bool, field_count> seen{};
    [[maybe_unused]] Content rest;
    rest.kind = Content::Kind::object;
    for (const auto& [key, item] : members) {
      const std::size_t index = field_index(key);
      if (index == field_count) {
        if constexpr (has_flat) rest.members.emplace_back(key, item);
        continue;
      }
      if (seen[index]) return std::unexpected(value_error(duplicate_field_message(key)));
      seen[index] = true;
      Status status;
      at_field(index, [&](const auto& f) {
        status = content_to<typename std::decay_t<decltype(f)>::codec>(item, out.*(f.member), road);
      });
      FIN_JSON_TRY(status);
    }
    return settle(
        seen, out, [](std::string m) { return value_error(std::move(m)); },
        [&](const auto& f, auto& member) -> Status {
          return std::decay_t<decltype(f)>::codec::from_content(rest, member, road);
        });
  }

  // Buffered content, array form: a too-long array names the count it expected.
  static Status array_from_content(std::span<const Content> array, T& out, ValueRoad& road) {
    return array_from_items(array, out, road);
  }

 private:
  // The index of the field bearing the key; field_count when none does.
  static std::size_t field_index(std::string_view key) {
    std::size_t index = 0;
    each_field(decl().fields, [&](const auto& f) {
      if (!std::decay_t<decltype(f)>::flat && f.key == key) return false;
      ++index;
      return true;
    });
    return index;
  }

  // Runs fn on the field at the index.
  template <class Fn>
  static void at_field(std::size_t wanted, Fn&& fn) {
    std::size_t index = 0;
    each_field(decl().fields, [&](const auto& f) {
      if (index++ != wanted) return true;
      fn(f);
      return false;
    });
  }

  template <class F>
  static void set_default(const F& f, T& out) {
    using M = typename F::member_type;
    if (f.fallback) {
      out.*(f.member) = *f.fallback;
    } else {
      out.*(f.member) = M{};
    }
  }

  // The fields that never came, in declaration order: defaults, none, or the first missing
  // required key; a flattened part is read at its place in that order.
  template <class MakeError, class ReadFlat>
  static Status settle(const std::array<bool, field_count>& seen, T& out, MakeError&& make_error,
                       ReadFlat&& read_flat) {
    Status status;
    std::size_t index = 0;
    each_field(decl().fields, [&](const auto& f) {
      if constexpr (std::decay_t<decltype(f)>::flat) {
        ++index;
        status = read_flat(f, out.*(f.member));
        return status.has_value();
      } else {
        if (seen[index++]) return true;
        if (f.kind == FieldKind::required) {
          status = std::unexpected(make_error(missing_field_message(f.key)));
          return false;
        }
        set_default(f, out);
        return true;
      }
    });
    return status;
  }

  static Status read_object(JsonTextReader& r, T& out) {
    FIN_JSON_TRY(r.open());
    std::array<bool, field_count> seen{};
    [[maybe_unused]] Content rest;  // the keys a flattened part reads
    rest.kind = Content::Kind::object;
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      const std::size_t index = field_index(key);
      if (index == field_count) {
        FIN_JSON_TRY(r.read_colon());
        if constexpr (has_flat) {
          auto& member = rest.members.emplace_back(std::move(key), Content{});
          FIN_JSON_TRY(read_content(r, member.second));
        } else {
          FIN_JSON_TRY(r.skip_value());
        }
        continue;
      }
      // Found as soon as the key is read: the error stands just after it.
      if (seen[index]) return std::unexpected(r.error_here(duplicate_field_message(key)));
      seen[index] = true;
      FIN_JSON_TRY(r.read_colon());
      Status status;
      at_field(index, [&](const auto& f) {
        status = std::decay_t<decltype(f)>::codec::read(r, out.*(f.member));
      });
      FIN_JSON_TRY(status);
    }
    FIN_JSON_TRY(r.close_object());
    ValueRoad road;
    return settle(
        seen, out, [&](std::string m) { return r.error_here(std::move(m)); },
        [&](const auto& f, auto& member) -> Status {
          auto status = std::decay_t<decltype(f)>::codec::from_content(rest, member, road);
          if (!status) return std::unexpected(placed(r, std::move(status).error()));
          return {};
        });
  }

  static Status read_array(JsonTextReader& r, T& out) {
    FIN_JSON_TRY(r.open());
    Status status;
    bool first = true;
    bool ended = false;
    std::size_t index = 0;
    each_field(decl().fields, [&](const auto& f) {
      const std::size_t position = index++;
      if (!ended) {
        auto more = r.next_element(first);
        if (!more) {
          status = std::unexpected(std::move(more).error());
          return false;
        }
        ended = !*more;
      }
      if (!ended) {
        status = std::decay_t<decltype(f)>::codec::read(r, out.*(f.member));
        return status.has_value();
      }
      if (f.kind == FieldKind::defaulted || f.kind == FieldKind::optional) {
        set_default(f, out);
        return true;
      }
      status = r.close_array();
      if (status) {
        status = std::unexpected(r.error_here(invalid_length_message(
            position, array_form_expecting(record_expecting(decl()), field_count))));
      }
      return false;
    });
    if (!status) return status;
    return r.close_array();
  }

  static Status object_from_value(const Value::Object& object, T& out, ValueRoad& road) {
    ValueLevel level(road);
    FIN_JSON_TRY(level.check());
    std::array<bool, field_count> seen{};
    // The keys a flattened part reads, set aside as buffered content as the text road does, so
    // that the part reads alike on both roads.
    [[maybe_unused]] Content rest;
    rest.kind = Content::Kind::object;
    for (const auto& [key, item] : object) {
      const std::size_t index = field_index(key);
      if (index == field_count) {
        if constexpr (has_flat) {
          auto& member = rest.members.emplace_back(key, Content{});
          FIN_JSON_TRY(content_from_value(item, member.second, road.allowance));
        }
        continue;
      }
      seen[index] = true;
      Status status;
      at_field(index, [&](const auto& f) {
        status = std::decay_t<decltype(f)>::codec::from_value(item, out.*(f.member), road);
      });
      FIN_JSON_TRY(status);
    }
    return settle(
        seen, out, [](std::string m) { return value_error(std::move(m)); },
        [&](const auto& f, auto& member) -> Status {
          return std::decay_t<decltype(f)>::codec::from_content(rest, member, road);
        });
  }

  static Status array_from_value(const Value::Array& array, T& out, ValueRoad& road) {
    return array_from_items<Value>(array, out, road);
  }

  // The array form on the value road: the fields by position, the ones the array does not
  // reach from their defaults.
  template <class Item>
  static Status array_from_items(std::span<const Item> array, T& out, ValueRoad& road) {
    ValueLevel level(road);
    FIN_JSON_TRY(level.check());
    Status status;
    std::size_t index = 0;
    each_field(decl().fields, [&](const auto& f) {
      const std::size_t position = index++;
      if (position < array.size()) {
        status = item_to<typename std::decay_t<decltype(f)>::codec>(array[position],
                                                                    out.*(f.member), road);
        return status.has_value();
      }
      if (f.kind == FieldKind::defaulted || f.kind == FieldKind::optional) {
        set_default(f, out);
        return true;
      }
      status = std::unexpected(value_error(invalid_length_message(
          position, array_form_expecting(record_expecting(decl()), field_count))));
      return false;
    });
    if (!status) return status;
    if (array.size() > field_count) {
      return std::unexpected(value_error(
          invalid_length_message(array.size(), too_long_expecting(array, field_count))));
    }
    return {};
  }
};

template <class T>
struct DeclaredGet {
  static const auto& get() { return declaration_of<T>(); }
};

}  // namespace detail

template <class T>
requires DeclaredRecord<T>
struct Codec<T> : detail::RecordCodec<T, detail::DeclaredGet<T>> {
};

// A second form of a record, for a road whose table differs from the record's own: Form::get()
// returns that form's declaration (a fin_json::record<T>(...) kept in a static). Name it as the
// codec of the fields that take this form.
template <class T, class Form>
using RecordForm = detail::RecordCodec<T, Form>;

// --- Tagged records ---------------------------------------------------------------------------
//
// An internally tagged record: one object whose tag key ("kind") names the variant, the
// variant's own keys beside it. The C++ type is a std::variant of the variants' records (or a
// type derived from one), declared in the order of the variant list:
//
//   struct Budget { std::string category; std::int64_t monthly_cents = 0; };
//   struct Out {};                                                // a variant with no fields
//   using Item = std::variant<Budget, Out>;
//
//   inline auto json_tagged(fin_json::Tag<Item>) {
//     using namespace fin_json::fields;
//     return fin_json::tagged<Item>("Item", "kind",             // "internally tagged enum Item"
//         fin_json::variant<Budget>("budget", "Budget",          // "struct variant Item::Budget"
//             required("category", &Budget::category),
//             required("monthlyCents", &Budget::monthly_cents)),
//         fin_json::variant<Out>("out", "Out"));
//   }
//
// Written: the tag first, then the variant's keys ({"kind":"budget","category":...}). Read: the
// tag may stand anywhere and must be a string naming a variant; the other keys are held as
// buffered content until it is known, then read as the variant's record (so a repeated field
// is still refused on the text road, and errors found there stand just after the closing
// bracket). The array form holds the tag first, then the variant's fields by position.

template <class V, class... F>
struct Variant {
  using type = V;
  std::string_view tag;
  Record<V, F...> record;
};

template <class V, class... F>
[[nodiscard]] Variant<V, F...> variant(std::string_view tag, std::string_view name, F... fields) {
  static_assert(!(F::flat || ...), "a variant's own keys stand beside the tag");
  return Variant<V, F...>{tag, record<V>(name, std::move(fields)...)};
}

template <class T, class... Vs>
struct Tagged {
  using base_type = std::variant<typename Vs::type...>;
  std::string_view name;
  std::string_view tag_key;
  std::tuple<Vs...> variants;
  std::array<std::string_view, sizeof...(Vs)> tags{};
};

template <class T, class... Vs>
[[nodiscard]] Tagged<T, Vs...> tagged(std::string_view name, std::string_view tag_key,
                                      Vs... variants) {
  static_assert(std::is_base_of_v<typename Tagged<T, Vs...>::base_type, T>,
                "a tagged record is a std::variant of its variants, in declaration order");
  Tagged<T, Vs...> declaration{name, tag_key, std::tuple<Vs...>(std::move(variants)...)};
  std::apply(
      [&](auto&... each) {
        std::size_t index = 0;
        ((declaration.tags[index++] = each.tag, each.record.owner = name), ...);
      },
      declaration.variants);
  return declaration;
}

void json_tagged() = delete;

template <class T>
concept DeclaredTagged = requires {
  json_tagged(Tag<T>{});
};

template <class T>
[[nodiscard]] const auto& tagged_declaration_of() {
  static const auto declaration = json_tagged(Tag<T>{});
  return declaration;
}

namespace detail {

template <class T, std::size_t I>
struct VariantGet {
  static const auto& get() { return std::get<I>(tagged_declaration_of<T>().variants).record; }
};

template <class T>
using TaggedDeclaration = std::decay_t<decltype(tagged_declaration_of<T>())>;

template <class T, std::size_t I>
using VariantCodec =
    RecordCodec<typename std::tuple_element_t<I, decltype(TaggedDeclaration<T>::variants)>::type,
                VariantGet<T, I>>;

// Calls fn with std::integral_constant<std::size_t, index>.
template <std::size_t N, class Fn>
void with_index(std::size_t index, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (fn(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }
  (std::make_index_sequence<N>{});
}

}  // namespace detail

template <class T>
requires DeclaredTagged<T>
struct Codec<T> {
  using Base = typename detail::TaggedDeclaration<T>::base_type;
  static constexpr std::size_t variant_count = std::variant_size_v<Base>;

  static void write(Writer& w, const T& v) {
    const Base& held = v;
    w.begin_object();
    w.key(decl().tag_key);
    w.string(tag_of(held));
    detail::with_index<variant_count>(held.index(), [&](auto i) {
      detail::VariantCodec<T, i()>::write_members(w, std::get<i()>(held));
    });
    w.end_object();
  }

  static Value to_value(const T& v) {
    const Base& held = v;
    Value::Object object;
    detail::with_index<variant_count>(held.index(), [&](auto i) {
      detail::VariantCodec<T, i()>::add_members(object, std::get<i()>(held));
    });
    object.insert_or_assign(std::string(decl().tag_key), Value(tag_of(held)));
    return Value(std::move(object));
  }

  static Status read(JsonTextReader& r, T& out) {
    const int next = r.peek_after_ws();
    if (next == '{') return read_object(r, out);
    if (next == '[') return read_array(r, out);
    return std::unexpected(r.invalid_type(detail::tagged_expecting(decl().name)));
  }

  static Status from_value(const Value& v, T& out, ValueRoad& road) {
    if (!v.is_object() && !v.is_array()) {
      return std::unexpected(detail::value_invalid_type(v, detail::tagged_expecting(decl().name)));
    }
    Content content;
    FIN_JSON_TRY(content_from_value(v, content, road.allowance));
    return from_content(content, out, road);
  }

  static Status from_content(const Content& c, T& out, ValueRoad& road) {
    if (c.kind == Content::Kind::object) {
      std::optional<std::size_t> index;
      for (const auto& [key, item] : c.members) {
        if (key != decl().tag_key) continue;
        if (index) return std::unexpected(detail::value_error(duplicate_field_message(key)));
        std::size_t found = 0;
        FIN_JSON_TRY(tag_from_content(item, found));
        index = found;
      }
      if (!index) {
        return std::unexpected(detail::value_error(missing_field_message(decl().tag_key)));
      }
      // The tag is no key of the variant's record, so the record passes over it.
      return variant_from_members(*index, c.members, out, road);
    }
    if (c.kind == Content::Kind::array) {
      if (c.elements.empty()) {
        return std::unexpected(detail::value_error(missing_field_message(decl().tag_key)));
      }
      std::size_t index = 0;
      FIN_JSON_TRY(tag_from_content(c.elements.front(), index));
      return variant_from_elements(index, std::span<const Content>(c.elements).subspan(1), out,
                                   road);
    }
    return std::unexpected(detail::content_invalid_type(c, detail::tagged_expecting(decl().name)));
  }

 private:
  static const auto& decl() { return tagged_declaration_of<T>(); }

  static std::string_view tag_of(const Base& held) {
    if (held.valueless_by_exception()) detail::bad_enum_value(held.index());
    return decl().tags[held.index()];
  }

  static Status tag_from_text(JsonTextReader& r, std::size_t& index) {
    if (r.peek_after_ws() != '"') return std::unexpected(r.invalid_type("variant identifier"));
    std::string text;
    FIN_JSON_TRY(r.read_string(text));
    const auto found = detail::find_text(decl().tags, text);
    if (!found) return std::unexpected(r.error_here(unknown_variant_message(text, decl().tags)));
    index = *found;
    return {};
  }

  static Status tag_from_content(const Content& c, std::size_t& index) {
    if (!c.is_string()) {
      return std::unexpected(detail::content_invalid_type(c, "variant identifier"));
    }
    const auto found = detail::find_text(decl().tags, c.scalar.as_string());
    if (!found) {
      return std::unexpected(
          detail::value_error(unknown_variant_message(c.scalar.as_string(), decl().tags)));
    }
    index = *found;
    return {};
  }

  static Status variant_from_members(std::size_t index, std::span<const Content::Member> members,
                                     T& out, ValueRoad& road) {
    Status status;
    detail::with_index<variant_count>(index, [&](auto i) {
      std::variant_alternative_t<i(), Base> value{};
      status = detail::VariantCodec<T, i()>::object_from_content(members, value, road);
      if (status) static_cast<Base&>(out).template emplace<i()>(std::move(value));
    });
    return status;
  }

  static Status variant_from_elements(std::size_t index, std::span<const Content> elements, T& out,
                                      ValueRoad& road) {
    Status status;
    detail::with_index<variant_count>(index, [&](auto i) {
      std::variant_alternative_t<i(), Base> value{};
      status = detail::VariantCodec<T, i()>::array_from_content(elements, value, road);
      if (status) static_cast<Base&>(out).template emplace<i()>(std::move(value));
    });
    return status;
  }

  static Status read_object(JsonTextReader& r, T& out) {
    FIN_JSON_TRY(r.open());
    std::optional<std::size_t> index;
    std::vector<Content::Member> rest;
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      if (key == decl().tag_key) {
        if (index) return std::unexpected(r.error_here(duplicate_field_message(key)));
        FIN_JSON_TRY(r.read_colon());
        std::size_t found = 0;
        FIN_JSON_TRY(tag_from_text(r, found));
        index = found;
        continue;
      }
      FIN_JSON_TRY(r.read_colon());
      auto& member = rest.emplace_back(std::move(key), Content{});
      FIN_JSON_TRY(read_content(r, member.second));
    }
    FIN_JSON_TRY(r.close_object());
    if (!index) return std::unexpected(r.error_here(missing_field_message(decl().tag_key)));
    ValueRoad road;
    auto status = variant_from_members(*index, rest, out, road);
    if (!status) return std::unexpected(detail::placed(r, std::move(status).error()));
    return {};
  }

  static Status read_array(JsonTextReader& r, T& out) {
    FIN_JSON_TRY(r.open());
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) {
      FIN_JSON_TRY(r.close_array());
      return std::unexpected(r.error_here(missing_field_message(decl().tag_key)));
    }
    std::size_t index = 0;
    FIN_JSON_TRY(tag_from_text(r, index));
    std::vector<Content> rest;
    for (;;) {
      more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      FIN_JSON_TRY(read_content(r, rest.emplace_back()));
    }
    FIN_JSON_TRY(r.close_array());
    ValueRoad road;
    auto status = variant_from_elements(index, rest, out, road);
    if (!status) return std::unexpected(detail::placed(r, std::move(status).error()));
    return {};
  }
};

}  // namespace fin_json
