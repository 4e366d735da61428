/*
 * Keeps track of which library folder the App uses and remembers the user's choice in the settings
 * table. with_library_folder sets the default and then lets a stored choice override it;
 * set_library_folder later changes the setting and the member together. move_earlier_statements
 * reads both members, so it does nothing until a default has been set. A failure comes back as
 * message text, and the member changes only after the store has accepted the new value.
 */
#include "fin_app/filing/library.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/filing/library_files.h"
#include "fin_core/private_folders.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_ingest/library.h"

namespace fin_app {

namespace {

namespace fs = std::filesystem;

// Writes and removes a small file in the folder: the error text when it can't be written.
std::optional<std::string> write_test_failure(const fs::path& folder) {
  const fs::path probe = folder / ".vantry-write-test";
  // O_TRUNC without O_EXCL lets a probe left by an interrupted test be reused instead of failing
  // the new one.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::system_category()).message();
  int code = 0;
  if (::write(fd, "ok", 2) != 2) code = errno != 0 ? errno : EIO;
  // Some file systems report a failed write only at close, so its result counts too; the first
  // error is the one kept.
  if (::close(fd) != 0 && code == 0) code = errno;
  ::unlink(probe.c_str());
  if (code != 0) return std::error_code(code, std::system_category()).message();
  return std::nullopt;
}

}  // namespace

std::string path_text(const fs::path& path) {
  // A path may hold arbitrary bytes here. The replacement loses them, so this text doesn't always
  // lead back to the same file.
  return fin_core::text::to_valid_utf8(path.native());
}

std::string path_text_slashes(const fs::path& path) {
  std::string out = path_text(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string blank_unsafe_file_chars(std::string_view text) {
  return fin_ingest::library::blank_unsafe(text);
}

namespace library {

fs::path earlier_statements_folder(const fs::path& data) {
  return data / "Statements";
}

std::expected<std::string, std::string> store_statement(
    const fs::path& library_folder, std::span<const std::uint8_t> bytes,
    const fin_ingest::library::StatementOriginal& original) {
  return store(library_folder, bytes, fin_ingest::library::statement_folder(original),
               fin_ingest::library::statement_file_name(original));
}

std::filesystem::path default_folder(const std::optional<std::filesystem::path>& documents,
                                     const std::filesystem::path& data) {
  return documents.value_or(data) / "Vantry";
}

}  // namespace library

App& App::with_library_folder(std::optional<std::filesystem::path> default_folder) {
  if (default_folder) {
    default_library_folder_ = LibraryFolder{std::move(*default_folder), false};
  } else {
    default_library_folder_.reset();
  }
  library_folder_ = default_library_folder_;
  // A missing value or a store failure leaves the default in use; the user's choice is taken
  // untrimmed once it is known not to be blank.
  auto stored = fin_db::settings::get(db_, "library_folder");
  // An empty value is what set_library_folder stores to clear a choice, so it counts as none.
  if (stored && stored->has_value() && !fin_core::text::trim(**stored).empty()) {
    library_folder_ = LibraryFolder{std::filesystem::path(**stored), true};
  }
  return *this;
}

std::optional<std::string> App::library_folder_text() const {
  if (!library_folder_) return std::nullopt;
  return path_text(library_folder_->path);
}

std::expected<std::string, std::string> App::set_library_folder(std::string_view path) {
  const std::string_view chosen = fin_core::text::trim(path);
  if (chosen.empty()) {
    // Blank input means going back to the default. The result is that default's path, or an empty
    // string when there is none.
    if (auto stored = fin_db::settings::set(db_, "library_folder", ""); !stored) {
      return std::unexpected(stored.error().message);
    }
    library_folder_ = default_library_folder_;
    return default_library_folder_ ? path_text(default_library_folder_->path) : std::string();
  }
  const fs::path folder{std::string(chosen)};
  // A relative path would point somewhere else whenever the working directory changed.
  if (!folder.is_absolute()) {
    return std::unexpected(
        "Enter the full path of the folder, for example /Users/you/Documents/Vantry or "
        "C:\\Users\\you\\Documents\\Vantry.");
  }
  // The folder has to exist before the write test, which creates a file but no parent folders.
  if (const std::error_code ec = fin_core::make_private_folders(folder)) {
    return std::unexpected(fmt::format("Couldn't use that folder: {}", ec.message()));
  }
  if (auto failure = write_test_failure(folder)) {
    return std::unexpected(fmt::format("Vantry can't write to that folder: {}", *failure));
  }
  // Stored before the member changes, so a failed write leaves the old folder in use both now and
  // after a restart.
  if (auto stored = fin_db::settings::set(db_, "library_folder", chosen); !stored) {
    return std::unexpected(stored.error().message);
  }
  library_folder_ = LibraryFolder{folder, true};
  return std::string(chosen);
}

std::expected<void, std::string> App::move_earlier_statements(const fs::path& earlier_folder) {
  // Only the paths are compared: a user who explicitly chose the default location still gets the
  // move, while any other choice skips it and leaves the flag unset.
  if (!library_folder_ || !default_library_folder_ ||
      library_folder_->path != default_library_folder_->path) {
    return {};
  }
  const auto moved = fin_db::settings::get(db_, "library_moved");
  if (!moved) return std::unexpected(moved.error().message);
  if (*moved == std::optional<std::string>("1")) return {};
  if (auto done = library::move_statements(earlier_folder, library_folder_->path); !done) {
    return done;
  }
  // The flag is set only after a complete move. After a failure the next call runs again and picks
  // up the files that remain; when there was nothing to move, the flag is set as well.
  if (auto stored = fin_db::settings::set(db_, "library_moved", "1"); !stored) {
    return std::unexpected(stored.error().message);
  }
  return {};
}

void App::set_text_recognizer(std::shared_ptr<TextRecognizer> recognizer) {
  text_recognizer_ = std::move(recognizer);
}

}  // namespace fin_app
