/*
 * Keeps the accepted terms version and the day of acceptance as one JSON text in one setting, and
 * reads it back. Saving and reading judge the text by the same parse, so what terms_acceptance
 * treats as none is also what the guarded save finds unreadable and sets aside.
 */
#include "fin_app/home/terms.h"

#include <string_view>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/guarded_save.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

constexpr std::string_view kTermsKey = "terms_accepted";

[[nodiscard]] bool terms_readable(std::string_view text) {
  return fin_json::json_from_text<TermsAcceptance>(text).has_value();
}

}  // namespace

std::expected<TermsAcceptance, std::string> App::accept_terms(std::string_view version) {
  const std::string_view trimmed = fin_core::text::trim(version);
  // The limit applies after trimming and counts bytes, not characters. A version of 64 bytes with
  // blanks around it still passes, and blanks alone are refused as empty.
  if (trimmed.empty() || trimmed.size() > kMaxTermsVersionBytes) {
    return std::unexpected(std::string("That terms version isn't valid."));
  }
  TermsAcceptance accepted{std::string(trimmed), fin_core::format_day(today())};
  APP_TRY(save_guarded_setting(db_, kTermsKey, fin_json::json_to_text(accepted), &terms_readable));
  return accepted;
}

std::expected<std::optional<TermsAcceptance>, std::string> App::terms_acceptance() const {
  // A failed database read is passed on as an error, so it is not mistaken for terms that were
  // never accepted.
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kTermsKey));
  if (!text) return std::optional<TermsAcceptance>{};
  auto accepted = fin_json::json_from_text<TermsAcceptance>(*text);
  // An acceptance that no longer reads counts as none: the terms are asked for again.
  if (!accepted) return std::optional<TermsAcceptance>{};
  return std::optional<TermsAcceptance>(std::move(*accepted));
}

}  // namespace fin_app
