/*
 * Checks the state that the App shares with its AI engines and the ways models are installed and
 * wrapped. The activity log and the notice cell are tested alone first and then through the App,
 * where its own methods and the shared cells must show the same content. Installing a backend or
 * routing again also has to reload the people's names. The last test uses a stub that repeats its
 * input to show that a wrapper changes nothing on the way.
 */
#include "fin_app/assistant/ai.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"

namespace fin_app {
namespace {

using namespace test_support;
using Names = std::vector<std::string>;

// One record more than the log holds: "task 1" is dropped, and the entries run newest first from
// "task 201" to "task 2".
TEST(AiActivityLog, KeepsTheNewest200) {
  AiActivityLog log;
  for (int i = 1; i <= 201; ++i) {
    AiActivityEntry entry;
    entry.task = "task " + std::to_string(i);
    log.record(entry);
  }
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().task, "task 201");
  EXPECT_EQ(entries.back().task, "task 2");
  log.clear();
  EXPECT_TRUE(log.entries().empty());
  // Clearing a log that is already empty is allowed and changes nothing.
  log.clear();
  EXPECT_TRUE(log.entries().empty());
}

// The cell holds one notice at a time: the second set replaces the first without queueing it, and
// clearing an empty cell is harmless.
TEST(AiNoticeCell, SetReplaceAndClear) {
  AiNoticeCell cell;
  cell.clear();
  EXPECT_EQ(cell.get(), std::nullopt);
  cell.set({"cloud_busy", "The cloud assistant is busy.", std::nullopt});
  cell.set({"cloud_offline", "The cloud assistant can't be reached.", std::nullopt});
  EXPECT_EQ(cell.get(),
            (AiNotice{"cloud_offline", "The cloud assistant can't be reached.", std::nullopt}));
  cell.clear();
  EXPECT_EQ(cell.get(), std::nullopt);
}

class EchoModel : public TextModel {
 public:
  std::expected<std::string, std::string> complete(std::string_view prompt) const override {
    return std::string(prompt);
  }
  std::expected<std::string, std::string> run_task(std::string_view,
                                                   std::string_view prompt) const override {
    return std::string(prompt);
  }
};

class OfflineCloud : public CloudTaskRunner {
 public:
  std::expected<CloudAnswer, CloudFailure> run_task(std::string_view,
                                                    std::string_view) const override {
    return std::unexpected(CloudFailure{"OFFLINE", "No reply came.", 0});
  }
};

TEST_F(AppTest, InstallingBackendsRefreshesTheNames) {
  // The shared pointers are kept from before the first install, so the comparison at the end
  // notices a cell that was swapped for a new one.
  const auto cells = std::tuple{app.ai_notice_cell(), app.people_names(), app.ai_activity_log()};

  // This only writes the row. The names change when the model is installed below, which makes the
  // App read the household again.
  put_setting("household", household_text_with({{"a", "Ann"}}));
  auto model = std::make_shared<EchoModel>();
  app.set_local_model(model);
  EXPECT_EQ(app.local_model(), model);
  EXPECT_EQ(app.people_names()->get(), Names{"Ann"});

  put_setting("household", household_text_with({{"b", "Ben"}}));
  auto cloud = std::make_shared<OfflineCloud>();
  app.set_cloud_runner(cloud);
  EXPECT_EQ(app.cloud_runner(), cloud);
  EXPECT_EQ(app.people_names()->get(), Names{"Ben"});

  // "[" can't be read as JSON. The names must then become empty, not stay at the last good value
  // "Ben".
  put_setting("household", "[");
  app.apply_ai_routing();
  EXPECT_EQ(app.people_names()->get(), Names());

  // The cells are never replaced: engines that hold them keep seeing the App's.
  EXPECT_EQ(cells, (std::tuple{app.ai_notice_cell(), app.people_names(), app.ai_activity_log()}));
}

TEST_F(AppTest, ActivityAndNoticeThroughTheApp) {
  app.clear_ai_activity();
  app.clear_ai_notice();
  EXPECT_TRUE(app.ai_activity().empty());
  EXPECT_EQ(app.ai_notice(), std::nullopt);

  for (int i = 1; i <= 201; ++i) {
    AiActivityEntry entry;
    entry.task = "task " + std::to_string(i);
    // Odd tasks fail, so the newest entry, 201, is one that carries an error text for the check
    // below.
    entry.ok = i % 2 == 0;
    if (!entry.ok) entry.error = "No model is set up.";
    app.record_ai_activity(entry);
  }
  const auto entries = app.ai_activity();
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().task, "task 201");
  EXPECT_EQ(entries.front().error, "No model is set up.");
  EXPECT_EQ(entries.back().task, "task 2");
  // The copy is the App's log: engines that hold the cell write the same entries.
  EXPECT_EQ(app.ai_activity_log()->entries(), entries);
  app.clear_ai_activity();
  EXPECT_TRUE(app.ai_activity().empty());

  const AiNotice busy{"cloud_busy", "The cloud assistant is busy.", std::nullopt};
  // Written through the cell and read through the App; the next notice goes the other way, so both
  // directions are covered.
  app.ai_notice_cell()->set(busy);
  EXPECT_EQ(app.ai_notice(), busy);
  const AiNotice reset{"cloud_paused", "The cloud assistant is paused.", "2026-04-01"};
  app.set_ai_notice(reset);
  EXPECT_EQ(app.ai_notice(), reset);
  app.clear_ai_notice();
  EXPECT_EQ(app.ai_notice(), std::nullopt);
  EXPECT_EQ(app.ai_notice_cell()->get(), std::nullopt);
}

// Answers each call with what it was given, and refuses the task "fail".
class RecordingModel : public TextModel {
 public:
  std::expected<std::string, std::string> complete(std::string_view prompt) const override {
    return "complete: " + std::string(prompt);
  }
  std::expected<std::string, std::string> run_task(std::string_view task,
                                                   std::string_view prompt) const override {
    // Gives the forwarding test a failure, which has to come through as unchanged as a reply does.
    if (task == "fail") return std::unexpected(std::string("The model stopped."));
    return std::string(task) + ": " + std::string(prompt);
  }
};

TEST(ForwardingModelTest, PassesBothOperationsThrough) {
  auto shared = std::make_shared<RecordingModel>();
  // Watches the model without owning it. Once the local pointer is reset, the box is the sole
  // owner, so the model must live until the box goes and no longer.
  std::weak_ptr<RecordingModel> seen = shared;
  {
    const ForwardingModel box(shared);
    shared.reset();
    EXPECT_FALSE(seen.expired());
    EXPECT_EQ(box.complete("Hi"), "complete: Hi");
    EXPECT_EQ(box.run_task("whatif", "retire at 62"), "whatif: retire at 62");
    EXPECT_EQ(box.run_task("fail", "x"), std::unexpected(std::string("The model stopped.")));
  }
  EXPECT_TRUE(seen.expired());
}

}  // namespace
}  // namespace fin_app
