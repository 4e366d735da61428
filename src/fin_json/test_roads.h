#pragma once

// What a record's two readers make of one text, for the tests of this module to compare. Header
// only: the tests of this module share it.

#include <string>
#include <string_view>

#include "fin_json/error.h"
#include "fin_json/reader.h"
#include "fin_json/record.h"

namespace fin_json::test_roads {

// The text-road error (with its position) or "ok".
template <class T>
std::string text_road(std::string_view text) {
  auto r = json_from_text<T>(text);
  return r ? "ok" : json_error_text(r.error());
}

// The value-road error of the same text parsed first as a free value, or "ok".
template <class T>
std::string value_road(std::string_view text) {
  auto v = json_read_value(text);
  if (!v) return "parse: " + v.error().text();
  auto r = json_from_value<T>(*v);
  return r ? "ok" : json_error_text(r.error());
}

}  // namespace fin_json::test_roads
