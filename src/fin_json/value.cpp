#include "fin_json/value.h"

#include "fin_core/fatal.h"

namespace fin_json {
namespace {

[[noreturn]] void wrong_kind(const char* wanted) {
  fin_core::fatal(std::string("JSON value read as ") + wanted + " holds another kind");
}

}  // namespace

bool Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&data_)) return *b;
  wrong_kind("a boolean");
}

std::uint64_t Value::as_unsigned() const {
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  wrong_kind("an unsigned integer");
}

std::int64_t Value::as_negative() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  wrong_kind("a negative integer");
}

double Value::as_floating() const {
  if (const auto* d = std::get_if<double>(&data_)) return *d;
  wrong_kind("a float");
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      return static_cast<double>(as_unsigned());
    case Kind::negative_integer:
      return static_cast<double>(as_negative());
    case Kind::floating:
      return as_floating();
    default:
      wrong_kind("a number");
  }
}

const std::string& Value::as_string() const {
  if (const auto* s = std::get_if<std::string>(&data_)) return *s;
  wrong_kind("a string");
}

Value Value::byte_array(Bytes bytes) {
  Value value;
  value.data_ = std::move(bytes);
  return value;
}

void Value::expand_bytes() const {
  const auto* bytes = std::get_if<Bytes>(&data_);
  if (bytes == nullptr) return;
  Array array;
  array.reserve(bytes->size());
  for (const std::uint8_t b : *bytes) array.emplace_back(static_cast<std::uint64_t>(b));
  data_ = std::move(array);
}

const Value::Bytes* Value::compact_bytes() const {
  return std::get_if<Bytes>(&data_);
}

bool Value::operator==(const Value& other) const {
  const auto* mine = std::get_if<Bytes>(&data_);
  const auto* theirs = std::get_if<Bytes>(&other.data_);
  if (mine == nullptr && theirs == nullptr) return data_ == other.data_;
  if (mine != nullptr && theirs != nullptr) return *mine == *theirs;
  const Bytes& bytes = mine != nullptr ? *mine : *theirs;
  const Value& elements = mine != nullptr ? other : *this;
  const auto* array = std::get_if<Array>(&elements.data_);
  if (array == nullptr || array->size() != bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto* u = std::get_if<std::uint64_t>(&(*array)[i].data_);
    if (u == nullptr || *u != bytes[i]) return false;
  }
  return true;
}

const Value::Array& Value::as_array() const {
  expand_bytes();
  if (const auto* a = std::get_if<Array>(&data_)) return *a;
  wrong_kind("an array");
}

Value::Array& Value::as_array() {
  expand_bytes();
  if (auto* a = std::get_if<Array>(&data_)) return *a;
  wrong_kind("an array");
}

const Value::Object& Value::as_object() const {
  if (const auto* o = std::get_if<Object>(&data_)) return *o;
  wrong_kind("an object");
}

Value::Object& Value::as_object() {
  if (auto* o = std::get_if<Object>(&data_)) return *o;
  wrong_kind("an object");
}

const Value* Value::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&data_);
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

Value& Value::set(std::string key, Value value) {
  if (is_null()) data_ = Object{};
  auto& member = as_object()[std::move(key)];
  member = std::move(value);
  return member;
}

Value& Value::push_back(Value value) {
  if (is_null()) data_ = Array{};
  auto& array = as_array();
  array.push_back(std::move(value));
  return array.back();
}

}  // namespace fin_json
