#pragma once

// The household workbook: a read-only copy of a period's books and of the retirement plan, as
// nine sheets of one XLSX file. It is built from a gathered PeriodData alone, so the command runs
// it on a worker thread without the App lock; every plan of the period runs there.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fin_app/backup/xlsx.h"
#include "fin_app/books/period_data.h"
#include "fin_core/days.h"
#include "fin_plan/plan_run.h"

namespace fin_app::workbook {

// The simulated futures of every plan in a saved workbook.
inline constexpr std::uint64_t kWorkbookRuns = 1000;

// One plan that ran: its name, how it differs from the base, and its result.
struct PlanRun {
  std::string name;
  std::vector<std::string> descriptions;
  fin_plan::QuickPlanResult result;
};

// Builds the workbook and writes it to `path`, or to `path` with ".xlsx" added when its
// extension is not xlsx in any case; the path written. A failed write leaves any earlier file of
// that name whole.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_workbook(
    const PeriodData& data, const std::filesystem::path& path);

// The path a workbook is written to: unchanged when its extension is xlsx in any case, else
// with ".xlsx" appended to the whole name ("a.xls" becomes "a.xls.xlsx").
[[nodiscard]] std::filesystem::path workbook_path(const std::filesystem::path& chosen);

// The XLSX bytes of the period, every plan run with `runs` futures. Building has no failure: a
// plan that does not run is listed as left out.
[[nodiscard]] std::vector<std::uint8_t> household_workbook(const PeriodData& data,
                                                           std::uint64_t runs);

// The nine sheets of the period with the plans already run, and the texts of what was left out.
[[nodiscard]] std::vector<xlsx::Sheet> workbook_sheets(const PeriodData& data,
                                                       std::span<const PlanRun> runs,
                                                       std::span<const std::string> left_out);

// "vantry-household-2026-03-15.xlsx".
[[nodiscard]] std::string workbook_file_name(fin_core::Day day);

// "Transactions from {} to {} · exported {} · a read-only copy: ...".
[[nodiscard]] std::string period_note(const PeriodData& data);

// Appends one section (its heading, a row per category by total, largest first, then a total
// row and an empty row) to the rows of the "By category" sheet. `totals` maps a category to one
// amount per owner.
void category_section(std::size_t owners, std::vector<std::vector<xlsx::Cell>>& rows,
                      std::string_view title,
                      const std::map<std::string, std::vector<fin_core::Cents>>& totals);

// The "Plan" sheet, given the first run's result or none.
[[nodiscard]] xlsx::Sheet plan_sheet(const PeriodData& data,
                                     const fin_plan::QuickPlanResult* first_run);

// One row of the "Scenarios" sheet: the label, then the metric's cell for each run.
[[nodiscard]] std::vector<xlsx::Cell> scenario_metric_row(
    std::span<const PlanRun> runs, std::string_view label,
    const std::function<xlsx::Cell(const fin_plan::QuickPlanResult&)>& metric);

}  // namespace fin_app::workbook
