#include "desktop/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/bank_link.h"
#include "desktop/commands/test_app_handle.h"
#include "desktop/db_key_store.h"
#include "desktop/deep_link.h"
#include "desktop/dialogs.h"
#include "desktop/keychain.h"
#include "desktop/plover_ai.h"
#include "desktop/program_handle.h"
#include "desktop/shell.h"
#include "fin_app/filing/library.h"
#include "fin_app/shared_app.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;

// The window program as set-up sees it, without a window: events go straight to the native
// listeners, and what reaches the window is written down.
class FakeShell final : public Shell, public LinkShell {
 public:
  std::vector<std::string> seen;  // "forward", or "{event} {payload}" for each event
  std::shared_ptr<testing::RecordingNotifications> shown =
      std::make_shared<testing::RecordingNotifications>();
  DeepLinks links{{"vantry"}, *this};

  const ShellContext& context() const override { return context_; }
  void emit(std::string_view event, std::string_view payload_json) override {
    seen.push_back(std::string(event) + " " + std::string(payload_json));
    for (auto& [name, listener] : listeners_) {
      if (name == event) listener(payload_json);
    }
  }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  std::uint64_t listen(std::string event, Listener listener) override {
    listeners_.emplace_back(std::move(event), std::move(listener));
    return listeners_.size();
  }
  void run_on_window_thread(std::function<void()> task) override { task(); }
  void quit() override {}
  DeepLinks& deep_links() override { return links; }
  LinkShell& link_shell() override { return *this; }
  std::shared_ptr<Notifications> notifications() override { return shown; }
  Dialogs& dialogs() override { return dialogs_; }

  // An event from anywhere (the deep-link facility, the page).
  void send(std::string_view event, std::string_view payload_json) { emit(event, payload_json); }

  // LinkShell
  void bring_main_forward() override { seen.push_back("forward"); }
  void emit(std::string_view event, std::string payload_json) override {
    emit(event, std::string_view(payload_json));
  }

 private:
  ShellContext context_;
  ScriptedDialogs dialogs_;
  std::vector<std::pair<std::string, Listener>> listeners_;
};

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is the process's; it must stay in a folder that outlives this test.
    testing::ensure_log_started();
    ASSERT_FALSE(folder_.path().empty());
    dir_ = folder_.path();
    fs::create_directory(dir_ / "home");
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  std::string startup_error() const {
    return read_file(dir_ / "home" / "Vantry-startup-error.txt");
  }

  TestFolder folder_;
  fs::path dir_;
  std::optional<std::string> saved_home_;
  MemoryKeychain keychain_;
  KeychainDbKeyStore keys_{keychain_};
  ProgramHandle handle_;
  FakeShell shell_;
};

TEST_F(Setup, FirstStartOpensTheBooksBehindTheirLock) {
  const fs::path folder = dir_ / "data" / "com.cobaltwren.vantry";
  ASSERT_TRUE(setup_app(handle_, shell_, folder, keys_));

  EXPECT_TRUE(fs::is_regular_file(folder / "vantry.db"));
  EXPECT_EQ(keychain_.entries.count({"app.vantry.desktop", "database-key"}), 1u);
  EXPECT_EQ(handle_.data_folder(), folder);
  auto* app = handle_.states().get<fin_app::SharedApp>();
  ASSERT_NE(app, nullptr);
  EXPECT_NE(app->lock()->text_recognizer(), nullptr);
  EXPECT_NE(handle_.states().get<bank::PendingLink>(), nullptr);
  // The one cloud assistant is registered and is the books' cloud runner.
  auto* cloud = handle_.states().get<PloverCloud>();
  ASSERT_NE(cloud, nullptr);
  EXPECT_EQ(app->lock()->cloud_runner().get(), cloud);
  // The handle's notifications are the shell's now.
  ASSERT_TRUE(handle_.notifications().show("Title", "Body"));
  ASSERT_EQ(shell_.shown->shown.size(), 1u);
  EXPECT_EQ(shell_.shown->shown[0].title, "Title");
  // No link at start: nothing reached the window.
  EXPECT_TRUE(shell_.seen.empty());

  // The next start opens the same file with the stored key.
  ProgramHandle again;
  FakeShell other;
  ASSERT_TRUE(setup_app(again, other, folder, keys_));
  EXPECT_EQ(keychain_.writes, 1);
}

TEST_F(Setup, OpenedLinksReachTheBankLinkReturn) {
  shell_.links.handle_arguments({"vantry", "vantry://plaid?state=abc&public_token=early"});
  shell_.seen.clear();  // sent before anyone listened
  ASSERT_TRUE(setup_app(handle_, shell_, dir_ / "data", keys_));
  // The link of the start came forward; no bank link was pending, so nothing more.
  EXPECT_EQ(shell_.seen, std::vector<std::string>{"forward"});

  shell_.seen.clear();
  handle_.states().get<bank::PendingLink>()->start("abc");
  shell_.send("deep-link://new-url", "not a list");
  shell_.send("deep-link://new-url", R"([7])");
  EXPECT_EQ(shell_.seen.size(), 2u) << "unreadable payloads were acted on";

  shell_.seen.clear();
  const std::string urls =
      R"(["vantry://plaid?state=abd&public_token=other",)"
      R"("vantry://plaid?state=abc&public_token=pt-1&institution=First%20Bank"])";
  shell_.send("deep-link://new-url", urls);
  EXPECT_EQ(shell_.seen, (std::vector<std::string>{
                             "deep-link://new-url " + urls, "forward",
                             R"(plaid-link {"publicToken":"pt-1","institution":"First Bank"})"}));
  // The pending link served its one return.
  EXPECT_EQ(bank::take_pending_link(*handle_.states().get<bank::PendingLink>()), "");
}

TEST_F(Setup, FailuresStopBeforeAnythingIsRegistered) {
  // A file where the books should be, and no key for it: the store's own text comes back and
  // the file stays as it was.
  const fs::path folder = dir_ / "data";
  fs::create_directories(folder);
  std::ofstream(folder / "vantry.db") << "these are not my books\n";
  auto failed = setup_app(handle_, shell_, folder, keys_);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(startup_error(), "Vantry could not start: " + failed.error() + "\n");
  EXPECT_EQ(handle_.states().get<fin_app::SharedApp>(), nullptr);
  EXPECT_EQ(handle_.states().get<bank::PendingLink>(), nullptr);
  EXPECT_EQ(std::ifstream(folder / "vantry.db").peek(), 't') << "the file was changed";

  // No data folder to be named.
  failed = setup_app(handle_, shell_, std::nullopt, keys_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(startup_error(), "Vantry could not start: " + failed.error() + "\n");

  // A data folder that cannot be made (its parent is a file).
  failed = setup_app(handle_, shell_, folder / "vantry.db" / "inside", keys_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not create the data folder ")) << failed.error();
}

// GLib reads the user directories once per process, so each start runs in a child process of
// its own (the test runs again there, in folders of its own) and reports by its exit status.
TEST_F(Setup, TheLibraryFolderDefaultsToVantryInDocuments) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path data = dir_ / "data";
  const fs::path config = dir_ / "config";
  fs::create_directories(config);
  auto start_and_check = [&](const fs::path& expected) {
    // The child ends without running its fixture's cleanup: it takes its own folder away.
    const auto leave = [&](int status) {
      std::error_code ignored;
      fs::remove_all(folder_.path(), ignored);
      _exit(status);
    };
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ProgramHandle handle;
    FakeShell shell;
    MemoryKeychain keychain;
    KeychainDbKeyStore keys(keychain);
    if (!setup_app(handle, shell, data, keys)) leave(2);
    auto guard = handle.states().get<fin_app::SharedApp>()->lock();
    const auto& in_use = guard->library_folder();
    const auto& fallback = guard->default_library_folder();
    if (!in_use || !fallback || in_use->path != expected || fallback->path != expected) {
      std::fprintf(stderr, "library folder %s, default %s\n",
                   in_use ? in_use->path.c_str() : "none",
                   fallback ? fallback->path.c_str() : "none");
      leave(1);
    }
    leave(0);
  };

  // No user-dirs.dirs: no Documents folder, so the data folder holds the library.
  EXPECT_EXIT(start_and_check(data / "Vantry"), ::testing::ExitedWithCode(0), "");

  fin_core::testing::write_file(config / "user-dirs.dirs",
                                "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n");
  EXPECT_EXIT(start_and_check(dir_ / "home" / "My Papers" / "Vantry"), ::testing::ExitedWithCode(0),
              "");
}

// The threads of this process, as the system lists them; a thread just joined may still be
// listed for a moment, so the count is read again until it is the one awaited.
std::size_t threads_now() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

bool threads_come_to(std::size_t expected) {
  for (int i = 0; i < 100; ++i) {
    if (threads_now() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return threads_now() == expected;
}

// Every thread a start began has ended when its handle goes: none is left sleeping to wake
// later over books that are gone.
TEST_F(Setup, TheEndStopsEveryThreadTheStartBegan) {
  const fs::path folder = dir_ / "data";
  // A first start brings what the process keeps for good.
  {
    ProgramHandle first;
    FakeShell shell;
    ASSERT_TRUE(setup_app(first, shell, folder, keys_));
  }
  const std::size_t before = threads_now();
  {
    ProgramHandle second;
    FakeShell shell;
    ASSERT_TRUE(setup_app(second, shell, folder, keys_));
    EXPECT_GT(threads_now(), before) << "the background loops run";
  }
  EXPECT_TRUE(threads_come_to(before)) << threads_now() << " threads, " << before << " before";
}

TEST(LibraryDefault, VantryInDocumentsElseInTheDataFolder) {
  EXPECT_EQ(fin_app::library::default_folder(fs::path("/home/ann/Documents"), "/data"),
            fs::path("/home/ann/Documents/Vantry"));
  EXPECT_EQ(fin_app::library::default_library_folder(std::nullopt, "/data"),
            fs::path("/data/Vantry"));
}

}  // namespace
}  // namespace vantry_desktop_lib
