/*
 * Puts files into the library without replacing what is there. store and move_statements both look
 * for an equal copy first and otherwise end in write_new, which picks a free name, writes the
 * bytes to a hidden partial file beside it and then places that file in one step that fails on a
 * taken name. That failure, not the folder listing, is what protects existing files when something
 * else writes at the same time. Errors travel up as message text, and the placing hook is the one
 * piece of state shared by all calls.
 */
#include "fin_app/filing/library_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/filing/library.h"
#include "fin_core/private_folders.h"
#include "fin_core/text.h"
#include "fin_ingest/library.h"

namespace fin_app::library {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One hook for the whole process, returned by reference so the setter can assign to it. There is
// no lock, so it must not be changed while another thread is writing a file.
std::function<void(const fs::path&)>& before_place_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

std::string errno_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// The folder's components, each a plain name; none when one is not.
std::optional<fs::path> relative_folder(std::string_view folder_text) {
  fs::path out;
  std::size_t start = 0;
  // The bound includes size() so that the last component is handled; empty parts are skipped.
  // "/a//b/" gives "a/b", and an empty text gives an empty path, which differs from the nullopt of
  // a refusal.
  while (start <= folder_text.size()) {
    auto end = folder_text.find('/', start);
    if (end == std::string_view::npos) end = folder_text.size();
    const std::string_view part = folder_text.substr(start, end - start);
    if (!part.empty()) {
      if (!is_plain_file_name(part)) return std::nullopt;
      out /= fs::path(std::string(part));
    }
    start = end + 1;
  }
  return out;
}

std::expected<Bytes, std::string> read_bytes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  Bytes out;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int code = errno;
      ::close(fd);
      return std::unexpected(errno_text(code));
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  ::close(fd);
  return out;
}

bool same_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size != bytes.size()) return false;
  const auto stored = read_bytes(path);
  // The four-iterator form compares lengths again, which covers a file that changed size after the
  // check above.
  return stored && std::equal(stored->begin(), stored->end(), bytes.begin(), bytes.end());
}

// The folder's entries as relative paths ("{prefix}{name}"); any failure is returned.
std::expected<fin_ingest::library::TakenNames, std::string> taken_names(const fs::path& folder,
                                                                        const std::string& prefix) {
  fin_ingest::library::TakenNames taken;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // On an error, increment turns the iterator into the end one, so the loop simply stops. The
  // check after it tells a broken listing from a full one; a partial list would offer names
  // already in use.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    taken.insert(prefix + it->path().filename().string());
  }
  if (ec) return std::unexpected(ec.message());
  return taken;
}

// A new hidden file beside `final_path` holding the bytes, flushed to disk.
std::expected<fs::path, std::string> write_partial(const fs::path& final_path,
                                                   std::span<const std::uint8_t> bytes) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    // Placed in the target's own folder because neither a rename nor a hard link can cross file
    // systems. The leading dot makes holds_copy pass over unfinished files.
    fs::path partial = final_path.parent_path() /
                       fmt::format(".{}.{:08x}.partial", final_path.filename().string(), random());
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A name collision draws a new random suffix, for 17 tries at most (attempts 0 to 16); any
      // other error ends at once.
      if (errno == EEXIST && attempt < 16) continue;
      return std::unexpected(errno_text(errno));
    }
    std::size_t done = 0;
    int code = 0;
    // write may take fewer bytes than asked, so it continues from where it stopped. Empty input
    // skips the loop and still gives a valid empty file.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        code = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // Flushed before the file gets its final name, so a crash can't leave that name on contents
    // that were never written out.
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) {
      ::unlink(partial.c_str());
      return std::unexpected(errno_text(code));
    }
    return partial;
  }
}

// Writes the bytes under the first name free of `taken` from `relative` on, stepping on to the
// next "(n)" name when one was taken in the meantime; gives the relative path written.
std::expected<std::string, std::string> write_new(const fs::path& library, std::string relative,
                                                  std::span<const std::uint8_t> bytes,
                                                  fin_ingest::library::TakenNames taken) {
  std::string chosen = fin_ingest::library::unused_path(relative, taken);
  // The partial is written once and reused for each candidate name; its own name keeps the first
  // candidate's even if a later one wins.
  const auto partial = write_partial(library / fs::path(chosen), bytes);
  if (!partial) return std::unexpected(partial.error());
  for (;;) {
    const fs::path final_path = library / fs::path(chosen);
    if (before_place_hook()) before_place_hook()(final_path);
    const int code = place_without_replacing(*partial, final_path);
    if (code == 0) return path_text_slashes(fs::path(chosen));
    // Only a taken name is worth another try, and the size limit keeps the loop from running
    // without end. On giving up, the partial is removed.
    if (code != EEXIST || taken.size() > 100000) {
      ::unlink(partial->c_str());
      return std::unexpected(errno_text(code));
    }
    // Without this entry unused_path would offer the same name again. If "a.pdf" appears after the
    // listing, placing gives EEXIST, "a.pdf" joins the taken names and "a (2).pdf" is tried next.
    taken.insert(chosen);
    chosen = fin_ingest::library::unused_path(relative, taken);
  }
}

bool is_year_name(const std::string& name) {
  return name.size() == 4 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The institution's words of an earlier statement's file name, "Earlier" when it has none.
std::string earlier_institution(const fs::path& file) {
  namespace text = fin_core::text;
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  const std::string_view base =
      dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(0, dot);
  const auto space = base.find(' ');
  if (space == std::string_view::npos) return "Earlier";
  const std::string_view month = base.substr(0, space);
  const std::string_view rest = base.substr(space + 1);
  const auto marker = rest.find(" statement");
  // The length is tested first so that month[4] exists. Only the length and the dash are checked,
  // not the digits. "2023-04 statement.pdf" also ends here, since its rest has no space before
  // "statement".
  if (month.size() != 7 || month[4] != '-' || marker == std::string_view::npos) return "Earlier";
  std::vector<std::string_view> words;
  for (std::string_view word : text::collect_words(rest.substr(0, marker))) {
    words.push_back(word);
  }
  // Drops one closing four-digit word: "2023-04 First Bank 1234 statement.pdf" gives the words
  // First, Bank, 1234 and so "First Bank". If that was the only word, the result is "Earlier".
  if (!words.empty() && words.back().size() == 4 &&
      std::all_of(words.back().begin(), words.back().end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    words.pop_back();
  }
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return joined.empty() ? "Earlier" : joined;
}

// "Statements/{institution}/{year}": unsafe characters blanked, words of dots dropped.
std::string earlier_target_folder(const std::string& institution, const std::string& year) {
  std::string folder;
  const std::string blanked = blank_unsafe_file_chars(institution);
  // This path doesn't go through relative_folder, so dropping words such as ".." here is what
  // keeps it below "Statements". A name with no words left becomes "Other".
  for (std::string_view word : fin_core::text::collect_words_not_dots(blanked)) {
    if (!folder.empty()) folder.push_back(' ');
    folder += word;
  }
  return fmt::format("Statements/{}/{}", folder.empty() ? "Other" : folder, year);
}

std::expected<void, std::string> move_one_statement(const fs::path& file, const std::string& year,
                                                    const fs::path& library) {
  const std::string folder_text = earlier_target_folder(earlier_institution(file), year);
  const fs::path folder = library / fs::path(folder_text);
  if (const std::error_code ec = fin_core::make_private_folders(folder)) {
    return std::unexpected(ec.message());
  }
  std::error_code ec;
  const auto bytes = read_bytes(file);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string name = file.filename().string();
  const fs::path twin = folder / name;
  // symlink_status doesn't follow links, so a link with a missing target still counts as a taken
  // name.
  const bool exists = fs::exists(fs::symlink_status(twin, ec));
  if (!exists || !same_bytes(twin, *bytes)) {
    fin_ingest::library::TakenNames taken;
    // The listing is needed only for a known clash, to find the next number. With no twin, an
    // empty set is enough, because write_new learns of a late clash when placing the file.
    if (exists) {
      auto listed = taken_names(folder, folder_text + "/");
      if (!listed) return std::unexpected(listed.error());
      taken = std::move(*listed);
    }
    const auto written = write_new(library, folder_text + "/" + name, *bytes, std::move(taken));
    if (!written) return std::unexpected(written.error());
  }
  // The original goes only once an equal copy is in the library, so any earlier failure leaves it
  // where it was. Copying instead of renaming also works across file systems.
  fs::remove(file, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// The entries of a folder that can be read, with their kind; a listing failure is returned.
std::expected<std::vector<fs::directory_entry>, std::string> entries_of(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // Collected in full before returning, because move_statements removes entries as it goes and
  // that must not disturb a running iterator.
  std::vector<fs::directory_entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
  if (ec) return std::unexpected(ec.message());
  return out;
}

}  // namespace

int place_without_replacing(const fs::path& partial, const fs::path& final_path) {
  // The kernel checks the name and renames in one step, so no other process can take the name in
  // between.
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // These two codes mean that the flag or the call isn't supported; others, EEXIST among them, are
  // final answers for the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails the same way on a taken name.
  if (::link(partial.c_str(), final_path.c_str()) != 0) return errno;
  ::unlink(partial.c_str());
  // After the link the file has two names, and dropping the partial one completes the move. A
  // failed unlink is ignored, since the final file is already in place.
  return 0;
}

bool is_plain_file_name(std::string_view name) {
  // The length 3 is given explicitly because the literal would otherwise end at its NUL and that
  // character would go unchecked.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool lies_inside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // Compared by component, not by text prefix: against "/lib", "/lib/a" gives "a" and is inside,
  // "/lib2" gives "../lib2" and is not. The folder itself gives "." and doesn't count. A path that
  // can't be resolved is treated as outside.
  const fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

bool holds_copy(const fs::path& library_folder, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  const fs::path inbox = library_folder / "Inbox";
  fs::recursive_directory_iterator it(library_folder, fs::directory_options::skip_permission_denied,
                                      ec);
  // A folder that can't be walked gives the same answer as one without a copy, so false doesn't
  // prove that the bytes are absent.
  if (ec) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    // Only the top-level Inbox is left out; a deeper folder of that name is searched. Recursion
    // has to be disabled before the iterator advances, or it would still descend.
    if (it.depth() == 0 && it->path() == inbox) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->path().filename().string().starts_with('.')) {
      continue;
    }
    if (same_bytes(it->path(), bytes)) return true;
  }
  return false;
}

std::expected<std::string, std::string> store(const fs::path& library_folder,
                                              std::span<const std::uint8_t> bytes,
                                              std::string_view relative_folder_text,
                                              std::string_view file_name) {
  const auto folder = relative_folder(relative_folder_text);
  // Both names are checked as text before anything is created on disk.
  if (!folder || !is_plain_file_name(file_name)) {
    return std::unexpected(
        fmt::format("not a name inside the library: {}/{}", relative_folder_text, file_name));
  }
  const fs::path target_folder = library_folder / *folder;
  if (const std::error_code made = fin_core::make_private_folders(target_folder)) {
    return std::unexpected(made.message());
  }
  // The text check can't see a symbolic link inside the library that leads elsewhere. This one
  // resolves the links, once the folder exists.
  if (!lies_inside(library_folder, target_folder)) {
    return std::unexpected(
        fmt::format("not a folder inside the library: {}", relative_folder_text));
  }

  // Built from the parsed folder, not the caller's text, so "/a//b/" becomes "a/b/". The listed
  // names carry the same prefix, which is why it can be cut off by length below.
  const std::string prefix =
      folder->generic_string().empty() ? std::string() : folder->generic_string() + "/";
  auto taken = taken_names(target_folder, prefix);
  if (!taken) return std::unexpected(taken.error());

  // An identical copy filed earlier under this name or one of its "(n)" names is reused.
  const std::string stem = fs::path(std::string(file_name)).stem().string();
  for (const std::string& name : *taken) {
    const std::string_view last = std::string_view(name).substr(prefix.size());
    // The stem only narrows the files to read: "bill.pdf" also tries "bill (2).pdf" and
    // "billing.txt", and the bytes decide.
    if (last.starts_with(stem) && same_bytes(library_folder / fs::path(name), bytes)) {
      return path_text_slashes(fs::path(name));
    }
  }
  return write_new(library_folder, prefix + std::string(file_name), bytes, std::move(*taken));
}

std::expected<void, std::string> move_statements(const fs::path& earlier_folder,
                                                 const fs::path& library_folder) {
  std::error_code ec;
  if (!fs::is_directory(earlier_folder, ec)) return {};
  // When both are the same folder there is nothing to move. A library folder that doesn't exist
  // yet gives false here, and the move goes on.
  if (fs::equivalent(earlier_folder, library_folder, ec)) return {};
  const auto years = entries_of(earlier_folder);
  if (!years) return std::unexpected(years.error());
  for (const auto& year : *years) {
    const std::string year_name = year.path().filename().string();
    // Entries that don't fit the year and account layout are left alone, and what remains keeps
    // its parent folders from being removed.
    if (!is_year_name(year_name) || !year.is_directory(ec)) continue;
    const auto accounts = entries_of(year.path());
    if (!accounts) return std::unexpected(accounts.error());
    for (const auto& account : *accounts) {
      if (!account.is_directory(ec)) continue;
      const auto files = entries_of(account.path());
      if (!files) return std::unexpected(files.error());
      for (const auto& file : *files) {
        if (!file.is_regular_file(ec)) continue;
        // The year comes from the folder, not the file name: "2023/x/2022-12 Bank statement.pdf"
        // goes to "Statements/Bank/2023". The first failure stops the run; files already moved are
        // gone from the source, so a later run handles only the rest.
        auto moved = move_one_statement(file.path(), year_name, library_folder);
        if (!moved) return moved;
      }
      // Each removal only succeeds on an empty folder.
      fs::remove(account.path(), ec);
    }
    fs::remove(year.path(), ec);
  }
  // The error code is ignored: a folder that still holds something stays, and the move counts as
  // done.
  fs::remove(earlier_folder, ec);
  return {};
}

namespace testing {
void set_before_place_hook(std::function<void(const fs::path&)> hook) {
  // Stays in force for later writes in the process until it is replaced, so a test that sets it
  // has to reset it.
  before_place_hook() = std::move(hook);
}
}  // namespace testing

}  // namespace fin_app::library
