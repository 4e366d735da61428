/*
 * Sends desktop notifications from whichever thread asks, by moving the GLib work to the thread of
 * a main context. Showing one copies the texts and takes a reference to the application into a
 * closure, which either runs at once or waits in the context as a one-shot source that owns a heap
 * copy of it.
 */
#include "desktop/notify.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "fin_core/text.h"

namespace vantry_desktop_lib {
namespace {

gboolean run_call(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes GLib call free_call, so the closure runs once.
  return G_SOURCE_REMOVE;
}

void free_call(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void call_on_context(GMainContext* context, std::function<void()> call) {
  if (context == nullptr) context = g_main_context_default();
  // True only while this thread holds the context, as a running loop does; before the loop starts,
  // even its future thread queues the call.
  if (g_main_context_is_owner(context)) {
    call();
    return;
  }
  // Not g_main_context_invoke: from a thread that could acquire an idle default context it
  // would run the call right there, off the window thread.
  GSource* source = g_idle_source_new();
  // Idle sources have a lower priority by default and would wait behind other work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_call, new std::function<void()>(std::move(call)), free_call);
  g_source_attach(source, context);
  g_source_unref(source);
}

GioNotifications::GioNotifications(GApplication* app, GMainContext* context)
    : app_(app ? G_APPLICATION(g_object_ref(app)) : nullptr), context_(context) {}

GioNotifications::~GioNotifications() {
  if (app_ != nullptr) g_object_unref(app_);
}

std::expected<void, std::string> GioNotifications::show(std::string_view title,
                                                        std::string_view body) {
  if (app_ == nullptr) return std::unexpected(std::string("Notifications are not available."));
  // GVariant texts must be UTF-8.
  std::string t = fin_core::text::to_valid_utf8(title);
  std::string b = fin_core::text::to_valid_utf8(body);
  GApplication* app = G_APPLICATION(g_object_ref(app_));
  call_on_context(context_, [app, t = std::move(t), b = std::move(b)] {
    // GLib sends notifications only for a registered primary instance.
    if (g_application_get_is_registered(app) && !g_application_get_is_remote(app)) {
      GNotification* notification = g_notification_new(t.c_str());
      g_notification_set_body(notification, b.c_str());
      g_application_send_notification(app, nullptr, notification);
      g_object_unref(notification);
    }
    g_object_unref(app);
  });
  return {};
}

}  // namespace vantry_desktop_lib
