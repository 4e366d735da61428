/*
 * Chooses for each prompt between Plover AI cloud and the model on this computer, and logs the
 * calls it makes to either. A task is mapped to its feature, and only a feature on the router's
 * cloud list goes on to be minimised, measured and sent. An oversized prompt or a failed cloud
 * call sets a notice and then falls through to the local model, while a good answer clears the
 * notice and gets its names put back. The functions keep no state of their own: they read the
 * router's setup, and the log, notice and names sit behind pointers shared with other holders.
 */
#include "fin_app/assistant/ai_router.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "fin_app/assistant/ploverai.h"

namespace fin_app::ai_router {
namespace {

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
std::uint64_t char_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx, so the mask gives 0x80 for them alone. "héllo" is
  // six bytes and counts as 5.
  return static_cast<std::uint64_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string local_time_now() {
  // The stamp is wall-clock time cut to whole seconds.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // localtime_r fills the caller's own struct, so calls on several threads do not share one static
  // buffer as they would with localtime.
  localtime_r(&now, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// Copies nothing: the returned views point into `result`, which must outlive them and stay
// unchanged. The callers here use the view only inside the record_call statement and return the
// string afterwards.
CallResult view_of(const std::expected<std::string, std::string>& result) {
  if (result) return std::string_view(*result);
  return std::unexpected(std::string_view(result.error()));
}

}  // namespace

std::string_view feature_of(std::string_view task) {
  for (const Feature& feature : FEATURES) {
    if (std::ranges::find(feature.tasks, task) != feature.tasks.end()) return feature.name;
  }
  // The default rests on "assistant" standing first in FEATURES. Reordering that table would move
  // every unlisted task to another feature's engine.
  return FEATURES.front().name;
}

// The code picks both the kind and the opening sentence. Without a local model the kind becomes
// "no_local" whatever the code was, so the cause then shows only in the sentence.
AiNotice failure_notice(std::string_view code, std::string_view message, bool has_local) {
  std::string_view kind = "unreachable";
  std::string first;
  if (code == "RATE") {
    kind = "busy";
    first = "Plover AI cloud is busy right now.";
  } else if (code == "PAUSED") {
    kind = "paused";
    first = "Plover AI cloud is paused or not answering right now.";
  } else if (code == "TOO_LARGE") {
    kind = "too_large";
    first = kTooLarge;
  } else if (code == "INVALID") {
    kind = "bad_answer";
    first = "Plover AI cloud's answer didn't fit what Vantry asked for.";
  } else if (code == "OFFLINE") {
    // The kind stays at its initial "unreachable", as it does for codes not listed here.
    first = "Plover AI cloud isn't reachable.";
  } else {
    while (message.ends_with('.')) message.remove_suffix(1);
    // Trailing dots are gone by now because the sentence brings its own: "Service down..." reads
    // "(Service down)." while a dot inside the message stays.
    first = fmt::format("Plover AI cloud couldn't answer ({}).", message);
  }
  const std::string_view fallback =
      has_local ? "Answered on this computer instead."
                : "The model on this computer isn't installed yet, so Vantry used its built-in "
                  "rules.";
  return AiNotice{std::string(has_local ? kind : "no_local"), fmt::format("{} {}", first, fallback),
                  std::nullopt};
}

void record_call(AiActivityLog* log, std::string_view task, std::string_view prompt,
                 std::string_view engine, Instant start, const CallResult& result,
                 std::optional<std::uint32_t> credits) {
  if (log == nullptr) return;
  // Measured on the steady clock, so a change of the system time during the call cannot distort
  // it. The `at` stamp below is wall time and marks the end of the call, not its start.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  AiActivityEntry entry;
  entry.at = local_time_now();
  entry.task = std::string(task);
  entry.ok = result.has_value();
  // The clamp comes before the cast, since a negative count would turn into a huge unsigned
  // number.
  entry.millis = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  entry.prompt_chars = char_count(prompt);
  if (result) {
    entry.reply_chars = char_count(*result);
  } else {
    entry.error = std::string(result.error());
  }
  entry.engine = std::string(engine);
  entry.credits = credits;
  log->record(std::move(entry));
}

LoggedLocalModel::LoggedLocalModel(std::shared_ptr<TextModel> inner,
                                   std::shared_ptr<AiActivityLog> log)
    : inner_(std::move(inner)), log_(std::move(log)) {}

std::expected<std::string, std::string> LoggedLocalModel::complete(std::string_view prompt) const {
  const Instant start = std::chrono::steady_clock::now();
  auto result = inner_->complete(prompt);
  // A plain completion has no task name, so it is logged as "whatif", the same task
  // CloudRouter::complete uses.
  record_call(log_.get(), "whatif", prompt, "local", start, view_of(result), std::nullopt);
  return result;
}

std::expected<std::string, std::string> LoggedLocalModel::run_task(std::string_view task,
                                                                   std::string_view prompt) const {
  const Instant start = std::chrono::steady_clock::now();
  auto result = inner_->run_task(task, prompt);
  record_call(log_.get(), task, prompt, "local", start, view_of(result), std::nullopt);
  return result;
}

std::expected<std::string, std::string> CloudRouter::complete(std::string_view prompt) const {
  return run(*this, "whatif", prompt);
}

std::expected<std::string, std::string> CloudRouter::run_task(std::string_view task,
                                                              std::string_view prompt) const {
  return run(*this, task, prompt);
}

std::expected<std::string, std::string> run_on_local(const CloudRouter& router,
                                                     std::string_view task,
                                                     std::string_view prompt) {
  const CloudRouterSetup& setup = router.setup();
  // Returns before the clock starts: no model was called, so there is no call to log.
  if (!setup.local) return std::unexpected(std::string(kNoLocalModel));
  const Instant start = std::chrono::steady_clock::now();
  auto result = setup.local->run_task(task, prompt);
  record_call(setup.log.get(), task, prompt, "local", start, view_of(result), std::nullopt);
  return result;
}

std::expected<std::string, std::string> run(const CloudRouter& router, std::string_view task,
                                            std::string_view prompt) {
  const CloudRouterSetup& setup = router.setup();
  const std::string_view feature = feature_of(task);
  // This path leaves the notice alone, so local work does not wipe out what an earlier cloud
  // failure reported.
  if (!setup.runner ||
      std::ranges::find(setup.cloud_features, feature) == setup.cloud_features.end()) {
    return run_on_local(router, task, prompt);
  }

  ploverai::Minimized minimized;
  if (setup.minimize) {
    // The names are fetched on every run, so a replaced list counts from the next prompt on.
    const std::vector<std::string> names =
        setup.names ? setup.names->get() : std::vector<std::string>{};
    minimized = ploverai::minimize_prompt(prompt, names);
  } else {
    // The substitutions stay empty here, which leaves restore_names below nothing to put back.
    minimized.text = std::string(prompt);
  }

  CloudFailure failure;
  // Measured in bytes and after minimising: 60,000 bytes still go out, 60,001 do not. A prompt
  // stopped here gets no "cloud" entry.
  if (minimized.text.size() > kMaxCloudPromptBytes) {
    failure = CloudFailure{"TOO_LARGE", std::string(kTooLarge), 0};
  } else {
    const Instant start = std::chrono::steady_clock::now();
    auto answer = setup.runner->run_task(task, minimized.text);
    // A failed call can cost credits too, so both outcomes carry them.
    const std::uint32_t credits = answer ? answer->credits : answer.error().credits;
    // These views point into `answer`, so the entry has to be recorded before the error is moved
    // out below.
    const CallResult seen =
        answer ? CallResult(std::string_view(answer->text))
               : CallResult(std::unexpected(std::string_view(answer.error().message)));
    // The logged length is that of the text really sent, not of the caller's prompt. Zero credits
    // are stored as none.
    record_call(setup.log.get(), task, minimized.text, "cloud", start, seen,
                credits == 0 ? std::nullopt : std::optional<std::uint32_t>(credits));
    if (answer) {
      if (setup.notice) setup.notice->clear();
      return ploverai::restore_names(answer->text, minimized.substitutions);
    }
    failure = std::move(answer.error());
  }
  // Set before the local run, so the notice stands even if the local model fails as well.
  if (setup.notice) {
    setup.notice->set(failure_notice(failure.code, failure.message, setup.local != nullptr));
  }
  // The local model gets the prompt as the caller gave it, with real names and addresses.
  return run_on_local(router, task, prompt);
}

}  // namespace fin_app::ai_router
