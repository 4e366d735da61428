// The process's usage counters against "usage.json" in a test folder, and the daily report
// against a loopback stand-in for the maker's service.

#include "desktop/usage/usage_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/background.h"
#include "desktop/commands/dispatch.h"
#include "desktop/commands/test_app_handle.h"
#include "desktop/http.h"
#include "desktop/usage/usage_file.h"
#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/shared_app.h"
#include "fin_core/test_folder.h"
#include "fin_db/settings.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib::usage_counting {
namespace {

using fin_core::testing::read_file;
using fin_core::testing::write_file;

constexpr std::string_view kToday = "2026-03-16";
constexpr std::string_view kFreshFile =
    R"({"first_day":"2026-03-16","last_sent":null,"runs_counted_to":null,"counts":{},)"
    R"("last_used":{},"errors":{}})";

class UsageStoreTest : public ::testing::Test {
 protected:
  fin_core::testing::TestFolder folder;
  UsageStore store{[] { return std::string(kToday); }};
  std::filesystem::path file = folder / "usage.json";
};

TEST_F(UsageStoreTest, CountsAndSaves) {
  // Before the path is set nothing is counted, and a save writes nothing.
  store.count_command("set_category");
  store.save();
  store.set_path(file);
  store.save();  // not loaded yet: still nothing
  EXPECT_FALSE(std::filesystem::exists(file));

  store.load();
  store.save();
  EXPECT_EQ(read_file(file), kFreshFile);

  store.count_command("set_category");
  store.count_command("transactions");
  store.count_command("client_log");
  store.set_path(folder / "other.json");  // the first path stays
  store.save();
  EXPECT_EQ(read_file(file),
            R"({"first_day":"2026-03-16","last_sent":null,"runs_counted_to":null,)"
            R"("counts":{"vantry.transactions.categorize":{"opened":0,"used":1,"abandoned":0},)"
            R"("vantry.transactions.view":{"opened":1,"used":0,"abandoned":0}},)"
            R"("last_used":{"vantry.transactions.categorize":"2026-03-16"},"errors":{}})");
  EXPECT_FALSE(std::filesystem::exists(folder / "other.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "usage.json.tmp"));
}

TEST_F(UsageStoreTest, LoadsWhatTheFileHolds) {
  struct Case {
    std::string file_text;
    std::string saved;
  };
  const std::vector<Case> cases = {
      // Every member but the first day: the counters stay, today becomes the first day.
      {R"({"last_sent":"2026-03-01","runs_counted_to":5,)"
       R"("counts":{"vantry.plan.run":{"opened":0,"used":1,"abandoned":0}},)"
       R"("last_used":{"vantry.plan.run":"2026-03-02"},"errors":{"e":1}})",
       R"({"first_day":"2026-03-16","last_sent":"2026-03-01","runs_counted_to":5,)"
       R"("counts":{"vantry.plan.run":{"opened":0,"used":1,"abandoned":0}},)"
       R"("last_used":{"vantry.plan.run":"2026-03-02"},"errors":{"e":1}})"},
      {R"({"first_day":"2025-01-01","note":1})",
       R"({"first_day":"2025-01-01","last_sent":null,"runs_counted_to":null,"counts":{},)"
       R"("last_used":{},"errors":{}})"},
      {"not json", std::string(kFreshFile)},
      {R"({"first_day":"2025-01-01","counts":{"vantry.plan.run":{"opened":1.5}}})",
       std::string(kFreshFile)},
  };
  for (const auto& c : cases) {
    fin_core::testing::TestFolder data;
    write_file(data / "usage.json", c.file_text);
    UsageStore loaded{[] { return std::string(kToday); }};
    loaded.set_path(data / "usage.json");
    loaded.load();
    loaded.save();
    EXPECT_EQ(read_file(data / "usage.json"), c.saved) << c.file_text;
  }
}

TEST_F(UsageStoreTest, FailedWriteKeepsTheOldFile) {
  store.set_path(file);
  write_file(file, R"({"first_day":"2025-01-01"})");
  store.load();
  // The temporary name is taken by a folder: the write fails and the old file stays whole.
  std::filesystem::create_directory(folder / "usage.json.tmp");
  store.count_command("ask");
  store.save();
  EXPECT_EQ(read_file(file), R"({"first_day":"2025-01-01"})");
}

// A stand-in for the maker's service: every POST to "/v1/usage" answers `status`.
class UsageService {
 public:
  struct Received {
    std::string body;
    std::vector<std::string> header_names;
    std::string content_type;
  };
  UsageService() {
    server_.routes().Post(std::string(kReportPath), [this](const httplib::Request& request,
                                                           httplib::Response& reply) {
      Received got{request.body, {}, request.get_header_value("content-type")};
      for (const auto& header : request.headers) got.header_names.push_back(header.first);
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(got));
      reply.status = status;
    });
  }
  [[nodiscard]] std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  [[nodiscard]] std::string base() const { return server_.base(); }
  int status = 204;

 private:
  vantry_testing::LoopbackServer server_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

class UsageReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
    store.set_path(data / "usage.json");
    store.with_state([](usage::State& state) {
      state.first_day = "2026-02-11";
      state.count("vantry.goals.view", usage::Event::opened, "2026-03-15");
      state.count("vantry.goals.set", usage::Event::used, "2026-03-15");
      state.errors["db"] = 2;
    });
  }
  // The books with the terms stored as `terms` (none: never accepted).
  std::shared_ptr<fin_app::SharedApp> books(std::optional<std::string> terms) {
    auto db = fin_app::test_support::prepared_db();
    if (terms) {
      EXPECT_TRUE(fin_db::settings::set(
          db, "terms_accepted", R"({"version":")" + *terms + R"(","acceptedOn":"2026-03-01"})"));
    }
    return std::make_shared<fin_app::SharedApp>(fin_app::test_support::app_over(std::move(db)));
  }
  void send(fin_app::SharedApp& app, std::string base) {
    send_usage_report(store, app, ReportLink{&client, std::move(base)}, "0.5.1");
  }
  usage::State state() {
    return store.with_state([](const usage::State& s) { return s; });
  }

  fin_core::testing::TestFolder home;
  fin_core::testing::TestFolder data;
  UsageStore store{[] { return std::string(kToday); }};
  UsageService service;
  http::CurlClient client{http::ClientSettings{.ca_file = {}, .ignore_proxy = true}};
};

TEST_F(UsageReportTest, Answers) {
  const auto app = books("2026-12-05");
  const usage::State before = state();

  // 500 and no reply at all change nothing, and nothing is saved.
  service.status = 500;
  send(*app, service.base());
  send(*app, "http://127.0.0.1:" + std::to_string(vantry_testing::LoopbackServer::closed_port()));
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(std::filesystem::exists(data / "usage.json"));

  const auto received = service.received();
  ASSERT_EQ(received.size(), 1U);
  const std::string arch = report_input("").arch.value_or("");
  EXPECT_EQ(received[0].body,
            R"({"app":"vantry","arch":")" + arch +
                R"(","errors":{"db":2},"features":{"vantry.goals.set":{"used":1},)"
                R"("vantry.goals.view":{"opened":1}},"install_week":"2026-W07","os":"linux",)"
                R"("settings":{},"used_30d":["vantry.goals.set"],"used_7d":["vantry.goals.set"],)"
                R"("version":"0.5.1"})");
  EXPECT_EQ(received[0].content_type, "application/json");
  for (const auto& name : received[0].header_names) {
    EXPECT_FALSE(name.starts_with("x-qz-") || name.starts_with("X-Qz-")) << name;
  }

  for (int status : {204, 400}) {
    SCOPED_TRACE(status);
    store.with_state([](usage::State& s) { s = usage::State{}; });
    store.count_command("ask");
    service.status = status;
    send(*app, service.base());
    const usage::State after = state();
    EXPECT_EQ(after.last_sent, kToday);
    EXPECT_TRUE(after.counts.empty());
    EXPECT_TRUE(after.errors.empty());
    // Saved at once.
    EXPECT_EQ(usage::state_from_text(read_file(data / "usage.json")), after);
  }

  // Taken today already: a later call sends nothing, even with new counts.
  store.count_command("ask");
  send(*app, service.base());
  EXPECT_EQ(service.received().size(), 3U);
  EXPECT_EQ(state().counts.size(), 1U);
}

// A redirect naming two places to report to, in either order, sends the report to neither
// and the counts wait for the next day's report.
TEST_F(UsageReportTest, ARedirectNamingTwoAddressesSendsNothing) {
  const auto app = books("2026-12-05");
  const usage::State before = state();
  vantry_testing::RawLoopbackServer elsewhere("HTTP/1.1 204 No Content\r\n\r\n");
  const std::string away = elsewhere.base() + std::string(kReportPath);
  const std::string here = service.base() + std::string(kReportPath);
  vantry_testing::LoopbackServer moved;
  moved.routes().Post(R"(/(away|here)-first/.*)",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        vantry_testing::redirect_to_both(req, res, 307, away, here);
                      });
  for (const char* order : {"away-first", "here-first"}) {
    SCOPED_TRACE(order);
    send(*app, moved.base() + "/" + order);
    EXPECT_EQ(state(), before);
  }
  EXPECT_TRUE(service.received().empty());
  EXPECT_EQ(elsewhere.requests(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(data / "usage.json"));
}

TEST_F(UsageReportTest, WhenNothingIsSent) {
  struct Case {
    std::optional<std::string> terms;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"2026-12-05", true}, {"2027-01-10", true},  {"2026-06-01", false},
      {"", false},          {std::nullopt, false},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms.value_or("(none)"));
    const auto app = books(c.terms);
    store.with_state([](usage::State& s) { s.last_sent.reset(); });
    service.status = 500;  // so each case starts with the counters in place
    send(*app, service.base());
    if (c.sent) ++expected;
    EXPECT_EQ(service.received().size(), expected);
    EXPECT_EQ(state().counts.size(), 2U);
  }

  // The internal marker, or a build without an address: never, whatever the terms.
  const auto app = books("2027-01-10");
  std::filesystem::create_directory(home / ".hollowmere-internal");
  service.status = 204;
  send(*app, service.base());
  std::filesystem::remove(home / ".hollowmere-internal");
  send(*app, "");
  EXPECT_EQ(service.received().size(), expected);
  EXPECT_EQ(state().last_sent, std::nullopt);

  // Without the path nothing goes out either.
  UsageStore unset{[] { return std::string(kToday); }};
  send_usage_report(unset, *app, ReportLink{&client, service.base()}, "0.5.1");
  EXPECT_EQ(service.received().size(), expected);
}

// The program's road: the entry's counter is installed by opening the file, and the first
// folder stays. The program's store is the process's, and an earlier start in this process may
// have named its folder: the road is taken in a fresh process.
TEST(ProgramUsageTest, OpenCountAndSave) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto open_count_and_save = [] {
    {
      fin_core::testing::TestFolder first;
      fin_core::testing::TestFolder second;
      testing::TestAppHandle handle;
      LoopThreads loops;
      vantry_desktop_lib::count_command_use("set_category");  // before the file is open: no trace
      open_usage_file(handle, first.path(), loops);
      open_usage_file(handle, second.path(), loops);
      vantry_desktop_lib::count_command_use("transactions");
      vantry_desktop_lib::count_command_use("update_settings");
      save_usage_file();
      const auto saved = usage::state_from_text(read_file(first / "usage.json"));
      EXPECT_TRUE(saved);
      if (saved) {
        EXPECT_EQ(saved->counts, (std::map<std::string, usage::Counts>{
                                     {"vantry.transactions.view", usage::Counts{1, 0, 0}}}));
        EXPECT_EQ(saved->first_day, usage::today());
      }
      EXPECT_FALSE(std::filesystem::exists(second / "usage.json"));
      set_command_use_counter(nullptr);
    }
    // The child's own failures are printed by it; its code tells the parent.
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  };
  EXPECT_EXIT(open_count_and_save(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantry_desktop_lib::usage_counting
