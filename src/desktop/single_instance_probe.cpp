// A window-less stand-in for the program's launch, for the single-instance test: a primary
// records "primary" and keeps running; each launch handed over to it is recorded with what the
// deep-link facility made of it. A launch whose last argument is "stop" ends the primary.
//   VANTRY_PROBE_LOCK=FILE VANTRY_PROBE_RECORD=FILE single_instance_probe [ARGUMENT...]

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "desktop/deep_link.h"
#include "desktop/single_instance.h"

namespace {

std::string g_record;

void record(const std::string& line) {
  std::ofstream out(g_record, std::ios::app);
  out << line << '\n';
}

class RecordingShell final : public vantry_desktop_lib::LinkShell {
 public:
  void bring_main_forward() override { record("forward"); }
  void emit(std::string_view event, std::string payload_json) override {
    record("event " + std::string(event) + " " + payload_json);
  }
};

void on_activate(GApplication* app, gpointer) {
  record("primary");
  g_application_hold(app);
}

}  // namespace

int main(int argc, char** argv) {
  const char* lock = std::getenv("VANTRY_PROBE_LOCK");
  const char* rec = std::getenv("VANTRY_PROBE_RECORD");
  if (lock == nullptr || rec == nullptr) return 2;
  g_record = rec;

  GApplication* app = g_application_new("com.cobaltwren.vantry", G_APPLICATION_DEFAULT_FLAGS);
  RecordingShell shell;
  vantry_desktop_lib::DeepLinks links({"vantry"}, shell);
  vantry_desktop_lib::SingleInstanceHooks hooks;
  hooks.lock_file = lock;
  hooks.second_launch = [&](const std::vector<std::string>& arguments,
                            const std::filesystem::path& cwd) {
    record("second cwd=" + cwd.string() + " args=" + std::to_string(arguments.size()));
    vantry_desktop_lib::on_second_launch(shell, links, arguments, cwd);
    if (!arguments.empty() && arguments.back() == "stop") g_application_release(app);
  };
  hooks.refused = [](std::string_view sentence) {
    record("refused");
    std::fprintf(stderr, "%.*s\n", static_cast<int>(sentence.size()), sentence.data());
  };
  vantry_desktop_lib::install_single_instance(app, std::move(hooks));
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  const int status = g_application_run(app, argc, argv);
  g_object_unref(app);
  return status;
}
