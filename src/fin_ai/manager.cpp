/*
 * Picks the catalogue model that suits the computer's memory, looks after the model files that
 * several programs share, and holds the state of the one download. The sharing rests on small
 * files on disk: each program has a record of the model names it uses, and a model is deleted only
 * after the other programs' records have been looked through. A download has to be claimed with
 * begin_download before its state is used; cancelling only raises flags in that state, and the
 * unfinished file is deleted through a path that can be taken just once.
 */
#include "fin_ai/manager.h"

#include <fmt/format.h>
#include <sys/sysinfo.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

#include "fin_core/text.h"
#include "fin_json/reader.h"
#include "fin_json/record.h"

namespace fin_ai::manager {
namespace {

namespace fs = std::filesystem;
using catalog::Catalog;
using catalog::ModelEntry;

// Not-valid text in a path is replaced rather than refused: the name is only shown or compared.
std::string path_text(const fs::path& path) {
  return fin_core::text::to_valid_utf8(path.string());
}

// The status of a link itself is asked for, not of its target, so a link that points nowhere still
// counts as existing.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// True only when both exist and are one file (or folder); anything that can't be told is not.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

fs::path users_dir(const fs::path& folder) {
  return folder / ".users";
}

// For "vantry" this gives ".users/vantry.json". used_elsewhere builds the same file name to skip
// the program's own record, so the two must change together.
fs::path record_path(const fs::path& folder, std::string_view program) {
  return users_dir(folder) / fmt::format("{}.json", program);
}

// A record as a set of names; none when it is missing, unreadable or not an array of texts.
std::optional<std::set<std::string>> read_record(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end of the file is normal; bad() is set only by a real read error, after which
  // the text may be cut short.
  if (in.bad()) return std::nullopt;
  auto value = fin_json::json_read_value(text);
  if (!value || !value->is_array()) return std::nullopt;
  // The set drops duplicates and keeps the names in byte order, so the same names are written out
  // the same way each time.
  std::set<std::string> names;
  for (const fin_json::Value& item : value->as_array()) {
    // One item of another type spoils the whole record; no part of it is used.
    if (!item.is_string()) return std::nullopt;
    names.insert(item.as_string());
  }
  return names;
}

Result<void> write_record(const fs::path& folder, std::string_view program,
                          const std::set<std::string>& names) {
  const fs::path target = record_path(folder, program);
  fs::path temporary = target;
  // The temporary file lies beside its target, so the rename stays within one file system. Its
  // name ends in ".tmp" and not ".json", so used_elsewhere passes over it.
  temporary += ".tmp";
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
      return std::unexpected(Error::io(fmt::format("could not write {}", path_text(temporary))));
    out << fin_json::json_to_text(names);
    // Without the flush, an error such as a full disk might show only when the destructor closes
    // the stream, where nobody would see it.
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return std::unexpected(Error::io(fmt::format("could not write {}", path_text(temporary))));
    }
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    // The clean-up has an error code of its own so that the rename's error is the one reported.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(Error::io(ec.message()));
  }
  return {};
}

}  // namespace

// --- The choice of model -----------------------------------------------------------------------

std::uint64_t ram_gb_from_bytes(std::uint64_t bytes) {
  // Rounding matters because systems often report a little less than a whole number of gigabytes.
  // For example, 1,610,612,736 bytes are 1.5 and give 2, while 536,870,911 bytes are just under a
  // half and give 0.
  const double gb = std::round(static_cast<double>(bytes) / 1073741824.0);
  if (!(gb > 0)) return 0;
  if (gb >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(gb);
}

std::uint64_t total_ram_gb() {
  struct sysinfo info {};
  // On failure the memory counts as 0, so only entries that ask for 0 gigabytes can still fit.
  if (sysinfo(&info) != 0) return 0;
  // totalram is counted in units of mem_unit bytes. The cast comes first so that the product is
  // worked out in 64 bits even where unsigned long has 32.
  return ram_gb_from_bytes(static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
}

std::expected<ModelChoice, std::string> recommended_model(const Catalog& catalog,
                                                          std::uint64_t ram_gb,
                                                          const fs::path& folder) {
  const ModelEntry* best = nullptr;
  for (const ModelEntry& entry : catalog.models) {
    if (entry.role != catalog::Role::general || entry.min_ram_gb > ram_gb) continue;
    // ">=": among equal pairs the later entry wins.
    if (best == nullptr || std::pair(entry.min_ram_gb, entry.is_default) >=
                               std::pair(best->min_ram_gb, best->is_default)) {
      best = &entry;
    }
  }
  if (best == nullptr) return std::unexpected(std::string(kNotEnoughMemory));
  const fs::path path = folder / best->file;
  // Whether the file is already there is reported but plays no part in the choice.
  return ModelChoice{.ram_gb = ram_gb,
                     .id = best->id,
                     .name = best->name,
                     .size_mb = best->size_bytes / 1'000'000,
                     .installed = exists_at(path),
                     .path = path_text(path)};
}

std::optional<fs::path> installed_model_path(const Catalog& catalog, std::string_view id,
                                             const fs::path& folder) {
  const ModelEntry* entry = catalog.find(id);
  if (entry == nullptr) return std::nullopt;
  fs::path path = folder / entry->file;
  if (!exists_at(path)) return std::nullopt;
  return path;
}

// --- The shared models folder ------------------------------------------------------------------

fs::path models_dir(const fs::path& base) {
  return base / "studio.hollowmere" / "models";
}

Result<void> register_model_user(const fs::path& folder, std::string_view program,
                                 std::span<const std::string> files) {
  std::error_code ec;
  // A folder that already exists is no error here, so registering again is fine.
  fs::create_directories(users_dir(folder), ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  // A missing or unreadable record starts as an empty set, so the write below then leaves just the
  // names given now.
  std::set<std::string> names =
      read_record(record_path(folder, program)).value_or(std::set<std::string>{});
  names.insert(files.begin(), files.end());
  return write_record(folder, program, names);
}

bool used_elsewhere(const fs::path& folder, std::string_view program, std::string_view file) {
  std::error_code ec;
  fs::directory_iterator it(users_dir(folder), ec);
  // Without a records folder no other program has registered anything, so the answer is no.
  if (ec) return false;
  const std::string own = fmt::format("{}.json", program);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = path_text(it->path().filename());
    if (name == own || !name.ends_with(".json")) continue;
    const auto names = read_record(it->path());
    if (names && names->contains(std::string(file))) return true;
  }
  return false;
}

Result<bool> release_model(const fs::path& folder, std::string_view program,
                           std::string_view file) {
  // The program's own claim goes first, and if the shortened record can't be written the file is
  // left alone. With no readable record there is nothing to shorten and the release goes on.
  if (auto names = read_record(record_path(folder, program))) {
    names->erase(std::string(file));
    if (auto written = write_record(folder, program, *names); !written) {
      return std::unexpected(written.error());
    }
  }
  // False covers two cases that are no error: another program still lists the file, or it is
  // already gone.
  if (used_elsewhere(folder, program, file)) return false;
  const fs::path path = folder / file;
  if (!exists_at(path)) return false;
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  return true;
}

std::expected<void, std::string> remove_model(const Catalog& catalog, std::string_view id,
                                              const fs::path& folder, std::string_view program) {
  const ModelEntry* entry = catalog.find(id);
  if (entry == nullptr) return std::unexpected(std::string("Unknown model."));
  std::error_code ec;
  // The unfinished download is deleted without looking at the records; only the finished file is
  // subject to them.
  fs::remove(folder / (entry->file + ".partial"), ec);  // a missing file is no error
  if (ec) return std::unexpected(fmt::format("Couldn't remove the model: {}", ec.message()));
  // Only an error matters here. A model kept because another program uses it still counts as
  // removed for this one.
  if (auto released = release_model(folder, program, entry->file); !released) {
    return std::unexpected(fmt::format("Couldn't remove the model: {}", released.error().text()));
  }
  return {};
}

Result<std::vector<std::string>> migrate_models(const fs::path& old_dir, const fs::path& new_dir,
                                                const RenameFile& rename) {
  std::vector<std::string> moved;
  if (old_dir == new_dir) return moved;
  std::error_code ec;
  // No old folder means nothing to move, which is the normal case once it is gone.
  if (!fs::is_directory(old_dir, ec)) return moved;
  // One folder under two names (a link, "F/."): every file in it would look like its own copy.
  if (same_file(old_dir, new_dir)) return moved;
  // Made only after the comparison above, since two paths can be found to be one folder only when
  // both exist.
  fs::create_directories(new_dir, ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  auto do_rename = [&rename](const fs::path& from, const fs::path& to) {
    // An empty function, the default argument, converts to false and leads to the real rename.
    if (rename) return rename(from, to);
    std::error_code e;
    fs::rename(from, to, e);
    return e;
  };
  fs::directory_iterator it(old_dir, ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(Error::io(ec.message()));
    std::error_code kind;
    if (!it->is_regular_file(kind) || kind) continue;
    const std::string name = path_text(it->path().filename());
    // ".gguf.partial" is tested by itself because such a name doesn't end in ".gguf". Everything
    // else in the old folder is left where it is.
    if (!name.ends_with(".gguf") && !name.ends_with(".gguf.partial")) continue;
    const fs::path from = it->path();
    // The target uses the file name as it stands on disk; the repaired text in name serves only
    // for comparing and for the returned list.
    const fs::path to = new_dir / it->path().filename();
    if (exists_at(to)) {
      // The older copy goes, but never a name of the very file that stays.
      if (!same_file(from, to)) {
        std::error_code ignored;
        fs::remove(from, ignored);
      }
      continue;
    }
    // An error code is true when there is an error, so the negation means the rename worked.
    if (!do_rename(from, to)) {
      moved.push_back(name);
      continue;
    }
    // Across drives: copy, and let the old file go only once the copy is whole.
    std::error_code e;
    // Without an overwrite option copy_file fails if the target has appeared in the meantime, so
    // it never replaces a file.
    fs::copy_file(from, to, e);
    if (e) return std::unexpected(Error::io(e.message()));
    const auto copied = fs::file_size(to, e);
    if (e) return std::unexpected(Error::io(e.message()));
    const auto original = fs::file_size(from, e);
    if (e) return std::unexpected(Error::io(e.message()));
    if (copied == original) {
      fs::remove(from, e);
      if (e) return std::unexpected(Error::io(e.message()));
      moved.push_back(name);
    } else {
      // A copy of another size is deleted and the old file stays. The name is not listed as moved,
      // and the loop goes on with the next file.
      fs::remove(to, e);
      if (e) return std::unexpected(Error::io(e.message()));
    }
  }
  return moved;
}

// --- The one download --------------------------------------------------------------------------

void ModelDownload::set_error(std::string text) {
  std::lock_guard lock(error_mutex_);
  error_ = std::move(text);
}

std::string ModelDownload::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

void ModelDownload::set_partial(fs::path path) {
  std::lock_guard lock(partial_mutex_);
  partial_ = std::move(path);
}

std::optional<fs::path> ModelDownload::take_partial() {
  std::lock_guard lock(partial_mutex_);
  // Handing out the path and clearing it happen under one lock, so of two callers only one gets
  // the path to delete.
  return std::exchange(partial_, std::nullopt);
}

std::expected<void, std::string> begin_download(ModelDownload& state, const ModelEntry& entry) {
  // The exchange returns the earlier value, so of two callers arriving together only one sees
  // false and goes on. The flags are reset after it, which keeps a refused caller from wiping a
  // cancel meant for the running download.
  if (state.running.exchange(true)) return std::unexpected(std::string(kDownloadRunning));
  state.cancel = false;
  state.discard = false;
  state.downloaded = 0;
  state.total = entry.size_bytes;
  state.set_error({});
  return {};
}

void cancel_download(ModelDownload& state) {
  state.cancel = true;
}

void cancel_and_discard(ModelDownload& state) {
  // discard is raised before cancel so that whoever sees the cancel also sees that the file is to
  // go.
  state.discard = true;
  state.cancel = true;
  // With nothing running, nobody would act on the flags, so the file is deleted here. The flags
  // stay raised until begin_download resets them.
  if (!state.running) discard_partial(state);
}

void discard_partial(ModelDownload& state) {
  const auto path = state.take_partial();
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
  // Removing a file that no longer exists sets no error code, so that case stays silent.
  if (ec) state.set_error(fmt::format("Couldn't remove the unfinished download: {}", ec.message()));
}

ModelProgress download_progress(const ModelDownload& state) {
  // Each value is read by itself and not under a common lock, so the numbers may come from
  // slightly different moments. Sizes are rounded down: 1,999,999 bytes show as 1.
  return ModelProgress{.running = state.running,
                       .downloaded_mb = state.downloaded / 1'000'000,
                       .total_mb = state.total / 1'000'000,
                       .error = state.error()};
}

}  // namespace fin_ai::manager
