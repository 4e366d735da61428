// The retire-when search, the two previews and the unsaved household's plan through the
// program's entry.

#include "desktop/commands/plan_previews.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_app/household/household_json.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Each test gets its own prepared database with no household saved. Tests that need one either
// save it through the command or write the setting directly.
class PlanPreviewCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }

  // Reads the stored text itself, without parsing it, so a test can show that a command left it
  // untouched. A failed read and a missing setting both come back as nullopt.
  std::optional<std::string> stored_household() {
    return shared->with([](fin_app::App& app) -> std::optional<std::string> {
      auto stored = fin_db::settings::get(app.db(), "household");
      return stored ? *stored : std::nullopt;
    });
  }

  // The example household as the JSON value that the household key of save_household and
  // preview_household takes.
  static std::string example_text() {
    return fin_json::json_to_text(fin_app::Household::example());
  }
};

TEST_F(PlanPreviewCommandsTest, RetireWhenSearchesTheActivePlansHousehold) {
  const Answer found = run("retire_when", R"({"target":0.3})");
  ASSERT_EQ(found.kind, Answer::Kind::reply) << found.json;
  // The target asked for was 0.3, but the reply says 0.5: a target that is too low is raised, and
  // the reply reports the one used.
  EXPECT_TRUE(found.json.starts_with(R"({"target":0.5,"age":)")) << found.json;
  EXPECT_NE(found.json.find(R"("currentAge":62,"tries":[{"age":44,"successRate":)"),
            std::string::npos)
      << found.json;
  // Unlike the rows of the two previews, the target has no default, so leaving it out is an
  // argument error.
  expect_error(run("retire_when"), R"("invalid args `target` for command `retire_when`: )"
                                   R"(command retire_when missing required key target")");

  // Without people there is no retirement age to search for, and the command says so instead of
  // answering an empty list of tries.
  shared->with([](fin_app::App& app) {
    fin_app::test_support::put_setting(
        app, "household",
        R"({"people":[],"streams":[],"filing":"single","state":"TX","spendingCents":0,)"
        R"("cashCents":0,"taxableCents":0,"traditionalCents":0,"rothCents":0})");
  });
  expect_error(run("retire_when", R"({"target":0.9})"), R"("Add a person first.")");
}

TEST_F(PlanPreviewCommandsTest, PreviewsTakeTheirRowInEitherFormAndSayWhetherItIsTheExample) {
  const Answer missing = run("glide_path");
  ASSERT_EQ(missing.kind, Answer::Kind::reply) << missing.json;
  EXPECT_TRUE(missing.json.starts_with(R"({"glide":{"on":false,"startStockBp":9000,)"))
      << missing.json;
  EXPECT_TRUE(missing.json.ends_with(R"("example":true})")) << missing.json;
  // The row is optional: an explicit null and a missing key must give the very same reply.
  EXPECT_EQ(run("glide_path", R"({"glide":null})").json, missing.json);
  const Answer by_key =
      run("glide_path", R"({"glide":{"on":false,"startStockBp":8000,"endStockBp":3000,)"
                        R"("startAge":50,"endAge":70}})");
  ASSERT_EQ(by_key.kind, Answer::Kind::reply) << by_key.json;
  EXPECT_TRUE(by_key.json.starts_with(R"({"glide":{"on":false,"startStockBp":8000,"endStockBp":)"
                                      R"(3000,"startAge":50,"endAge":70},"assumed":false,)"))
      << by_key.json;
  // The same row by position: on, startStockBp, endStockBp, startAge, endAge. The whole reply must
  // match the keyed form, not just its start.
  EXPECT_EQ(run("glide_path", R"({"glide":[false,8000,3000,50,70]})").json, by_key.json);
  // 12000 basis points is 120 percent. The row reads well, so this refusal comes from the
  // preview's own check and not from the argument reader.
  expect_error(run("glide_path", R"({"glide":[true,12000,3000,50,70]})"),
               R"("Stock shares should be between 0 and 100 percent.")");

  const Answer law = run("tax_law", R"({"law":null})");
  ASSERT_EQ(law.kind, Answer::Kind::reply) << law.json;
  EXPECT_TRUE(law.json.starts_with(R"({"taxLaw":{"on":false,"preset":"higher","fromYear":2030,)"))
      << law.json;
  EXPECT_TRUE(law.json.ends_with(R"("example":true})")) << law.json;
  // Giving the row by hand makes "assumed" false, while everything from "presets" on must equal
  // the reply to null. Were "presets" missing from that reply, substr would throw and fail the
  // test.
  EXPECT_EQ(run("tax_law", R"({"law":[false,"higher",2030,1000,false,0]})").json,
            R"({"taxLaw":{"on":false,"preset":"higher","fromYear":2030,"rateChangeBp":1000,)"
            R"("pre2018Rates":false,"deductionChangeBp":0},"assumed":false,)" +
                law.json.substr(law.json.find(R"("presets":)")));
  expect_error(run("tax_law", R"({"law":{"on":true,"preset":"","fromYear":1999,)"
                              R"("rateChangeBp":0,"pre2018Rates":false,"deductionChangeBp":0}})"),
               R"("Pick a year for the tax change.")");

  // Saving the example itself keeps the figures and changes only whether a household is saved, so
  // the flag can be tested apart from the plan.
  expect_reply(run("save_household", R"({"household":)" + example_text() + "}"), "null");
  EXPECT_TRUE(run("glide_path").json.ends_with(R"("example":false})"));
  EXPECT_TRUE(run("tax_law").json.ends_with(R"("example":false})"));
  // The glided plan of the example is the same whether or not it is saved.
  std::string saved = run("glide_path").json;
  const std::string flag = R"("example":false})";
  // The flag must close the reply, since the line below swaps exactly that many characters at the
  // end. After the swap the whole text can be compared with the reply from before the save.
  ASSERT_TRUE(saved.ends_with(flag));
  saved.replace(saved.size() - flag.size(), flag.size(), R"("example":true})");
  EXPECT_EQ(saved, missing.json);
}

// The stored text is a lone opening brace, which is not complete JSON. The three commands share
// the household read, so each must pass its error on unchanged.
TEST_F(PlanPreviewCommandsTest, AStoredHouseholdThatCantBeReadIsTheAnswerOfEveryRead) {
  shared->with(
      [](fin_app::App& app) { fin_app::test_support::put_setting(app, "household", "{"); });
  const std::string read_error = shared->with([](fin_app::App& app) {
    auto household = app.household();
    // A read that succeeds by mistake gives an empty string, which the assertion below catches
    // before the commands are compared with it.
    return household ? std::string() : household.error();
  });
  ASSERT_FALSE(read_error.empty());
  // Error answers are JSON text, so the message is quoted and escaped before it is compared.
  const std::string quoted = fin_json::json_to_text(read_error);
  for (const char* command : {"retire_when", "glide_path", "tax_law"}) {
    // retire_when needs the target; the other two ignore that key and go without their optional
    // row.
    expect_error(run(command, R"({"target":0.9})"), quoted);
  }
}

TEST_F(PlanPreviewCommandsTest, PreviewHouseholdPlansTheRecordWithoutStoringIt) {
  fin_app::Household edited = fin_app::Household::example();
  edited.state = "tx";
  const std::string record = fin_json::json_to_text(edited);
  const Answer few = run("preview_household", R"({"household":)" + record + R"(,"runs":0})");
  ASSERT_EQ(few.kind, Answer::Kind::reply) << few.json;
  EXPECT_TRUE(few.json.starts_with(R"({"successRate":)")) << few.json;
  // Asking for 0 runs gives 10, the least the plan takes. Asking for 5 gives 10 as well, and with
  // the fixed seed the two replies are the same text.
  EXPECT_NE(few.json.find(R"("runs":10,"seed":20260101,)"), std::string::npos) << few.json;
  EXPECT_EQ(run("preview_household", R"({"household":)" + record + R"(,"runs":5})").json, few.json);
  // The preview has planned the record twice by now, yet no household may have reached the
  // settings.
  EXPECT_EQ(stored_household(), std::nullopt);
  expect_reply(run("household_is_saved"), "false");

  expect_reply(run("save_household", R"({"household":)" + example_text() + "}"), "null");
  // The second half repeats the check with a household in place, which the preview must neither
  // replace nor rewrite.
  const std::optional<std::string> saved = stored_household();
  edited.spending_cents *= 2;
  const Answer other = run("preview_household",
                           R"({"household":)" + fin_json::json_to_text(edited) + R"(,"runs":10})");
  ASSERT_EQ(other.kind, Answer::Kind::reply) << other.json;
  // Doubled spending must change the figures, which shows that the plan follows the record sent
  // along with the command.
  EXPECT_NE(other.json, few.json);
  EXPECT_EQ(stored_household(), saved);

  fin_app::Household crowded = fin_app::Household::example();
  crowded.people.assign(5, crowded.people.front());
  expect_error(run("preview_household",
                   R"({"household":)" + fin_json::json_to_text(crowded) + R"(,"runs":10})"),
               R"("A household needs between one and four people.")");
  // A negative count is refused while the arguments are read, not raised to 10 as 0 is: the key is
  // read as an unsigned number.
  expect_error(run("preview_household", R"({"household":)" + record + R"(,"runs":-1})"),
               R"("invalid args `runs` for command `preview_household`: invalid value: )"
               R"(integer `-1`, expected usize")");
}

// The 5000 futures run on the blocking pool without the App lock, so a synchronous command sent
// after the preview is answered before it: were the lock held, it could only answer after.
TEST_F(PlanPreviewCommandsTest, ASynchronousCommandIsAnsweredWhileAFiveThousandRunPreviewComputes) {
  // Earlier answers stay in the log, so the two new ones are found by their distance from this
  // count.
  const std::size_t before = answers.entries().size();
  ASSERT_TRUE(invoke_entry_logged(
      handlers, handle,
      answers.message("preview_household",
                      R"({"household":)" + example_text() + R"(,"runs":100000})")));
  expect_reply(run("household_is_saved"), "false");
  // One wait may run out while the futures still compute, so it is repeated up to 30 times and
  // ends early once both answers are in.
  for (int waits = 0; waits < 30 && answers.entries().size() < before + 2; ++waits) {
    answers.wait_for(before + 2);
  }
  const auto entries = answers.entries();
  ASSERT_EQ(entries.size(), before + 2);
  // The order in the log is the proof: the command sent second was answered first.
  EXPECT_EQ(entries[before].answer.json, "false");
  const Answer& preview = entries[before + 1].answer;
  ASSERT_EQ(preview.kind, Answer::Kind::reply) << preview.json;
  // The 100000 runs asked for are cut to 5000, the most the plan takes.
  EXPECT_NE(preview.json.find(R"("runs":5000,"seed":20260101,)"), std::string::npos);
}

}  // namespace
}  // namespace vantry_desktop_lib
