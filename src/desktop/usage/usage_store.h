#pragma once

// The one copy of the feature-usage counters in the process, the file "usage.json" that keeps
// them, and the daily report to the maker's service. Nothing here fails or logs: an unreadable
// file gives fresh counters, failed writes and requests change nothing. The usage lock is held
// only for loading, counting, copying and the report's bookkeeping: never across the file write
// or the request, and never together with the App's lock.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/usage/counters.h"

namespace fin_app {
class SharedApp;
}

namespace vantry_desktop_lib {

class AppHandle;
class LoopThreads;

namespace http {
class Client;
}

namespace usage_counting {

// Reports go out only to users who accepted these terms or later ones (compared as text).
inline constexpr std::string_view kCurrentTermsVersion = "2026-12-05";
inline constexpr std::string_view kReportPath = "/v1/usage";

class UsageStore {
 public:
  explicit UsageStore(std::function<std::string()> today = usage::today)
      : today_(std::move(today)) {}
  UsageStore(const UsageStore&) = delete;
  UsageStore& operator=(const UsageStore&) = delete;

  // The file the counters are kept in; only the first call sets it. Until then nothing is
  // counted, loaded or saved.
  void set_path(const std::filesystem::path& path);
  // Null while unset. Set at most once, so reading needs no lock.
  [[nodiscard]] const std::filesystem::path* path() const;

  [[nodiscard]] std::string today() const { return today_(); }

  // Loads the file on first use (a file that can't be read or is refused gives fresh counters)
  // and gives the day from which they count today when it has none.
  void load();
  // Counts a command of the feature table (with the path set); any other returns after the
  // look-up, taking no lock.
  void count_command(std::string_view command);
  // Copies the loaded state under the lock and writes it without: to a temporary name in the
  // same folder, then renamed over the file. Never loads; failures are dropped.
  void save();

  // `call(usage::State&)` on the state, loaded first, with the usage lock held.
  template <class F>
  decltype(auto) with_state(F&& call) {
    std::lock_guard lock(mutex_);
    load_locked();
    return std::forward<F>(call)(*state_);
  }

 private:
  void load_locked();

  std::function<std::string()> today_;
  std::once_flag path_once_;
  std::atomic<bool> path_set_{false};
  std::filesystem::path path_;
  std::mutex mutex_;  // the usage lock
  std::optional<usage::State> state_;
  std::mutex write_mutex_;  // one writer of the temporary file at a time
};

// The process-wide store the program counts into.
[[nodiscard]] UsageStore& program_usage_store();

// Where the report goes: the client and the service's base address (empty: nothing is sent).
struct ReportLink {
  http::Client* client = nullptr;
  std::string base;
};

// The facts the report carries: the version, "linux" and this machine's architecture ("x64",
// "arm64", else the machine's own name), and no settings.
[[nodiscard]] usage::ReportInput report_input(std::string_view version);

// One attempt at the day's report: nothing with the internal marker, without a path, when a
// report was taken today already, or without accepted terms of "2026-12-05" or later. A reply of
// 200 to 299 or 400 counts as taken: the counters are cleared as of today and saved at once.
// Anything else changes nothing.
void send_usage_report(UsageStore& store, fin_app::SharedApp& books, const ReportLink& link,
                       std::string_view version);

// --- The program's own ------------------------------------------------------------------------

// Keeps the counters in "usage.json" of the data folder (the first call's folder), loads them,
// installs the command counter of the entry and starts the usage thread among the loops (a save
// every 300 s from 90 s on, a report every twelfth pass).
void open_usage_file(AppHandle& app, const std::filesystem::path& data_folder, LoopThreads& loops);
// The entry's counter: counts into the program's store.
void count_command_use(std::string_view command);
void save_usage_file();
// The report with the App of the handle, the program's HTTP client and this build's address.
void send_usage_report(AppHandle& app);

}  // namespace usage_counting
}  // namespace vantry_desktop_lib
