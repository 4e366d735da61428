#pragma once

// The feedback form: its record, the checks that turn it into the request body, the address
// test, and the signed exchange with the maker's feedback service.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/http.h"
#include "fin_json/record.h"

namespace vantry_desktop_lib {

class AppHandle;
struct ServiceLink;

namespace feedback {

// What the page's form sends; every member may be missing.
struct FeedbackInput {
  std::optional<std::uint8_t> rating;
  std::string message;
  std::optional<std::string> category;
  std::optional<std::string> email;
  bool anonymous = false;

  // The exact body of the request (compact JSON, members in byte order), or the sentence for the
  // user. Touches nothing.
  [[nodiscard]] std::expected<std::string, std::string> validate(std::string_view app_version,
                                                                 std::string_view platform) const;

  bool operator==(const FeedbackInput&) const = default;
};

// The platform word this build sends.
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kFeedbackPath = "/v1/feedback";

// An address the service can answer: a local part and a dotted domain of letters, digits and
// "-" whose last label is letters only (lengths in bytes).
[[nodiscard]] bool email_looks_valid(std::string_view address);

// "The feedback couldn't be sent.": a refusal the service did not word itself.
[[nodiscard]] std::string_view feedback_not_sent_text();
// What the user is told about the service's answer; none for a success (2xx).
[[nodiscard]] std::optional<std::string> reply_error_text(const std::optional<http::Reply>& reply);

// Signs and posts the body; nothing is retried.
[[nodiscard]] std::expected<void, std::string> send_feedback(ServiceLink& link, std::string body);
// The command's body: the form checked with the running version, then sent over the link. The
// App is never locked.
[[nodiscard]] std::expected<void, std::string> send_feedback_form(ServiceLink& link,
                                                                  std::string_view app_version,
                                                                  const FeedbackInput& input);
[[nodiscard]] std::expected<void, std::string> send_feedback_command(AppHandle& app,
                                                                     FeedbackInput input);

// In the array form the category and the address must stand (null or a text), while a list
// that ends before the message gives it its default: [5] fails at the category, position 2.
inline auto json_record(fin_json::Tag<FeedbackInput>) {
  using namespace fin_json::fields;
  using F = FeedbackInput;
  return fin_json::record<F>(
      "FeedbackInput", optional_held("rating", &F::rating), defaulted("message", &F::message),
      optional_held("category", &F::category), optional_held("email", &F::email),
      defaulted("anonymous", &F::anonymous));
}

}  // namespace feedback
}  // namespace vantry_desktop_lib
