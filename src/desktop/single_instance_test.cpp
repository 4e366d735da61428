// Runs on a private session bus (dbus-run-session): a real primary and later launches, each a
// process of its own.

#include "desktop/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder of its own and runs the probe program as separate processes
// that share one lock file and one record file. The tests judge the launches by the record's text,
// exit statuses and standard error.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/vantry-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The "data" folder is left unmade, so the probe's lock_instance has to create it.
    lock_ = dir_ / "data" / std::string(kInstanceLockName);
    record_ = dir_ / "record.txt";
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Copies this process's environment and adds the probe's two paths. Without a bus, the inherited
  // address is replaced by a socket path where nothing listens; merely removing it could let GIO
  // find a session bus by other means.
  std::vector<std::string> environment(bool with_bus) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (!with_bus && entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
      env.push_back(std::move(entry));
    }
    if (!with_bus)
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string());
    env.push_back("VANTRY_PROBE_LOCK=" + lock_.string());
    env.push_back("VANTRY_PROBE_RECORD=" + record_.string());
    return env;
  }

  struct Spawned {
    GPid pid = 0;
  };

  // The pointers refer into `texts`, which must stay alive and unchanged while they are used. The
  // closing null ends the array, as the spawn calls require.
  static std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
  }

  // Returns while the probe is still running. G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the
  // caller, so that wait_exit can collect its status with waitpid.
  GPid start(std::vector<std::string> args, bool with_bus) {
    args.insert(args.begin(), VANTRY_PROBE);
    auto env = environment(with_bus);
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    GPid pid = 0;
    GError* error = nullptr;
    const bool ok = g_spawn_async(dir_.c_str(), argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD,
                                  nullptr, nullptr, &pid, &error);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    if (error) g_error_free(error);
    return pid;
  }

  struct Ran {
    // Stays -1 when the process did not exit normally, for instance when a signal ended it.
    int status = -1;
    std::string err;
    double seconds = 0;
  };
  // Blocks until the probe has ended, capturing its standard error and the elapsed time. `cwd` is
  // the folder a handed-over launch reports to the primary.
  Ran run(std::vector<std::string> args, bool with_bus, const fs::path& cwd) {
    args.insert(args.begin(), VANTRY_PROBE);
    auto env = environment(with_bus);
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    gchar* err = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    const auto began = std::chrono::steady_clock::now();
    const bool ok = g_spawn_sync(cwd.c_str(), argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr,
                                 nullptr, nullptr, &err, &wait_status, &error);
    Ran ran;
    ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_TRUE(ok) << (error ? error->message : "");
    if (error) g_error_free(error);
    ran.err = err ? err : "";
    g_free(err);
    if (WIFEXITED(wait_status)) ran.status = WEXITSTATUS(wait_status);
    return ran;
  }

  std::string recorded() const {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Polls up to 200 times, 50 ms apart, so it gives up after about 10 seconds.
  bool wait_for_record(std::string_view text) const {
    for (int i = 0; i < 200; ++i) {
      if (recorded().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Returns the exit status, -1 if a signal ended the process, or -2 if it was still running after
  // about 10 seconds and had to be killed. The last waitpid reaps the killed child.
  static int wait_exit(GPid pid) {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
  }

  fs::path dir_;
  fs::path lock_;
  fs::path record_;
};

TEST_F(SingleInstance, ASecondLaunchHandsItsUrlToThePrimaryAndEndsWithZero) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  // The primary must have recorded itself before the next launch starts; otherwise either process
  // could become the primary.
  const GPid primary = start({}, true);
  ASSERT_TRUE(wait_for_record("primary\n"));

  const Ran second = run({"vantry://plaid?state=abc&public_token=pt"}, true, dir_ / "elsewhere");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_LT(second.seconds, 5.0);
  const Ran third = run({}, true, dir_);
  EXPECT_EQ(third.status, 0) << third.err;
  // "stop" as the last argument makes the primary release its hold, which lets its loop end with
  // status 0.
  const Ran stop = run({"stop"}, true, dir_);
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(wait_exit(primary), 0);

  // Only the first launch was ever a primary; the others reached no set-up of their own.
  EXPECT_EQ(recorded(),
            "primary\n"
            "second cwd=" +
                (dir_ / "elsewhere").string() +
                " args=2\n"
                "event deep-link://new-url [\"vantry://plaid?state=abc&public_token=pt\"]\n"
                "forward\n"
                "second cwd=" +
                dir_.string() +
                " args=1\n"
                "forward\n"
                "second cwd=" +
                dir_.string() +
                " args=2\n"
                "forward\n");
}

// With no bus to reach, each process acts as a primary, so only the file lock can tell the second
// launch about the first.
TEST_F(SingleInstance, WithoutABusTheLockRefusesASecondWindow) {
  const GPid primary = start({}, false);
  ASSERT_TRUE(wait_for_record("primary\n"));
  const Ran second = run({}, false, dir_);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, std::string(kAlreadyRunning) + "\n");
  // No second "primary" line: the refused launch returned 1 before activating.
  EXPECT_EQ(recorded(), "primary\nrefused\n");
  kill(primary, SIGTERM);
  // Waiting matters more than the status here: the kernel drops the lock only once the process has
  // gone.
  wait_exit(primary);

  // Once the first has gone the lock is free again.
  EXPECT_TRUE(lock_instance(lock_));
}

// Works within one process because each lock_instance call opens the file anew, and flock treats
// separate open descriptions as rivals.
TEST(InstanceLock, HeldOncePerFileUntilReleased) {
  char pattern[] = "/tmp/vantry-lock-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path file = fs::path(pattern) / "sub" / "vantry.lock";
  {
    auto first = lock_instance(file);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->held());
    auto second = lock_instance(file);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), LockFailure::held_elsewhere);
  }
  // Leaving the block destroyed `first`, which closed its descriptor and released the lock.
  EXPECT_TRUE(lock_instance(file));
  // Folders can't be created under /proc, so the open fails and the result is `unusable`, not
  // `held_elsewhere`.
  EXPECT_EQ(lock_instance("/proc/no-such/vantry.lock").error(), LockFailure::unusable);
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace vantry_desktop_lib
