#include "desktop/deep_link.h"

#include <glib.h>

#include <algorithm>

#include "desktop/bank_link.h"
#include "fin_app/bank/bank_link.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib {

namespace {

// GLib refuses a "%" that starts no escape, which URL readers at large (and the bank-link
// return's own decoding) take as a plain "%". Only the copy that GLib judges is escaped.
std::string escape_bare_percents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' &&
        !(i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2]))) {
      out += "25";
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> link_from_arguments(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& schemes) {
  if (arguments.size() != 2) return std::nullopt;
  const std::string& text = arguments[1];
  // Kept encoded: the link travels on as it came; GLib only judges its form.
  GUri* uri = g_uri_parse(escape_bare_percents(text).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return std::nullopt;
  const std::string scheme = g_uri_get_scheme(uri);  // always lower case
  g_uri_unref(uri);
  if (std::ranges::find(schemes, scheme) == schemes.end()) return std::nullopt;
  return text;
}

DeepLinks::DeepLinks(std::vector<std::string> schemes, LinkShell& shell)
    : schemes_(std::move(schemes)), shell_(shell) {}

void DeepLinks::handle_arguments(const std::vector<std::string>& arguments) {
  auto link = link_from_arguments(arguments, schemes_);
  if (!link) return;
  {
    std::lock_guard lock(mutex_);
    current_ = *link;
  }
  std::string payload = "[";
  fin_json::json_write_str(payload, *link);
  payload += "]";
  shell_.emit("deep-link://new-url", std::move(payload));
}

std::optional<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void handle_open_url(LinkShell& shell, bank::PendingLink* pending,
                     const std::vector<std::string>& urls) {
  shell.bring_main_forward();
  if (pending == nullptr) return;
  const std::string state = bank::take_pending_link(*pending);
  const auto reply = fin_app::bank::parse_link_reply(urls, state);
  if (!reply) return;
  bank::clear_pending_link(*pending);
  shell.emit("plaid-link", fin_app::bank::link_reply_json(*reply));
}

void on_second_launch(LinkShell& shell, DeepLinks& links, const std::vector<std::string>& arguments,
                      const std::filesystem::path& /*working_folder*/) {
  links.handle_arguments(arguments);
  shell.bring_main_forward();
}

}  // namespace vantry_desktop_lib
