#include "desktop/shell.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "desktop/acl.h"
#include "desktop/app_main.h"
#include "desktop/commands/dispatch.h"
#include "desktop/crash.h"
#include "desktop/deep_link.h"
#include "desktop/dialogs.h"
#include "desktop/notify.h"
#include "desktop/single_instance.h"
#include "desktop/webview.h"
#include "fin_json/writer.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

constexpr std::string_view kTarget = "vantry_desktop_lib";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// --- The context, built on a thread of its own --------------------------------------------------

struct ContextJob {
  const AssetTable* assets;
  std::optional<ShellContext> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // Linux keeps thread names to 15 bytes.
  pthread_setname_np(pthread_self(), "generated shell");
  try {
    job->result = ShellContext{app_config(), job->assets};
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated shell context panicked during its creation: %s\n",
                 e.what());
    std::fflush(stderr);
    std::_Exit(101);
  } catch (...) {
    std::fputs("the generated shell context panicked during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

ShellContext context_on_big_stack(const AssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, &build_context, &job) != 0) {
    fatal_here("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// --- The running program ------------------------------------------------------------------------

class WindowShell;

// The links' view of the window program.
class WindowLinkShell final : public LinkShell {
 public:
  explicit WindowLinkShell(WindowShell& shell) : shell_(shell) {}
  void bring_main_forward() override;
  void emit(std::string_view event, std::string payload_json) override;

 private:
  WindowShell& shell_;
};

class WindowShell final : public Shell {
 public:
  explicit WindowShell(WindowOptions options) : options_(std::move(options)) {}
  ~WindowShell() override {
    view_.reset();
    dialogs_.reset();
    notifications_.reset();
    if (app_ != nullptr) g_object_unref(app_);
  }

  const ShellContext& context() const override { return context_; }

  void emit(std::string_view event, std::string_view payload_json) override {
    run_on_window_thread([this, e = std::string(event), p = std::string(payload_json)] {
      dispatch(e, p, /*to_native=*/true);
    });
  }

  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override {
    if (label != "main") return;
    run_on_window_thread([this, e = std::string(event), p = std::string(payload_json)] {
      dispatch(e, p, /*to_native=*/false);
    });
  }

  std::uint64_t listen(std::string event, Listener listener) override {
    const std::uint64_t id = next_id_++;
    native_listeners_.emplace(id, std::pair(std::move(event), std::move(listener)));
    return id;
  }

  void run_on_window_thread(std::function<void()> task) override {
    // Never on the calling thread, even when the loop has stopped and the context is free.
    call_on_context(nullptr, std::move(task));
  }

  void quit() override {
    if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
  }

  DeepLinks& deep_links() override { return *deep_links_; }
  LinkShell& link_shell() override { return link_shell_; }
  std::shared_ptr<Notifications> notifications() override { return notifications_; }
  Dialogs& dialogs() override { return *dialogs_; }

  // Shows, restores and focuses the window; each request's failure is the window system's.
  void bring_main_forward() {
    if (window_ == nullptr) return;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }

  int run(int argc, char** argv) {
    // 1. The plug-ins, in their order.
    for (PluginSlot& slot : options_.plugins) {
      if (slot.install) slot.install(*this);
    }
    // 2. The context, on its own thread; no GTK call happens there.
    context_ = context_on_big_stack(options_.assets ? *options_.assets : embedded_assets());
    arguments_.assign(argv, argv + argc);

    // 3. The application, with the built-in plug-ins in their order.
    if (!gtk_init_check(nullptr, nullptr)) {
      fatal_here("error while running Vantry: the display could not be opened");
    }
    const GApplicationFlags flags =
        options_.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    app_ = gtk_application_new(context_.config.identifier.c_str(), flags);
    g_signal_connect(app_, "activate", G_CALLBACK(&WindowShell::on_activate), this);
    if (options_.single_instance) install_instance_guard();
    deep_links_ = std::make_unique<DeepLinks>(context_.config.deep_link_schemes(), link_shell_);
    notifications_ = std::make_shared<GioNotifications>(G_APPLICATION(app_));
    dialogs_ = std::make_unique<GtkDialogs>([this] { return window_; });

    if (options_.single_instance) {
      // The whole command line, so that a second launch hands its link to the running window.
      const int status = g_application_run(G_APPLICATION(app_), argc, argv);
      finish();
      return status;
    }
    // Side by side (tests) nothing is handed over, and GApplication would refuse arguments it
    // cannot open as files: the deep links read them from arguments_.
    char* args[] = {argc > 0 ? argv[0] : const_cast<char*>("vantry"), nullptr};
    const int status = g_application_run(G_APPLICATION(app_), 1, args);
    finish();
    return status;
  }

 private:
  // The loop has ended. The page goes first, so late answers are only released; the pickers
  // stop waiting for a loop that no longer runs; then the command work finishes (each call is
  // answered, into the void), and what it queued for the window thread runs while the shell's
  // services are still there.
  void finish() {
    if (view_) view_->close();
    if (dialogs_) dialogs_->close();
    if (options_.finish_work) options_.finish_work();
    // Bounded: a source that keeps re-arming itself must not keep the program from ending.
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  // A later launch of the window program hands its command line to this one and ends; a second
  // window-mode start that finds no session bus is refused by the lock in the data folder.
  void install_instance_guard() {
    SingleInstanceHooks hooks;
    if (const auto folder = data_dir_for_platform(kPlatform, context_.config.identifier)) {
      hooks.lock_file = *folder / std::string(kInstanceLockName);
    }
    hooks.second_launch = [this](const std::vector<std::string>& arguments,
                                 const std::filesystem::path& working_folder) {
      on_second_launch(link_shell_, *deep_links_, arguments, working_folder);
    };
    hooks.refused = [](std::string_view sentence) { write_startup_error(sentence); };
    install_single_instance(G_APPLICATION(app_), std::move(hooks));
  }

  // Runs in the primary only: a launch handed over never activates, so it never reaches set-up.
  static void on_activate(GtkApplication*, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    if (self->window_ != nullptr) {
      gtk_window_present(self->window_);
      return;
    }
    self->deep_links_->handle_arguments(self->arguments_);
    self->create_window();
    if (self->options_.setup) {
      auto done = self->options_.setup(*self);
      if (!done) fatal_here(fmt::format("Failed to setup app: {}", done.error()));
    }
  }

  void create_window() {
    const WindowConfig* config = context_.config.window("main");
    if (config == nullptr) fatal_here("error while running Vantry: no window \"main\"");
    window_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_title(window_, config->title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(config->width),
                                static_cast<int>(config->height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config->min_width);
    hints.min_height = static_cast<int>(config->min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, config->resizable);
    gtk_window_set_decorated(window_, config->decorated);
    set_icon();

    register_asset_scheme(webkit_web_context_get_default(), context_);
    view_ = std::make_unique<WebView>(
        context_, [this](std::string name, fin_json::Value args, Resolver resolver) {
          on_command(std::move(name), std::move(args), std::move(resolver));
        });
    gtk_container_add(GTK_CONTAINER(window_), view_->widget());
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<WindowShell*>(data);
                       self->window_ = nullptr;
                       // The page goes with its window.
                       if (self->view_) self->view_->close();
                     }),
                     this);
    view_->load(config->page);
    if (config->visible) gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void set_icon() {
    const auto png = window_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GdkPixbuf* icon = nullptr;
    if (png && loader &&
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      icon = gdk_pixbuf_loader_get_pixbuf(loader);
    }
    if (icon != nullptr) {
      gtk_window_set_icon(window_, icon);
    } else {
      fin_log::warn(kTarget, "the window icon could not be loaded");
    }
    if (loader) g_object_unref(loader);
  }

  // To the page's listeners of the event (when it has any) and, for emits, the native ones.
  void dispatch(const std::string& event, const std::string& payload, bool to_native) {
    if (to_native) {
      for (auto& [id, entry] : native_listeners_) {
        if (entry.first == event) entry.second(payload);
      }
    }
    bool page_listens = false;
    for (const auto& [id, name] : page_listeners_) page_listens = page_listens || name == event;
    if (page_listens && view_) view_->deliver(event, payload);
  }

  void on_command(std::string name, fin_json::Value args, Resolver resolver) {
    // Every call meets the gate first: a page of another origin is refused even the program's
    // own commands.
    const std::string uri = view_ ? view_->uri() : std::string();
    const auto pass =
        gate_command(resolved_access(), name, origin_of_page(uri, kAssetScheme), "main", "main");
    if (!pass) {
      resolver.reject(pass.error());
      return;
    }
    if (pass->own_command) {
      CommandMessage message{std::move(name), std::move(args), std::move(resolver)};
      if (options_.commands) {
        options_.commands(std::move(message));
      } else {
        invoke_not_handled(std::move(message));
      }
      return;
    }
    plugin_command(name, args, resolver);
    if (!resolver.answered()) resolver.reject(command_not_found_text(name));
  }

  void plugin_command(const std::string& name, const fin_json::Value& args, Resolver& resolver) {
    const fin_json::Value* event = args.find("event");
    const auto need_event = [&]() -> bool {
      if (event && event->is_string()) return true;
      resolver.reject(invalid_args("event", name, "expected a string"));
      return false;
    };
    const auto payload_text = [&]() {
      const fin_json::Value* payload = args.find("payload");
      return fin_json::json_value_to_string(payload ? *payload : fin_json::Value());
    };
    if (name == "plugin:event|listen") {
      if (!need_event()) return;
      const std::uint64_t id = next_id_++;
      page_listeners_.emplace(id, event->as_string());
      resolver.resolve(std::to_string(id));
    } else if (name == "plugin:event|unlisten") {
      if (const fin_json::Value* id = args.find("eventId");
          id && id->is_integer() && id->kind() == fin_json::Value::Kind::unsigned_integer) {
        page_listeners_.erase(id->as_unsigned());
      }
      resolver.resolve("null");
    } else if (name == "plugin:event|emit") {
      if (!need_event()) return;
      dispatch(event->as_string(), payload_text(), /*to_native=*/true);
      resolver.resolve("null");
    } else if (name == "plugin:event|emit_to") {
      if (!need_event()) return;
      const fin_json::Value* target = args.find("target");
      const fin_json::Value* label = target && target->is_object() ? target->find("label") : target;
      if (label && label->is_string() && label->as_string() == "main") {
        dispatch(event->as_string(), payload_text(), /*to_native=*/false);
      }
      resolver.resolve("null");
    } else if (name == "plugin:window|close") {
      resolver.resolve("null");
      if (window_ != nullptr) gtk_window_close(window_);
    } else {
      const ShellContext& c = context_;
      auto answer = answer_plugin_command(name, args,
                                          PluginFacts{c.config.version_text, c.config.product_name,
                                                      c.config.identifier, deep_links_.get()});
      if (!answer) return;  // not found
      if (*answer) {
        resolver.resolve(std::move(**answer));
      } else {
        resolver.reject(answer->error());
      }
    }
  }

  WindowOptions options_;
  ShellContext context_;
  std::vector<std::string> arguments_;
  WindowLinkShell link_shell_{*this};
  std::unique_ptr<DeepLinks> deep_links_;
  GtkApplication* app_ = nullptr;
  std::shared_ptr<GioNotifications> notifications_;
  std::unique_ptr<GtkDialogs> dialogs_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<WebView> view_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::string> page_listeners_;
  std::map<std::uint64_t, std::pair<std::string, Listener>> native_listeners_;
};

void WindowLinkShell::bring_main_forward() {
  shell_.bring_main_forward();
}

void WindowLinkShell::emit(std::string_view event, std::string payload_json) {
  shell_.emit(event, payload_json);
}

}  // namespace

std::vector<PluginSlot> default_plugin_slots() {
  return {{"single-instance", {}},
          {"deep-link", {}},
          {"notification", {}},
          {"dialog", {}},
          {"updater", {}}};
}

int run_window(int argc, char** argv, WindowOptions options) {
  install_crash_hook();
  WindowShell shell(std::move(options));
  return shell.run(argc, argv);
}

}  // namespace vantry_desktop_lib
