// Cancel marks: the payments the user means to cancel, as one sorted list of payee texts
// (setting "cancel_marks").

#include <algorithm>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app {

// A key that was never stored gives an empty list, while a failed read or a text that isn't a JSON
// list of texts gives an error. That error also stops set_cancel_mark before it writes, so a list
// that can't be read isn't replaced by a new one.
std::expected<std::vector<std::string>, std::string> App::cancel_marks() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "cancel_marks"));
  if (!stored) return std::vector<std::string>();
  auto marks = fin_json::json_from_text<std::vector<std::string>>(*stored);
  if (!marks) {
    return std::unexpected(
        fmt::format("saved list is unreadable: {}", fin_json::json_error_text(marks.error())));
  }
  return std::move(*marks);
}

std::expected<std::vector<std::string>, std::string> App::set_cancel_mark(std::string_view payee,
                                                                          bool on) {
  const std::string_view trimmed = fin_core::text::trim(payee);
  if (trimmed.empty()) return std::unexpected(std::string("Choose a payment first."));
  APP_ASSIGN_OR_RETURN(auto marks, cancel_marks());
  // The payee is taken out first whether the mark goes on or off, so marking "Gym" when "Gym" is
  // already listed doesn't add a second one.
  fin_core::text::remove_text(marks, trimmed);
  if (on) marks.emplace_back(trimmed);
  std::sort(marks.begin(), marks.end());
  APP_TRY(fin_db::settings::set(db_, "cancel_marks", fin_json::json_to_text(marks)));
  return marks;
}

}  // namespace fin_app
