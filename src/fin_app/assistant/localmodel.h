#pragma once

// A language model that another program serves on this computer, spoken to in plain HTTP/1.1:
// the generate style (a path ending "/api/generate", the answer in "response") or the chat style
// (a path ending "/chat/completions", the answer at /choices/0/message/content). Only loopback
// addresses are ever connected to, so "on this computer" never sends the books anywhere else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "fin_app/assistant/ai.h"

namespace fin_app::localmodel {

enum class Style : std::uint8_t { generate, chat };

struct LocalEndpoint {
  std::string host;  // "127.0.0.1", "localhost" or "::1" (no brackets)
  std::string path;  // from "/", without query or fragment
  std::uint16_t port = 80;
  Style style = Style::generate;

  bool operator==(const LocalEndpoint&) const = default;
};

// Ends every message about an address.
inline constexpr std::string_view kAddressHint =
    "Use an address on this computer, such as http://127.0.0.1:11434/api/generate (Ollama) or "
    "http://127.0.0.1:8080/v1/chat/completions.";

inline constexpr std::string_view kUnreachable = "I couldn't reach the model. Is it running?";
inline constexpr std::string_view kTooSlow = "The model took too long to answer.";
inline constexpr std::string_view kUnreadable = "The model sent a reply I couldn't read.";
inline constexpr std::string_view kNoText = "The model's reply had no text in it.";

// The address checked; the message (ending in the hint) says what is wrong with it. Spaces and
// control characters are refused: the path goes into the request line as it stands.
[[nodiscard]] std::expected<LocalEndpoint, std::string> parse_endpoint(std::string_view address);

// The compact JSON body of one request, members in byte order.
[[nodiscard]] std::string request_body(Style style, std::string_view name, std::string_view prompt);
// The whole request as it is written to the connection.
[[nodiscard]] std::string request_bytes(const LocalEndpoint& endpoint, std::string_view name,
                                        std::string_view prompt);

// The body of a whole reply (head, blank line, body), de-chunked when the head says so; or why
// it is no answer.
[[nodiscard]] std::expected<std::string, std::string> read_reply(std::string_view reply);
[[nodiscard]] std::expected<std::string, std::string> decode_chunked(std::string_view bytes);

struct Limits {
  std::chrono::milliseconds connect{3'000};  // per address tried
  std::chrono::milliseconds read{60'000};    // per read
  std::chrono::milliseconds write{60'000};   // per write
  std::size_t most_reply_bytes = 1'000'000;  // the rest is never read
  // The whole call, connecting to the last byte: a server that keeps sending a byte now and
  // then never holds a question longer than this.
  std::chrono::milliseconds whole{120'000};
};

// One model at one server. Holds no connection: each call opens and closes its own, so calls
// from several threads never share one.
class LocalServerModel final : public TextModel {
 public:
  LocalServerModel(LocalEndpoint endpoint, std::string name, Limits limits = {})
      : endpoint_(std::move(endpoint)), name_(std::move(name)), limits_(limits) {}

  [[nodiscard]] std::expected<std::string, std::string> complete(
      std::string_view prompt) const override;
  // The task's prompt carries its own instructions: the name is not sent.
  [[nodiscard]] std::expected<std::string, std::string> run_task(
      std::string_view task, std::string_view prompt) const override;

  [[nodiscard]] const LocalEndpoint& endpoint() const { return endpoint_; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  LocalEndpoint endpoint_;
  std::string name_;
  Limits limits_;
};

}  // namespace fin_app::localmodel
