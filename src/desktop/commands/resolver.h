#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// The one-shot channel through which a command's single answer goes back to whoever sent it
// (the web view, the headless runner, a test).
namespace vantry_desktop_lib {

struct Answer {
  enum class Kind : std::uint8_t {
    reply,    // json holds the reply value
    error,    // json holds the error value, always a JSON string
    dropped,  // the resolver was destroyed unanswered (an unknown name); json is empty
  };
  Kind kind = Kind::dropped;
  std::string json;
};

class Resolver {
 public:
  // Hears the answer exactly once: a reply, an error, or dropped. It may be called on any
  // thread (asynchronous commands answer from the runtime) and must not throw.
  using Sink = std::move_only_function<void(Answer)>;

  explicit Resolver(Sink sink) : sink_(std::move(sink)) {}
  Resolver(Resolver&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Resolver& operator=(Resolver&& other) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  // An unanswered resolver tells its sink it was dropped.
  ~Resolver();

  // json_text must be one compact JSON value. Answering a second time is a programming fault
  // and ends the program.
  void resolve(std::string json_text);
  // The message goes back as a JSON string.
  void reject(std::string_view message);

  // True once answered (or moved from): nothing more may be sent through it.
  [[nodiscard]] bool answered() const { return !sink_; }

 private:
  void send(Answer answer);

  Sink sink_;
};

}  // namespace vantry_desktop_lib
