// vantry-cmd: the program's commands without the window, for tests and scripts.
//
//   vantry-cmd [--today YYYY-MM-DD] DATA_FOLDER
//
// Opens "vantry.db" in the data folder the way the program does (the key from the keychain,
// made on first start), then reads one JSON object per line on standard input,
//   {"cmd": "app_info", "args": {...}}
// passes each through the same command entry as the web view, and writes one JSON line per
// call on standard output:
//   {"cmd":"app_info","handled":true,"reply":{...}}
//   {"cmd":"set_budget","handled":true,"error":"Choose a category."}
//   {"cmd":"nope","handled":false,"error":"Command nope not found"}
// Asynchronous commands are waited for, so the lines come in the order of the calls. Each event
// a command sends to the page is one line of its own, {"event":"name","payload":value}, written
// when it is sent; folder pickers answer "cancelled". A line that
// is no such object is answered with "cmd":null, "handled":false and the reason. With --today every
// date-dependent feature sees that day instead of the computer's.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "desktop/bank/relay_transport.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/command_message.h"
#include "desktop/commands/dispatch.h"
#include "desktop/commands/registry.h"
#include "desktop/commands/scanners.h"
#include "desktop/config.h"
#include "desktop/db_key_store.h"
#include "desktop/keychain.h"
#include "desktop/program_handle.h"
#include "desktop/updates.h"
#include "fin_app/app.h"
#include "fin_app/backup/backup_runs.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/home/connections.h"
#include "fin_app/shared_app.h"
#include "fin_core/days.h"
#include "fin_db/open.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_log/log.h"
#ifdef VANTRY_CMD_PROBE
#include "probe_commands.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace vantry_desktop_lib;

// Without a desktop to show them on, notifications go to standard error.
class StderrNotifications final : public Notifications {
 public:
  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    fmt::print(stderr, "notification: {}: {}\n", title, body);
    return {};
  }
};

int usage() {
  fmt::print(stderr, "usage: vantry-cmd [--today YYYY-MM-DD] DATA_FOLDER\n");
  return 2;
}

std::string json_string(std::string_view text) {
  std::string out;
  fin_json::json_write_str(out, text);
  return out;
}

// Answers and events may come from different threads; each line goes out whole.
std::mutex output_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void write_event(std::string_view event, std::string_view payload_json) {
  write_line(fmt::format("{{\"event\":{},\"payload\":{}}}\n", json_string(event), payload_json));
}

// cmd is none for a line that names no command.
void emit(std::optional<std::string_view> cmd, bool handled, std::string_view member,
          std::string_view json) {
  std::string line = "{\"cmd\":";
  line += cmd ? json_string(*cmd) : std::string("null");
  line += handled ? ",\"handled\":true,\"" : ",\"handled\":false,\"";
  line += member;
  line += "\":";
  line += json;
  line += "}\n";
  write_line(line);
}

// One input line: the command name and its arguments, or why the line is not a call.
std::expected<std::pair<std::string, fin_json::Value>, std::string> parse_call(
    std::string_view line) {
  auto value = fin_json::json_read_value(line);
  if (!value) return std::unexpected(value.error().text());
  if (!value->is_object()) return std::unexpected("a call is a JSON object");
  const fin_json::Value* cmd = value->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return std::unexpected("a call needs \"cmd\", the command name as a string");
  }
  const fin_json::Value* args = value->find("args");
  return std::pair(cmd->as_string(), args ? *args : fin_json::Value::object());
}

void run_call(const CommandHandlers& handlers, AppHandle& app, std::string name,
              fin_json::Value args) {
  std::promise<Answer> answered;
  std::future<Answer> answer = answered.get_future();
  Resolver resolver(
      [promise = std::move(answered)](Answer a) mutable { promise.set_value(std::move(a)); });
  const bool handled = invoke_entry_logged(
      handlers, app, CommandMessage{name, std::move(args), std::move(resolver)});
  if (!handled) {
    answer.wait();  // the dropped resolver has spoken by now
    emit(name, false, "error", json_string(command_not_found_text(name)));
    return;
  }
  Answer a = answer.get();
  switch (a.kind) {
    case Answer::Kind::reply:
      emit(name, true, "reply", a.json);
      break;
    case Answer::Kind::error:
      emit(name, true, "error", a.json);
      break;
    case Answer::Kind::dropped:
      emit(name, true, "error", json_string(fmt::format("The command {} gave no answer.", name)));
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fin_core::Day> today;
  std::optional<fs::path> folder;
  // --bank-relay URL: the bank sync service's address in place of the build's.
  std::optional<std::string> bank_relay;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--today") {
      if (i + 1 == argc) return usage();
      today = fin_core::parse_day(argv[++i]);
      if (!today) {
        fmt::print(stderr, "vantry-cmd: --today needs a day as YYYY-MM-DD, not {}\n", argv[i]);
        return 2;
      }
    } else if (arg == "--bank-relay") {
      if (i + 1 == argc) return usage();
      bank_relay = argv[++i];
    } else if (!folder && !arg.starts_with("--")) {
      folder = fs::path(arg);
    } else {
      return usage();
    }
  }
  if (!folder) return usage();

  std::error_code created;
  fs::create_directories(*folder, created);
  if (created) {
    fmt::print(stderr, "vantry-cmd: could not create {}: {}\n", folder->string(),
               created.message());
    return 1;
  }
  const char* log_level = std::getenv("VANTRY_LOG");
  const unsigned verbosity = log_level != nullptr && std::string_view(log_level) == "debug";
  if (auto started = fin_log::init(*folder / "Logs", verbosity); !started) {
    fmt::print(stderr, "vantry-cmd: could not start the log: {}\n", started.error());
  }

  KeychainDbKeyStore store(system_keychain());
  auto conn = fin_db::open_encrypted(*folder / "vantry.db", store);
  if (!conn) {
    fmt::print(stderr, "vantry-cmd: {}\n", conn.error());
    return 1;
  }
  fin_app::App app(std::move(*conn));
  if (today) app.set_clock([day = *today] { return day; });
  app.set_connection_hosts(connection_hosts());
  fin_app::backup::install_connection_source(app);
  fin_app::bank::install_connection_source(app);

  ProgramHandle handle(today);
  handle.set_data_folder(*folder);
  handle.set_notifications(std::make_shared<StderrNotifications>());
  handle.set_event_sink(&write_event);
  handle.states().manage(std::make_shared<fin_app::SharedApp>(std::move(app)));
  // The found-update state; the runner makes no automatic checks.
  handle.states().manage(std::make_shared<updates::Found>());
  // The real scanners: the end-to-end case scans from a scripted eSCL scanner on 127.0.0.1.
  handle.states().manage(system_scanners());
  if (bank_relay) handle.states().manage(std::make_shared<bank::RelayTransport>(*bank_relay));
#ifdef VANTRY_CMD_PROBE
  // The runner's own test build: commands of every asynchronous form, and nothing else.
  const CommandHandlers handlers = probe_command_handlers();
#else
  const CommandHandlers handlers = program_command_handlers();
#endif

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = parse_call(line);
    if (!call) {
      emit(std::nullopt, false, "error", json_string(call.error()));
      continue;
    }
    run_call(handlers, handle, std::move(call->first), std::move(call->second));
  }
  return 0;
}
