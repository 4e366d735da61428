#pragma once

// Test doubles of the command layer, for the tests of this module and of every command handler:
// an application handle with a fixed day and recorded notifications, a sender that catches the
// answers of the messages it made, and a look at the records of the process's log. Header only.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/commands/app_handle.h"
#include "desktop/commands/blocking_pool.h"
#include "desktop/commands/command_message.h"
#include "desktop/dialogs.h"
#include "fin_core/local_time.h"
#include "fin_json/reader.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib::testing {

struct ShownNotification {
  std::string title;
  std::string body;
};

class RecordingNotifications final : public Notifications {
 public:
  std::vector<ShownNotification> shown;
  std::optional<std::string> fail;  // when set, every show fails with this text

  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    if (fail) return std::unexpected(*fail);
    shown.push_back({std::string(title), std::string(body)});
    return {};
  }
};

struct SentEvent {
  std::string event;
  std::string payload;
  bool operator==(const SentEvent&) const = default;
};

class TestAppHandle final : public AppHandle {
 public:
  std::string version_text = "0.5.1";
  std::filesystem::path folder = "/nonexistent/vantry-test-data";
  fin_core::Day day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{15}};
  RecordingNotifications shown;
  ScriptedDialogs pickers;
  ManagedStates managed;

 private:
  std::mutex events_mutex_;
  std::vector<SentEvent> events_;

 public:
  // Real worker threads, so asynchronous commands answer from another thread as they do in the
  // program. Declared last: they are destroyed first, finishing their work while the states it
  // reaches are still there; the blocking pool stops before the runtime drains, as in the
  // program.
  ThreadPoolRuntime pool{2};
  BlockingPool blocking;

  ManagedStates& states() override { return managed; }
  std::string_view version() const override { return version_text; }
  std::filesystem::path data_folder() const override { return folder; }
  Notifications& notifications() override { return shown; }
  fin_core::Day today() const override { return day; }
  std::optional<fin_core::LocalDateTime> now;  // none: the computer's clock
  fin_core::LocalDateTime local_now() const override {
    return now ? *now : AppHandle::local_now();
  }
  AsyncRuntime& runtime() override { return pool; }
  BlockingPool& blocking_pool() override { return blocking; }
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(events_mutex_);
    events_.push_back({std::string(event), std::string(payload_json)});
  }
  Dialogs& dialogs() override { return pickers; }

  std::vector<SentEvent> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
};

// Makes command messages and keeps every answer they get, from whatever thread it comes.
class AnswerLog {
 public:
  struct Entry {
    Answer answer;
    std::thread::id thread;
  };

  // A message whose payload is the JSON text (which must parse).
  CommandMessage message(std::string name, std::string_view payload_json = "{}") {
    auto value = fin_json::json_read_value(payload_json);
    return CommandMessage{std::move(name), value ? std::move(*value) : fin_json::Value(),
                          resolver()};
  }
  CommandMessage bytes_message(std::string name, std::vector<std::uint8_t> bytes) {
    return CommandMessage{std::move(name), RawBytes{std::move(bytes)}, resolver()};
  }

  Resolver resolver() {
    return Resolver([this](Answer answer) {
      std::lock_guard lock(mutex_);
      entries_.push_back({std::move(answer), std::this_thread::get_id()});
      changed_.notify_all();
    });
  }

  // Waits until `count` answers have come and gives them all. The limit only ends a test whose
  // answer never comes: a simulation in a sanitised build on a busy machine can take many seconds.
  std::vector<Entry> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(120), [&] { return entries_.size() >= count; });
    return entries_;
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// Starts the process's log in a fresh temporary folder unless a log is running already (it
// keeps running until the process ends).
inline void ensure_log_started() {
  if (fin_log::log_folder()) return;
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vantry_desktop_test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  (void)fin_log::init(std::filesystem::path(pattern) / "Logs", 0);
}

// The records of the log so far, each as "{level:<5} {target} {message}" (the time cut off).
inline std::vector<std::string> log_records() {
  std::vector<std::string> records;
  const std::string tail = fin_log::log_tail(100000);
  std::size_t start = 0;
  while (start < tail.size()) {
    std::size_t end = tail.find('\n', start);
    if (end == std::string::npos) end = tail.size();
    const std::string_view line(tail.data() + start, end - start);
    if (const std::size_t space = line.find(' '); space != std::string_view::npos) {
      records.emplace_back(line.substr(space + 1));
    }
    start = end + 1;
  }
  return records;
}

}  // namespace vantry_desktop_lib::testing
