#include "desktop/commands/ai_commands.h"

#include "desktop/commands/frame.h"
#include "desktop/plover_ai.h"
#include "fin_app/assistant/ai_json.h"

namespace vantry_desktop_lib {
namespace plover_ai {

inline auto json_record(fin_json::Tag<CloudStatus>) {
  using namespace fin_json::fields;
  return fin_json::record<CloudStatus>("CloudStatus", required("mode", &CloudStatus::mode),
                                       optional("notice", &CloudStatus::notice));
}

CloudStatus ai_cloud_status(AppHandle& app) {
  CloudStatus status;
  status.notice = frame::with_app(app, [](fin_app::App& books) { return books.ai_notice(); });
  // Registered at start-up whether or not the cloud is chosen, and kept for the process's life.
  PloverCloud* cloud = app.states().get<PloverCloud>();
  if (cloud == nullptr) {
    throw frame::StateNotManaged(
        "state() called before manage() for vantry_desktop_lib::PloverCloud");
  }
  auto mode = cloud->client()->health();
  status.mode = mode ? std::move(*mode) : std::string("unreachable");
  return status;
}

}  // namespace plover_ai

void add_ai_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("model_settings", app_command<&App::model_settings>());
  handlers.add("set_model", app_command<&App::set_model, "endpoint", "name">());
  handlers.add("ai_settings", app_command<&App::ai_settings>());
  handlers.add("set_ai_settings", app_command<&App::set_ai_settings, "input">());
  handlers.add("ai_notice", app_command<&App::ai_notice>());
  handlers.add("ai_activity", app_command<&App::ai_activity>());
  handlers.add("clear_ai_activity", app_command<&App::clear_ai_activity>());
  // The App is locked only to read the notice; the health request runs after its release.
  handlers.add("ai_cloud_status", frame::locked_body_command<&plover_ai::ai_cloud_status>());
}

}  // namespace vantry_desktop_lib
