#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Splits a CSV text into records and cells the way bank exports need it: a chosen delimiter
// byte, '"' quoting with doubled quotes, quoted cells over several lines, every cell trimmed of
// white space, rows of any length, LF or CRLF record ends, and one byte-order mark at the very
// start ignored. A blank line is a record of one empty cell, so callers can count it.
namespace fin_ingest {

// U+FEFF as UTF-8, which spreadsheet programs put at the start of the files they save.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class CsvTokenizer {
 public:
  CsvTokenizer(std::string_view text, char delimiter);

  using Record = std::expected<std::span<const std::string>, std::string>;

  // The next record (the first one is the header row): its cells, valid until the next call, or
  // the text of what is wrong with it. Nothing once the text is used up.
  [[nodiscard]] std::optional<Record> next();

 private:
  std::string& cell_slot(std::size_t index);

  std::string_view text_;
  std::size_t pos_ = 0;
  char delimiter_;
  std::size_t record_ = 0;  // records read so far; the header row is record 0
  std::vector<std::string> cells_;
  std::size_t count_ = 0;
};

}  // namespace fin_ingest
