#pragma once

// The window program: a GtkApplication with the one window "main" holding the web view of the
// page. This header keeps GTK out of its includers.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/assets.h"
#include "desktop/commands/command_message.h"
#include "desktop/config.h"

namespace vantry_desktop_lib {

class DeepLinks;
class Dialogs;
class LinkShell;
class Notifications;
class Shell;

// What the shell keeps for the life of the program: the configuration and the page's files.
struct ShellContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
};

// The program's own commands (names not beginning "plugin:") go here; the sink answers each
// message's resolver once, from any thread. A dropped resolver is rejected with
// "Command {} not found".
using CommandSink = std::function<void(CommandMessage message)>;

// Runs once when the event loop is ready; an error ends the program with
// "Failed to setup app: {error}".
using SetupStep = std::function<std::expected<void, std::string>(Shell& shell)>;

// One plug-in of the shell, installed before the application is built.
struct PluginSlot {
  std::string name;
  std::function<void(Shell& shell)> install;  // none: nothing installed yet
};

// The slots in the order they are installed: single instance, deep link, notification, dialog,
// updater. The shell's own single instance, deep links, notifications and file choosers are
// built in that order whatever the slots hold; a slot's hook adds to them.
[[nodiscard]] std::vector<PluginSlot> default_plugin_slots();

struct WindowOptions {
  std::vector<PluginSlot> plugins = default_plugin_slots();
  SetupStep setup;       // none: nothing to set up
  CommandSink commands;  // none: every own command is "not found"
  // The page's files; null: the embedded page.
  const AssetTable* assets = nullptr;
  // False lets several copies run side by side (tests); the program runs as a single instance.
  bool single_instance = true;
  // Runs on the window thread once the event loop has ended, after the page is gone and the
  // folder pickers answer "cancelled", and before the shell's services are torn down: the owner
  // of the command runtime and the blocking pool finishes their work here, so no answer or
  // event reaches a freed window.
  std::function<void()> finish_work;
};

// Builds the context on a thread of its own with an 8 MiB stack, waits for it, then runs the
// application until the user quits. Returns the application's exit status.
[[nodiscard]] int run_window(int argc, char** argv, WindowOptions options);

// The scheme the page is served over, and the address of a page path on it.
inline constexpr std::string_view kAssetScheme = "vantry-app";
[[nodiscard]] std::string asset_url(std::string_view page_path);

// The running window program, as the set-up step and the plug-ins see it.
class Shell {
 public:
  using Listener = std::function<void(std::string_view payload_json)>;

  virtual ~Shell() = default;
  [[nodiscard]] virtual const ShellContext& context() const = 0;

  // Sends an event to the page's listeners and the shell's own (payload: one JSON text). Any
  // thread; delivered on the window thread.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // The same, to the page of one window only.
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) = 0;
  // A native listener of an event; the page's emits reach it too. Window thread only.
  virtual std::uint64_t listen(std::string event, Listener listener) = 0;

  // Runs the task on the window thread (from any thread).
  virtual void run_on_window_thread(std::function<void()> task) = 0;
  // Ends the event loop.
  virtual void quit() = 0;

  // The deep-link facility: the link the program was started with, and later launches' links.
  [[nodiscard]] virtual DeepLinks& deep_links() = 0;
  // What the links need of the window: bringing "main" forward and sending events.
  [[nodiscard]] virtual LinkShell& link_shell() = 0;
  // Desktop notifications and file choosers; both may be used from any thread. A holder of the
  // notifications may keep them past the event loop: what is shown then goes nowhere.
  [[nodiscard]] virtual std::shared_ptr<Notifications> notifications() = 0;
  [[nodiscard]] virtual Dialogs& dialogs() = 0;
};

}  // namespace vantry_desktop_lib
