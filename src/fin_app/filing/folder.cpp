/*
 * Imports the bank files found directly in one folder, taking the account from the file itself
 * where it names one. import_folder lists the candidates, puts them in name order, reads them one
 * at a time and passes new content to import_file; a file that can't be used becomes a failure in
 * the result and the loop goes on. The folder may change between listing and reading, so type and
 * size are checked again on the opened file. OFX text is searched for tags, not parsed.
 */
#include "fin_app/filing/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/library.h"
#include "fin_core/text.h"

namespace fin_app {
namespace folder {

// Finds the first such tag, in either case, and returns the trimmed text up to the next tag or
// line end, since OFX values may lack a closing tag. The tag must be passed in capitals, because
// it is looked up in the upper-cased copy.
std::optional<std::string> ofx_field_value(std::string_view text, std::string_view tag) {
  // ASCII upper-casing keeps every byte where it was, so a place in the copy is one in the text.
  const std::string upper = fin_core::text::ascii_uppercase(text);
  const std::string marker = "<" + std::string(tag) + ">";
  const std::size_t at = upper.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  const std::size_t end = text.find_first_of("\n\r<", start);
  const std::string_view value = fin_core::text::trim(
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  // A blank value counts as missing, so the caller's fallback applies, such as Bank for an empty
  // ORG.
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<StatementAccount> ofx_account_identity(std::span<const std::uint8_t> bytes) {
  const std::string text = fin_core::text::to_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const std::string upper = fin_core::text::ascii_uppercase(text);
  // Content without the OFX tag gives no identity, which is how import_folder knows to use the
  // chosen account.
  if (upper.find("<OFX>") == std::string::npos) return std::nullopt;
  std::string name = ofx_field_value(text, "ORG").value_or("Bank");
  std::string kind = "checking";
  // Credit card markers win over ACCTTYPE; any type but SAVINGS stays checking.
  if (upper.find("<CCSTMTRS>") != std::string::npos ||
      upper.find("<CREDITCARDMSGSRSV1>") != std::string::npos) {
    kind = "credit";
  } else if (const auto type = ofx_field_value(text, "ACCTTYPE");
             type && fin_core::text::ascii_uppercase(*type) == "SAVINGS") {
    kind = "savings";
  }
  if (const auto id = ofx_field_value(text, "ACCTID")) {
    // Four characters, not bytes, so a number written with other digits is not cut mid-way.
    const std::u32string chars = fin_core::text::decode_utf8(*id);
    // A shorter number is kept whole: 12 gives 12, and 000123456789 gives 6789.
    const std::size_t keep = std::min<std::size_t>(chars.size(), 4);
    const std::string last =
        fin_core::text::encode_utf8(std::u32string_view(chars).substr(chars.size() - keep));
    if (!last.empty()) name += " " + last;
  }
  return StatementAccount{std::move(kind), std::move(name)};
}

}  // namespace folder

namespace {

namespace fs = std::filesystem;

struct FolderFile {
  std::string name;  // the file name's bytes, for ordering
  fs::path path;
  std::uint64_t size = 0;
};

bool is_statement_extension(const fs::path& path) {
  static constexpr std::array<std::string_view, 4> kExtensions = {"csv", "ofx", "qfx", "pdf"};
  return std::ranges::find(kExtensions, file_extension_lower(path)) != kExtensions.end();
}

// The plain files directly in the folder with a statement's extension, in listing order. Links
// and folders are left out, and sizes come from the listing without opening anything.
std::expected<std::vector<FolderFile>, std::string> statement_files_in_folder(
    const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected("Could not open that folder: " + ec.message());
  std::vector<FolderFile> files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    // A separate error code, so an entry that can't be examined is skipped without ending the
    // walk.
    std::error_code entry_ec;
    const fs::file_status status = entry.symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    if (!is_statement_extension(entry.path())) continue;
    const std::uintmax_t size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    files.push_back({entry.path().filename().string(), entry.path(), size});
  }
  return files;
}

// Byte order of the names; only the first 200 are taken.
void order_import_files(std::vector<FolderFile>& files) {
  std::ranges::sort(files, {}, &FolderFile::name);
  // Sorted first, so the same 200 are taken whatever order the listing had.
  if (files.size() > 200) files.resize(200);
}

// The whole file, opened without following a link (one put in the listed file's place after
// the listing is refused) and never past the size limit.
std::expected<std::vector<std::uint8_t>, std::string> read_statement_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting if a pipe now has this name; the S_ISREG check then
  // refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Closes the descriptor on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(std::strerror(EINVAL)));
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 65536> buffer{};
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    // Checked before appending, since the file may have grown since it was listed; exactly the
    // limit is accepted.
    if (bytes.size() + static_cast<std::size_t>(got) > folder::kMaxStatementFileBytes) {
      return std::unexpected("This file is too large to be a statement.");
    }
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  return bytes;
}

}  // namespace

// A folder that can't be opened fails the whole call; after that each file ends in exactly one of
// imported, already_imported or failed, so the three add up to found, which is at most 200.
std::expected<FolderImportResult, std::string> App::import_folder(std::string_view path,
                                                                  std::string_view account,
                                                                  std::string_view kind) {
  auto files = statement_files_in_folder(fs::path(std::string(path)));
  if (!files) return std::unexpected(files.error());
  order_import_files(*files);
  FolderImportResult result;
  result.found = files->size();
  const std::string_view fallback_account = fin_core::text::trim(account);
  for (const FolderFile& file : *files) {
    const std::string name = path_text(file.path.filename());
    const auto fail = [&](std::string error) {
      result.failed.push_back(ImportFailure{name, std::move(error)});
    };
    // Spares reading a file the listing already shows to be too large.
    if (file.size > folder::kMaxStatementFileBytes) {
      fail("This file is too large to be a statement.");
      continue;
    }
    auto content = read_statement_file(file.path);
    if (!content) {
      fail(std::move(content.error()));
      continue;
    }
    // Comes before the choice of account, so a CSV file imported earlier is counted as such even
    // when no account was given.
    if (is_already_imported(*content)) {
      ++result.already_imported;
      continue;
    }
    std::expected<ImportSummary, std::string> imported;
    // The account named in the file takes precedence over the account and kind passed in.
    if (const auto identity = folder::ofx_account_identity(*content)) {
      imported = import_file(name, *content, identity->name, identity->kind);
    } else if (fallback_account.empty()) {
      fail("Choose an account for CSV files; they don't say which account they are from.");
      continue;
    } else {
      imported = import_file(name, *content, fallback_account, kind);
    }
    if (imported) {
      result.imported.push_back(std::move(*imported));
    } else {
      fail(std::move(imported.error()));
    }
  }
  return result;
}

}  // namespace fin_app
