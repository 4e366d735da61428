#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fin_ingest/statement.h"

// The one way into the PDF text reader (poppler). Every call is fenced: whatever the reader
// throws on a hostile or broken file ends the call with a failure and never the program, and
// the reader's own messages are caught per thread instead of reaching stderr, so that the one
// describing a refused file can be shown to the user.
namespace fin_ingest::pdf {

// Why the reader gave no text: it refused the file (with its description), it failed
// abnormally inside its own code, or it ran into its time or memory limit.
struct ReaderFailure {
  bool abnormal = false;
  std::string description;
  bool out_of_time = false;

  bool operator==(const ReaderFailure&) const = default;
};

using PageTexts = std::expected<std::vector<std::string>, ReaderFailure>;

// Each page's text in page order, laid out as printed: one printed row per line, the columns
// spaced apart; a page's closing form feed is dropped. Read by the PDF helper program under
// its limits.
[[nodiscard]] PageTexts page_texts(std::span<const std::uint8_t> bytes);

// The same read in this process, inside the fence but without limits: the helper's own work.
[[nodiscard]] PageTexts read_page_texts(std::span<const std::uint8_t> bytes);

// The page texts joined by "\n".
[[nodiscard]] std::expected<std::string, ReaderFailure> extract_text(
    std::span<const std::uint8_t> bytes);

// Runs one reading step inside the fence (the reader's messages captured, any exception an
// abnormal failure). page_texts goes through it; tests use it to show the fence holds.
[[nodiscard]] PageTexts fenced(const std::function<PageTexts()>& read);

// The text of a statement PDF for the statement readers, or the message for the user: "Could
// not read this PDF: the file is damaged." for an abnormal failure, the out-of-time message
// for a file that ran into the reader's limits, "Could not read this PDF: {}" with the
// reader's description, or the scanned-PDF message when the text holds fewer than 20 letters
// and digits.
[[nodiscard]] std::expected<std::string, ImportError> pdf_text(std::span<const std::uint8_t> bytes);

// The message for a file the reader gave no text for.
[[nodiscard]] ImportError reader_error(const ReaderFailure& failure);

// The message for a PDF that ran into the reader's limits.
[[nodiscard]] std::string out_of_time_message();

// The scanned-PDF message.
[[nodiscard]] std::string scanned_pdf_message();

}  // namespace fin_ingest::pdf
