// The asynchronous forms on test-registered commands over a real App: argument reading, the
// snapshot read under the lock and the computation without it, locked bodies, pure bodies, join
// failures with their fault records, and the program handle's end of work.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/commands/frame.h"
#include "desktop/commands/tasks.h"
#include "desktop/commands/test_app_handle.h"
#include "desktop/crash.h"
#include "desktop/program_handle.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

using frame::Key;
using frame::usize;
using testing::AnswerLog;
using testing::TestAppHandle;

// What the bodies below saw; reset by each test.
struct Seen {
  std::atomic<int> reads{0};
  std::atomic<int> computes{0};
  // Set by the test before it lets a held locked body go: a snapshot read that runs earlier
  // would have read while the body held the lock.
  std::atomic<bool> import_released{false};
  std::atomic<bool> read_during_import{false};
  std::latch* holding = nullptr;         // counted down by the locked body once it holds the App
  std::latch* release_import = nullptr;  // the locked body waits on it
  std::latch* may_start = nullptr;       // a pure body waits on it
  std::atomic<bool> started{false};
};
Seen* seen = nullptr;

// Two parties that each wait (at most ten seconds) for the other: true when both were there at
// once.
class Rendezvous {
 public:
  bool meet() {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= 2) changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
};
Rendezvous* both_computing = nullptr;

// --- Snapshot: the read under the lock ----------------------------------------------------------

std::expected<std::string, std::string> plan_inputs(fin_app::App& app, fin_core::Day today) {
  ++seen->reads;
  if (!seen->import_released) seen->read_during_import = true;
  auto name = app.read_setting("plan.name");
  if (!name) return std::unexpected(name.error());
  if (*name == "broken") return std::unexpected(std::string("The saved household can't be read."));
  return fmt::format("{}@{}", *name, fin_core::format_day(today));
}

std::string household_inputs(fin_app::App& app, std::string household) {
  ++seen->reads;
  return household + "/" + fin_core::format_day(app.today());
}

// --- Snapshot: the computations, without the lock
// -------------------------------------------------

std::string run_plan(std::string inputs, std::uint64_t runs) {
  ++seen->computes;
  return fmt::format("{} x{}", inputs, runs);
}

std::expected<std::string, std::string> futures(std::string inputs,
                                                std::optional<std::uint64_t> runs,
                                                std::optional<std::uint64_t> seed) {
  ++seen->computes;
  if (runs == 13u) return std::unexpected(std::string("There is no simulated future number 13."));
  return fmt::format("{} {} {}", inputs, runs ? std::to_string(*runs) : "-",
                     seed ? std::to_string(*seed) : "-");
}

std::string stress(std::string inputs) {
  ++seen->computes;
  return both_computing != nullptr && both_computing->meet() ? inputs + " together"
                                                             : inputs + " alone";
}

// --- Locked bodies and pure bodies
// -----------------------------------------------------------------

std::expected<std::size_t, std::string> vault_add(AppHandle& app, std::string name,
                                                  std::vector<std::uint8_t> bytes) {
  return frame::with_app(app, [&](fin_app::App&) -> std::expected<std::size_t, std::string> {
    if (name.empty()) return std::unexpected(std::string("Give the document a name."));
    return bytes.size();
  });
}

std::string file_scan(AppHandle& app, std::vector<std::vector<std::uint8_t>> pages,
                      std::string stamp) {
  app.emit("scan-progress", fmt::format(R"({{"pages":{}}})", pages.size()));
  return frame::with_app(app, [&](fin_app::App&, fin_core::Day today) {
    return fmt::format("{} {} {}", stamp, pages.size(), fin_core::format_day(today));
  });
}

void import_file(AppHandle& app) {
  frame::with_app(app, [](fin_app::App&) {
    seen->holding->count_down();
    seen->release_import->wait();
  });
}

// Throws what its argument names.
std::int64_t quick_plan(std::string what) {
  if (what == "boom") throw std::runtime_error("boom");
  if (what == "quote") throw std::runtime_error("say \"hi\"\nto 4111111111111111");
  if (what == "int") throw 42;
  return 7;
}

std::vector<std::string> list_scanners() {
  seen->started = true;
  seen->may_start->wait();
  return {};
}

// A dialog handler: its task waits for the picker.
std::optional<std::string> choose_backup_folder(AppHandle& app) {
  auto picked = app.dialogs().pick_folder({"Choose a folder for backups", std::nullopt});
  if (!picked || !*picked) return std::nullopt;
  return (*picked)->string();
}

class AsyncFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_log_started();
    seen = &seen_;
    auto shared = std::make_shared<fin_app::SharedApp>(
        fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
    shared->with(
        [](fin_app::App& a) { fin_app::test_support::put_setting(a, "plan.name", "ours"); });
    shared_ = shared.get();
    ASSERT_TRUE(app.managed.manage(std::move(shared)));
    add_handlers(handlers);
  }
  void TearDown() override { seen = nullptr; }

  static void add_handlers(CommandHandlers& h) {
    h.add("run_plan", frame::snapshot_command<&plan_inputs, &run_plan, Key{"runs", usize}>());
    h.add("simulated_futures",
          frame::snapshot_command<&plan_inputs, &futures, Key{"runs", usize}, "seed">());
    h.add("preview_household",
          frame::snapshot_command<&household_inputs, &run_plan, "household", Key{"runs", usize}>());
    h.add("stress_test", frame::snapshot_command<&plan_inputs, &stress>());
    h.add("vault_add", frame::locked_body_command<&vault_add, "name", "bytes">());
    h.add("file_scan", frame::locked_body_command<&file_scan, "pages", "stamp">());
    h.add("import_file", frame::locked_body_command<&import_file>());
    h.add("quick_plan", frame::pure_command<&quick_plan, "what">());
    h.add("list_scanners", frame::pure_command<&list_scanners>());
    h.add("choose_backup_folder", frame::task_command<&choose_backup_folder>());
  }

  // Sends one call and waits for its one answer.
  Answer call(std::string name, std::string_view payload = "{}") {
    return call(answers.message(std::move(name), payload));
  }
  Answer call(CommandMessage message) {
    const std::size_t before = answers.entries().size();
    EXPECT_TRUE(invoke_handler(handlers, app, std::move(message)));
    const auto entries = answers.wait_for(before + 1);
    EXPECT_EQ(entries.size(), before + 1) << "one answer per call";
    return entries.size() > before ? entries[before].answer : Answer{};
  }

  static std::string json_string(std::string_view text) {
    std::string out;
    fin_json::json_write_str(out, text);
    return out;
  }

  Seen seen_;
  AnswerLog answers;
  TestAppHandle app;
  fin_app::SharedApp* shared_ = nullptr;
  CommandHandlers handlers;
};

TEST_F(AsyncFrameTest, ReadsTheArgumentsOfEveryFormInOrder) {
  const auto refused = [](std::string_view key, std::string_view command, std::string_view why) {
    return json_string(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
  };
  const struct {
    std::string cmd;
    std::string payload;
    std::string json;  // the reply, or the error as a JSON string
    bool computed;     // the blocking body ran to its computation
  } cases[] = {
      {"run_plan", "{}", refused("runs", "run_plan", "command run_plan missing required key runs"),
       false},
      {"run_plan", R"({"runs":-5})",
       refused("runs", "run_plan", "invalid value: integer `-5`, expected usize"), false},
      {"run_plan", R"({"runs":2.5})",
       refused("runs", "run_plan", "invalid type: floating point `2.5`, expected usize"), false},
      {"run_plan", R"({"runs":"x"})",
       refused("runs", "run_plan", "invalid type: string \"x\", expected usize"), false},
      {"run_plan", R"({"runs":0})", json_string("ours@2026-03-15 x0"), true},
      // Optional arguments: missing and null are both absent; seed names its kind u64.
      {"simulated_futures", "{}", json_string("ours@2026-03-15 - -"), true},
      {"simulated_futures", R"({"runs":null,"seed":null})", json_string("ours@2026-03-15 - -"),
       true},
      {"simulated_futures", R"({"runs":600,"seed":18446744073709551615})",
       json_string("ours@2026-03-15 600 18446744073709551615"), true},
      {"simulated_futures", R"({"seed":-1})",
       refused("seed", "simulated_futures", "invalid value: integer `-1`, expected u64"), false},
      // Two bad arguments: only the first in reading order is reported.
      {"preview_household", R"({"household":5,"runs":-1})",
       refused("household", "preview_household", "invalid type: integer `5`, expected a string"),
       false},
      {"preview_household", R"({"household":"edited","runs":3})",
       json_string("edited/2026-03-15 x3"), true},
      // The body's own error text is the answer.
      {"simulated_futures", R"({"runs":13})",
       json_string("There is no simulated future number 13."), true},
      // Bytes, and lists of byte lists.
      {"vault_add", R"({"name":"W-2","bytes":[0,37,80,255]})", "4", false},
      {"vault_add", R"({"name":"","bytes":[]})", json_string("Give the document a name."), false},
      {"vault_add", R"({"name":"W-2","bytes":[256]})",
       refused("bytes", "vault_add", "invalid value: integer `256`, expected u8"), false},
      {"vault_add", R"({"name":"W-2","bytes":"JVBERi0="})",
       refused("bytes", "vault_add", "invalid type: string \"JVBERi0=\", expected a sequence"),
       false},
      {"file_scan", R"({"pages":[[1,2],[],[255]],"stamp":"May"})", json_string("May 3 2026-03-15"),
       false},
      {"file_scan", R"({"pages":[[1,-2]],"stamp":"May"})",
       refused("pages", "file_scan", "invalid value: integer `-2`, expected u8"), false},
      {"quick_plan", R"({"what":"fine"})", "7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.payload);
    const int computes = seen_.computes;
    const Answer answer = call(c.cmd, c.payload);
    EXPECT_EQ(answer.json, c.json);
    EXPECT_EQ(seen_.computes - computes, c.computed ? 1 : 0);
  }

  // A raw byte payload fails the first payload argument, optional or not; a command without
  // payload arguments runs with it.
  const std::vector<std::uint8_t> raw = {0x7b, 0x7d};
  const std::string bytes_text =
      "command {} expected a value for key {} but the IPC call used a bytes payload";
  EXPECT_EQ(call(answers.bytes_message("run_plan", raw)).json,
            refused("runs", "run_plan", fmt::format(fmt::runtime(bytes_text), "run_plan", "runs")));
  EXPECT_EQ(call(answers.bytes_message("simulated_futures", raw)).json,
            refused("runs", "simulated_futures",
                    fmt::format(fmt::runtime(bytes_text), "simulated_futures", "runs")));
  EXPECT_EQ(call(answers.bytes_message("stress_test", raw)).json,
            json_string("ours@2026-03-15 alone"));
  EXPECT_EQ(app.events(), (std::vector<testing::SentEvent>{{"scan-progress", R"({"pages":3})"}}));
}

class AsyncFaultTest : public AsyncFrameTest {
 protected:
  void SetUp() override {
    AsyncFrameTest::SetUp();
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    saved_home_ ? ::setenv("HOME", saved_home_->c_str(), 1) : ::unsetenv("HOME");
    AsyncFrameTest::TearDown();
  }
  std::string startup_file() {
    return fin_core::testing::read_file(folder_.path() / kStartupErrorFile);
  }

  fin_core::testing::TestFolder folder_;
  std::optional<std::string> saved_home_;
};

TEST_F(AsyncFaultTest, JoinFailuresAnswerTheirTextAndAreRecorded) {
  const auto records_before = testing::log_records().size();
  ::testing::internal::CaptureStderr();
  const Answer boom = call("quick_plan", R"({"what":"boom"})");
  EXPECT_EQ(boom.kind, Answer::Kind::error);
  EXPECT_EQ(boom.json, json_string("task 1 panicked with message \"boom\""));
  EXPECT_EQ(startup_file(), "task 1 of command quick_plan panicked:\nboom\n");

  EXPECT_EQ(call("quick_plan", R"({"what":"quote"})").json,
            json_string("task 2 panicked with message \"say \\\"hi\\\"\\nto 4111111111111111\""));
  // The file gets the text through the log's sanitiser (the long number is masked).
  EXPECT_EQ(startup_file().find("4111111111111111"), std::string::npos);
  EXPECT_EQ(startup_file().rfind("task 2 of command quick_plan panicked:\nsay \"hi\"\n", 0), 0u);

  EXPECT_EQ(call("quick_plan", R"({"what":"int"})").json, json_string("task 3 panicked"));
  EXPECT_EQ(startup_file(), "task 3 of command quick_plan panicked\n");
  (void)::testing::internal::GetCapturedStderr();

  // One error record per fault, naming the command and nothing of its arguments or text.
  const auto records = testing::log_records();
  ASSERT_EQ(records.size(), records_before + 3);
  for (std::size_t i = records_before; i < records.size(); ++i) {
    EXPECT_EQ(records[i],
              "ERROR vantry_desktop_lib command quick_plan stopped on an internal error");
  }

  // The next command locks the App as usual; a job dropped unrun is cancelled, and no fault.
  EXPECT_EQ(call("run_plan", R"({"runs":2})").json, json_string("ours@2026-03-15 x2"));
  app.blocking.shutdown();
  EXPECT_EQ(call("quick_plan", R"({"what":"fine"})").json, json_string("task 5 was cancelled"));
  EXPECT_EQ(testing::log_records().size(), records_before + 3);
}

TEST_F(AsyncFaultTest, DetachedWorkRunsWithTheHandleAndRecordsItsFault) {
  std::latch done(2);
  std::string seen_day;
  ::testing::internal::CaptureStderr();
  spawn_detached(app, "start_model_download", [&](AppHandle& handle) {
    seen_day = frame::with_app(
        handle, [](fin_app::App&, fin_core::Day today) { return fin_core::format_day(today); });
    done.count_down();
  });
  spawn_detached(app, "start_model_download", [&](AppHandle&) {
    done.count_down();
    throw std::runtime_error("disk full");
  });
  done.wait();
  app.blocking.shutdown();  // both bodies have ended, and their continuations with them
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen_day, "2026-03-15");
  EXPECT_EQ(startup_file(), "task 2 of command start_model_download panicked:\ndisk full\n");
  EXPECT_EQ(testing::log_records().back(),
            "ERROR vantry_desktop_lib command start_model_download stopped on an internal error");
}

TEST_F(AsyncFaultTest, ASnapshotRefusalOrAMissingAppComputesNothing) {
  shared_->with(
      [](fin_app::App& a) { fin_app::test_support::put_setting(a, "plan.name", "broken"); });
  EXPECT_EQ(call("run_plan", R"({"runs":1})").json,
            json_string("The saved household can't be read."));
  EXPECT_EQ(seen_.reads, 1);
  EXPECT_EQ(seen_.computes, 0);

  ::testing::internal::CaptureStderr();
  TestAppHandle bare;  // no App registered
  AnswerLog bare_answers;
  EXPECT_TRUE(invoke_handler(handlers, bare, bare_answers.message("run_plan", R"({"runs":1})")));
  EXPECT_TRUE(invoke_handler(handlers, bare, bare_answers.message("import_file")));
  auto got = bare_answers.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  std::vector<std::string> texts = {got[0].answer.json, got[1].answer.json};
  std::sort(texts.begin(), texts.end());
  // The snapshot's own text, unwrapped; the locked body panics (task 1: the bare handle's pool
  // ran nothing before it).
  EXPECT_EQ(texts, (std::vector<std::string>{
                       json_string("state not managed for field `state` on command `run_plan`. "
                                   "You must call `.manage()` before using this command"),
                       json_string("task 1 panicked with message \"state() called before "
                                   "manage() for fin_app::SharedApp\""),
                   }));
  EXPECT_EQ(seen_.reads, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "task 1 of command import_file panicked:\nstate() called before manage() for "
            "fin_app::SharedApp\n");
}

TEST_F(AsyncFrameTest, ALockedBodyHoldsTheAppWhileSnapshotsWaitThenComputeSideBySide) {
  std::latch holding(1);
  std::latch release_import(1);
  seen_.holding = &holding;
  seen_.release_import = &release_import;
  Rendezvous rendezvous;
  both_computing = &rendezvous;

  EXPECT_TRUE(invoke_handler(handlers, app, answers.message("import_file")));
  holding.wait();
  // Both snapshots must wait for the import's lock; neither may read before it lets go.
  EXPECT_TRUE(invoke_handler(handlers, app, answers.message("stress_test")));
  EXPECT_TRUE(invoke_handler(handlers, app, answers.message("stress_test")));
  EXPECT_TRUE(answers.entries().empty());
  seen_.import_released = true;
  release_import.count_down();

  const auto got = answers.wait_for(3);
  both_computing = nullptr;
  ASSERT_EQ(got.size(), 3u) << "each call answered once";
  std::vector<std::string> texts;
  for (const auto& entry : got) texts.push_back(entry.answer.json);
  std::sort(texts.begin(), texts.end());
  // Two replies of one command, each to its own call; their computations met, so neither held
  // the App while computing.
  EXPECT_EQ(texts, (std::vector<std::string>{"\"ours@2026-03-15 together\"",
                                             "\"ours@2026-03-15 together\"", "null"}));
  EXPECT_FALSE(seen_.read_during_import);
  EXPECT_EQ(seen_.reads, 2);
}

TEST_F(AsyncFrameTest, TheSpawnerReturnsBeforeTheBodyStarts) {
  std::latch may_start(1);
  seen_.may_start = &may_start;
  EXPECT_TRUE(invoke_handler(handlers, app, answers.message("list_scanners")));
  // Had the dispatcher run the body itself, it would still be waiting on the latch.
  EXPECT_TRUE(answers.entries().empty());
  may_start.count_down();
  const auto got = answers.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(seen_.started);
  EXPECT_EQ(got[0].answer.json, "[]");
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
}

TEST_F(AsyncFrameTest, ADialogHandlerWaitsForThePickerOnItsTask) {
  app.pickers.answers.push_back(std::optional<std::filesystem::path>("/home/u/Backups"));
  EXPECT_EQ(call("choose_backup_folder").json, "\"/home/u/Backups\"");
  EXPECT_EQ(call("choose_backup_folder").json, "null");  // cancelled
  ASSERT_EQ(app.pickers.asked.size(), 2u);
  EXPECT_EQ(app.pickers.asked[0].title, "Choose a folder for backups");
}

std::int64_t household_status(AppHandle& app) {
  return frame::with_app(app, [](fin_app::App&) { return std::int64_t{1}; });
}

TEST(SyncHandleFormDeathTest, AMissingAppEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TestAppHandle app;
        AnswerLog answers;
        CommandHandlers handlers;
        handlers.add("household_status", frame::handle_command<&household_status>());
        (void)invoke_handler(handlers, app, answers.message("household_status"));
      },
      "state\\(\\) called before manage\\(\\) for fin_app::SharedApp");
}

TEST(ProgramHandleWork, FinishingAnswersWhatRunsThenDropsLaterCalls) {
  ProgramHandle handle;
  std::vector<testing::SentEvent> events;
  std::mutex events_mutex;
  handle.set_event_sink([&](std::string_view event, std::string_view payload) {
    std::lock_guard lock(events_mutex);
    events.push_back({std::string(event), std::string(payload)});
  });
  // Without a shell, pickers answer "cancelled" and events go to the sink.
  const FolderPick picked = handle.dialogs().pick_folder({"Choose", std::nullopt});
  ASSERT_TRUE(picked.has_value());
  EXPECT_FALSE(picked->has_value());
  handle.emit("update-progress", R"({"downloaded":1,"total":2})");

  std::latch running(1);
  std::latch release(1);
  AnswerLog answers;
  std::atomic<bool> late_body_ran{false};
  handle.blocking_pool().submit(
      [&] {
        running.count_down();
        release.wait();
        return 7;
      },
      [resolver = answers.resolver()](JoinOutcome<int> outcome) mutable {
        resolver.resolve(std::to_string(outcome.value_or(0)));
      });
  running.wait();
  std::thread finisher([&] { handle.finish_work(); });
  release.count_down();
  finisher.join();
  // The running body finished and answered; work that comes later never runs.
  handle.blocking_pool().submit([&] { late_body_ran = true; },
                                [resolver = answers.resolver()](JoinOutcome<void> outcome) mutable {
                                  resolver.reject(join_failure_text(outcome.error()));
                                });
  handle.runtime().spawn([resolver = answers.resolver()]() mutable { resolver.resolve("1"); });
  const auto got = answers.entries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].answer.json, "7");
  EXPECT_EQ(got[1].answer.json, "\"task 2 was cancelled\"");
  EXPECT_EQ(got[2].answer.kind, Answer::Kind::dropped);
  EXPECT_FALSE(late_body_ran);
  std::lock_guard lock(events_mutex);
  EXPECT_EQ(
      events,
      (std::vector<testing::SentEvent>{{"update-progress", R"({"downloaded":1,"total":2})"}}));
}

}  // namespace
}  // namespace vantry_desktop_lib
