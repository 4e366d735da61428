/*
 * Turns a filled-in feedback form into a JSON body, posts it signed and gives back nothing on
 * success or a text to show the user. Control runs from send_feedback_command through
 * send_feedback_form, which validates before it touches the link, to send_feedback, which passes
 * the body to post_signed and the reply to reply_error_text. No state is kept between calls.
 */
#include "desktop/feedback.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/commands/app_handle.h"
#include "desktop/install_key.h"
#include "fin_core/text.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib::feedback {

namespace {

// Counted in decoded characters, not bytes: 5,000 two-byte letters fit although they take 10,000
// bytes.
constexpr std::size_t kMaxMessageChars = 5'000;
// Matched exactly, case included. A category outside this list is left out of the body, and the
// form is still sent.
constexpr std::array<std::string_view, 4> kCategories{"issue", "other", "praise", "feature"};
constexpr std::u32string_view kLocalForbidden = U"@\"<>()[],;:\\";

[[nodiscard]] bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

[[nodiscard]] bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The empty check is what refuses a doubled, leading or trailing dot in the domain, since
// split_dots turns each into an empty part.
[[nodiscard]] bool label_fits(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::ranges::all_of(
      label, [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-'; });
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views, so the text must outlive them.
[[nodiscard]] std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

bool email_looks_valid(std::string_view address) {
  // Splits at the first "@". A second one lands in the domain, where label_fits refuses it.
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || address.size() > 254) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.empty() || local.size() > 64) return false;
  // Decoded first so that white space and control characters beyond ASCII are seen whole; letters
  // such as "ü" pass here, though not in the domain.
  for (const char32_t c : fin_core::text::decode_utf8(local)) {
    if (fin_core::text::is_white_space(c) || is_control(c) ||
        kLocalForbidden.find(c) != std::u32string_view::npos) {
      return false;
    }
  }
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
    return false;
  }
  const auto labels = split_dots(domain);
  // At least two labels are needed, so "localhost" alone fails.
  if (labels.size() < 2 || !std::ranges::all_of(labels, label_fits)) return false;
  const std::string_view last = labels.back();
  return last.size() >= 2 && std::ranges::all_of(last, is_ascii_letter);
}

std::expected<std::string, std::string> FeedbackInput::validate(std::string_view app_version,
                                                                std::string_view platform) const {
  const std::string_view text = fin_core::text::trim(message);
  if (rating && (*rating < 1 || *rating > 5)) {
    return std::unexpected(std::string("Choose from 1 to 5 stars."));
  }
  if (!rating && text.empty()) {
    return std::unexpected(std::string("Give a star rating or write a few words."));
  }
  if (fin_core::text::decode_utf8(text).size() > kMaxMessageChars) {
    return std::unexpected(std::string("Please keep it under 5,000 characters."));
  }
  const bool known_category =
      category && std::ranges::find(kCategories, *category) != kCategories.end();
  std::string_view address;
  // An anonymous form leaves the address empty, so a malformed one neither blocks the form nor
  // reaches the body.
  if (!anonymous && email) address = fin_core::text::trim(*email);
  if (!address.empty() && !email_looks_valid(address)) {
    return std::unexpected(std::string(
        "That email address doesn\u2019t look right. Fix it, clear it, or tick Send anonymously."));
  }

  // Members in byte order of their names.
  fin_json::Writer body;
  // "app" comes before "appVersion" because a prefix sorts first. A new member has to go in at its
  // sorted place.
  body.begin_object();
  if (anonymous) {
    body.key("anonymous");
    body.boolean(true);
  }
  body.key("app");
  body.string("vantry");
  body.key("appVersion");
  body.string(app_version);
  if (known_category) {
    body.key("category");
    body.string(*category);
  }
  if (!address.empty()) {
    body.key("email");
    body.string(address);
  }
  if (!text.empty()) {
    body.key("message");
    body.string(text);
  }
  body.key("platform");
  body.string(platform);
  if (rating) {
    body.key("rating");
    body.unsigned_integer(*rating);
  }
  body.end_object();
  return body.take();
}

std::string_view feedback_not_sent_text() {
  return "The feedback couldn't be sent.";
}

std::optional<std::string> reply_error_text(const std::optional<http::Reply>& reply) {
  if (!reply) {
    return "Couldn't reach the feedback service. Check your internet connection and try again.";
  }
  if (reply->status >= 200 && reply->status <= 299) return std::nullopt;
  if (reply->status == 400) {
    if (auto value = fin_json::json_read_value(reply->body); value && value->is_object()) {
      // The service's own sentence is passed on unchanged, even when empty, so callers must test
      // the optional and not the text.
      if (const auto* error = value->find("error"); error != nullptr && error->is_string()) {
        return error->as_string();
      }
    }
    return std::string(feedback_not_sent_text());
  }
  if (reply->status == 429) {
    return "You've sent a lot of feedback recently. Please try again later.";
  }
  return fmt::format("The feedback service answered {}. Please try again later.", reply->status);
}

std::expected<void, std::string> send_feedback(ServiceLink& link, std::string body) {
  // Two layers: an error here is a failure that post_signed words itself, while a success may
  // still hold no reply, which reply_error_text handles.
  auto reply = post_signed(link, kFeedbackPath, std::move(body));
  if (!reply) return std::unexpected(std::move(reply).error());
  if (auto error = reply_error_text(*reply)) return std::unexpected(std::move(*error));
  return {};
}

std::expected<void, std::string> send_feedback_form(ServiceLink& link, std::string_view app_version,
                                                    const FeedbackInput& input) {
  auto body = input.validate(app_version, kPlatform);
  if (!body) return std::unexpected(std::move(body).error());
  return send_feedback(link, std::move(*body));
}

std::expected<void, std::string> send_feedback_command(AppHandle& app, FeedbackInput input) {
  return send_feedback_form(program_service_link(), app.version(), input);
}

}  // namespace vantry_desktop_lib::feedback
