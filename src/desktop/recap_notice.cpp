/*
 * Keeps the weekly recap notice setting in the books in step with the email service, and sends the
 * notice when one is due. Both the background pass and the command go through post_notice, which
 * builds the message, has it signed and posted, and reduces the reply to a status word or an error
 * sentence. The network call is made between visits to the books, not during one, so a slow
 * service does not hold up other users of the App.
 */
#include "desktop/recap_notice.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "desktop/background.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "desktop/install_key.h"
#include "fin_app/home/recap.h"
#include "fin_app/shared_app.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib::recap_notice {

namespace {

// The records of the hourly pass and of the command alike go under this target.
constexpr std::string_view kPassTarget = "recap";

// Turns a reply into the service's status word or a sentence for the user. For example, 200 with
// {"status":"sent"} gives "sent", 200 with a body that is not JSON gives an empty word, and 503
// gives an error naming 503.
[[nodiscard]] std::expected<std::string, std::string> status_word(
    const std::optional<http::Reply>& reply) {
  if (!reply) {
    return std::unexpected(std::string(
        "Couldn't reach the email service. Check your internet connection and try again."));
  }
  auto value = fin_json::json_read_value(reply->body);
  // Points into value, so it is valid only while value lives. Null stands for a body that is
  // unreadable or not an object; lookups then find nothing and the status code alone decides.
  const fin_json::Value* object = value && value->is_object() ? &*value : nullptr;
  const auto text_member = [&](std::string_view name) -> std::optional<std::string> {
    if (object == nullptr) return std::nullopt;
    const fin_json::Value* member = object->find(name);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->as_string();
  };
  if (reply->status >= 200 && reply->status <= 299) return text_member("status").value_or("");
  if (reply->status == 400) {
    // This is the one status whose error text is taken from the service; the fixed sentence covers
    // a body without one.
    return std::unexpected(text_member("error").value_or("The email service refused the request."));
  }
  if (reply->status == 429) {
    return std::unexpected(std::string("Too many requests for now. Please try again later."));
  }
  return std::unexpected(
      fmt::format("The email service answered {}. Please try again later.", reply->status));
}

// Lets notice_loop drive the real books and service link through the RecapNoticeWork interface. It
// holds only a reference, so the handle must outlive it.
class NoticePasses final : public RecapNoticeWork {
 public:
  explicit NoticePasses(AppHandle& app) : app_(app) {}
  void send_due_notice() override {
    // The name is qualified because the bare one would find this member, which hides the free
    // function. The books are looked up anew on each pass.
    recap_notice::send_due_notice(frame::managed_app(app_), program_service_link());
  }

 private:
  AppHandle& app_;
};

}  // namespace

std::string notice_body(std::string_view action, std::string_view email, fin_core::Day today) {
  // Steps back to the Monday of the current week: three days on a Thursday, none on a Monday. All
  // messages of one week therefore carry the same week value. The cast comes before the minus sign
  // so that an unsigned count cannot wrap.
  const fin_core::Day monday =
      fin_core::add_days(today, -static_cast<std::int64_t>(fin_core::days_since_monday(today)));
  fin_json::Writer body;
  body.begin_object();
  body.key("action");
  body.string(action);
  body.key("app");
  body.string("vantry");
  body.key("email");
  body.string(email);
  body.key("kind");
  body.string("weekly-recap");
  body.key("week");
  body.string(fin_core::format_day(monday));
  body.end_object();
  return body.take();
}

// Failures of two kinds end in the same error string: post_signed's own error passes through
// unchanged, and a missing or refusing reply gets its sentence from status_word.
std::expected<std::string, std::string> post_notice(ServiceLink& link, fin_core::Day today,
                                                    std::string_view email,
                                                    std::string_view action) {
  auto reply = post_signed(link, kNoticePath, notice_body(action, email, today));
  if (!reply) return std::unexpected(std::move(reply).error());
  return status_word(*reply);
}

void send_due_notice(fin_app::SharedApp& books, ServiceLink& link) {
  std::optional<fin_app::DueNotice> due;
  fin_core::Day today;
  {
    // The lock covers only this block. What the request needs is moved out, so the books are free
    // while the service is being called.
    auto guard = books.lock();
    auto found = guard->due_recap_notice();
    // A failed lookup and no notice being due both end the pass without a record.
    if (!found || !*found) return;
    due = std::move(**found);
    // Read from the books' own clock, so a fixed day set there also decides the week that is sent.
    today = guard->today();
  }
  const auto status = post_notice(link, today, due->email, "send");
  // Nothing is marked on a failure, so the notice stays due and a later pass can try again.
  if (!status) {
    fin_log::info(kPassTarget, fmt::format("Monday notice not sent yet: {}", status.error()));
    return;
  }
  // "already" counts as done: if an earlier pass sent the notice but could not save the mark, this
  // answer lets the week be marked now. Any other word, including the empty one, leaves it
  // unmarked.
  if (*status != "sent" && *status != "already") return;
  auto guard = books.lock();
  if (auto stored = guard->mark_recap_notice_sent(due->week); !stored) {
    fin_log::warn(kPassTarget, fmt::format("could not save the notice week: {}", stored.error()));
  }
}

std::expected<fin_app::RecapNotice, std::string> recap_notice(AppHandle& app) {
  return frame::with_app(app, [](fin_app::App& books) { return books.recap_notice(); });
}

std::expected<fin_app::RecapNotice, std::string> set_recap_notice(AppHandle& app, ServiceLink& link,
                                                                  bool on, std::string_view email) {
  if (on) {
    // Stored before the service is asked, so an address the books refuse never leaves the
    // computer. The later steps use the address the books returned, not the argument.
    auto stored = frame::with_app(
        app, [&](fin_app::App& books) { return books.set_recap_notice(true, email); });
    if (!stored) return std::unexpected(std::move(stored).error());
    const auto status = post_notice(link, app.today(), stored->email, "subscribe");
    if (!status) {
      // Undoes the switch so the setting does not stay on without a subscription. The address is
      // kept, and if the undo itself fails, its error is the one reported.
      auto off = frame::with_app(
          app, [&](fin_app::App& books) { return books.set_recap_notice(false, stored->email); });
      if (!off) return std::unexpected(std::move(off).error());
      return std::unexpected(status.error());
    }
    // Any other word leaves the notice on but not confirmed by this call.
    if (*status == "confirmed") {
      auto confirmed =
          frame::with_app(app, [](fin_app::App& books) { return books.confirm_recap_notice(); });
      if (!confirmed) return std::unexpected(std::move(confirmed).error());
    }
    return recap_notice(app);
  }

  // Read before switching off, because the stop request must go to the stored address; the email
  // argument is not used on this path.
  auto before = recap_notice(app);
  if (!before) return before;
  auto off = frame::with_app(
      app, [&](fin_app::App& books) { return books.set_recap_notice(false, before->email); });
  if (!off) return std::unexpected(std::move(off).error());
  if (!before->email.empty()) {
    // The books are already switched off here, so turning the notice off succeeds even without a
    // connection; a failed request is only logged.
    if (auto stopped = post_notice(link, app.today(), before->email, "stop"); !stopped) {
      fin_log::warn(kPassTarget,
                    fmt::format("could not tell the email service to stop: {}", stopped.error()));
    }
  }
  return recap_notice(app);
}

std::expected<fin_app::RecapNotice, std::string> set_recap_notice_command(AppHandle& app, bool on,
                                                                          std::string_view email) {
  return set_recap_notice(app, program_service_link(), on, email);
}

void spawn_notice_thread(AppHandle& app, LoopThreads& loops) {
  // The handle is captured by reference and must outlive the loop, while the work object lives on
  // the loop's own stack until notice_loop returns.
  loops.start("recap notice", [&app](LoopTime& time) {
    NoticePasses work(app);
    notice_loop(work, time);
  });
}

}  // namespace vantry_desktop_lib::recap_notice
