/*
 * Works out the checklist afresh from the database on each call and keeps no progress of its own.
 * One flag per step is taken from the accounts, the uncategorized lines, the household setting,
 * the budgets and the goals, then joined by index with the fixed texts. A failed read ends the
 * call with its error, so the caller gets a full list or none.
 */
#include "fin_app/home/setup.h"

#include <array>
#include <string_view>

#include "fin_app/books/accounts.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/plan/goals.h"
#include "fin_db/ledger.h"

namespace fin_app {

namespace {

struct StepText {
  std::string_view key;
  std::string_view title;
  std::string_view page;
};

// The row order is tied to the indexes of done in setup_progress: moving a row without its check
// would tick the wrong step.
constexpr std::array<StepText, 5> kSteps{{
    {"import", "Import a bank or card statement", "Documents"},
    {"categories", "Give every transaction a category", "Transactions"},
    {"household", "Tell Vantry about your household for the retirement plan", "Retirement"},
    {"budget", "Set a monthly budget for a category", "Overview"},
    {"goal", "Add a savings goal", "Overview"},
}};

}  // namespace

std::expected<SetupProgress, std::string> App::setup_progress() {
  std::array<bool, kSteps.size()> done{};
  APP_ASSIGN_OR_RETURN(const auto open_accounts, accounts());
  done[0] = !open_accounts.empty();
  // Empty books have no uncategorized lines either, so without this test the second step would
  // count as done before anything was imported.
  if (done[0]) {
    APP_ASSIGN_OR_RETURN(const auto uncategorized, fin_db::ledger::uncategorized_txns(db_));
    done[1] = uncategorized.empty();
  }
  APP_ASSIGN_OR_RETURN(done[2], household_is_saved());
  APP_ASSIGN_OR_RETURN(const Budgets budgets, load_budgets(std::nullopt));
  done[3] = !budgets.monthly.empty();
  // This read can also write: a stored goal without an id is given one and the list is saved back.
  // Goals that cannot be read fail the whole checklist.
  APP_ASSIGN_OR_RETURN(const auto goals, load_goals());
  done[4] = !goals.empty();

  SetupProgress progress;
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    progress.steps.push_back(SetupStep{std::string(kSteps[i].key), std::string(kSteps[i].title),
                                       done[i], std::string(kSteps[i].page)});
    if (done[i]) ++progress.done;
  }
  progress.complete = progress.done == kSteps.size();
  return progress;
}

}  // namespace fin_app
