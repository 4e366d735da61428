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

const Value::Array& Value::as_array() const {
  if (const auto* a = std::get_if<Array>(&data_)) return *a;
  wrong_kind("an array");
}

Value::Array& Value::as_array() {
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
