#include "fin_app/backup/exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/backup/xlsx.h"
#include "fin_app/books/business.h"
#include "fin_app/collect_steps.h"
#include "fin_app/dates.h"
#include "fin_core/money.h"
#include "fin_core/private_folders.h"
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

namespace {

// csv_cell of the text, appended.
void append_csv_cell(std::string& out, std::string_view text) {
  const bool disarm = !text.empty() &&
                      std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
                      !reads_as_number(text);
  // The apostrophe needs no quotes of its own.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (disarm) out += '\'';
    out += text;
    return;
  }
  out += '"';
  if (disarm) out += '\'';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string csv_cell(std::string_view text) {
  std::string cell;
  append_csv_cell(cell, text);
  return cell;
}

std::string csv_amount(std::int64_t cents) {
  return fin_core::money::decimal_cents(cents);
}

void sort_export_rows(std::vector<fin_db::ledger::Txn>& rows) {
  const auto before = [](const fin_db::ledger::Txn& a, const fin_db::ledger::Txn& b) {
    return a.day != b.day ? a.day < b.day : a.id < b.id;
  };
  // Lines mostly come read in this order already; sorting them again would move every one.
  if (std::is_sorted(rows.begin(), rows.end(), before)) return;
  std::stable_sort(rows.begin(), rows.end(), before);
}

std::expected<std::string, std::string> save_export_file(const std::filesystem::path& folder,
                                                         std::string_view stem,
                                                         std::string_view extension,
                                                         std::span<const std::uint8_t> content) {
  // Clear-text copies of the books: the owner's alone, as is any folder made for them.
  if (const std::error_code made = fin_core::make_private_folders(folder)) {
    return std::unexpected(made.message());
  }
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = file_name(
        stem, n == 1 ? fmt::format(".{}", extension) : fmt::format(" ({}).{}", n, extension));
    const std::filesystem::path path = folder / name;
    // Creating the file is what takes the name: a file made by anyone meanwhile is never
    // replaced.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

namespace {

// A text kept in the export's one buffer of texts.
struct TextRef {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// What the export keeps of a line: its texts in the buffer, its side worked out.
struct LineRef {
  std::int64_t id;
  std::int64_t account_id;
  fin_core::Day day;
  std::int64_t cents;
  TextRef payee;
  TextRef memo;
  TextRef category;
  Side side;
};

// One row of an export, pointing into what was read for it.
struct RowRef {
  const LineRef* line;
  const std::string* account;  // null for a closed or missing account
  std::int64_t cents;
  std::string_view category;
  Side side;
};

// What the rows of an export are made of, read for the range's lines alone.
struct ExportSource {
  std::unordered_map<std::int64_t, std::string> account_names;
  std::string texts;
  std::vector<LineRef> lines;
  std::unordered_map<std::int64_t, std::vector<fin_db::ledger::SplitPart>> splits;
  std::vector<RowRef> rows;

  [[nodiscard]] std::string_view text(TextRef ref) const {
    return std::string_view(texts).substr(ref.offset, ref.size);
  }
  [[nodiscard]] std::string_view payee(const RowRef& row) const { return text(row.line->payee); }
  [[nodiscard]] std::string_view memo(const RowRef& row) const { return text(row.line->memo); }
  TextRef keep(std::string_view text) {
    const TextRef ref{texts.size(), text.size()};
    texts += text;
    return ref;
  }
};

// The rows in export order: by day then id (the lines' read order, as sort_export_rows keeps
// it), a split line as its parts where they need rows of their own.
std::expected<void, std::string> read_export(const fin_db::DbConnection& db, fin_core::Day from,
                                             fin_core::Day to, bool business,
                                             const std::optional<Side>& filter, ExportSource& out) {
  APP_ASSIGN_OR_RETURN(out.account_names, fin_db::ledger::open_account_names(db));
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db));
  APP_TRY(fin_db::ledger::each_sided_txn_between(
      db, from, to, [&](const fin_db::ledger::SidedTxn& read) {
        const fin_db::ledger::Txn& line = read.txn;
        Side side = Side::Personal;
        if (read.side) {
          side = *read.side;
        } else if (const auto account = account_sides.find(line.account_id);
                   account != account_sides.end()) {
          side = account->second;
        }
        out.lines.push_back(LineRef{line.id, line.account_id, line.day, line.cents,
                                    out.keep(line.payee), out.keep(line.memo),
                                    out.keep(line.category.value_or("")), side});
      }));
  if (business) {
    std::vector<std::int64_t> ids;
    ids.reserve(out.lines.size());
    for (const auto& line : out.lines) ids.push_back(line.id);
    APP_ASSIGN_OR_RETURN(out.splits, fin_db::ledger::splits_with_side_of_span(db, ids));
  }
  out.rows.reserve(out.lines.size());
  for (const LineRef& line : out.lines) {
    const Side line_side = line.side;
    const auto name = out.account_names.find(line.account_id);
    const std::string* account = name != out.account_names.end() ? &name->second : nullptr;
    const auto row = [&](std::int64_t cents, std::string_view category, Side row_side) {
      out.rows.push_back(RowRef{&line, account, cents, category, row_side});
    };
    const auto parts = out.splits.find(line.id);
    const bool split = parts != out.splits.end() && !parts->second.empty();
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
    row(line.cents, out.text(line.category), line_side);
  }
  return {};
}

// The export of the range's days (trimmed "%Y-%m-%d"); whether the business side is on, which
// alone makes the side filter count.
std::expected<bool, std::string> read_export(const App& app, std::string_view from_text,
                                             std::string_view to_text,
                                             std::optional<std::string_view> side,
                                             ExportSource& out) {
  APP_ASSIGN_OR_RETURN(const fin_core::Day from, parse_trimmed_day(from_text));
  APP_ASSIGN_OR_RETURN(const fin_core::Day to, parse_trimmed_day(to_text));
  const bool business_on = app.business_enabled();
  std::optional<Side> filter;
  if (business_on) {
    APP_ASSIGN_OR_RETURN(filter, business::parse_side_filter(side));
  }
  APP_TRY(read_export(app.db(), from, to, business_on, filter, out));
  return business_on;
}

const std::string& text_or_empty(const std::string* text) {
  static const std::string empty;
  return text ? *text : empty;
}

// The cell as a text cell of the text, its room used again.
void set_text(xlsx::Cell& cell, std::string_view text) {
  std::string kept = std::move(cell.text);
  kept.assign(text);
  cell = xlsx::Cell::of_text(std::move(kept));
}

}  // namespace

std::expected<ExportRows, std::string> App::export_rows(
    std::string_view from_text, std::string_view to_text,
    std::optional<std::string_view> side) const {
  ExportRows out;
  ExportSource source;
  APP_ASSIGN_OR_RETURN(out.business, read_export(*this, from_text, to_text, side, source));
  out.rows.reserve(source.rows.size());
  for (const RowRef& row : source.rows) {
    out.rows.push_back(ExportRow{fin_core::format_day(row.line->day), text_or_empty(row.account),
                                 std::string(source.payee(row)), std::string(source.memo(row)),
                                 row.cents, std::string(row.category),
                                 out.business ? side_label(row.side) : std::string()});
  }
  return out;
}

std::expected<std::string, std::string> App::transactions_csv(
    std::string_view from_text, std::string_view to_text,
    std::optional<std::string_view> side) const {
  ExportSource source;
  APP_ASSIGN_OR_RETURN(const bool business_on,
                       read_export(*this, from_text, to_text, side, source));
  std::string text = "Date,Account,Payee,Memo,Amount,Category";
  if (business_on) text += ",Side";
  text += "\r\n";
  for (const RowRef& row : source.rows) {
    text += fin_core::format_day(row.line->day);
    text += ',';
    append_csv_cell(text, text_or_empty(row.account));
    text += ',';
    append_csv_cell(text, source.payee(row));
    text += ',';
    append_csv_cell(text, source.memo(row));
    text += ',';
    text += csv_amount(row.cents);
    text += ',';
    append_csv_cell(text, row.category);
    if (business_on) {
      text += ',';
      text += side_label(row.side);
    }
    text += "\r\n";
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, std::string> App::transactions_xlsx(
    std::string_view from_text, std::string_view to_text,
    std::optional<std::string_view> side) const {
  ExportSource source;
  APP_ASSIGN_OR_RETURN(const bool business_on,
                       read_export(*this, from_text, to_text, side, source));
  std::vector<std::string> header = {"Date", "Account", "Payee", "Memo", "Amount", "Category"};
  if (business_on) header.emplace_back("Side");
  xlsx::Sheet sheet;
  sheet.name = "Transactions";
  sheet.header_row = 0;
  sheet.autofilter = true;
  // The cells are made from the lines as the writer asks for each row, never held all at once.
  xlsx::RowSource rows;
  rows.count = source.rows.size() + 1;
  rows.fill = [&](std::size_t r, std::vector<xlsx::Cell>& cells) {
    cells.resize(header.size());
    if (r == 0) {
      for (std::size_t i = 0; i < header.size(); ++i) set_text(cells[i], header[i]);
      return;
    }
    const RowRef& row = source.rows[r - 1];
    cells[0] = xlsx::Cell::of_date(row.line->day);
    set_text(cells[1], text_or_empty(row.account));
    set_text(cells[2], source.payee(row));
    set_text(cells[3], source.memo(row));
    cells[4] = xlsx::Cell::of_money(row.cents);
    set_text(cells[5], row.category);
    if (business_on) set_text(cells[6], side_label(row.side));
  };
  return xlsx::write_xlsx(sheet, rows);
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
