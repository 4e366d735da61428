#pragma once

// Desktop notifications through GNotification. On a desktop without a notification portal
// GLib hands them to the org.freedesktop.Notifications server of the session bus, with the
// application id as the "desktop-entry" hint.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/commands/app_handle.h"

using GApplication = struct _GApplication;
using GMainContext = struct _GMainContext;

namespace vantry_desktop_lib {

// Runs `call` on the thread that runs `context` (the default context when null): at once when
// the caller is that thread, otherwise queued to it. GTK and the application object are only
// ever touched this way.
void call_on_context(GMainContext* context, std::function<void()> call);

class GioNotifications final : public Notifications {
 public:
  // `app` must be the registered primary when a notification goes out. The object holds a
  // reference to it, so a holder that outlives the event loop never reaches a freed application.
  explicit GioNotifications(GApplication* app, GMainContext* context = nullptr);
  GioNotifications(const GioNotifications&) = delete;
  GioNotifications& operator=(const GioNotifications&) = delete;
  ~GioNotifications() override;

  // Any thread. The notification goes out from the context's thread; the server's answer is
  // not awaited, so only a missing application is reported.
  [[nodiscard]] std::expected<void, std::string> show(std::string_view title,
                                                      std::string_view body) override;

 private:
  GApplication* app_;
  GMainContext* context_;
};

}  // namespace vantry_desktop_lib
