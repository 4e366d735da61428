/*
 * Registers the tax and business commands. Where an App method already has the right arguments and
 * result, it is bound directly; the two functions defined here cover a call made through the
 * AppHandle and a reply that needs converting. In each registration the quoted names are payload
 * keys, listed in the order of the parameters they fill.
 */
#include "desktop/commands/tax_business.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/commands/frame.h"
#include "fin_app/tax/tax_business_json.h"

namespace vantry_desktop_lib {

namespace add_estimated_payment {

// The out-of-line body: looks the App up through the handle and holds its lock for the one
// call.
std::expected<fin_app::EstPayment, std::string> body(AppHandle& app, std::int32_t year,
                                                     std::string day, fin_core::Cents cents,
                                                     std::string kind,
                                                     std::optional<std::int64_t> txn_id) {
  // The lambda captures by reference, which works because the arguments live in this frame until
  // with_app has returned its result.
  return frame::with_app(app, [&](fin_app::App& a) {
    return a.add_estimated_payment(year, day, cents, kind, txn_id);
  });
}

}  // namespace add_estimated_payment

namespace {

// The row as built, in the reply form that writes every key (its id is still empty).
std::expected<fin_app::StreamRowReply, std::string> apply_paystub(fin_app::SharedApp& shared,
                                                                  std::string text,
                                                                  std::uint64_t person) {
  // The guard lives to the end of the function, so the row is built and converted under one hold
  // of the lock.
  auto guard = shared.lock();
  auto row = guard->apply_paystub(text, person);
  // Only the error is moved out; it reaches the page as the App worded it.
  if (!row) return std::unexpected(std::move(row).error());
  return fin_app::StreamRowReply::of(*row);
}

}  // namespace

void add_tax_business_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("schedule_c", app_command<&App::schedule_c, "year">());
  // No state, no lock, and the payload is never read.
  handlers.add("schedule_c_lines", frame::plain_command<&fin_app::schedule_c::schedule_c_lines>());
  handlers.add("set_schedule_c_line", app_command<&App::set_schedule_c_line, "category", "line">());

  handlers.add("estimated_payments", app_command<&App::estimated_payments, "year">());
  // The key txnId fills txn_id, which is optional, so a payment need not be tied to a transaction.
  // Both day and kind are strings, so swapping their names here would still compile and feed each
  // the other's value.
  handlers.add("add_estimated_payment", frame::handle_command<&add_estimated_payment::body, "year",
                                                              "day", "cents", "kind", "txnId">());
  handlers.add("remove_estimated_payment", app_command<&App::remove_estimated_payment, "id">());
  handlers.add("found_estimated_payments", app_command<&App::found_estimated_payments, "year">());

  handlers.add("quarterly_estimate", app_command<&App::quarterly_estimate>());
  handlers.add("prior_year_tax", app_command<&App::prior_year_tax>());
  handlers.add("set_prior_year_tax", app_command<&App::set_prior_year_tax, "prior">());
  handlers.add("withholding_check", app_command<&App::withholding_check>());
  handlers.add("read_paystub", app_command<&App::read_paystub, "text">());
  // Bound to the function above and not to the App method, because the reply is the converted row.
  handlers.add("apply_paystub", frame::state_command<&apply_paystub, "text", "person">());
  handlers.add("read_ssa_statement", app_command<&App::read_ssa_statement, "text">());
  handlers.add("apply_ssa_statement",
               app_command<&App::apply_ssa_statement, "text", "person", "claim">());

  // These last three take no arguments from the page.
  handlers.add("plan_from_books", app_command<&App::plan_from_books>());
  handlers.add("use_books_spending", app_command<&App::use_books_spending>());
  handlers.add("use_books_business", app_command<&App::use_books_business>());
}

}  // namespace vantry_desktop_lib
