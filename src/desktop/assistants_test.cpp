/*
 * Checks the settings path, the program lookup, the registration and the page's commands, using
 * real files in test folders. The lookup tests pass their inputs straight in. The registration
 * tests hand over a Surroundings with a made-up environment and a fixed program path, then read
 * back what landed on disk. The last fixture goes through the program's entry, where the process's
 * own environment counts, so it changes XDG_CONFIG_HOME and must put it back. Expected file text
 * comes from fin_app::mcp::add_to_claude_desktop itself, so the layout of the merged JSON is not
 * pinned here. The expectations hold for a Linux build.
 */
#include "desktop/assistants.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib::assistants {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using Vars = std::map<std::string, std::string, std::less<>>;

// The lambda owns the map, so the lookup may outlive the caller's variables. An absent name gives
// none, while a name mapped to "" gives an empty string; the code under test has to treat that as
// unset by itself. The transparent std::less<> in Vars is what lets find take a string_view.
EnvLookup env_of(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Follows links, so for a linked file these are the target's bits. A failed stat is recorded by
// EXPECT, since ASSERT cannot be used in a function that returns a value, and the zeroed struct
// then yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(ClaudeConfigPath, ThreePlatformsAndTheirVariables) {
  // Out of order on purpose: "Claude_b" comes before "Claude_a", so the first case passes only if
  // the candidates are sorted. "Claude" lacks the underscore and "Other_x" the prefix, so neither
  // is a candidate.
  const std::vector<std::string> packages = {"Claude_b", "Claude", "Other_x", "Claude_a"};
  struct Case {
    const char* name;
    std::string_view platform;
    std::vector<std::string> folders;
    Vars vars;
    // None means that no settings place can be named for these variables.
    std::optional<std::string> path;
  };
  const std::string file = "/claude_desktop_config.json";
  const Case cases[] = {
      {"windows store edition, first candidate",
       "windows",
       packages,
       {{"LOCALAPPDATA", "C:/L"}, {"APPDATA", "C:/R"}},
       "C:/L/Packages/Claude_a/LocalCache/Roaming/Claude" + file},
      {"windows, 'Claude' alone is no candidate",
       "windows",
       {"Claude", "Other"},
       {{"LOCALAPPDATA", "C:/L"}, {"APPDATA", "C:/R"}},
       "C:/R/Claude" + file},
      {"windows, candidates but no LOCALAPPDATA",
       "windows",
       packages,
       {{"APPDATA", "C:/R"}},
       "C:/R/Claude" + file},
      {"windows, empty APPDATA", "windows", {}, {{"APPDATA", ""}}, std::nullopt},
      {"windows, nothing set", "windows", packages, {}, std::nullopt},
      {"macos",
       "macos",
       {},
       {{"HOME", "/Users/a"}, {"XDG_CONFIG_HOME", "/x"}},
       "/Users/a/Library/Application Support/Claude" + file},
      {"macos, no HOME", "macos", {}, {{"XDG_CONFIG_HOME", "/x"}}, std::nullopt},
      {"macos, relative HOME", "macos", {}, {{"HOME", "Users/a"}}, std::nullopt},
      {"linux, XDG_CONFIG_HOME",
       "linux",
       {},
       {{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "/x/c"}},
       "/x/c/Claude" + file},
      {"linux, empty XDG_CONFIG_HOME",
       "linux",
       {},
       {{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", ""}},
       "/home/a/.config/Claude" + file},
      {"linux, relative XDG_CONFIG_HOME",
       "linux",
       {},
       {{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "cfg"}},
       "/home/a/.config/Claude" + file},
      {"linux, HOME only", "linux", {}, {{"HOME", "/home/a"}}, "/home/a/.config/Claude" + file},
      {"linux, nothing set", "linux", {}, {}, std::nullopt},
      {"linux, empty HOME", "linux", {}, {{"HOME", ""}}, std::nullopt},
      {"freebsd as the other desktops",
       "freebsd",
       {},
       {{"HOME", "/home/a"}},
       "/home/a/.config/Claude" + file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = claude_config_path(c.platform, c.folders, env_of(c.vars));
    // Both sides become optional text, so one comparison covers a wrong path, a missing path and
    // an unexpected one.
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path);
  }
  // This computer is the third branch.
  EXPECT_EQ(running_platform(), "linux");
  // With HOME alone the lookup falls past XDG_CONFIG_HOME to the .config folder.
  EXPECT_EQ(claude_config_entry(env_of({{"HOME", "/home/a"}}))->string(),
            "/home/a/.config/Claude" + file);
}

TEST(ProgramPath, TheLinkAsText) {
  EXPECT_EQ(program_path_from_link("/opt/vantry/vantry (deleted)"), "/opt/vantry/vantry");
  // The single byte FF is not valid UTF-8 and comes back as EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(program_path_from_link("/opt/v\xffntry"), "/opt/v\xef\xbf\xbdntry");
  // Only a suffix at the very end, with its leading space, is dropped; a folder of that name stays
  // in the path.
  EXPECT_EQ(program_path_from_link("/opt/(deleted)/vantry"), "/opt/(deleted)/vantry");
  auto own = program_path();
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(fs::path(*own), fs::canonical("/proc/self/exe"));
}

// The window program serves MCP, so the entry names it whichever program writes the entry.
TEST(McpServerProgram, BesideTheRunningProgramElseWhereItIsInstalled) {
  TestFolder root;
  const fs::path build = root / "build";
  const fs::path bin = root / "bin";
  fs::create_directories(build);
  fs::create_directories(bin);
  // Permissions are set after the write, so the bits do not depend on the umask.
  auto program = [](const fs::path& path, fs::perms perms) {
    write_file(path, "#!/bin/sh\n");
    fs::permissions(path, perms);
  };
  const auto runs = fs::perms::owner_all;
  const auto reads = fs::perms::owner_read | fs::perms::owner_write;

  // Neither place holds it: the message names both folders.
  EXPECT_EQ(mcp_server_program(build / "vantry-cmd", bin).error(),
            "Vantry could not find the program that assistants start: there is no vantry in " +
                build.string() + " or in " + bin.string() + ".");
  program(bin / "vantry", runs);
  // The running program's own name plays no part: only its folder is searched, then the installed
  // one.
  EXPECT_EQ(mcp_server_program(build / "vantry-cmd", bin), (bin / "vantry").string());
  // Beside the runner, but not a program to run: a plain file, a folder.
  program(build / "vantry", reads);
  // The file beside is regular but has no execute bit, so access with X_OK turns it down and the
  // search moves on to bin.
  EXPECT_EQ(mcp_server_program(build / "vantry-cmd", bin), (bin / "vantry").string());
  fs::remove(build / "vantry");
  fs::create_directory(build / "vantry");
  // A folder normally carries execute bits, so access alone would accept it; the regular-file
  // check is what rules it out.
  EXPECT_EQ(mcp_server_program(build / "vantry-cmd", bin), (bin / "vantry").string());
  // The folder has to go first, or the next write could not create a file under that name.
  fs::remove(build / "vantry");
  // The one beside comes first; the window program finds itself.
  program(build / "vantry", runs);
  EXPECT_EQ(mcp_server_program(build / "vantry-cmd", bin), (build / "vantry").string());
  EXPECT_EQ(mcp_server_program(build / "vantry", bin), (build / "vantry").string());
}

// Registration against a home folder of the test's own. HOME is the only variable given, so the
// settings land in .config/Claude below it.
class ClaudeRegistrationFiles : public ::testing::Test {
 protected:
  Surroundings around() const {
    return Surroundings{env_of({{"HOME", home.path().string()}}),
                        []() -> std::expected<std::string, std::string> { return exe; }};
  }
  [[nodiscard]] fs::path settings() const {
    return home / ".config/Claude/claude_desktop_config.json";
  }
  // The name comes from swapping the extension: ".json" is taken off "claude_desktop_config.json"
  // and "json.vantry-backup" is put on after a dot.
  [[nodiscard]] fs::path copy() const {
    return home / ".config/Claude/claude_desktop_config.json.vantry-backup";
  }

  // Nothing need exist at this path: registration writes whatever the program callback returns and
  // does not look for the file. Being static, it can be used in the lambda above without a
  // capture.
  static constexpr const char* exe = "/opt/Vantry/vantry";
  TestFolder home;
};

// Neither .config nor Claude is made beforehand, so registration has to create both levels.
TEST_F(ClaudeRegistrationFiles, NoFileMakesTheFolderAndNoCopy) {
  ASSERT_TRUE(add_to_claude_desktop(around()).has_value());
  EXPECT_EQ(read_file(settings()), *fin_app::mcp::add_to_claude_desktop(std::nullopt, exe));
  EXPECT_FALSE(fs::exists(copy()));
  EXPECT_EQ(mode_of(settings()), 0600u);
  // Nothing but the file: the temporary file is gone.
  EXPECT_EQ(fin_core::testing::files_under(home / ".config/Claude"),
            std::set<std::string>{"claude_desktop_config.json"});
}

TEST_F(ClaudeRegistrationFiles, SecondRunKeepsTheFirstResultAsTheCopyWithTheFileMode) {
  fs::create_directories(settings().parent_path());
  // Another program's server, with an argument standing for a secret: the entry must survive the
  // merge, and the copy must be no more readable than the file.
  write_file(settings(), R"({"mcpServers":{"other":{"command":"/bin/o","args":["--key=s"]}}})");
  fs::permissions(settings(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(add_to_claude_desktop(around()).has_value());
  const std::string first = read_file(settings());
  EXPECT_NE(first.find("\"other\""), std::string::npos);
  EXPECT_NE(first.find("\"vantry\""), std::string::npos);

  ASSERT_TRUE(add_to_claude_desktop(around()).has_value());
  // There is one copy, overwritten on each run that finds a file. The first run stored the
  // original text there; the second replaced it with the first run's result.
  EXPECT_EQ(read_file(copy()), first);
  // Merging an entry that is already present changes nothing, not even the formatting.
  EXPECT_EQ(read_file(settings()), first);
  EXPECT_EQ(mode_of(settings()), 0600u);
  EXPECT_EQ(mode_of(copy()), 0600u);
}

TEST_F(ClaudeRegistrationFiles, ALinkedFileIsWrittenThroughAndStaysALink) {
  fs::create_directories(settings().parent_path());
  const fs::path real = home / "dotfiles/claude.json";
  fs::create_directories(real.parent_path());
  write_file(real, "{}");
  // The target is relative to the link's folder: from .config/Claude, two steps up is home, then
  // dotfiles/claude.json. Resolving it against the working directory would miss the file.
  fs::create_symlink("../../dotfiles/claude.json", settings());
  ASSERT_TRUE(add_to_claude_desktop(around()).has_value());
  // A rename onto the link's own path would put a regular file in its place, so the link is
  // resolved before the write.
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(read_file(real), *fin_app::mcp::add_to_claude_desktop(std::nullopt, exe));
  // The copy sits beside the link, not beside the real file, and holds the text read through the
  // link.
  EXPECT_EQ(read_file(copy()), "{}");
}

TEST_F(ClaudeRegistrationFiles, RefusalsWriteNothing) {
  fs::create_directories(settings().parent_path());
  // Valid JSON, but an array has no place for a server entry. The merge refuses before the copy is
  // made, so neither file is touched.
  write_file(settings(), "[1, 2]");
  auto refused = add_to_claude_desktop(around());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), fin_app::mcp::kNotObjectMessage);
  EXPECT_EQ(read_file(settings()), "[1, 2]");
  EXPECT_FALSE(fs::exists(copy()));

  // A settings file that exists but cannot be read is not taken for a missing one.
  fs::remove(settings());
  // A read-only open of a folder succeeds, so the refusal comes from the type check after fstat,
  // reported as EISDIR.
  fs::create_directory(settings());
  refused = add_to_claude_desktop(around());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Could not read " + settings().string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(settings()));
  EXPECT_FALSE(fs::exists(copy()));

  Surroundings nowhere = around();
  nowhere.env = env_of({});
  EXPECT_EQ(add_to_claude_desktop(nowhere).error(), kNoSettingsPlace);
  nowhere = around();
  nowhere.program = []() -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  // The folder still stands in the settings file's place, yet the program's error is the one
  // returned, because the program is asked for before the file is read.
  EXPECT_EQ(add_to_claude_desktop(nowhere).error(), "No such file or directory (os error 2)");

  // A folder that cannot be made: its place is taken by a link to nowhere.
  TestFolder other;
  // Reading through the dangling link gives ENOENT, which counts as no old settings, so the call
  // gets as far as creating the folder and fails there.
  fs::create_symlink(other / "missing", other / "cfg");
  Surroundings blocked = around();
  blocked.env = env_of({{"XDG_CONFIG_HOME", (other / "cfg").string()}});
  EXPECT_EQ(add_to_claude_desktop(blocked).error(),
            "Could not create " + (other / "cfg/Claude").string() + ": File exists (os error 17)");
  EXPECT_FALSE(fs::exists(other / "missing"));
}

// Opens a FIFO for writing and closes it again, which ends the wait of a reader blocked on it.
void let_reader_go(const fs::path& fifo) {
  for (int tries = 0; tries < 500; ++tries) {
    // A non-blocking open for writing fails while no reader has the FIFO open, hence the retries:
    // 500 tries with 10 ms between them, about five seconds.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// The call on its own thread; a call still waiting after five seconds is let go through the
// FIFO, so a fault fails the test rather than hanging it.
template <class Call>
auto without_waiting_on(const fs::path& fifo, Call call) {
  // Without launch::async the call could be deferred, and wait_for would then report that at once
  // instead of timing it.
  auto running = std::async(std::launch::async, std::move(call));
  const bool at_once = running.wait_for(5s) == std::future_status::ready;
  // This must come before get, which waits for the call without a limit, as would the destructor
  // of a future made by async.
  if (!at_once) let_reader_go(fifo);
  EXPECT_TRUE(at_once) << "the call waited for a writer of the FIFO";
  return running.get();
}

TEST_F(ClaudeRegistrationFiles, AFifoInTheFilesPlaceIsRefusedAtOnce) {
  fs::create_directories(settings().parent_path());
  ASSERT_EQ(::mkfifo(settings().c_str(), 0600), 0);
  const auto refused =
      without_waiting_on(settings(), [this] { return add_to_claude_desktop(around()); });
  ASSERT_FALSE(refused.has_value());
  // The non-blocking open succeeds without a writer, and the file type then decides, before any
  // read.
  EXPECT_EQ(refused.error(), "Could not read " + settings().string() + ": Not a regular file");
  EXPECT_TRUE(fs::is_fifo(settings()));
  EXPECT_FALSE(fs::exists(copy()));

  // The page reads it as no file.
  const auto page =
      without_waiting_on(settings(), [this] { return assistants_page_reply({}, around()); });
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_FALSE(page->setup.claude_has_vantry);
  // The path is still reported when the file is unreadable, so only the text is missing from the
  // setup.
  EXPECT_EQ(page->setup.claude_config_path, settings().string());
}

TEST_F(ClaudeRegistrationFiles, PageSetupReadsTheFileAfterwards) {
  auto before = assistants_page_reply({}, around());
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->setup.claude_config_path, settings().string());
  EXPECT_FALSE(before->setup.claude_has_vantry);

  ASSERT_TRUE(add_to_claude_desktop(around()).has_value());
  fin_app::mcp_suggest::AssistantAccess on;
  on.enabled = true;
  // The access part passes through unchanged; only the setup part is worked out from the disk.
  auto after = assistants_page_reply(on, around());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->setup.claude_has_vantry);
  EXPECT_TRUE(after->access.enabled);
  EXPECT_EQ(after->setup.command, exe);

  Surroundings nowhere = around();
  nowhere.env = env_of({});
  auto bare = assistants_page_reply({}, nowhere);
  // No settings place is an error when adding, but not for the page, which simply has no path to
  // show.
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->setup.claude_config_path, std::nullopt);
}

// The commands through the program's entry, with the process's settings folder pointed at a
// folder of the test's own.
class AssistantsPageCommands : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. None
    // records that the variable was unset, which differs from set but empty.
    if (const char* old = ::getenv("XDG_CONFIG_HOME")) saved = old;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    // A pending suggestion for the test to decide on. It is filed before the app is moved into
    // manage, and its id is kept for the same reason.
    auto filed =
        app.add_suggestion(fin_app::mcp_suggest::ProposedChange::Budget{.category = "Groceries",
                                                                        .monthly_cents = 40000},
                           "why", std::nullopt);
    ASSERT_TRUE(filed.has_value()) << filed.error();
    id = filed->id;
    manage(std::move(app));
  }
  // The environment belongs to the whole process, so a leftover value would point later tests at
  // this test's folder.
  void TearDown() override {
    if (saved) {
      ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  TestFolder config;
  std::optional<std::string> saved;
  std::string id;
};

TEST_F(AssistantsPageCommands, DecideSwitchAndRegisterReplyThePage) {
  const auto unknown = run("decide_suggestion", R"({"id":"nope","approve":true})");
  EXPECT_EQ(unknown.kind, Answer::Kind::error);
  // A failed decision answers with the error alone, not with a page.
  EXPECT_EQ(unknown.json.find("\"setup\""), std::string::npos) << unknown.json;

  const auto declined = run("decide_suggestion", R"({"id":")" + id + R"(","approve":false})");
  ASSERT_EQ(declined.kind, Answer::Kind::reply) << declined.json;
  EXPECT_NE(declined.json.find(R"("status":"declined")"), std::string::npos) << declined.json;
  const std::string path = (config / "Claude/claude_desktop_config.json").string();
  // Deciding a suggestion does not touch Claude Desktop's settings, so the reply names the path
  // while the file does not exist yet.
  EXPECT_NE(declined.json.find(R"("claudeConfigPath":")" + path + R"(","claudeHasVantry":false)"),
            std::string::npos)
      << declined.json;

  const auto suggest = run("set_assistant_suggestions", R"({"on":true})");
  EXPECT_NE(suggest.json.find(R"("suggest":true)"), std::string::npos) << suggest.json;
  const auto access = run("set_assistant_access", R"({"on":true})");
  EXPECT_NE(access.json.find(R"({"access":{"enabled":true,)"), std::string::npos) << access.json;
  // The "on" argument is required; leaving it out is an error rather than a switch to off.
  EXPECT_EQ(run("set_assistant_access", "{}").kind, Answer::Kind::error);

  // The entry names the window program the build put beside this test, not the test itself.
  const std::string server = (fs::path(*program_path()).parent_path() / "vantry").string();
  // Needs a runnable "vantry" in this test's folder. Stopping here keeps a missing build product
  // from showing up as puzzling JSON mismatches below.
  ASSERT_EQ(mcp_server_program(), server);
  const auto added = run("add_to_claude_desktop");
  EXPECT_NE(added.json.find(R"("setup":{"command":")" + server + R"(","args":["--mcp"])"),
            std::string::npos)
      << added.json;
  EXPECT_NE(added.json.find(R"("claudeHasVantry":true)"), std::string::npos) << added.json;
  // Looks at the file on disk as well, so a reply that merely claims success would not pass.
  EXPECT_TRUE(fin_app::mcp::config_has_server(read_file(path), server));
  const auto cleared = run("clear_assistant_log");
  EXPECT_NE(cleared.json.find(R"("log":[])"), std::string::npos) << cleared.json;
  // Nothing changes between the two calls, so the plain page command must give the very same text
  // as the command that cleared the log.
  EXPECT_EQ(run("assistants_page").json, cleared.json);
}

}  // namespace
}  // namespace vantry_desktop_lib::assistants
