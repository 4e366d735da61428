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
  log.clear();
  EXPECT_TRUE(log.entries().empty());
}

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
  const auto cells = std::tuple{app.ai_notice(), app.people_names(), app.ai_activity_log()};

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

  put_setting("household", "[");
  app.apply_ai_routing();
  EXPECT_EQ(app.people_names()->get(), Names());

  // The cells are never replaced: engines that hold them keep seeing the App's.
  EXPECT_EQ(cells, (std::tuple{app.ai_notice(), app.people_names(), app.ai_activity_log()}));
}

}  // namespace
}  // namespace fin_app
