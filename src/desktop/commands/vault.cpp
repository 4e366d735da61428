/*
 * Registers the document vault's commands and holds the few that need more than a call to one App
 * member. Most entries bind straight to the App; export, adding and reading again go through
 * wrappers here that take the App with frame::with_app. Export works in two stages: it copies the
 * document out under the App's hold, then writes it to the Exports folder of the data folder with
 * the hold released. Errors travel back as text in std::expected.
 */
#include "desktop/commands/vault.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "desktop/commands/frame.h"
#include "fin_app/filing/bills.h"
#include "fin_app/filing/bills_json.h"
#include "fin_app/filing/library.h"
#include "fin_app/filing/receipts_json.h"
#include "fin_app/filing/vault_json.h"
#include "fin_core/private_folders.h"
#include "fin_core/text.h"
#include "fin_db/documents.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
namespace text = fin_core::text;

std::string system_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// Writes the bytes under a temporary name beside the file and renames it into place, so an
// earlier export of the same name is replaced whole or left whole. Gives the error's text.
std::expected<void, std::string> write_replacing(const fs::path& path,
                                                 std::span<const std::uint8_t> bytes) {
  // The temporary file has to be in the target's own folder, because rename can't move a file
  // between file systems. mkostemp writes the chosen name into this string, so it must be
  // modifiable.
  std::string temp = (path.parent_path() / ".vault-export-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  int failure = 0;
  std::size_t done = 0;
  // One write may take only part of the bytes, so the loop goes on from what is done. An
  // interrupted call (EINTR) is tried again; another error ends the loop.
  while (done < bytes.size() && failure == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) failure = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Synced before the rename, so that after a crash the final name doesn't stand for content that
  // never reached the disk. Each later step runs its check without replacing an earlier error, and
  // the descriptor is closed in either case.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  // The error number was saved in failure, so the unlink can't change the text that is reported.
  if (failure != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(system_error_text(failure));
  }
  return {};
}

// The App is held only while the document is read; the file is written after.
std::expected<std::string, std::string> vault_export(AppHandle& app, std::int64_t id) {
  // An unknown id ends the command here, before any folder is made.
  auto document = frame::with_app(app, [&](fin_app::App& a) { return a.vault_export(id); });
  if (!document) return std::unexpected(std::move(document).error());
  const fs::path folder = app.data_folder() / "Exports";
  if (const std::error_code made = fin_core::make_private_folders(folder)) {
    return std::unexpected(made.message());
  }
  // The id keeps two documents of the same name apart, while exporting one document again under
  // the same name replaces its earlier file.
  const fs::path path = folder / vault_export_file_name(id, document->name);
  if (auto written = write_replacing(path, document->content); !written) {
    return std::unexpected(std::move(written).error());
  }
  return fin_app::path_text(path);
}

// Recognition of every page runs inside the App's hold, as the rest of the vault's work.
std::expected<fin_app::DocSummary, std::string> vault_add(AppHandle& app, std::string name,
                                                          std::vector<std::uint8_t> bytes) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.vault_add(name, bytes); });
}

std::expected<std::uint64_t, std::string> vault_read_again(AppHandle& app) {
  return frame::with_app(app, [](fin_app::App& a) { return a.vault_read_again(); });
}

}  // namespace

std::string vault_export_file_name(std::int64_t id, std::string_view name) {
  std::u32string cleaned;
  // Works on code points and not bytes, so an accented letter is kept whole and a refused
  // character becomes a single "_".
  for (const char32_t c : text::decode_utf8(name)) {
    const bool kept = text::is_alphanumeric(c) || c == U' ' || c == U'-' || c == U'.' || c == U'_';
    cleaned.push_back(kept ? c : U'_');
  }
  const std::size_t first = cleaned.find_first_not_of(U'.');
  // A name of dots alone has no first other character and is emptied: "..." with id 12 gives
  // "vault-12-".
  cleaned.erase(0, first == std::u32string::npos ? cleaned.size() : first);
  return fmt::format("vault-{}-{}", id, text::encode_utf8(cleaned));
}

void add_vault_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  // The strings after each function are the JSON keys of its arguments, in the order of its
  // parameters; a missing required key is reported by that name.
  handlers.add("vault_list", app_command<&App::vault_list, "query">());
  handlers.add("vault_delete", app_command<&App::vault_delete, "id">());
  handlers.add("vault_export", frame::handle_command<&vault_export, "id">());
  handlers.add("vault_add", frame::locked_body_command<&vault_add, "name", "bytes">());
  handlers.add("vault_read_again", frame::locked_body_command<&vault_read_again>());
  handlers.add("match_receipts", app_command<&App::match_receipts>());
  handlers.add("link_receipt", app_command<&App::link_receipt, "documentId", "txnId">());
  handlers.add("unlink_receipt", app_command<&App::unlink_receipt, "documentId">());
  handlers.add("match_bills", app_command<&App::match_bills>());
  handlers.add("link_bill", app_command<&App::link_bill, "documentId", "txnId">());
  handlers.add("unlink_bill", app_command<&App::unlink_bill, "documentId">());
  handlers.add("rename_biller", app_command<&App::rename_biller, "documentId", "name">());
}

}  // namespace vantry_desktop_lib
