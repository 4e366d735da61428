#pragma once

// The model on this computer: which catalogue entry fits its memory, the shared models folder
// with the users records of the programs that share it, and the state of the one download.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fin_ai/catalog.h"
#include "fin_ai/error.h"

namespace fin_ai::manager {

// --- The choice of model -----------------------------------------------------------------------

inline constexpr std::string_view kNotEnoughMemory =
    "This computer does not have enough memory for the built-in models.";

// Bytes in whole gigabytes of 2^30, rounded to the nearest (halves away from zero).
[[nodiscard]] std::uint64_t ram_gb_from_bytes(std::uint64_t bytes);
// The computer's total physical memory in whole gigabytes, asked anew at every call.
[[nodiscard]] std::uint64_t total_ram_gb();

struct ModelChoice {
  std::uint64_t ram_gb = 0;
  std::string id;
  std::string name;
  std::uint64_t size_mb = 0;  // size_bytes / 1,000,000, rounded down
  bool installed = false;     // something exists under the entry's file name in the folder
  std::string path;
  bool operator==(const ModelChoice&) const = default;
};

// The most demanding general entry that fits `ram_gb`, a default one among equals, the later
// one among full ties; kNotEnoughMemory when none fits. Embedding entries are never chosen.
[[nodiscard]] std::expected<ModelChoice, std::string> recommended_model(
    const catalog::Catalog& catalog, std::uint64_t ram_gb, const std::filesystem::path& folder);

// The folder joined with the entry's file when something of that name exists there; none for an
// unknown id or a missing file. Neither size nor checksum is looked at.
[[nodiscard]] std::optional<std::filesystem::path> installed_model_path(
    const catalog::Catalog& catalog, std::string_view id, const std::filesystem::path& folder);

// --- The shared models folder ------------------------------------------------------------------

// This program's name in the users records.
inline constexpr std::string_view kProgramName = "vantry";

// base / "studio.hollowmere" / "models"; touches nothing on disk.
[[nodiscard]] std::filesystem::path models_dir(const std::filesystem::path& base);

// Adds the file names to the program's users record (".users/{program}.json"), written whole,
// compact and in byte order, under a temporary name first and renamed into place, so a reader
// never meets half a record.
[[nodiscard]] Result<void> register_model_user(const std::filesystem::path& folder,
                                               std::string_view program,
                                               std::span<const std::string> files);

// Whether another program's record lists the file name. Never fails: what can't be read is empty.
[[nodiscard]] bool used_elsewhere(const std::filesystem::path& folder, std::string_view program,
                                  std::string_view file);

// Drops the file name from the program's own record, then deletes the file unless another
// program uses it. True when the file was deleted.
[[nodiscard]] Result<bool> release_model(const std::filesystem::path& folder,
                                         std::string_view program, std::string_view file);

// Deletes the model's unfinished download and releases the model: "Unknown model.", or
// "Couldn't remove the model: {}".
[[nodiscard]] std::expected<void, std::string> remove_model(const catalog::Catalog& catalog,
                                                            std::string_view id,
                                                            const std::filesystem::path& folder,
                                                            std::string_view program);

// A rename that tests replace to drive the copy road; the error of std::filesystem::rename.
using RenameFile =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

// Moves the ".gguf" and ".gguf.partial" files of the old folder into the new one (renamed, else
// copied, the old file deleted only once a copy of equal size exists). The names moved, in
// listing order. One folder under two names moves nothing, and a file that is the same file as
// the one of its name in the new folder stays.
[[nodiscard]] Result<std::vector<std::string>> migrate_models(const std::filesystem::path& old_dir,
                                                              const std::filesystem::path& new_dir,
                                                              const RenameFile& rename = {});

// --- The one download --------------------------------------------------------------------------

inline constexpr std::string_view kDownloadRunning = "A download is already running.";

// Shared by the commands and the running download. The counters are plain atomics so progress
// can be polled at any rate; `error` and `partial` each have a mutex held only for a copy or an
// assignment.
struct ModelDownload : std::enable_shared_from_this<ModelDownload> {
  std::atomic<bool> running{false};
  std::atomic<bool> cancel{false};
  std::atomic<bool> discard{false};
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::uint64_t> total{0};

  void set_error(std::string text);
  [[nodiscard]] std::string error() const;
  void set_partial(std::filesystem::path path);
  [[nodiscard]] std::optional<std::filesystem::path> take_partial();

 private:
  mutable std::mutex error_mutex_;
  std::string error_;
  std::mutex partial_mutex_;
  std::optional<std::filesystem::path> partial_;
};

struct ModelProgress {
  bool running = false;
  std::uint64_t downloaded_mb = 0;
  std::uint64_t total_mb = 0;
  std::string error;
  bool operator==(const ModelProgress&) const = default;
};

// Claims the download in one atomic exchange ("A download is already running." when it was
// claimed) and resets its flags, counters and error for the entry.
[[nodiscard]] std::expected<void, std::string> begin_download(ModelDownload& state,
                                                              const catalog::ModelEntry& entry);
void cancel_download(ModelDownload& state);
// Asks for the unfinished file to go too: at once when nothing runs, else when the task stops.
void cancel_and_discard(ModelDownload& state);
// Deletes the unfinished file of the download started last in this process, if any;
// "Couldn't remove the unfinished download: {}" in `error` when it can't be.
void discard_partial(ModelDownload& state);
[[nodiscard]] ModelProgress download_progress(const ModelDownload& state);

}  // namespace fin_ai::manager
