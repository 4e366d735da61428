#pragma once

// The two text models the AI routing makes active: the logged local model, which records every
// call on this computer in the activity log, and the cloud router, which sends the tasks of the
// features chosen for the cloud to Plover AI cloud, minimised and size-checked, and answers on
// this computer when the cloud fails, leaving a notice that says so. A cloud failure never
// reaches the feature as its error.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/assistant/ai.h"

namespace fin_app::ai_router {

struct Feature {
  std::string_view name;
  std::array<std::string_view, 2> tasks;
};

// The AI features in their fixed order, each with the structured tasks that belong to it.
inline constexpr std::array<Feature, 3> FEATURES = {{
    {"assistant", {"ask_route", "whatif"}},
    {"categorize", {"categorize", "name_statement"}},
    {"explain", {"explain", "suggest_assumptions"}},
}};

// The feature of a task; "assistant" for any task no feature lists.
[[nodiscard]] std::string_view feature_of(std::string_view task);

inline constexpr std::size_t kMaxCloudPromptBytes = 60'000;
inline constexpr std::string_view kNoLocalModel = "No model is set up on this computer yet.";
inline constexpr std::string_view kTooLarge = "That was too much to send to Plover AI cloud.";

// The notice after a cloud failure, by its code; `has_local` chooses the closing sentence.
[[nodiscard]] AiNotice failure_notice(std::string_view code, std::string_view message,
                                      bool has_local);

using Instant = std::chrono::steady_clock::time_point;
// A reply, or the error text of a failed call.
using CallResult = std::expected<std::string_view, std::string_view>;

// One activity entry for a call that began at `start` and ends now, recorded in `log` (nothing
// when there is no log).
void record_call(AiActivityLog* log, std::string_view task, std::string_view prompt,
                 std::string_view engine, Instant start, const CallResult& result,
                 std::optional<std::uint32_t> credits);

// Forwards to the local text model and records each call with the engine "local".
class LoggedLocalModel final : public TextModel {
 public:
  LoggedLocalModel(std::shared_ptr<TextModel> inner, std::shared_ptr<AiActivityLog> log);
  [[nodiscard]] std::expected<std::string, std::string> complete(
      std::string_view prompt) const override;
  [[nodiscard]] std::expected<std::string, std::string> run_task(
      std::string_view task, std::string_view prompt) const override;

 private:
  std::shared_ptr<TextModel> inner_;
  std::shared_ptr<AiActivityLog> log_;
};

// What the routing hands the cloud router; fixed for its life.
struct CloudRouterSetup {
  std::vector<std::string> cloud_features;  // in the order of FEATURES
  std::shared_ptr<CloudTaskRunner> runner;
  std::shared_ptr<AiNoticeCell> notice;
  std::shared_ptr<PeopleNamesCell> names;
  std::shared_ptr<AiActivityLog> log;
  std::shared_ptr<TextModel> local;  // the fallback; none when this computer has no model
  bool minimize = true;
};

class CloudRouter final : public TextModel {
 public:
  explicit CloudRouter(CloudRouterSetup setup) : setup_(std::move(setup)) {}
  // The task "whatif".
  [[nodiscard]] std::expected<std::string, std::string> complete(
      std::string_view prompt) const override;
  [[nodiscard]] std::expected<std::string, std::string> run_task(
      std::string_view task, std::string_view prompt) const override;

  [[nodiscard]] const CloudRouterSetup& setup() const { return setup_; }

 private:
  CloudRouterSetup setup_;
};

// The task on the cloud when its feature is a cloud feature, on this computer otherwise or after
// a cloud failure.
[[nodiscard]] std::expected<std::string, std::string> run(const CloudRouter& router,
                                                          std::string_view task,
                                                          std::string_view prompt);

// The task on the router's local fallback, recorded as "local"; without one, kNoLocalModel and
// nothing recorded.
[[nodiscard]] std::expected<std::string, std::string> run_on_local(const CloudRouter& router,
                                                                   std::string_view task,
                                                                   std::string_view prompt);

}  // namespace fin_app::ai_router
