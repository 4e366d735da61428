/*
 * Checks how the App reads, saves and acts on its AI settings; the table cases each run on their
 * own App over a prepared database. The settings tests write raw rows, then compare what the App
 * returns and which rows are left afterwards. The routing tests install stub models and a stub
 * cloud runner that answer with fixed names, so the text coming back through the active model
 * tells which engine a task reached. Rows written straight to the database bypass the App, so
 * those tests follow them with apply_ai_routing or with an installer that routes again.
 */
#include "fin_app/assistant/ai_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/ai_router.h"
#include "fin_app/assistant/localmodel.h"
#include "fin_app/assistant/whatif_parser.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using test_support::AppTest;
using Stored = std::map<std::string, std::optional<std::string>>;

// The keys that stored() takes a snapshot of. A save that touched a key outside this list would go
// unnoticed by the saving test.
const std::vector<std::string> kKeys = {
    "ai_mode",          "ai_feature_assistant", "ai_feature_categorize", "ai_feature_explain",
    "ai_cloud_consent", "ai_cloud_minimize",    "model_endpoint",        "model_name"};

// An absent value stays nullopt, while a failed read becomes the text "<error>", so a read failure
// can't pass for a key that isn't set.
Stored stored(const App& app) {
  Stored values;
  for (const std::string& key : kKeys) {
    auto value = fin_db::settings::get(app.db(), key);
    values[key] = value ? *value : std::optional<std::string>("<error>");
  }
  return values;
}

// The list is compared element by element, so the order here has to be the order in which
// ai_settings() reports the features.
std::vector<FeatureEngine> engines(std::string_view assistant, std::string_view categorize,
                                   std::string_view explain) {
  return {{"assistant", std::string(assistant)},
          {"categorize", std::string(categorize)},
          {"explain", std::string(explain)}};
}

// The expected values spell out the reading rules. With nothing stored, assistant and explain run
// in the cloud and categorize runs locally, consent is false and minimising is on. A model address
// that isn't just spaces makes an unstored mode read as "local".
TEST_F(AppTest, AiSettingsAsStored) {
  struct Case {
    std::string title;
    std::map<std::string, std::string> settings;
    AiSettings expected;
  };
  // In the fourth case explain holds "Cloud" and comes out as its default "cloud", the empty
  // categorize comes out as "local", and "false" leaves minimising on. The mode is passed through
  // as stored: the last case reads back "whatever".
  const std::vector<Case> cases = {
      {"nothing stored", {}, {"", engines("cloud", "local", "cloud"), false, true}},
      {"a model address and no mode",
       {{"model_endpoint", " http://127.0.0.1:11434/api/generate "}},
       {"local", engines("cloud", "local", "cloud"), false, true}},
      {"a model address of spaces",
       {{"model_endpoint", "  "}},
       {"", engines("cloud", "local", "cloud"), false, true}},
      {"stored values kept, unknown ones are defaults",
       {{"ai_mode", "off"},
        {"ai_feature_explain", "Cloud"},
        {"ai_feature_categorize", ""},
        {"ai_feature_assistant", "local"},
        {"ai_cloud_consent", "2026-01-02"},
        {"ai_cloud_minimize", "false"}},
       {"off", engines("local", "local", "cloud"), true, true}},
      {"minimising off only by \"0\"",
       {{"ai_mode", "whatever"}, {"ai_feature_categorize", "cloud"}, {"ai_cloud_minimize", "0"}},
       {"whatever", engines("cloud", "cloud", "cloud"), false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new database for each case keeps the rows of one case from reaching the next.
    App fresh = test_support::app_over(test_support::prepared_db());
    for (const auto& [key, value] : c.settings) test_support::put_setting(fresh, key, value);
    // ai_settings() can fail, and a failed read never equals a plain value, so this line checks
    // success and content together.
    EXPECT_EQ(fresh.ai_settings(), c.expected);
  }

  // An installed model counts as "local" when no mode is stored.
  class Silent : public TextModel {
    // The replies play no part in this test; the class just has to be something that can be
    // installed.
    std::expected<std::string, std::string> complete(std::string_view) const override { return ""; }
    std::expected<std::string, std::string> run_task(std::string_view,
                                                     std::string_view) const override {
      return "";
    }
  };
  // With nothing stored and nothing installed the mode reads as "", as in the first case, so the
  // installed model alone accounts for "local" here.
  app.set_local_model(std::make_shared<Silent>());
  EXPECT_EQ(app.ai_settings()->mode, "local");
}

// Each case compares all the listed keys before and after the save. That proves what was written
// and also that the other keys stayed as they were.
TEST_F(AppTest, SavingAiSettingsChecksFirstAndWritesWhatIsGiven) {
  struct Case {
    std::string title;
    // Rows to store before the save. They are dereferenced when written, so each entry needs a
    // value and can't be nullopt.
    Stored before;
    AiSettingsInput input;
    // The message the save must fail with; nullopt means that it must succeed.
    std::optional<std::string> refusal;
    Stored changed;  // the keys that differ from `before` afterwards
  };
  // Cloud mode needs consent, either in the input or stored earlier. The third case gives none but
  // has the date "2025-12-01" stored, so it succeeds and the old date stays. The last case gives
  // consent with mode "off", and no consent date is written. The mode is trimmed but its letter
  // case counts: " cloud " passes and "Cloud" is refused.
  const std::vector<Case> cases = {
      {"cloud with consent on fresh books",
       {},
       {" cloud ", {}, true, std::nullopt},
       std::nullopt,
       {{"ai_cloud_consent", "2026-03-15"}, {"ai_mode", "cloud"}}},
      {"cloud without consent",
       {},
       {"cloud", engines("local", "cloud", "local"), false, false},
       std::string(ai_settings::kConsentMessage),
       {}},
      {"cloud without consent, consent stored earlier",
       {{"ai_cloud_consent", "2025-12-01"}},
       {"cloud", {}, false, std::nullopt},
       std::nullopt,
       {{"ai_mode", "cloud"}}},
      {"a mode in another case",
       {},
       {"Cloud", engines("local", "local", "local"), true, true},
       std::string(ai_settings::kModeMessage),
       {}},
      {"an empty mode",
       {},
       {"", {}, false, std::nullopt},
       std::string(ai_settings::kModeMessage),
       {}},
      {"unknown features and engines skipped, the others written",
       {},
       {"local",
        {{"ask", "cloud"}, {"explain", "remote"}, {"categorize", "cloud"}, {"explain", "local"}},
        false,
        std::nullopt},
       std::nullopt,
       {{"ai_feature_categorize", "cloud"}, {"ai_feature_explain", "local"}, {"ai_mode", "local"}}},
      {"minimize absent leaves it, given writes it",
       {{"ai_cloud_minimize", "false"}},
       {"off", {}, false, std::nullopt},
       std::nullopt,
       {{"ai_mode", "off"}}},
      {"minimize off",
       {{"ai_cloud_minimize", "1"}},
       {"off", {}, true, false},
       std::nullopt,
       {{"ai_cloud_minimize", "0"}, {"ai_mode", "off"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    App fresh = test_support::app_over(test_support::prepared_db());
    // Consent is stored as the current date, so the clock is fixed to make "2026-03-15" the
    // expected value.
    fresh.set_clock([] {
      return fin_core::Day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{15}};
    });
    for (const auto& [key, value] : c.before) test_support::put_setting(fresh, key, *value);
    // A notice is put up first so that both outcomes can be seen: a successful save clears it and
    // a refusal leaves it.
    fresh.set_ai_notice({"busy", "Plover AI cloud is busy right now.", std::nullopt});
    // Taken after the setup rows are written, so whatever the prepared database already holds
    // appears on both sides of the comparison.
    const Stored was = stored(fresh);
    const auto saved = fresh.set_ai_settings(c.input);
    Stored expected = was;
    for (const auto& [key, value] : c.changed) expected[key] = value;
    EXPECT_EQ(stored(fresh), expected);
    if (c.refusal) {
      EXPECT_EQ(saved, std::unexpected(*c.refusal));
      EXPECT_TRUE(fresh.ai_notice().has_value());  // a refusal changes nothing
    } else {
      ASSERT_TRUE(saved) << saved.error();
      // The save returns the same settings that a new read gives, so a caller can use the result
      // without loading them again.
      EXPECT_EQ(saved, fresh.ai_settings());
      EXPECT_EQ(fresh.ai_notice(), std::nullopt);
    }
  }
}

// Both rows start as "before", so a refused call can be told from one that stored something, even
// if only one of the two was written.
TEST_F(AppTest, SettingTheModelServer) {
  const std::string address = "http://127.0.0.1:11434/api/generate";
  struct Case {
    std::string title;
    std::string endpoint;
    std::string name;
    std::expected<ModelSettings, std::string> result;
  };
  const std::vector<Case> cases = {
      {"trimmed and stored", "  " + address + " ", " llama3.2 ",
       ModelSettings{address, "llama3.2"}},
      {"an empty address clears without checks", " ", "x", ModelSettings{"", "x"}},
      {"a blank name", address, "   ", std::unexpected(std::string(ai_settings::kNameMessage))},
      {"an address elsewhere", "http://192.168.1.5/api/generate", "m",
       std::unexpected(std::string("Vantry only talks to a model running on this computer, so "
                                   "private mode stays private. ") +
                       std::string(localmodel::kAddressHint))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    App fresh = test_support::app_over(test_support::prepared_db());
    test_support::put_setting(fresh, "model_endpoint", "before");
    test_support::put_setting(fresh, "model_name", "before");
    EXPECT_EQ(fresh.set_model(c.endpoint, c.name), c.result);
    // After a refusal both old values must still be there; after a success the stored values are
    // the ones returned.
    const ModelSettings now = c.result ? *c.result : ModelSettings{"before", "before"};
    EXPECT_EQ(fresh.model_settings(), now);
  }
  // Absent rows read as empty strings and not as an error. The outer parentheses keep the comma
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(app.model_settings(), (ModelSettings{"", ""}));
}

// --- Routing --------------------------------------------------------------------------------

class NamedModel : public TextModel {
 public:
  explicit NamedModel(std::string name) : name_(std::move(name)) {}
  // Both operations return the name whatever they are asked, so a reply identifies the model that
  // produced it.
  std::expected<std::string, std::string> complete(std::string_view) const override {
    return name_;
  }
  std::expected<std::string, std::string> run_task(std::string_view,
                                                   std::string_view) const override {
    return name_;
  }

 private:
  std::string name_;
};

// Succeeds for each task with the text "cloud", which no local stub in these tests returns.
class CloudAnswering : public CloudTaskRunner {
 public:
  std::expected<CloudAnswer, CloudFailure> run_task(std::string_view,
                                                    std::string_view) const override {
    return CloudAnswer{"cloud", 1};
  }
};

// What answers "categorize" (which stays local by default) and "whatif" through the active model.
struct Answers {
  // Both members stay nullopt when there is no active model, which keeps that case apart from a
  // model that answers with an error.
  std::optional<std::string> categorize;
  std::optional<std::string> whatif;
  bool operator==(const Answers&) const = default;
};

// Turns a failure into text with an "error: " prefix, so replies and failures can be compared in
// the same Answers fields.
std::string answer_of(const TextModel& model, std::string_view task) {
  auto reply = model.run_task(task, "p");
  return reply ? *reply : "error: " + reply.error();
}

// The two tasks take different ways through a cloud router, so one pair of answers shows both its
// local side and its cloud side.
Answers answers(const App& app) {
  if (app.active_model() == nullptr) return {};
  return {answer_of(*app.active_model(), "categorize"), answer_of(*app.active_model(), "whatif")};
}

// Lets the system pick a free loopback port, reads its number and closes the socket without ever
// listening on it. A connection to that port is then refused quickly, without waiting for a
// timeout.
std::uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the struct leaves the port at 0, which asks bind to choose a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the size of the buffer and writes the used size back, so it has to
  // be set beforehand.
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(AppTest, RoutingChoosesTheActiveModel) {
  const std::string unreachable = "error: " + std::string(localmodel::kUnreachable);
  const std::string no_local = "error: " + std::string(ai_router::kNoLocalModel);
  struct Case {
    std::string title;
    std::map<std::string, std::string> settings;
    // Whether a local model named "builtin" is installed.
    bool builtin = false;
    bool runner = false;
    // Left as {} where routing must end with no active model at all.
    Answers expected;
    // Whether the active model must be a CloudRouter, checked by its type as well as by the
    // answers.
    bool cloud_router = false;
  };
  // A port just released: a server client there answers that it can't reach the model.
  const std::string server =
      "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/api/generate";
  const std::map<std::string, std::string> consented = {{"ai_mode", "cloud"},
                                                        {"ai_cloud_consent", "2026-01-01"}};
  // A cloud router takes three things: mode "cloud", a stored consent and a runner. If one is
  // missing, both tasks go to the local model, or nowhere when there is none. A router without a
  // local model still answers "whatif" from the cloud but gives the no-local-model error for
  // "categorize". An installed model comes before a stored server, and a server counts only with a
  // name and an accepted address.
  const std::vector<Case> cases = {
      {"off", {{"ai_mode", "off"}, {"ai_cloud_consent", "2026-01-01"}}, true, true, {}},
      {"cloud with a local fallback", consented, true, true, {"builtin", "cloud"}, true},
      {"cloud without a fallback", consented, false, true, {no_local, "cloud"}, true},
      {"cloud without consent", {{"ai_mode", "cloud"}}, true, true, {"builtin", "builtin"}},
      {"cloud without a runner", consented, true, false, {"builtin", "builtin"}},
      {"cloud, not routed, no local model", {{"ai_mode", "cloud"}}, false, true, {}},
      {"local", {{"ai_mode", "local"}}, true, false, {"builtin", "builtin"}},
      {"no mode, an installed model", {}, true, true, {"builtin", "builtin"}},
      {"no mode, nothing installed", {}, false, true, {}},
      {"no mode, a model server",
       {{"model_endpoint", server}, {"model_name", "m"}},
       false,
       false,
       {unreachable, unreachable}},
      {"the installed model shadows a stored server",
       {{"model_endpoint", server}, {"model_name", "m"}},
       true,
       false,
       {"builtin", "builtin"}},
      {"a server without a name",
       {{"ai_mode", "local"}, {"model_endpoint", server}, {"model_name", "  "}},
       false,
       false,
       {}},
      {"a refused server address, cloud without a fallback",
       {{"ai_mode", "cloud"},
        {"ai_cloud_consent", "x"},
        {"model_endpoint", "http://10.0.0.1/api/generate"},
        {"model_name", "m"}},
       false,
       true,
       {no_local, "cloud"},
       true},
      {"local mode keeps a cloud feature local",
       {{"ai_mode", "local"}, {"ai_feature_categorize", "cloud"}},
       true,
       true,
       {"builtin", "builtin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    App fresh = test_support::app_over(test_support::prepared_db());
    for (const auto& [key, value] : c.settings) test_support::put_setting(fresh, key, value);
    if (c.runner) fresh.set_cloud_runner(std::make_shared<CloudAnswering>());
    if (c.builtin) fresh.set_local_model(std::make_shared<NamedModel>("builtin"));
    // Some cases install nothing, so this call is what makes the App act on the rows written
    // above.
    fresh.apply_ai_routing();
    EXPECT_EQ(answers(fresh), c.expected);
    // A model parser over whatever model is active, else the phrase rules.
    if (fresh.active_model() != nullptr) {
      EXPECT_NE(dynamic_cast<const ModelParser*>(fresh.what_if_parser()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<const PhraseParser*>(fresh.what_if_parser()), nullptr);
    }
    const auto* router = dynamic_cast<const ai_router::CloudRouter*>(fresh.active_model().get());
    EXPECT_EQ(router != nullptr, c.cloud_router);
    if (router != nullptr) {
      // These are feature names, not task names: "whatif" isn't listed, yet it reaches the cloud
      // in the cases above.
      EXPECT_EQ(router->setup().cloud_features, (std::vector<std::string>{"assistant", "explain"}));
      // Compared as pointers: the router has to share the App's own model and log, not hold copies
      // of them.
      EXPECT_EQ(router->setup().local, fresh.local_model());
      EXPECT_EQ(router->setup().log, fresh.ai_activity_log());
    }
  }
}

// Unlike the table test, this one never calls apply_ai_routing: the installers and set_ai_settings
// have to route again by themselves.
TEST_F(AppTest, RoutingFollowsTheInstallersAndLogsLocalCalls) {
  test_support::put_setting(app, "ai_mode", "cloud");
  test_support::put_setting(app, "ai_cloud_consent", "2026-01-01");
  test_support::put_setting(app, "ai_cloud_minimize", "0");
  app.set_cloud_runner(std::make_shared<CloudAnswering>());
  // Holding this pointer keeps the first router alive, so its address can't be reused and the
  // later inequality really compares two objects.
  const auto first = app.active_model();
  ASSERT_NE(dynamic_cast<const ai_router::CloudRouter*>(first.get()), nullptr);
  EXPECT_FALSE(dynamic_cast<const ai_router::CloudRouter&>(*first).setup().minimize);

  // A new built-in model gives a new router with it as the fallback.
  auto builtin = std::make_shared<NamedModel>("builtin");
  app.set_local_model(builtin);
  const auto* router = dynamic_cast<const ai_router::CloudRouter*>(app.active_model().get());
  ASSERT_NE(router, nullptr);
  EXPECT_NE(app.active_model(), first);
  EXPECT_EQ(router->setup().local, builtin);

  // Going local through the settings: the calls are logged as "local".
  ASSERT_TRUE(app.set_ai_settings({"local", {}, false, std::nullopt}));
  // Emptied first so that the log holds just the one call made below.
  app.clear_ai_activity();
  // "explain" is a cloud feature by default, but in local mode the built-in model answers it even
  // though a cloud runner is installed.
  EXPECT_EQ(answer_of(*app.active_model(), "explain"), "builtin");
  const auto activity = app.ai_activity();
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity.front().engine, "local");
  EXPECT_EQ(activity.front().task, "explain");

  ASSERT_TRUE(app.set_ai_settings({"off", {}, false, std::nullopt}));
  // The built-in model is still installed at this point; mode "off" alone takes the active model
  // away.
  EXPECT_EQ(app.active_model(), nullptr);
}

}  // namespace
}  // namespace fin_app
