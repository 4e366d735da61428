/*
 * Turns the bytes of a PDF into one string per page, and failures into messages for the user.
 * pdf_text calls extract_text, which joins what page_texts gets back from the helper's "text"
 * command; read_page_texts instead reads with poppler in the calling process, inside fenced.
 * During such a read poppler's messages collect in a per-thread list, and the newest one with any
 * text describes a refusal. The description is copied into the result before fenced clears the
 * list.
 */
#include "fin_ingest/pdf_text.h"

#include <climits>
#include <memory>
#include <mutex>
#include <string_view>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "fin_core/text.h"
#include "fin_ingest/pdf_helper.h"

namespace fin_ingest::pdf {
namespace {

// The reader's messages of the current call on this thread. Only the latest few are kept: a
// broken file can make the reader complain once per object.
constexpr std::size_t kKeptMessages = 8;
thread_local std::vector<std::string> t_messages;

void keep_message(const std::string& message, void*) {
  try {
    if (t_messages.size() == kKeptMessages) t_messages.erase(t_messages.begin());
    t_messages.push_back(message);
  } catch (...) {
    // A message that cannot be kept is dropped; the reader must not see an exception.
  }
}

// poppler holds one callback for the whole process, so it is set once however many threads arrive
// here; keep_message then writes to the list of the thread it runs on.
void install_message_sink() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(&keep_message, nullptr); });
}

// "error (353): Unknown operator" and "error: Couldn't read xref table" lose their prefix.
std::string without_prefix(std::string_view message) {
  if (message.starts_with("error")) {
    // The first example has its colon at index 11, so 13 characters go and "Unknown operator"
    // stays. A ": " at index 20 or later counts as part of the message and nothing is cut.
    const auto colon = message.find(": ");
    if (colon != std::string_view::npos && colon < 20) message.remove_prefix(colon + 2);
  }
  return std::string(fin_core::text::trim(message));
}

std::string refusal_description() {
  for (auto it = t_messages.rbegin(); it != t_messages.rend(); ++it) {
    std::string text = without_prefix(*it);
    if (!text.empty()) return text;
  }
  return "the reader could not open it";
}

std::string page_text(const poppler::page& page) {
  const poppler::byte_array utf8 =
      page.text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
  std::string text(utf8.begin(), utf8.end());
  if (!text.empty() && text.back() == '\f') text.pop_back();
  return text;
}

PageTexts read_pages(std::span<const std::uint8_t> bytes) {
  // poppler takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(ReaderFailure{false, "the file is too large"});
  }
  // The reader copies the data it is given.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (document == nullptr) return std::unexpected(ReaderFailure{false, refusal_description()});
  // A document that needs a password still loads, so the lock is tested apart from the null
  // result.
  if (document->is_locked()) {
    return std::unexpected(ReaderFailure{false, "the file is protected by a password"});
  }
  std::vector<std::string> pages;
  const int count = document->pages();
  pages.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    // A page that can't be created becomes an empty string, so that index i still stands for page
    // i + 1.
    pages.push_back(page == nullptr ? std::string() : page_text(*page));
  }
  return pages;
}

}  // namespace

PageTexts fenced(const std::function<PageTexts()>& read) {
  install_message_sink();
  t_messages.clear();
  PageTexts result = std::unexpected(ReaderFailure{true, {}});
  try {
    result = read();
  } catch (...) {
    result = std::unexpected(ReaderFailure{true, {}});
  }
  t_messages.clear();
  return result;
}

PageTexts read_page_texts(std::span<const std::uint8_t> bytes) {
  return fenced([bytes] { return read_pages(bytes); });
}

PageTexts page_texts(std::span<const std::uint8_t> bytes) {
  const auto reply = pdf_helper::run("text", {}, bytes);
  if (!reply) {
    switch (reply.error()) {
      case pdf_helper::Failure::out_of_time:
        return std::unexpected(ReaderFailure{false, {}, true});
      case pdf_helper::Failure::missing:
        return std::unexpected(ReaderFailure{false, "the PDF reader program is missing"});
      case pdf_helper::Failure::failed:
        return std::unexpected(ReaderFailure{true, {}});
    }
  }
  pdf_helper::Reader in(*reply);
  // A leading 0 marks a failure, followed by the abnormal flag and the description; any other
  // number is followed by the page count and the pages. The reads advance through the reply, so
  // their order is fixed.
  if (in.number() == 0) {
    const bool abnormal = in.number() != 0;
    std::string description = in.bytes();
    if (!in.done()) return std::unexpected(ReaderFailure{true, {}});
    return std::unexpected(ReaderFailure{abnormal, std::move(description)});
  }
  const std::uint64_t count = in.number();
  std::vector<std::string> pages;
  // The count comes from the reply itself, so the loop also stops once ok() turns false. Pages
  // already collected are dropped unless done() holds afterwards.
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) pages.push_back(in.bytes());
  if (!in.done()) return std::unexpected(ReaderFailure{true, {}});
  return pages;
}

std::expected<std::string, ReaderFailure> extract_text(std::span<const std::uint8_t> bytes) {
  auto pages = page_texts(bytes);
  if (!pages) return std::unexpected(std::move(pages).error());
  std::string text;
  for (std::size_t i = 0; i < pages->size(); ++i) {
    if (i > 0) text += '\n';
    text += (*pages)[i];
  }
  return text;
}

std::string scanned_pdf_message() {
  return "This PDF has no readable text; it looks scanned. Reading scanned pages (OCR) isn't "
         "built in yet, so download a CSV or OFX file from your bank instead.";
}

std::string out_of_time_message() {
  return "Could not read this PDF in time: the file may be damaged.";
}

ImportError reader_error(const ReaderFailure& failure) {
  // Tested first because page_texts reports a timeout with abnormal false and no description,
  // which would otherwise give a message with nothing after its colon.
  if (failure.out_of_time) return ImportError::with_message(out_of_time_message());
  if (failure.abnormal) {
    return ImportError::with_message("Could not read this PDF: the file is damaged.");
  }
  return ImportError::with_message("Could not read this PDF: " + failure.description);
}

std::expected<std::string, ImportError> pdf_text(std::span<const std::uint8_t> bytes) {
  auto text = extract_text(bytes);
  if (!text) return std::unexpected(reader_error(text.error()));
  std::size_t letters_and_digits = 0;
  for (const char32_t c : fin_core::text::decode_utf8(*text)) {
    // Counting ends at the 20th letter or digit; 19 in the whole document still give the scanned
    // message.
    if (fin_core::text::is_alphanumeric(c) && ++letters_and_digits == 20) return std::move(*text);
  }
  return std::unexpected(ImportError::with_message(scanned_pdf_message()));
}

}  // namespace fin_ingest::pdf
