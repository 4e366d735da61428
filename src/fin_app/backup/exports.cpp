#include "fin_app/backup/exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/collect_steps.h"
#include "fin_app/dates.h"
#include "fin_app/backup/xlsx.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using fin_db::Side;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An optional sign, then digits with an optional point and exponent, or inf, infinity or nan in
// any case: what a spreadsheet reads as a number rather than a formula.
bool reads_as_number(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  const std::string lower = fin_core::text::ascii_lowercase(text);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start) return false;
  }
  return i == text.size();
}

std::string side_label(Side side) {
  return side == Side::Business ? "Business" : "Personal";
}

std::string export_stem(std::string_view from, std::string_view to,
                        const std::optional<Side>& filter, bool business) {
  if (filter && business) {
    return "vantry-" + std::string(filter->text()) + "-transactions-" + std::string(from) + "-to-" +
           std::string(to);
  }
  return "vantry-transactions-" + std::string(from) + "-to-" + std::string(to);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Most file systems refuse a name over 255 bytes. The stem gives way (never the number or the
// extension), cut before a UTF-8 continuation byte so no character is split.
std::string file_name(std::string_view stem, std::string_view suffix) {
  constexpr std::size_t kMaxName = 255;
  if (stem.size() + suffix.size() > kMaxName) {
    std::size_t keep = suffix.size() < kMaxName ? kMaxName - suffix.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem = stem.substr(0, keep);
  }
  return std::string(stem) + std::string(suffix);
}

}  // namespace

std::string csv_cell(std::string_view text) {
  std::string cell;
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
      !reads_as_number(text)) {
    cell = "'";
  }
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_amount(std::int64_t cents) {
  return fin_core::money::decimal_cents(cents);
}

void sort_export_rows(std::vector<fin_db::ledger::Txn>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const fin_db::ledger::Txn& a, const fin_db::ledger::Txn& b) {
                     return a.day != b.day ? a.day < b.day : a.id < b.id;
                   });
}

std::expected<std::string, std::string> save_export_file(const std::filesystem::path& folder,
                                                         std::string_view stem,
                                                         std::string_view extension,
                                                         std::span<const std::uint8_t> content,
                                                         unsigned mode) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected(made.message());
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = file_name(
        stem, n == 1 ? fmt::format(".{}", extension) : fmt::format(" ({}).{}", n, extension));
    const std::filesystem::path path = folder / name;
    // Creating the file is what takes the name: a file made by anyone meanwhile is never
    // replaced.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(std::system_category().message(errno));
    }
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t step = ::write(fd, content.data() + written, content.size() - written);
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) {
        const std::string error = std::system_category().message(step < 0 ? errno : EIO);
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(error);
      }
      written += static_cast<std::size_t>(step);
    }
    if (::close(fd) != 0) {
      const std::string error = std::system_category().message(errno);
      ::unlink(path.c_str());
      return std::unexpected(error);
    }
    return path.string();
  }
}

std::expected<ExportRows, std::string> App::export_rows(
    std::string_view from_text, std::string_view to_text,
    std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const fin_core::Day from, parse_trimmed_day(from_text));
  APP_ASSIGN_OR_RETURN(const fin_core::Day to, parse_trimmed_day(to_text));
  ExportRows out;
  out.business = business_enabled();
  std::optional<Side> filter;
  if (out.business) {
    APP_ASSIGN_OR_RETURN(filter, business::parse_side_filter(side));
  }

  APP_ASSIGN_OR_RETURN(const auto balances, fin_db::ledger::account_balances(db_));
  const auto account_names = account_name_map(balances);
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db_));
  APP_ASSIGN_OR_RETURN(const auto own_sides, fin_db::sides::txn_sides(db_));
  std::unordered_map<std::int64_t, std::vector<fin_db::ledger::SplitPart>> splits;
  if (out.business) {
    APP_ASSIGN_OR_RETURN(splits, fin_db::ledger::splits_with_side(db_));
  }
  APP_ASSIGN_OR_RETURN(auto lines, fin_db::ledger::txns_between(db_, from, to));
  sort_export_rows(lines);

  for (const auto& line : lines) {
    Side line_side = Side::Personal;
    if (const auto own = own_sides.find(line.id); own != own_sides.end()) {
      line_side = own->second;
    } else if (const auto account = account_sides.find(line.account_id);
               account != account_sides.end()) {
      line_side = account->second;
    }
    const auto name = account_names.find(line.account_id);
    const auto row = [&](std::int64_t cents, const std::string& category, Side row_side) {
      out.rows.push_back(ExportRow{fin_core::format_day(line.day),
                                   name != account_names.end() ? name->second : std::string(),
                                   line.payee, line.memo, cents, category,
                                   out.business ? side_label(row_side) : std::string()});
    };
    const auto parts = splits.find(line.id);
    const bool split = parts != splits.end() && !parts->second.empty();
    if (split) {
      const auto part_side = [&](const fin_db::ledger::SplitPart& part) {
        return part.side.value_or(line_side);
      };
      const bool parts_differ =
          std::any_of(parts->second.begin(), parts->second.end(),
                      [&](const auto& part) { return part.side && *part.side != line_side; });
      if (filter || parts_differ) {
        for (const auto& part : parts->second) {
          if (!filter || part_side(part) == *filter) {
            row(part.cents, part.category, part_side(part));
          }
        }
        continue;
      }
    }
    if (filter && line_side != *filter) continue;
    row(line.cents, line.category.value_or(""), line_side);
  }
  return out;
}

std::expected<std::string, std::string> App::transactions_csv(
    std::string_view from, std::string_view to, std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const ExportRows rows, export_rows(from, to, side));
  std::string text = "Date,Account,Payee,Memo,Amount,Category";
  if (rows.business) text += ",Side";
  text += "\r\n";
  for (const ExportRow& row : rows.rows) {
    text += row.date + "," + csv_cell(row.account) + "," + csv_cell(row.payee) + "," +
            csv_cell(row.memo) + "," + csv_amount(row.amount_cents) + "," + csv_cell(row.category);
    if (rows.business) text += "," + row.side;
    text += "\r\n";
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, std::string> App::transactions_xlsx(
    std::string_view from, std::string_view to, std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const ExportRows rows, export_rows(from, to, side));
  std::vector<std::string> header = {"Date", "Account", "Payee", "Memo", "Amount", "Category"};
  if (rows.business) header.emplace_back("Side");
  xlsx::Sheet sheet;
  sheet.name = "Transactions";
  sheet.header_row = 0;
  sheet.autofilter = true;
  sheet.rows.push_back(xlsx::text_cells(header));
  for (const ExportRow& row : rows.rows) {
    std::vector<xlsx::Cell> cells;
    const auto day = fin_core::parse_day(row.date);
    cells.push_back(day ? xlsx::Cell::of_date(*day) : xlsx::Cell::of_text(row.date));
    cells.push_back(xlsx::Cell::of_text(row.account));
    cells.push_back(xlsx::Cell::of_text(row.payee));
    cells.push_back(xlsx::Cell::of_text(row.memo));
    cells.push_back(xlsx::Cell::of_money(row.amount_cents));
    cells.push_back(xlsx::Cell::of_text(row.category));
    if (rows.business) cells.push_back(xlsx::Cell::of_text(row.side));
    sheet.rows.push_back(std::move(cells));
  }
  return xlsx::write_xlsx(std::span<const xlsx::Sheet>(&sheet, 1));
}

std::expected<std::string, std::string> App::export_transactions(
    const std::filesystem::path& folder, std::string_view from, std::string_view to,
    std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const std::string text, transactions_csv(from, to, side));
  // The side is checked also while the business side is off, before anything is written.
  APP_ASSIGN_OR_RETURN(const auto filter, business::parse_side_filter(side));
  return save_export_file(folder, export_stem(from, to, filter, business_enabled()), "csv",
                          bytes_of(text));
}

std::expected<std::string, std::string> App::export_transactions_xlsx(
    const std::filesystem::path& folder, std::string_view from, std::string_view to,
    std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const auto bytes, transactions_xlsx(from, to, side));
  APP_ASSIGN_OR_RETURN(const auto filter, business::parse_side_filter(side));
  return save_export_file(folder, export_stem(from, to, filter, business_enabled()), "xlsx", bytes);
}

}  // namespace fin_app
