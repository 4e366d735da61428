#include "desktop/commands/service_commands.h"

#include "desktop/commands/frame.h"
#include "desktop/feedback.h"
#include "desktop/recap_notice.h"
#include "fin_app/home/recap.h"

namespace vantry_desktop_lib {

namespace {

bool feedback_available() {
  return true;
}

}  // namespace

void add_service_commands(CommandHandlers& handlers) {
  using frame::handle_command;
  using frame::locked_body_command;
  using frame::plain_command;

  handlers.add("feedback_available", plain_command<&feedback_available>());
  // Checked and sent on the pool; the App is never locked.
  handlers.add("send_feedback", locked_body_command<&feedback::send_feedback_command, "input">());
  handlers.add("recap_notice", handle_command<&recap_notice::recap_notice>());
  // The App is locked for each stored step only, never across the request.
  handlers.add("set_recap_notice",
               locked_body_command<&recap_notice::set_recap_notice_command, "on", "email">());
}

}  // namespace vantry_desktop_lib
