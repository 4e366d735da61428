// The what-if commands through the program's own entry, as the page calls them.

#include "desktop/commands/whatif_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ai.h"
#include "fin_db/settings.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

class WhatIfCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }

  std::optional<std::string> stored(std::string_view key) {
    auto app = shared->lock();
    return fin_db::settings::get(app->db(), key).value_or(std::nullopt);
  }
};

TEST_F(WhatIfCommandsTest, AskKeepAndSave) {
  const auto asked = run("whatif", R"({"text":"what if I retire at 63","runs":10,"on":null})");
  ASSERT_EQ(asked.kind, Answer::Kind::reply) << asked.json;
  EXPECT_TRUE(asked.json.starts_with(
      R"({"understood":true,"message":"Here is what changes: You retire at 63.",)"
      R"("changes":[{"kind":"retireAt","person":0,"age":63}],)"
      R"("descriptions":["You retire at 63"],"before":{)"))
      << asked.json;
  EXPECT_EQ(stored("household"), std::nullopt);  // a what-if saves nothing

  const auto unclear = run("whatif", R"({"text":"hello","runs":10})");
  EXPECT_TRUE(unclear.json.starts_with(R"({"understood":false,"message":"I couldn't turn)"))
      << unclear.json;
  EXPECT_TRUE(unclear.json.ends_with(R"("changes":[],"descriptions":[],"before":null,)"
                                     R"("after":null})"))
      << unclear.json;
  expect_error(run("whatif", R"({"text":"retire at 63","runs":10,"on":3})"),
               R"("That scenario no longer exists.")");

  expect_error(run("keep_whatif", R"({"changes":[{"kind":"setBalance","account":"Cash",)"
                                  R"("cents":5}]})"),
               R"("Choose cash, taxable, traditional or roth.")");
  expect_error(run("keep_whatif", R"({"changes":[{"kind":"Spending","cents":5}]})"),
               R"("invalid args `changes` for command `keep_whatif`: unknown variant )"
               R"(`Spending`, expected one of `setPick`, `retireAt`, `spending`, `moveTo`, )"
               R"(`oneTime`, `raise`, `plannedCost`, `setBalance`, `spendingRule`, )"
               R"(`withdrawalOrder`, `income`")");
  EXPECT_EQ(stored("household"), std::nullopt);
  const auto kept = run("keep_whatif", R"({"changes":[{"kind":"setBalance","account":"cash",)"
                                       R"("cents":5}]})");
  ASSERT_EQ(kept.kind, Answer::Kind::reply) << kept.json;
  EXPECT_NE(kept.json.find(R"("cashCents":5,)"), std::string::npos) << kept.json;
  EXPECT_TRUE(stored("household").has_value());

  const auto saved =
      run("save_scenario", R"({"name":"Later","changes":[{"kind":"retireAt","person":0,)"
                           R"("age":64}]})");
  ASSERT_EQ(saved.kind, Answer::Kind::reply) << saved.json;
  EXPECT_TRUE(saved.json.starts_with(R"({"id":1,"name":"Later","changes":[{"kind":"retireAt",)"
                                     R"("person":0,"age":64}],"descriptions":["You retire at )"
                                     R"(64"])"))
      << saved.json;
  expect_error(run("save_scenario", R"({"name":"Later","changes":[]})"),
               R"("There is nothing to save: this what-if changes nothing.")");
  // On the saved scenario: its change, then the new one, which alone is described.
  const auto on = run("whatif", R"({"text":"move to Ohio","runs":10,"on":1})");
  EXPECT_NE(on.json.find(R"("changes":[{"kind":"retireAt","person":0,"age":64},)"
                         R"({"kind":"moveTo","state":"OH"}],"descriptions":["Live in OH"])"),
            std::string::npos)
      << on.json;
}

// A language model that answers only once the test lets it, as a model server that takes its
// time does; it fails, so the question falls back to the phrase rules.
class HeldModel final : public fin_app::TextModel {
 public:
  std::expected<std::string, std::string> complete(std::string_view prompt) const override {
    return run_task("whatif", prompt);
  }
  std::expected<std::string, std::string> run_task(std::string_view,
                                                   std::string_view) const override {
    std::unique_lock lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return let_go_; });
    return std::unexpected(std::string("The model took too long to answer."));
  }
  bool wait_until_asked() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return asked_; });
  }
  void let_go() const {
    const std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool asked_ = false;
  mutable bool let_go_ = false;
};

TEST_F(WhatIfCommandsTest, TheModelIsAskedWithoutTheAppLock) {
  const auto model = std::make_shared<HeldModel>();
  shared->lock()->set_local_model(model);
  auto asked = std::async(std::launch::async, [this] {
    return run("whatif", R"({"text":"what if I retire at 63","runs":10})");
  });
  ASSERT_TRUE(model->wait_until_asked());
  // While the model works, another command's App call goes ahead.
  auto other = std::async(std::launch::async, [this] { return stored("household"); });
  const bool went_ahead = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  model->let_go();
  EXPECT_TRUE(went_ahead) << "the App stayed locked while the model was asked";
  const Answer answer = asked.get();
  EXPECT_TRUE(answer.json.starts_with(
      R"({"understood":true,"message":"Here is what changes: You retire at 63.",)"))
      << answer.json;
}

}  // namespace
}  // namespace vantry_desktop_lib
