/*
 * Counts commands into one process-wide store, keeps that store in a file and sends a usage report
 * unless the day is already marked as sent. open_usage_file fixes the path, loads the state, hooks
 * in the command counter and starts the thread that saves and sends through UsagePasses. The
 * counter and that thread share the state: mutex_ guards it, write_mutex_ guards the file write,
 * and an atomic flag publishes the path. Until a path is set, counting, saving and sending do
 * nothing.
 */
#include "desktop/usage/usage_store.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "desktop/background.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/dispatch.h"
#include "desktop/commands/frame.h"
#include "desktop/http.h"
#include "desktop/install_key.h"
#include "desktop/usage/usage_file.h"
#include "fin_app/app.h"
#include "fin_app/home/terms.h"
#include "fin_app/shared_app.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib::usage_counting {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kReportTimeLimit{20'000};

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The stream iterators stop silently on a read error, so without this check a half-read text
  // would pass for the whole file.
  if (in.bad()) return std::nullopt;
  return text;
}

// True when the accepted terms (read under the App's lock, released before returning) are the
// current ones or later.
bool current_terms_accepted(fin_app::SharedApp& books) {
  const auto accepted = books.with([](fin_app::App& app) { return app.terms_acceptance(); });
  // Two layers are unwrapped, and either one being empty counts as not accepted.
  return accepted && *accepted && (*accepted)->version >= kCurrentTermsVersion;
}

std::optional<std::string> machine_arch() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  // This view points into the local `names`, so every return copies it. Machine names other than
  // the two below, such as "riscv64", are reported unchanged.
  const std::string_view machine = names.machine;
  if (machine == "x86_64") return std::string("x64");
  if (machine == "aarch64") return std::string("arm64");
  if (machine.empty()) return std::nullopt;
  return std::string(machine);
}

class UsagePasses final : public UsageWork {
 public:
  explicit UsagePasses(AppHandle& app) : app_(app) {}
  // The qualified name matters: an unqualified save_usage_file() would find this member and call
  // itself without end.
  void save_usage_file() override { usage_counting::save_usage_file(); }
  void send_usage_report() override { usage_counting::send_usage_report(app_); }

 private:
  AppHandle& app_;
};

}  // namespace

void UsageStore::set_path(const fs::path& path) {
  // The first path wins and later calls change nothing. path_ is written before the release store,
  // so a reader that sees the flag set also sees the finished path, without taking a lock.
  std::call_once(path_once_, [&] {
    path_ = path;
    path_set_.store(true, std::memory_order_release);
  });
}

const fs::path* UsageStore::path() const {
  return path_set_.load(std::memory_order_acquire) ? &path_ : nullptr;
}

void UsageStore::load_locked() {
  // The caller holds mutex_. The file is read only while no state is held; a missing or refused
  // file leaves a fresh state, whose first_day becomes today.
  if (state_) return;
  usage::State state;
  if (const fs::path* file = path()) {
    if (auto text = read_whole_file(*file)) {
      if (auto read = usage::state_from_text(*text)) state = std::move(*read);
    }
  }
  if (!state.first_day) state.first_day = today();
  state_ = std::move(state);
}

void UsageStore::load() {
  std::lock_guard lock(mutex_);
  load_locked();
}

void UsageStore::count_command(std::string_view command) {
  const auto counted = usage::feature_for_command(command);
  // Checked before locking, so a command that counts nothing never waits for the mutex.
  if (!counted || path() == nullptr) return;
  std::lock_guard lock(mutex_);
  load_locked();
  state_->count(counted->feature, counted->event, today());
}

void UsageStore::save() {
  const fs::path* file = path();
  if (file == nullptr) return;
  std::optional<usage::State> copy;
  {
    std::lock_guard lock(mutex_);
    // Only the copy is made under mutex_, so counting does not wait for the disk.
    copy = state_;
  }
  if (!copy) return;
  const std::string text = usage::state_to_text(*copy);

  // A whole file or the old one: a cut-off write never takes the counters' place.
  std::lock_guard writing(write_mutex_);
  // Every save uses the same ".tmp" name beside the target, which is why write_mutex_ must be held
  // until the rename or removal is done.
  fs::path temp = *file;
  temp += ".tmp";
  bool written = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    written = static_cast<bool>(out);
  }
  std::error_code failed;
  if (written) fs::rename(temp, *file, failed);
  if (!written || failed) fs::remove(temp, failed);
}

UsageStore& program_usage_store() {
  // Never destroyed: the usage thread may still be asleep when the process ends.
  static auto* store = new UsageStore();
  return *store;
}

usage::ReportInput report_input(std::string_view version) {
  return usage::ReportInput{
      .version = std::string(version), .os = "linux", .arch = machine_arch(), .settings = {}};
}

void send_usage_report(UsageStore& store, fin_app::SharedApp& books, const ReportLink& link,
                       std::string_view version) {
  // Taken once, so the sent-today check, the report and the mark agree even if midnight passes
  // during the request.
  const std::string today = store.today();
  if (usage::internal_marker_present() || store.path() == nullptr) return;
  // A build without the service's address has nowhere to send to.
  if (link.base.empty() || link.client == nullptr) return;
  if (store.with_state([&](const usage::State& state) { return state.last_sent == today; })) {
    return;
  }
  if (!current_terms_accepted(books)) return;
  const usage::ReportInput input = report_input(version);
  std::string body = store.with_state([&](const usage::State& state) {
    return fin_json::json_value_to_string(state.report(input, today));
  });

  http::Request request;
  request.method = http::Method::post;
  request.url = link.base + std::string(kReportPath);
  request.headers = {{"content-type", "application/json"}};
  request.body = std::move(body);
  request.time_limit = kReportTimeLimit;
  const auto reply = link.client->send(request);
  if (!reply) return;
  // A 400 clears the counters like a success, so a refused body is not sent again. Any other
  // status, such as 503, leaves counts and last_sent alone for a later pass.
  if ((reply->status >= 200 && reply->status <= 299) || reply->status == 400) {
    store.with_state([&](usage::State& state) { state.mark_sent(today); });
    store.save();
  }
}

void open_usage_file(AppHandle& app, const fs::path& data_folder, LoopThreads& loops) {
  UsageStore& store = program_usage_store();
  // The path must be set before load, which would otherwise start from an empty state and keep it.
  store.set_path(data_folder / "usage.json");
  store.load();
  set_command_use_counter(&count_command_use);
  // The thread holds `app` by reference, so the handle must outlive the loop.
  loops.start("usage", [&app](LoopTime& time) {
    UsagePasses work(app);
    usage_loop(work, time);
  });
}

void count_command_use(std::string_view command) {
  program_usage_store().count_command(command);
}

void save_usage_file() {
  program_usage_store().save();
}

void send_usage_report(AppHandle& app) {
  // Without the service's address the handle is not even looked at.
  if (service_base_address().empty()) return;
  const ReportLink link{program_service_link().client, std::string(service_base_address())};
  send_usage_report(program_usage_store(), frame::managed_app(app), link, app.version());
}

}  // namespace vantry_desktop_lib::usage_counting
