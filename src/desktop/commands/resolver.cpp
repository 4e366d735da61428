#include "desktop/commands/resolver.h"

#include "fin_core/fatal.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib {

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_(Answer{});
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Resolver::~Resolver() {
  if (sink_) sink_(Answer{});
}

void Resolver::resolve(std::string json_text) {
  send(Answer{Answer::Kind::reply, std::move(json_text)});
}

void Resolver::reject(std::string_view message) {
  std::string text;
  fin_json::json_write_str(text, message);
  send(Answer{Answer::Kind::error, std::move(text)});
}

void Resolver::send(Answer answer) {
  // A second answer would reach a page that has already moved on: a fault in the handler.
  if (!sink_) fin_core::fatal("a command was answered twice");
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(answer));
}

}  // namespace vantry_desktop_lib
