/*
 * Writes its JSON reply by hand and resolves the message itself, so the message's arguments go
 * unread and no path leads to an error.
 */
#include "desktop/commands/app_info.h"

#include "fin_json/writer.h"

namespace vantry_desktop_lib {

void app_info(AppHandle& app, CommandMessage message) {
  fin_json::Writer out;
  out.begin_object();
  out.key("build");
  out.string("849");
  out.key("commit");
  out.string("fe9f1cf");
  out.key("mode");
  out.string("private");
  out.key("name");
  out.string("Vantry");
  out.key("version");
  out.string(app.version());
  out.end_object();
  message.resolver.resolve(out.take());
}

}  // namespace vantry_desktop_lib
