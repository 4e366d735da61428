// The statement import through vantry-cmd, the whole road a script takes: the process starts,
// opens a new data folder (its key made in the keychain), reads the CSV file named by
// {"@file": ...}, imports it through the command entry, answers and closes. Two baselines are
// measured in the same run on the same file: the App's own import_file of it in this process
// (the store opened, migrated, imported into and closed here), which shows what the process and
// the command road add, and the store's own table without triggers taking the same rows (the
// baseline of statement_import_bench), against which the import's own work is weighed.
//
// vantry-cmd keeps its key in the keychain of the session, so the benchmark runs itself inside
// scripts/with-keyring: a private D-Bus session with a keyring of its own, as the command-line
// tests do. Started outside one, it starts itself again inside one.

#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/filing/filing.h"
#include "fin_db/import.h"
#include "support/app.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

extern char** environ;

namespace vantry_bench {
namespace {

namespace fs = std::filesystem;
using fin_db::DbConnection;
using fin_db::ledger::NewTxn;

constexpr std::string_view kInsideKeyring = "--inside-private-keyring";

// The generated lines (as statement_import_bench makes them): the rows the bare table is given
// of them (all in one account, as read back) and their keys.
struct Statement {
  std::vector<NewTxn> rows;
  std::vector<std::string> keys;
};

std::vector<NewTxn> lines_of(std::size_t count) {
  return statement_lines(21, count, StatementShape{bench_accounts()});
}

Statement statement_of(std::size_t count) {
  Statement statement;
  statement.rows = lines_of(count);
  for (NewTxn& row : statement.rows) {
    row.account_id = 1;
    row.category.reset();
    row.stream.reset();
  }
  statement.keys = statement_keys(statement.rows);
  return statement;
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) fail(fmt::format("cannot write {}", path.string()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one vantry-cmd run took: its wall time from the start of the process to its end, and
// the most it held (MB).
struct CmdRun {
  double seconds = 0;
  double peak_mb = 0;
};

// One vantry-cmd process over a new data folder: the library folder set, the file imported.
CmdRun run_cmd(const fs::path& scratch, const fs::path& csv, std::size_t count) {
  const fs::path folder = scratch / "com.cobaltwren.vantry";
  const fs::path library = scratch / "library";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::remove_all(library, ignored);
  const fs::path input = scratch / "calls.in";
  const fs::path output = scratch / "answers.out";
  const fs::path errors = scratch / "stderr.txt";
  // The paths are the benchmark's own temporary folder's: no character in them needs escaping.
  write_file(input,
             fmt::format("{{\"cmd\":\"set_library_folder\",\"args\":{{\"path\":\"{}\"}}}}\n"
                         "{{\"cmd\":\"import_file\",\"args\":{{\"name\":\"statement.csv\","
                         "\"bytes\":{{\"@file\":\"{}\"}},\"account\":\"Checking\","
                         "\"kind\":\"checking\"}}}}\n",
                         library.string(), csv.string()));

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = VANTRY_CMD_PATH;
  std::string today_flag = "--today";
  std::string today = "2026-03-15";
  std::string folder_arg = folder.string();
  char* argv[] = {program.data(), today_flag.data(), today.data(), folder_arg.data(), nullptr};

  Stopwatch clock;
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), &files, nullptr, argv, environ) != 0) {
    fail(fmt::format("cannot start {}", program));
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) fail("waiting for vantry-cmd failed");
  const double seconds = clock.seconds();
  posix_spawn_file_actions_destroy(&files);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(fmt::format("vantry-cmd stopped: {}", read_file(errors)));
  }
  const std::string answers = read_file(output);
  const std::string added = fmt::format("\"added\":{}", count);
  if (answers.find("{\"cmd\":\"import_file\",\"handled\":true,\"reply\":") == std::string::npos ||
      answers.find(added) == std::string::npos) {
    fail(fmt::format("vantry-cmd answered otherwise: {}", answers));
  }
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The same import in this process: a new store opened and migrated, the library folder set, the
// file's bytes read and imported, the store closed.
double run_in_process(const fs::path& scratch, const fs::path& csv, std::size_t count) {
  const fs::path path = scratch / "in-process.db";
  const fs::path library = scratch / "library";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(path.string() + suffix, ignored);
  }
  std::error_code ignored;
  fs::remove_all(library, ignored);
  Stopwatch clock;
  {
    fin_app::App app = app_over(open_store(path));
    check(app.set_library_folder(library.string()), "set_library_folder");
    const std::string text = read_file(csv);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto summary = app.import_file("statement.csv", bytes, "Checking", "checking");
    check(summary, "import_file");
    if (summary->added != count) fail("the in-process import lost lines");
  }
  return clock.seconds();
}

void print_figure(std::string_view measure, const std::vector<double>& ours,
                  const std::vector<double>& base) {
  const Spread p = spread(ours);
  const Spread b = spread(base);
  fmt::print(
      "{:<44} project {:.4f}/{:.4f}/{:.4f} s  baseline {:.4f}/{:.4f}/{:.4f} s  ratio {:.2f}  n "
      "{}\n",
      measure, p.min, p.median, p.max, b.min, b.median, b.max, p.median / b.median, ours.size());
  std::fflush(stdout);
}

// `n` rounds, each a vantry-cmd run, the in-process import and the bare table in turn. The
// in-process import runs with no other big allocation of this process alive, as the process
// does: the bare table's rows are made anew for each of its runs, outside its clock.
void cmd_figure(const BenchFolder& folder, std::size_t count, int n) {
  const fs::path scratch = folder.file(fmt::format("cmd-{}", count));
  fs::create_directories(scratch);
  const fs::path csv = scratch / "statement.csv";
  write_file(csv, csv_text(lines_of(count)));
  std::vector<double> cmd;
  std::vector<double> peaks;
  std::vector<double> in_process;
  std::vector<double> bare;
  for (int i = 0; i < n; ++i) {
    const CmdRun run = run_cmd(scratch, csv, count);
    cmd.push_back(run.seconds);
    peaks.push_back(run.peak_mb);
    in_process.push_back(run_in_process(scratch, csv, count));
    const Statement statement = statement_of(count);
    DbConnection db = bare_store(scratch / "bare.db");
    bare.push_back(insert_rows(db, kInsertRow, statement.rows, statement.keys));
  }
  const std::string lines = fmt::format("{}k lines", count / 1000);
  print_figure(fmt::format("vantry-cmd import {} vs in-process", lines), cmd, in_process);
  print_figure(fmt::format("vantry-cmd import {} vs bare table", lines), cmd, bare);
  const Spread peak = spread(peaks);
  fmt::print("counter  vantry-cmd peak memory, {}  {:.0f}/{:.0f}/{:.0f} MB\n", lines, peak.min,
             peak.median, peak.max);
  std::fflush(stdout);
}

void run() {
  // No user directories: the library and settings stay in the benchmark's folder.
  const BenchFolder folder;
  setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
  cmd_figure(folder, 100'000, runs(3));
  cmd_figure(folder, 300'000, runs(3));
  cmd_figure(folder, 1'000'000, runs(1));
}

// Inside the private session scripts/with-keyring starts, which it names by the argument this
// program hands itself: never by the environment alone, so a user's own keyring is never used.
bool inside_private_keyring(int argc, char** argv) {
  const char* marked = std::getenv("VANTRY_PRIVATE_KEYRING");
  return argc == 2 && argv[1] == kInsideKeyring && marked != nullptr &&
         std::string_view(marked) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

}  // namespace
}  // namespace vantry_bench

int main(int argc, char** argv) {
  if (!vantry_bench::inside_private_keyring(argc, argv)) {
    std::string script = VANTRY_WITH_KEYRING;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string marker(vantry_bench::kInsideKeyring);
    char* again[] = {script.data(), self.data(), marker.data(), nullptr};
    ::execv(script.c_str(), again);
    vantry_bench::fail(fmt::format("cannot start {}", script));
  }
  vantry_bench::run();
}
