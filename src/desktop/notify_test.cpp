// Runs on a private session bus (dbus-run-session) where the test itself owns
// org.freedesktop.Notifications; without a portal or org.gtk.Notifications GLib hands
// notifications to that server.

#include "desktop/notify.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace vantry_desktop_lib {
namespace {

// GDBus checks incoming calls and the replies of on_method against this description, so the
// argument types here, the format strings below and what GLib sends must agree.
constexpr const char* kServerXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Filled by on_method and read by the test. Both run on the test's main thread, as the object is
// registered there and its calls are dispatched by that thread's context, so no lock is needed.
struct Received {
  int calls = 0;
  std::string summary;
  std::string body;
  std::string desktop_entry;
};

// Plays the notification server: keeps what Notify brought and answers each method of kServerXml,
// so that no caller is left waiting for a reply.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* received = static_cast<Received*>(data);
  const std::string name = method;
  if (name == "Notify") {
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* hints = nullptr;
    // A null pointer skips its argument: application name, replaced id, icon, actions and timeout.
    // With "&s" the texts stay owned by `parameters` and are copied into Received below, while
    // "@a{sv}" hands out a reference of its own, which is why `hints` is released.
    g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                  nullptr, &hints, nullptr);
    received->summary = summary;
    received->body = body;
    const gchar* entry = nullptr;
    // `entry` points into the hints, so it is copied before they are released.
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) received->desktop_entry = entry;
    g_variant_unref(hints);
    // Counted after the fields are filled, as the test waits for this number and then reads them.
    ++received->calls;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
  } else {
    // Of the described methods only CloseNotification gets here; a null value sends the empty
    // reply it declares.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Runs the default context until `done` holds, or gives up after about ten seconds, so a
// notification that never arrives fails the test instead of hanging it.
bool iterate_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // FALSE keeps the iteration from blocking when nothing is pending; otherwise the time limit
    // might never be looked at again.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(GioNotifications, ReachTheSessionNotificationServerFromAnotherThread) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr) << "run under dbus-run-session";
  GError* error = nullptr;
  // The fake server has a connection of its own.
  GDBusConnection* server = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // `error` is still null on success; the streamed message is evaluated only when the assertion
  // fails.
  ASSERT_NE(server, nullptr) << error->message;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServerXml, &error);
  ASSERT_NE(node, nullptr) << error->message;
  Received received;
  const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  // Registered before the name is requested, so the handler is in place by the time a call to that
  // name can arrive.
  ASSERT_NE(
      g_dbus_connection_register_object(server, "/org/freedesktop/Notifications",
                                        node->interfaces[0], &vtable, &received, nullptr, &error),
      0u);
  GVariant* owned = g_dbus_connection_call_sync(
      server, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(owned, nullptr) << error->message;
  guint reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  // Had another server owned the name, the reply would differ and the test would stop here rather
  // than wait for calls that go elsewhere.
  ASSERT_EQ(reply, 1u);  // primary owner

  GApplication* app = g_application_new("com.cobaltwren.vantry", G_APPLICATION_DEFAULT_FLAGS);
  // Must come before show: the queued call sends nothing for an application that is not
  // registered.
  ASSERT_TRUE(g_application_register(app, nullptr, &error)) << error->message;
  GioNotifications notifications(app);

  // Invalid UTF-8 becomes U+FFFD instead of tripping GVariant.
  std::thread worker(
      [&] { EXPECT_TRUE(notifications.show("Heads-up \xFF", "Open <b>Vantry</b> & see \"it\"")); });
  // Joining first is fine because show only queues the call; it goes out when iterate_until runs
  // the context on this thread.
  worker.join();
  EXPECT_TRUE(iterate_until([&] { return received.calls == 1; }));
  EXPECT_EQ(received.summary, "Heads-up \xEF\xBF\xBD");
  // Markup and quotes arrive exactly as given, unescaped.
  EXPECT_EQ(received.body, "Open <b>Vantry</b> & see \"it\"");
  EXPECT_EQ(received.desktop_entry, "com.cobaltwren.vantry");

  // On the window thread itself it goes out as well.
  EXPECT_TRUE(notifications.show("Second", "body"));
  // Between iterations this thread does not own the context, so this call was queued too and needs
  // the loop to run.
  EXPECT_TRUE(iterate_until([&] { return received.calls == 2; }));
  EXPECT_EQ(received.summary, "Second");

  // Gives up the test's own reference; `notifications` keeps another until it goes out of scope.
  g_object_unref(app);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(server, nullptr, nullptr);
  g_object_unref(server);
}

// The error comes straight from show, before anything is queued, so no bus or loop is needed.
TEST(GioNotifications, NoApplicationIsAnError) {
  GioNotifications none(nullptr);
  EXPECT_EQ(none.show("t", "b").error(), "Notifications are not available.");
}

}  // namespace
}  // namespace vantry_desktop_lib
