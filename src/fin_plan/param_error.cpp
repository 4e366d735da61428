/*
 * Builds the parameter errors and renders them in two forms. The user's text inserts key and label
 * as they are, while the diagnostic form quotes and escapes them.
 */
#include "fin_plan/param_error.h"

#include <fmt/format.h>

namespace fin_plan {
namespace {

// A quoted text with its quotes and backslashes escaped, as diagnostics show texts.
std::string quoted(const std::string& text) {
  // For example, a"b becomes "a\"b". Other characters, line breaks included, pass through
  // unchanged.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

ParamError ParamError::unknown(std::string key) {
  return {Kind::Unknown, std::move(key), {}};
}

ParamError ParamError::empty(std::string key) {
  return {Kind::Empty, std::move(key), {}};
}

ParamError ParamError::no_option(std::string key, std::string label) {
  return {Kind::NoOption, std::move(key), std::move(label)};
}

std::string ParamError::text() const {
  switch (kind) {
    case Kind::Unknown:
      return fmt::format("unknown parameter '{}'", key);
    case Kind::Empty:
      return fmt::format("parameter '{}' needs at least one option", key);
    case Kind::NoOption:
      // This kind leaves the switch for the return below, so the function ends in a return
      // whatever the value of kind.
      break;
  }
  return fmt::format("parameter '{}' has no option '{}'", key, label);
}

std::string ParamError::debug() const {
  switch (kind) {
    case Kind::Unknown:
      return fmt::format("Unknown({})", quoted(key));
    case Kind::Empty:
      return fmt::format("Empty({})", quoted(key));
    case Kind::NoOption:
      break;
  }
  // Doubled braces are how fmt writes a literal brace.
  return fmt::format("NoOption {{ key: {}, label: {} }}", quoted(key), quoted(label));
}

}  // namespace fin_plan
