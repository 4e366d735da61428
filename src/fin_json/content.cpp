/*
 * Moves JSON between three forms: the text under a reader, a parsed Value, and the buffered
 * Content that keeps members in order with their repeats. Both ways in build the tree by
 * recursion, filling each child in place inside its parent, and both stop at the first error with
 * the tree partly filled. The way out rebuilds a Value, where repeated keys collapse.
 */
#include "fin_json/content.h"

#include "fin_json/record.h"

namespace fin_json {

// Elements and members are appended without clearing, so `out` should come in fresh. Peeking picks
// the kind; scalars and their syntax errors are left to the reader's read_value.
Status read_content(JsonTextReader& reader, Content& out) {
  const int next = reader.peek_after_ws();
  if (next == '[') {
    FIN_JSON_TRY(reader.open());
    out.kind = Content::Kind::array;
    bool first = true;
    for (;;) {
      auto more = reader.next_element(first);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      FIN_JSON_TRY(read_content(reader, out.elements.emplace_back()));
    }
    return reader.close_array();
  }
  if (next == '{') {
    FIN_JSON_TRY(reader.open());
    out.kind = Content::Kind::object;
    bool first = true;
    std::string key;
    for (;;) {
      auto more = reader.next_key(first, key);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      FIN_JSON_TRY(reader.read_colon());
      // The recursion below adds only to this member's own content, so the reference stays good
      // while it runs. next_key fills the moved-from key anew.
      auto& member = out.members.emplace_back(std::move(key), Content{});
      FIN_JSON_TRY(read_content(reader, member.second));
    }
    return reader.close_object();
  }
  out.kind = Content::Kind::scalar;
  return reader.read_value(out.scalar);
}

Status content_from_value(const Value& value, Content& out, int& allowance) {
  if (!value.is_array() && !value.is_object()) {
    out.kind = Content::Kind::scalar;
    out.scalar = value;
    return {};
  }
  // The count is lowered before the test, so an allowance of 2 reads [1] but fails on the inner
  // array of [[1]].
  if (--allowance <= 0) {
    ++allowance;
    return std::unexpected(detail::value_error("recursion limit exceeded"));
  }
  Status status;
  if (value.is_array()) {
    out.kind = Content::Kind::array;
    out.elements.reserve(value.as_array().size());
    for (const Value& element : value.as_array()) {
      status = content_from_value(element, out.elements.emplace_back(), allowance);
      if (!status) break;
    }
  } else {
    out.kind = Content::Kind::object;
    out.members.reserve(value.as_object().size());
    for (const auto& [key, member] : value.as_object()) {
      status =
          content_from_value(member, out.members.emplace_back(key, Content{}).second, allowance);
      if (!status) break;
    }
  }
  // Reached after a failed child too, so the caller's allowance comes back as it was.
  ++allowance;
  return status;
}

Value content_to_value(const Content& content) {
  switch (content.kind) {
    case Content::Kind::scalar:
      return content.scalar;
    case Content::Kind::array: {
      Value::Array array;
      array.reserve(content.elements.size());
      for (const Content& element : content.elements) array.push_back(content_to_value(element));
      return Value(std::move(array));
    }
    case Content::Kind::object:
      break;
  }
  Value::Object object;
  for (const auto& [key, member] : content.members) {
    object.insert_or_assign(key, content_to_value(member));
  }
  return Value(std::move(object));
}

std::string describe_content(const Content& content) {
  switch (content.kind) {
    case Content::Kind::scalar:
      return detail::describe(content.scalar);
    case Content::Kind::array:
      return "sequence";
    case Content::Kind::object:
      break;
  }
  return "map";
}

}  // namespace fin_json
