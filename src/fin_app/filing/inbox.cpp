/*
 * Turns incoming bytes into filed documents through file_one_document. file_documents is the
 * shared path for the Inbox, scanned pages and watched documents not limited to financial ones; it
 * cuts a PDF into parts when its page texts show more than one document. An Inbox pass lists the
 * folder, sorts the paths, files a limited number of them, deletes or sets aside what it handled
 * and logs the outcome. The scanner choice stands apart: it is JSON text, checked and then kept in
 * the settings.
 */
#include "fin_app/filing/inbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/filing/library.h"
#include "fin_app/filing/library_files.h"
#include "fin_app/filing/vault.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_ingest/library.h"
#include "fin_ingest/scan.h"
#include "fin_ingest/scan_pdf.h"
#include "fin_ingest/split.h"
#include "fin_json/reader.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 12> kInboxExtensions = {
    "pdf", "jpg", "jpeg", "png", "tif", "tiff", "heic", "heif", "txt", "ofx", "qfx", "csv"};
constexpr std::string_view kCouldNotFile = "Couldn't file";
// Names tried for a failed file in "Couldn't file" before it is left in the Inbox.
constexpr int kMoveAttempts = 1000;

// Judges by content, so a PDF named without an extension is still split. The size test must come
// first: std::equal reads four bytes from the second range without checking its end.
bool is_pdf(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kMagic = "%PDF";
  return bytes.size() > 3 &&
         std::equal(kMagic.begin(), kMagic.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// An empty text counts as blank, which is what makes the slots added by pad_page_texts go to the
// recognizer.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string system_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// libstdc++'s file clock does not count from 1970, so the age comes from stat() itself.
bool old_enough(const fs::path& path, std::uint64_t minimum_age_seconds, std::int64_t now_unix) {
  // A minimum of 0 returns before stat, so files dated in the future are taken too.
  if (minimum_age_seconds == 0) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::int64_t modified = st.st_mtim.tv_sec;
  // This must come before the subtraction: a file dated 30 seconds ahead would give -30, which as
  // an unsigned number is huge and would pass as very old.
  if (modified > now_unix) return false;
  return static_cast<std::uint64_t>(now_unix - modified) >= minimum_age_seconds;
}

// Moves the failed file into "Couldn't file" under its own name, or the first free " (n)" name
// beside it: a plain rename would replace an earlier failed file of that name, perhaps the
// user's only copy. When no move works the file stays where it is.
void move_aside(const fs::path& file, const fs::path& folder) {
  std::error_code ignored;
  // A failure here needs no handling of its own, because the move below then reports an error and
  // the file stays in place.
  fs::create_directories(folder, ignored);
  const std::string name = file.filename().string();
  fin_ingest::library::TakenNames taken;
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    const std::string candidate = fin_ingest::library::unused_path(name, taken);
    const fs::path target = folder / candidate;
    const int code = library::place_without_replacing(file, target);
    if (code == 0) return;
    // Only a taken name is worth another try. Any other error would not change with the name, so
    // the loop ends.
    if (code != EEXIST) return;
    // Recording the refused name makes unused_path offer the next one: after "empty.pdf" comes
    // "empty (2).pdf".
    taken.insert(candidate);
  }
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> inbox_files(const fs::path& folder,
                                                              std::uint64_t minimum_age_seconds,
                                                              std::int64_t now_unix) {
  return folder_files(folder, kInboxExtensions, minimum_age_seconds, now_unix);
}

std::expected<std::vector<fs::path>, std::string> folder_files(
    const fs::path& folder, std::span<const std::string_view> extensions,
    std::uint64_t minimum_age_seconds, std::int64_t now_unix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<fs::path> taken;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const fs::path& path = it->path();
    std::error_code type_ec;
    // The type check has its own error code, so one entry that can't be examined is skipped and
    // does not end the listing.
    if (!fs::is_regular_file(path, type_ec)) continue;
    const std::string extension = path.extension().string();
    // The extension includes its dot, so a size below 2 means there is none or just a bare dot.
    // The check also keeps substr(1) in range.
    if (extension.size() < 2 || !fin_core::text::is_valid_utf8(extension)) continue;
    const std::string lower = ascii_lower(std::string_view(extension).substr(1));
    if (std::find(extensions.begin(), extensions.end(), lower) == extensions.end()) {
      continue;
    }
    const std::string name = path.filename().string();
    if (!fin_core::text::is_valid_utf8(name) || name.starts_with('.') || name.starts_with('~')) {
      continue;
    }
    if (!old_enough(path, minimum_age_seconds, now_unix)) continue;
    taken.push_back(path);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check can see the error. Without this line a partial list would pass for a full one.
  if (ec) return std::unexpected(ec.message());
  return taken;
}

void order_folder_paths(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Opening a stream need not set errno. With 0 the message would describe a success, so EIO
  // stands in.
  if (!in) return std::unexpected(system_error_text(errno == 0 ? EIO : errno));
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(system_error_text(EIO));
  return bytes;
}

void pad_page_texts(std::vector<std::string>& texts, std::size_t image_pages) {
  // Texts are never cut: a PDF with more text pages than picture pages keeps them all.
  if (texts.size() < image_pages) texts.resize(image_pages);
}

std::vector<std::string> recognise_images(std::span<const std::vector<std::uint8_t>> images,
                                          const TextRecognizer& recognizer) {
  std::vector<std::string> texts;
  for (const auto& image : images) {
    // A picture that can't be read adds nothing, so an index in the result need not match the
    // index of its picture.
    if (auto text = recognizer.recognize(image)) texts.push_back(std::move(*text));
  }
  return texts;
}

std::vector<std::vector<std::uint8_t>> copy_scanned_pages(
    std::span<const std::vector<std::uint8_t>* const> pages) {
  std::vector<std::vector<std::uint8_t>> copies;
  copies.reserve(pages.size());
  for (const auto* page : pages) copies.push_back(*page);
  return copies;
}

std::string scan_base_name(std::string_view stamp) {
  std::string kept;
  for (const char c : stamp) {
    // The limit counts kept characters, before trimming. Dropped ones are free, so "2025-04-05
    // 10:30" loses its colon and keeps all the rest.
    if (kept.size() == 20) break;
    const auto u = static_cast<unsigned char>(c);
    // The 0x80 test keeps the result ASCII even where the locale calls higher bytes letters.
    if (u < 0x80 && (std::isalnum(u) != 0 || c == ' ' || c == '-')) kept.push_back(c);
  }
  const std::string_view trimmed = fin_core::text::trim(kept);
  return trimmed.empty() ? std::string("Scan") : fmt::format("Scan {}", trimmed);
}

std::expected<std::vector<FiledDocument>, std::string> App::file_documents(
    std::string_view name, std::span<const std::uint8_t> bytes) {
  // Files the bytes unchanged under the given name, for input that is not a PDF or holds fewer
  // than two documents. When nothing was filed the list is empty, which is not an error.
  const auto file_whole = [&]() -> std::expected<std::vector<FiledDocument>, std::string> {
    auto filed = file_one_document(name, bytes, false);
    if (!filed) return std::unexpected(std::move(filed).error());
    std::vector<FiledDocument> out;
    if (*filed) out.push_back(std::move(**filed));
    return out;
  };
  if (!is_pdf(bytes)) return file_whole();

  std::vector<std::string> texts = fin_ingest::split::page_texts(bytes);
  const bool any_blank =
      std::any_of(texts.begin(), texts.end(), [](const auto& t) { return is_blank(t); });
  // Reading pictures is left out when every page has its own text or no recognizer is set.
  if (any_blank && text_recognizer_) {
    const auto images = fin_ingest::scan::pdf_page_images(bytes);
    pad_page_texts(texts, images.size());
    for (std::size_t page = 0; page < images.size(); ++page) {
      // Text found in the PDF itself wins over recognised text, so just blank pages that carry
      // pictures are read.
      if (images[page].empty() || !is_blank(texts[page])) continue;
      const auto read = recognise_images(images[page], *text_recognizer_);
      std::string joined;
      for (std::size_t i = 0; i < read.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += read[i];
      }
      // When no picture could be read, joined is empty and the page stays blank for
      // find_documents.
      texts[page] = std::move(joined);
    }
  }

  const auto ranges = fin_ingest::split::find_documents(texts);
  if (ranges.size() < 2) return file_whole();

  // Without a dot rfind gives npos, and min turns that into the full length, so "note" stays
  // "note" while "statements.pdf" becomes "statements".
  const std::string_view stem = name.substr(0, std::min(name.rfind('.'), name.size()));
  std::vector<FiledDocument> out;
  for (std::size_t n = 0; n < ranges.size(); ++n) {
    const auto& range = ranges[n];
    auto part = fin_ingest::split::extract_pages(bytes, range.start, range.end);
    if (!part) return std::unexpected(std::move(part).error());
    // The number comes from the range, not from the count of filed parts, so a part that is passed
    // over leaves a gap in the numbering.
    auto filed = file_one_document(fmt::format("{} part {}.pdf", stem, n + 1), *part, false);
    if (!filed) return std::unexpected(std::move(filed).error());
    // The pages text below turns a zero-based range with an exclusive end into page numbers: start
    // 2 and end 5 of five pages read "pages 3-5 of 5".
    if (!*filed) continue;
    (*filed)->pages =
        range.end - range.start == 1
            ? fmt::format("page {} of {}", range.start + 1, texts.size())
            : fmt::format("pages {}-{} of {}", range.start + 1, range.end, texts.size());
    out.push_back(std::move(**filed));
  }
  return out;
}

std::optional<fs::path> App::inbox_folder() const {
  if (!library_folder_) return std::nullopt;
  return library_folder_->path / "Inbox";
}

// Gives no value when there is no library folder or the Inbox can't be made, and an error when the
// Inbox can't be listed. A file that fails does not fail the pass; it goes into the result's
// failed list.
std::expected<std::optional<InboxScanResult>, std::string> App::file_inbox_folder(
    std::uint64_t minimum_age_seconds) {
  const auto inbox = inbox_folder();
  if (!inbox) return std::nullopt;
  std::error_code made;
  fs::create_directories(*inbox, made);
  if (made) return std::nullopt;

  auto files = inbox_files(*inbox, minimum_age_seconds, unix_now());
  if (!files) return std::unexpected(std::move(files).error());
  // Directory order is unspecified. Sorting before the limit applies decides which files go first
  // and which wait.
  order_folder_paths(*files);

  InboxScanResult result;
  for (std::size_t i = 0; i < files->size(); ++i) {
    // Tested before the 21st file is touched, so exactly 20 files leave more false. Failed files
    // count towards the limit as well.
    if (i == kInboxFilesPerPass) {
      result.more = true;
      break;
    }
    const fs::path& path = (*files)[i];
    const std::string name = path.filename().string();
    // A file past the limit is refused by its size, before its bytes are read into memory.
    std::error_code unsized;
    // On an error file_size returns the largest possible value, so unsized has to be tested before
    // size. Such a file goes on to read_whole_file, which gives the system's own message.
    const auto size = fs::file_size(path, unsized);
    const auto bytes = !unsized && size > kMaxDocumentBytes
                           ? std::expected<std::vector<std::uint8_t>, std::string>(
                                 std::unexpect, "That file is over 25 MB.")
                           : read_whole_file(path);
    auto filed = bytes ? file_documents(name, *bytes)
                       : std::expected<std::vector<FiledDocument>, std::string>(std::unexpect,
                                                                                bytes.error());
    if (filed) {
      std::error_code ignored;
      // The Inbox copy is removed only after file_documents has succeeded.
      fs::remove(path, ignored);
      std::move(filed->begin(), filed->end(), std::back_inserter(result.filed));
    } else {
      // Setting the file aside keeps the next pass from trying it again, since the listing does
      // not go into subfolders.
      move_aside(path, *inbox / kCouldNotFile);
      result.failed.emplace_back(name, std::move(filed).error());
    }
  }
  log_filings("Inbox", result.filed, result.failed);
  return result;
}

std::expected<std::optional<InboxScanResult>, std::string> App::scan_inbox() {
  return file_inbox_folder(kInboxMinimumAgeSeconds);
}

std::expected<std::vector<FiledDocument>, std::string> App::file_scanned_pages(
    const std::vector<std::vector<std::uint8_t>>& pages, std::string_view stamp) {
  const std::string base = scan_base_name(stamp);
  // The number counts files made, not pages: the first is "Scan.pdf", the next "Scan 2.pdf".
  const auto name_for = [&](std::size_t n) {
    return n == 1 ? base + ".pdf" : fmt::format("{} {}.pdf", base, n);
  };
  std::vector<const std::vector<std::uint8_t>*> pictures;
  std::vector<const std::vector<std::uint8_t>*> pdfs;
  // The pointers refer into pages, which stays unchanged for the whole call, so sorting the pages
  // into two groups copies no bytes.
  for (const auto& page : pages) (is_pdf(page) ? pdfs : pictures).push_back(&page);

  std::vector<FiledDocument> out;
  std::size_t n = 1;
  const auto file = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
    auto filed = file_documents(name_for(n++), bytes);
    if (!filed) return std::unexpected(std::move(filed).error());
    std::move(filed->begin(), filed->end(), std::back_inserter(out));
    return {};
  };
  // An empty scan takes this branch too, so that jpegs_to_pdf supplies the error for having no
  // pages.
  if (!pictures.empty() || pages.empty()) {
    auto bound = fin_ingest::scan_pdf::jpegs_to_pdf(copy_scanned_pages(pictures));
    if (!bound) return std::unexpected(std::move(bound).error());
    if (auto done = file(*bound); !done) return std::unexpected(std::move(done).error());
  }
  for (const auto* page : pdfs) {
    if (auto done = file(*page); !done) return std::unexpected(std::move(done).error());
  }
  return out;
}

std::expected<std::optional<std::vector<FiledDocument>>, std::string> App::file_watched_document(
    std::string_view name, std::span<const std::uint8_t> bytes, bool only_financial) {
  if (!only_financial) return file_documents(name, bytes);
  // With only_financial set the document is filed whole, never split, and no value means it was
  // not taken. Without it the list is present even when empty.
  auto filed = file_one_document(name, bytes, true);
  if (!filed) return std::unexpected(std::move(filed).error());
  if (!*filed) return std::nullopt;
  return std::vector<FiledDocument>{std::move(**filed)};
}

std::optional<std::string> App::scanner_choice() const {
  auto stored = fin_db::settings::get(db_, "scanner_choice");
  if (!stored || !stored->has_value()) return std::nullopt;
  return std::move(**stored);
}

std::expected<void, std::string> App::save_scanner_choice(std::string_view text) {
  // Parsing serves only as a check. The text is stored exactly as given, spaces included.
  if (auto read = fin_json::json_read_value(text); !read) {
    return std::unexpected(read.error().text());
  }
  if (auto saved = fin_db::settings::set(db_, "scanner_choice", text); !saved) {
    return std::unexpected(saved.error().message);
  }
  return {};
}

}  // namespace fin_app
