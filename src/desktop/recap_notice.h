#pragma once

// The Monday notice: the signed requests that ask the maker's e-mail service to subscribe an
// address, to stop, or to send this week's notice; the hourly pass that sends a due notice; and
// the bodies of the recap_notice and set_recap_notice commands. The App is locked only while the
// notice settings are read or written, never across the keychain or the network.

#include <expected>
#include <string>
#include <string_view>

#include "fin_core/days.h"

namespace fin_app {
class SharedApp;
struct RecapNotice;
}  // namespace fin_app

namespace vantry_desktop_lib {

class AppHandle;
class LoopThreads;
struct ServiceLink;

namespace recap_notice {

inline constexpr std::string_view kNoticePath = "/v1/notice";

// {action, app, email, kind "weekly-recap", week}: members in byte order, week the Monday of
// today's own week.
[[nodiscard]] std::string notice_body(std::string_view action, std::string_view email,
                                      fin_core::Day today);
// One request: the status word of a 2xx reply ("" when it has none), or the sentence for the
// user.
[[nodiscard]] std::expected<std::string, std::string> post_notice(ServiceLink& link,
                                                                  fin_core::Day today,
                                                                  std::string_view email,
                                                                  std::string_view action);

// One pass of the notice thread: a due notice is sent, and the week stored once the service
// says "sent" or "already". Failures go to the log only.
void send_due_notice(fin_app::SharedApp& books, ServiceLink& link);

// The command recap_notice: the stored settings.
[[nodiscard]] std::expected<fin_app::RecapNotice, std::string> recap_notice(AppHandle& app);

// The command set_recap_notice: turning on stores first, then subscribes (a failure turns the
// notice off again and is the answer); turning off stores first, then tells the service to
// stop when there was an address (a failure is only logged). Gives the notice as stored after.
[[nodiscard]] std::expected<fin_app::RecapNotice, std::string> set_recap_notice(
    AppHandle& app, ServiceLink& link, bool on, std::string_view email);
[[nodiscard]] std::expected<fin_app::RecapNotice, std::string> set_recap_notice_command(
    AppHandle& app, bool on, std::string_view email);

// Starts the notice thread among the loops (first pass after 120 seconds, then hourly).
void spawn_notice_thread(AppHandle& app, LoopThreads& loops);

}  // namespace recap_notice
}  // namespace vantry_desktop_lib
