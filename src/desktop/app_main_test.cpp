/*
 * Tests the program's start without a window: the choice of mode, the data folder, the line loop
 * and the whole server run. The loop tests use the handler that answers with a fixed message, so
 * they need no database. The server tests point the environment at a temporary folder, send the
 * same three requests each time and compare the message in the tool call's reply, which shows how
 * far the start-up got. Environment changes go through a guard that puts the old values back when
 * it is destroyed.
 */
#include "desktop/app_main.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "desktop/config.h"
#include "desktop/db_key_store.h"
#include "desktop/keychain.h"
#include "fin_app/assistant/mcp.h"
#include "fin_core/test_folder.h"
#include "fin_db/open.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::TestFolder;

// Sets or unsets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // Saves only the first time a name is set, so the value from before the test survives several
    // changes. The Headless fixture sets HOME and one of its tests then unsets it; the original is
    // still what comes back.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // Copied before the change, since setenv may make the old pointer invalid. None records that
      // the variable was unset, so the destructor removes it again and does not leave it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Covers the switch in first, middle and last place, an empty argument list, and spellings that
// come close. " --mcp" with a leading space does not count, as arguments are compared whole and
// untrimmed.
TEST(ChooseMode, OnlyTheExactSwitchInAnyPositionSelectsHeadless) {
  using L = std::vector<std::string_view>;
  const std::pair<L, RunMode> cases[] = {
      {{"vantry", "--mcp"}, RunMode::headless},
      {{"vantry", "other", "--mcp", "extra"}, RunMode::headless},
      {{"--mcp"}, RunMode::headless},
      {{"vantry"}, RunMode::window},
      {{"vantry", "--MCP"}, RunMode::window},
      {{"vantry", "--mcp=1"}, RunMode::window},
      {{"vantry", "-mcp"}, RunMode::window},
      {{"vantry", " --mcp"}, RunMode::window},
      {{}, RunMode::window},
  };
  for (const auto& [args, mode] : cases) {
    // The message shows the second argument, guarded because some rows have fewer than two.
    EXPECT_EQ(choose_mode(args), mode) << (args.size() > 1 ? args[1] : "");
  }
}

TEST(DataDirForPlatform, EachBranchOverSetUnsetAndEmptyVariables) {
  struct Case {
    std::string_view os;
    // The rows below give these in the order APPDATA, HOME, XDG_DATA_HOME; none means unset.
    std::optional<std::string> appdata, home, xdg;
    std::optional<fs::path> expected;
  };
  // The byte 0xff cannot occur in valid UTF-8.
  const std::string bad_utf8 = "/home/\xff";
  // Bad text in APPDATA gives no folder, while bad text in XDG_DATA_HOME falls back to HOME. The
  // "freebsd" row shows that a name other than "windows" and "macos" takes the same branch as
  // "linux".
  const Case cases[] = {
      {"windows", "/w/AppData", "/h", "/x", fs::path("/w/AppData/id")},
      {"windows", std::nullopt, "/h", "/x", std::nullopt},
      {"windows", "", "/h", "/x", fs::path("id")},  // an empty value is used as it is
      {"windows", bad_utf8, "/h", "/x", std::nullopt},
      {"macos", "/w", "/h", "/x", fs::path("/h/Library/Application Support/id")},
      {"macos", "/w", std::nullopt, "/x", std::nullopt},
      {"linux", "/w", "/h", "/x", fs::path("/x/id")},
      {"linux", "/w", "/h", "", fs::path("/h/.local/share/id")},
      {"linux", "/w", "/h", std::nullopt, fs::path("/h/.local/share/id")},
      {"linux", "/w", "/h", bad_utf8, fs::path("/h/.local/share/id")},
      {"linux", "/w", std::nullopt, std::nullopt, std::nullopt},
      {"linux", "/w", std::nullopt, "/x", fs::path("/x/id")},
      {"freebsd", "/w", "/h", std::nullopt, fs::path("/h/.local/share/id")},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so one row's variables are put back before the next row sets its
    // own.
    EnvGuard env;
    env.set("APPDATA", c.appdata);
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(data_dir_for_platform(c.os, "id"), c.expected)
        << c.os << " appdata=" << c.appdata.value_or("-") << " home=" << c.home.value_or("-")
        << " xdg=" << c.xdg.value_or("-");
  }
}

constexpr std::string_view kPing = R"({"id":1,"method":"ping"})";
constexpr std::string_view kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// A failed tool call is an ordinary result marked with isError, not a protocol error.
// json_write_str escapes the message and adds the quotation marks, so the template has none around
// the text; the doubled braces are fmt's way to write a single one.
std::string tool_failure(int id, std::string_view message) {
  std::string text;
  fin_json::json_write_str(text, message);
  return fmt::format(
      R"({{"id":{},"jsonrpc":"2.0","result":{{"content":[{{"text":{},"type":"text"}}],"isError":true}}}})",
      id, text);
}

struct LoopRun {
  std::optional<std::string> error;
  std::string output;
};

// Runs the loop that needs no App. "down" is the answer a tool call would get; a ping does not
// show it.
LoopRun run_error_loop(const std::string& input, std::string_view message = "down") {
  std::istringstream in(input);
  std::ostringstream out;
  StreamLineInput line_in(in);
  StreamLineOutput line_out(out);
  LoopRun run;
  run.error = mcp_stdio_error_loop(line_in, line_out, message);
  run.output = out.str();
  return run;
}

TEST(StdioLoop, LinesBlanksEndingsAndNotifications) {
  const std::string pong = std::string(kPong) + "\n";
  struct Case {
    std::string input;
    std::string output;
  };
  // The rows with no output are blank lines and a notification, which has no id to reply to. A
  // line that is not complete JSON does get a reply, with a null id, and the loop goes on to a
  // normal end, so bad JSON differs from bad UTF-8 in the next test.
  const Case cases[] = {
      {"", ""},
      {"\n   \n\t\t\n \r\n", ""},  // blanks: no output
      // Unicode white space is blank too: no-break space, ideographic space, VT, FF.
      {"\xc2\xa0\xe3\x80\x80\v\f\n", ""},
      {std::string(kPing) + "\n", pong},
      {std::string(kPing) + "\r\n", pong},  // CRLF reads as LF
      {std::string(kPing), pong},           // a last line without LF
      {std::string(kPing) + "\n\n" + std::string(kPing) + "\r\n", pong + pong},
      {R"({"method":"notifications/initialized"})"
       "\n",
       ""},
      {"  " + std::string(kPing) + "  \n", pong},  // handed on untrimmed
      {"{\"id\":1,\n",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
       "\n"},
  };
  for (const Case& c : cases) {
    const LoopRun run = run_error_loop(c.input);
    EXPECT_EQ(run.error, std::nullopt) << c.input;
    EXPECT_EQ(run.output, c.output) << c.input;
  }
}

// Three lines go in and one reply comes out: the first ping is answered, the bad line ends the
// loop, and the good ping after it is not handled.
TEST(StdioLoop, InvalidUtf8EndsTheLoopAfterTheLinesBefore) {
  const LoopRun run = run_error_loop(std::string(kPing) + "\n{\"id\":2,\"method\":\"p\xffng\"}\n" +
                                     std::string(kPing));
  EXPECT_EQ(run.error, "stream did not contain valid UTF-8");
  EXPECT_EQ(run.output, std::string(kPong) + "\n");
}

// Fails at one chosen step. With fail_flush off, write fails and the loop does not get as far as
// flush; with it on, write succeeds and the flush error has to be the one returned.
class FailingOutput final : public LineOutput {
 public:
  bool fail_flush = false;
  std::expected<void, std::string> write(std::string_view) override {
    if (fail_flush) return {};
    return std::unexpected(std::string("Broken pipe (os error 32)"));
  }
  std::expected<void, std::string> flush() override {
    return std::unexpected(std::string("No space left on device (os error 28)"));
  }
};

TEST(StdioLoop, WriteOrFlushErrorEndsTheLoop) {
  for (bool fail_flush : {false, true}) {
    std::istringstream in(std::string(kPing) + "\n" + std::string(kPing) + "\n");
    StreamLineInput line_in(in);
    FailingOutput out;
    out.fail_flush = fail_flush;
    EXPECT_EQ(mcp_stdio_error_loop(line_in, out, "down"),
              fail_flush ? "No space left on device (os error 28)" : "Broken pipe (os error 32)");
  }
}

// Uses a real pipe whose reading end is closed before the write. With SIGPIPE ignored, the write
// returns an error that carries the system's text; with the default action the signal would end
// the test process.
TEST(StdioLoop, ClosedPipeIsAnErrorNotASignal) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::istringstream in(std::string(kPing) + "\n");
  StreamLineInput line_in(in);
  FdLineOutput out(fds[1]);
  const auto error = mcp_stdio_error_loop(line_in, out, "down");
  ::close(fds[1]);
  EXPECT_EQ(error, "Broken pipe (os error 32)");
}

TEST(StdioLoop, FdInputReadsLinesAndALastLineWithoutLineFeed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A line longer than several read blocks, with a line feed in its last block.
  const std::string long_line = std::string(10000, 'x') + "\n";
  const std::string text = "a\r\n\n" + long_line + "c\nb";
  // All 10008 bytes are written before anything reads, so the text has to fit in the pipe's
  // buffer, or this call would block for ever. With blocks of 4096 bytes, the line feed of the
  // long line, at offset 10004, falls into the third.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  FdLineInput in(fds[0]);
  std::vector<std::string> lines;
  // Ends on a read error as well as at the end of the input; the comparison below would then show
  // the missing lines.
  while (auto line = in.read_line()) {
    if (!*line) break;
    lines.push_back(**line);
  }
  ::close(fds[0]);
  // The reader hands on line endings as they came, "\r\n" included; taking them off is the loop's
  // work.
  EXPECT_EQ(lines, (std::vector<std::string>{"a\r\n", "\n", long_line, "c\n", "b"}));
}

// The headless flow over a data folder in a temporary place.
class Headless : public ::testing::Test {
 protected:
  // Both variables point into the temporary folder, so whichever one the lookup uses, a test
  // cannot reach the user's own data.
  void SetUp() override {
    env_.set("XDG_DATA_HOME", temp_.path().string());
    env_.set("HOME", temp_.path().string());
  }

  // Must give the same path that the server works out from XDG_DATA_HOME, or the tests would
  // prepare a folder that it does not look in.
  fs::path folder() const { return temp_.path() / std::string(kIdentifier); }

  // Runs the server over the input; gives the exit status, stdout and stderr.
  std::tuple<int, std::string, std::string> run(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    StreamLineInput line_in(in);
    StreamLineOutput line_out(out);
    // The key store is new for each run but the keychain belongs to the fixture, so a key put
    // there before the run is found by it.
    KeychainDbKeyStore keys(keychain_);
    const int status = run_headless(line_in, line_out, err, keys);
    return {status, out.str(), err.str()};
  }

  // The tool call sits between two requests that do not depend on the books, so a test sees both
  // that the start-up message is given and that the rest still works.
  static std::string requests() {
    return std::string(R"({"id":1,"method":"initialize"})") + "\n" +
           R"({"id":2,"method":"tools/call","params":{"name":"accounts"}})" + "\n" +
           R"({"id":3,"method":"tools/list"})" + "\n";
  }

  // The three replies: initialize and the tool list answer normally, the tool call with the
  // message.
  static void expect_answers(const std::string& out, std::string_view message) {
    std::istringstream lines(out);
    std::string init, call, list, extra;
    ASSERT_TRUE(std::getline(lines, init) && std::getline(lines, call) &&
                std::getline(lines, list));
    // A fourth line would mean that something other than replies reached the output, where a
    // client reads only protocol messages.
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_NE(init.find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
    EXPECT_EQ(call, tool_failure(2, message));
    // Every mode lists the same tools, whatever the books.
    EXPECT_EQ(list, R"({"id":3,"jsonrpc":"2.0","result":{"tools":)" +
                        fin_json::json_value_to_string(fin_app::mcp::tool_annotations()) + "}}");
  }

  TestFolder temp_;
  // Declared after temp_ and so destroyed before it: the variables are put back while the folder
  // still exists.
  EnvGuard env_;
  MemoryKeychain keychain_;
};

// The status is 0 and err stays empty because the client gets the reason as an answer.
TEST_F(Headless, NoDataFolder) {
  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  const auto [status, out, err] = run(requests());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  expect_answers(out, kNoDataFolderMessage);
}

// The folder exists and the file does not, so the message has to come from the check for the file;
// the last line proves that looking for it did not create it.
TEST_F(Headless, NoDatabaseCreatesNothing) {
  fs::create_directories(folder());
  const auto [status, out, err] = run(requests());
  EXPECT_EQ(status, 0);
  expect_answers(out, kNoDataMessage);
  EXPECT_FALSE(fs::exists(folder() / "vantry.db"));
}

// Two runs over the same file. With an empty keychain the start stops at the missing key; with a
// key of 64 letters it gets as far as reading the file and reports the wrong key, with "invalid: "
// in front.
TEST_F(Headless, TextFileAsTheDatabase) {
  fs::create_directories(folder());
  std::ofstream(folder() / "vantry.db") << "just some notes, not a database\n";
  {
    const auto [status, out, err] = run(requests());
    EXPECT_EQ(status, 0);
    expect_answers(out, std::string(kOpenFailedPrefix) + std::string(fin_db::kMissingKeyMessage));
  }
  keychain_.entries[{std::string(kKeychainService), std::string(kDatabaseKeyAccount)}] =
      std::string(64, 'a');
  const auto [status, out, err] = run(requests());
  EXPECT_EQ(status, 0);
  expect_answers(
      out, std::string(kOpenFailedPrefix) + "invalid: " + std::string(fin_db::kWrongKeyMessage));
  // Read back after both failed runs: a start that cannot open the file must not replace or change
  // it.
  std::ifstream file(folder() / "vantry.db");
  std::string first;
  std::getline(file, first);
  EXPECT_EQ(first, "just some notes, not a database");  // left whole
}

TEST_F(Headless, OpenStoreServesTheApp) {
  fs::create_directories(folder());
  {
    KeychainDbKeyStore keys(keychain_);
    // Creates the store with the fixture's keychain, which the run below uses again. The opened
    // store is a temporary that closes at the end of this statement, before the server opens the
    // file itself.
    ASSERT_TRUE(fin_db::open_encrypted(folder() / "vantry.db", keys).has_value());
  }
  const auto [status, out, err] = run(requests());
  EXPECT_EQ(status, 0);
  // Assistant access is off in a fresh store: the App answered, not the start-up message.
  expect_answers(out, fin_app::mcp::kAccessOffMessage);
}

// No database is needed, since a ping is answered without one. 0xc3 starts a two-byte character
// and 0x28 cannot continue it, so the second line is not valid UTF-8. The first reply still
// stands, and the error goes to err, apart from the replies.
TEST_F(Headless, InputOrOutputErrorEndsWithStatusOne) {
  const auto [status, out, err] = run(std::string(kPing) + "\n\xc3\x28\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, std::string(kPong) + "\n");
  EXPECT_EQ(err, "vantry --mcp: stream did not contain valid UTF-8\n");
}

}  // namespace
}  // namespace vantry_desktop_lib
