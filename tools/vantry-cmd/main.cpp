// vantry-cmd: the program's commands without the window, for people, tests and scripts.
//
//   vantry-cmd [--today YYYY-MM-DD] DATA_FOLDER
//   vantry-cmd --list | --help
//
// Opens the data folder's books exactly as the window does (program_start.h: the key from the
// keychain, made on first start; the stored library folder and settings), without the window's
// background threads, then reads one JSON object per line on standard input,
//   {"cmd": "app_info", "args": {...}}
// passes each through the same command entry as the web view, and writes one JSON line per
// call on standard output:
//   {"cmd":"app_info","handled":true,"reply":{...}}
//   {"cmd":"set_budget","handled":true,"error":"Choose a category."}
//   {"cmd":"nope","handled":false,"error":"Command nope not found"}
// Asynchronous commands are waited for, so the lines come in the order of the calls. Each event
// a command sends to the page is one line of its own, {"event":"name","payload":value}, written
// when it is sent; folder pickers answer "cancelled". A line that is no such object is answered
// with "cmd":null, "handled":false and the reason. An argument written as {"@file": "path"} is
// sent as the bytes of that file. A name that is not a command gets the nearest names on
// standard error. With --today every date-dependent feature sees that day instead of the
// computer's.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/bank/relay_transport.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/command_message.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/dispatch.h"
#include "desktop/commands/registry.h"
#include "desktop/db_key_store.h"
#include "desktop/keychain.h"
#include "desktop/plover_ai.h"
#include "desktop/program_handle.h"
#include "desktop/program_start.h"
#include "fin_ai/manager.h"
#include "fin_core/days.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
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
  fmt::print(stderr,
             "usage: vantry-cmd [--today YYYY-MM-DD] [--save-as PATH] [--bank-relay URL] "
             "DATA_FOLDER (or --help)\n");
  return 2;
}

constexpr std::string_view kHelp =
    R"(usage: vantry-cmd [--today YYYY-MM-DD] [--save-as PATH] [--bank-relay URL] DATA_FOLDER
       vantry-cmd --list
       vantry-cmd --help

Opens the books of DATA_FOLDER ("vantry.db" in it, made on first use with its key kept in the
keychain) the way the Vantry window opens its own, then reads one call per line on standard
input and answers each with one line on standard output, in the order of the calls:

  {"cmd": "add_manual_account", "args": {"name": "Checking", "kind": "checking", "balanceCents": 0}}
  {"cmd":"add_manual_account","handled":true,"reply":1}

A call that fails is answered with "error" in place of "reply"; a name that is not a command
with "handled":false (and the nearest command names on standard error). Asynchronous commands
are waited for. An event a command sends to the page is a line of its own,
{"event":"name","payload":...}, written when it is sent, before the reply to its call.

An argument written as {"@file": "path"} is sent as the bytes of that file (a relative path is
taken from the current folder), as the page sends a file the user picked.

  --today YYYY-MM-DD  every date-dependent command sees that day instead of today
  --save-as PATH      the path every save chooser answers (without it they are cancelled)
  --bank-relay URL    the bank sync service's address instead of the build's
  --list              every command, one a line: its name, its kind (synchronous, asynchronous
                      or snapshot) and its argument keys with their JSON types ("?": may be
                      left out)
  --help              this text

What each command does: docs/commands.md in the Vantry sources.
)";

std::string_view form_text(HandlerForm form) {
  switch (form) {
    case HandlerForm::synchronous:
      return "synchronous";
    case HandlerForm::asynchronous:
      return "asynchronous";
    case HandlerForm::snapshot:
      return "snapshot";
  }
  return "synchronous";
}

// The registered names, in byte order.
std::vector<std::string_view> registered_names(const CommandHandlers& handlers) {
  std::vector<std::string_view> names;
  for (const CommandEntry& entry : command_table()) {
    if (handlers.find(entry.name) != nullptr) names.push_back(entry.name);
  }
  std::ranges::sort(names);
  return names;
}

// "name kind key:type key:type? ...", one line per registered command.
void list_commands(const CommandHandlers& handlers) {
  std::string out;
  for (std::string_view name : registered_names(handlers)) {
    const CommandHandler& handler = *handlers.find(name);
    out += name;
    if (handler.signature == nullptr) {
      out += handler.spawns_task ? " asynchronous ..." : " synchronous ...";
    } else {
      out += ' ';
      out += form_text(handler.signature->form);
      for (const ArgumentKey& arg : handler.signature->arguments) {
        out += fmt::format(" {}:{}{}", arg.key, arg.json_type, arg.optional ? "?" : "");
      }
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The registered names nearest to an unknown one: the closest by edit distance when it is a
// slip (a third of the name at most), else those that hold it whole; three at most.
std::vector<std::string_view> nearest_names(const CommandHandlers& handlers,
                                            std::string_view unknown) {
  std::vector<std::pair<std::size_t, std::string_view>> scored;
  const std::size_t slip = std::max<std::size_t>(2, unknown.size() / 3);
  for (std::string_view name : registered_names(handlers)) {
    std::size_t distance = edit_distance(unknown, name);
    if (distance > slip && unknown.size() >= 4 && name.find(unknown) != std::string_view::npos) {
      distance = slip;  // a part of the name, as close as the farthest slip
    }
    if (distance <= slip) scored.emplace_back(distance, name);
  }
  std::ranges::stable_sort(scored, {}, &std::pair<std::size_t, std::string_view>::first);
  std::vector<std::string_view> names;
  for (const auto& [distance, name] : scored) {
    if (names.size() == 3) break;
    names.push_back(name);
  }
  return names;
}

void suggest(const CommandHandlers& handlers, std::string_view unknown) {
  const auto names = nearest_names(handlers, unknown);
  if (names.empty()) return;
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  fmt::print(stderr, "vantry-cmd: {}: did you mean {}?\n", unknown, text);
  std::fflush(stderr);
}

// The file's bytes, or why they could not be read.
std::expected<fin_json::Value::Bytes, std::string> read_bytes(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::unexpected(std::string("it is a folder"));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code exists;
    return std::unexpected(fs::exists(path, exists) ? std::string("it cannot be read")
                                                    : std::string("there is no such file"));
  }
  fin_json::Value::Bytes bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(std::string("reading it failed"));
  return bytes;
}

// Each argument written as {"@file": "path"} (that one text member, nothing else) becomes the
// file's bytes, read once; any other value is the command's own. The error names the path.
std::expected<void, std::string> read_file_arguments(fin_json::Value& args) {
  if (!args.is_object()) return {};
  for (auto& [key, value] : args.as_object()) {
    if (!value.is_object() || value.as_object().size() != 1) continue;
    const fin_json::Value* path = value.find("@file");
    if (path == nullptr || !path->is_string()) continue;
    const std::string file = path->as_string();
    auto bytes = read_bytes(fs::path(file));
    if (!bytes) {
      return std::unexpected(fmt::format("could not read the file {} for \"{}\": {}", file,
                                         key.view(), bytes.error()));
    }
    value = fin_json::Value::byte_array(std::move(*bytes));
  }
  return {};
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
    suggest(handlers, name);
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

// With --save-as, every save chooser answers that path; folder choosers stay cancelled.
class SaveAsDialogs final : public Dialogs {
 public:
  explicit SaveAsDialogs(fs::path path) : path_(std::move(path)) {}
  FolderPick pick_folder(const FolderPickRequest&) override {
    return std::optional<fs::path>();
  }
  FilePick pick_save_file(const SaveFileRequest&) override { return std::optional(path_); }

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<fin_core::Day> today;
  std::optional<fs::path> folder;
  std::optional<fs::path> save_as;
  bool help = false;
  bool list = false;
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
    } else if (arg == "--save-as") {
      if (i + 1 == argc || save_as) return usage();
      save_as = fs::path(argv[++i]);
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--bank-relay") {
      if (i + 1 == argc) return usage();
      bank_relay = argv[++i];
    } else if (!folder && !arg.starts_with("-")) {
      folder = fs::path(arg);
    } else {
      return usage();
    }
  }
#ifdef VANTRY_CMD_PROBE
  // The runner's own test build: commands of every asynchronous form, and nothing else.
  const CommandHandlers handlers = probe_command_handlers();
#else
  const CommandHandlers handlers = program_command_handlers();
#endif
  if (help) {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return 0;
  }
  if (list) {
    list_commands(handlers);
    return 0;
  }
  if (!folder) return usage();

  KeychainDbKeyStore store(system_keychain());
  ProgramHandle handle(today);
  // The window's cloud assistant, for the status command; no task is routed to it here.
  handle.states().manage(plover_ai::program_cloud(system_keychain()));
  auto started =
      start_program(handle, *folder, store,
                    ProgramStart{.notifications = std::make_shared<StderrNotifications>(),
                                 .event_sink = &write_event,
                                 .background_threads = false});
  if (!started) {
    fmt::print(stderr, "vantry-cmd: {}\n", started.error());
    return 1;
  }
  if (save_as) handle.set_headless_dialogs(std::make_shared<SaveAsDialogs>(*save_as));
  if (bank_relay) handle.states().manage(std::make_shared<bank::RelayTransport>(*bank_relay));
  // The model download state, idle, as the window registers it; the runner starts no model.
  handle.states().manage(std::make_shared<fin_ai::manager::ModelDownload>());

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = parse_call(line);
    if (!call) {
      emit(std::nullopt, false, "error", json_string(call.error()));
      continue;
    }
    if (auto read = read_file_arguments(call->second); !read) {
      emit(call->first, false, "error", json_string(read.error()));
      continue;
    }
    run_call(handlers, handle, std::move(call->first), std::move(call->second));
  }
  return 0;
}
