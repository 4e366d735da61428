/*
 * Cuts a text into records in one pass from left to right, one record for each call of next(). The
 * cell strings are reused from record to record, which saves allocations but means a caller must
 * copy what it wants to keep. The text is only viewed, so it must outlive the tokenizer.
 */
#include "fin_ingest/csv_tokenizer.h"

#include <fmt/format.h>

#include "fin_ingest/trim.h"

namespace fin_ingest {

CsvTokenizer::CsvTokenizer(std::string_view text, char delimiter)
    : text_(text), delimiter_(delimiter) {
  if (text_.starts_with(kByteOrderMark)) text_.remove_prefix(kByteOrderMark.size());
}

std::string& CsvTokenizer::cell_slot(std::size_t index) {
  // Slots are asked for in order from 0, so growing by one is always enough.
  if (index == cells_.size()) cells_.emplace_back();
  return cells_[index];
}

std::optional<CsvTokenizer::Record> CsvTokenizer::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t record = record_++;
  const std::size_t size = text_.size();
  count_ = 0;
  while (true) {
    std::string& cell = cell_slot(count_++);
    const std::size_t start = pos_;
    // The blank skip stops at a tab delimiter; otherwise an empty cell before a quoted one would
    // vanish.
    std::size_t p = pos_;
    // Blanks before an opening quote are allowed: some exports write ', "Payee, Inc."'.
    while (p < size && (text_[p] == ' ' || text_[p] == '\t') && text_[p] != delimiter_) ++p;
    if (p < size && text_[p] == '"') {
      cell.clear();
      ++p;
      while (true) {
        const std::size_t quote = text_.find('"', p);
        if (quote == std::string_view::npos) {
          // The open quote has swallowed the rest of the text, so the next call returns nothing.
          pos_ = size;
          // Rows are counted from the header row as 1, the way the readers number them.
          return std::unexpected(fmt::format("row {}: a quoted cell is never closed", record + 1));
        }
        cell.append(text_.substr(p, quote - p));
        p = quote + 1;
        if (p < size && text_[p] == '"') {
          cell.push_back('"');
          ++p;
          continue;
        }
        break;
      }
      // Whatever stands between the closing quote and the end of the cell is kept.
      std::size_t end = p;
      while (end < size && text_[end] != delimiter_ && text_[end] != '\n') ++end;
      cell.append(text_.substr(p, end - p));
      const std::string_view trimmed = trim_white_space(cell);
      if (trimmed.size() != cell.size()) cell = std::string(trimmed);
      p = end;
    } else {
      std::size_t end = start;
      while (end < size && text_[end] != delimiter_ && text_[end] != '\n') ++end;
      // The slice of a CRLF line's last cell still ends in the carriage return; trimming removes
      // it.
      cell.assign(trim_white_space(text_.substr(start, end - start)));
      p = end;
    }
    if (p >= size) {
      pos_ = size;
      break;
    }
    // After a delimiter the loop goes on even at the end of the text, so "a," gives two cells, the
    // second empty.
    pos_ = p + 1;
    if (text_[p] == '\n') break;
  }
  return std::span<const std::string>(cells_.data(), count_);
}

}  // namespace fin_ingest
