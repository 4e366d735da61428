/*
 * Checks the wording, rounding and refusals of the plan summary, the explanation and the
 * assumption suggestions against literal texts. Small builders make a person, a household and a
 * run result, and a case then changes the one input it is about. The summary cases go from a run's
 * share to tone, article, money and sentence. The explanation cases put the same facts through the
 * prompt, the number check and the built-in text. The suggestion cases cover the built-in rules,
 * the prompt's lines and the reading of a model's reply. The tests share no changing state, so
 * their order does not matter.
 */
#include "fin_app/plan/explain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fin_app/household/household.h"
#include "fin_app/plan/plan_check_json.h"
#include "fin_app/plan/suggest.h"
#include "fin_core/days.h"
#include "fin_json/record.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_run.h"

#include <fmt/format.h>

namespace fin_app {
namespace {

// Someone born on 1968-05-01 is still 57 on this day, as the birthday comes later in the year. The
// suggestion tests pass the bare year 2026 and count the same person as 58.
constexpr fin_core::Day kDay{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{15}};

PersonRow person(std::string name, std::string birth, std::int32_t retire) {
  PersonRow row;
  row.name = std::move(name);
  row.birth_date = std::move(birth);
  row.retire_age = retire;
  return row;
}

// On kDay a retirement age of 65 leaves Ann working and 55 puts her past it. The yearly 6'000'000
// cents are 500'000 a month, the $5,000 of the expected sentences.
Household one(std::int32_t retire, std::string birth = "1968-05-01") {
  Household h;
  h.people = {person("Ann", std::move(birth), retire)};
  h.spending_cents = 6'000'000;
  return h;
}

fin_plan::QuickPlanResult run(double share) {
  fin_plan::QuickPlanResult result;
  result.success_rate = share;
  result.horizon_age = 95;
  return result;
}

TEST(PlanSummaryBuild, ToneArticlesMoneyAndSentences) {
  struct Tone {
    double share;
    std::string tone;
  };
  // The shares stand on both sides of each limit. The tone goes by the raw share and not by the
  // percentage shown: 0.8499 rounds to 85% and is still "ok".
  for (const Tone& t :
       {Tone{0.85, "good"}, Tone{0.8499, "ok"}, Tone{0.65, "ok"}, Tone{0.6499, "bad"}})
    EXPECT_EQ(PlanSummary::build(one(65), run(t.share), kDay, false)->tone, t.tone) << t.share;

  struct Article {
    double share;
    std::string_view phrase;
  };
  // The article follows the spoken number, so 8, 11, 18 and the eighties take "an"; 79 and 90 are
  // the neighbours that must not.
  for (const Article& a : {Article{0.08, "an 8%"}, Article{0.11, "an 11%"}, Article{0.18, "an 18%"},
                           Article{0.8, "an 80%"}, Article{0.89, "an 89%"}, Article{0.01, "a 1%"},
                           Article{0.79, "a 79%"}, Article{0.9, "a 90%"}, Article{1.0, "a 100%"},
                           Article{std::nan(""), "a 0%"}}) {
    const auto s = PlanSummary::build(one(65), run(a.share), kDay, false);
    EXPECT_NE(s->sentence.find(a.phrase), std::string::npos) << s->sentence;
  }

  struct Money {
    std::int64_t yearly;
    std::string text;
  };
  // 5'099'400 a year is 424'950 cents a month, or $4,249.50. It becomes $4,300 because it is
  // rounded to $4,250 first and to hundreds after that; one rounding straight to hundreds would
  // give $4,200. 1'194'000 gives $995, which is small enough to keep its single dollars.
  for (const Money& m : {Money{6'000'000, "$5,000"}, Money{1'194'000, "$995"},
                         Money{5'099'400, "$4,300"}, Money{-6'000'000, "$5,000"}}) {
    Household h = one(65);
    h.spending_cents = m.yearly;
    EXPECT_EQ(explain::monthly_money_text(m.yearly / 12), m.text) << m.yearly;
    EXPECT_NE(PlanSummary::build(h, run(0.9), kDay, false)->sentence.find(m.text),
              std::string::npos);
  }

  const auto working = PlanSummary::build(one(65), run(0.9), kDay, false).value();
  EXPECT_EQ(working.sentence,
            "You can retire at 65 and spend $5,000 a month (in today's dollars) with a 90% chance "
            "the money lasts to 95.");
  EXPECT_EQ(working.retire_age, 65);
  EXPECT_EQ(working.monthly_spending_cents, 500'000);

  // At 57 Ann is past 55, so the sentence speaks of spending alone and no retirement age is given.
  auto retired = PlanSummary::build(one(55), run(0.9), kDay, true).value();
  EXPECT_EQ(retired.sentence,
            "Example plan: Spending $5,000 a month (in today's dollars) gives a 90% chance the "
            "money lasts to 95. Enter your own household on the Retirement page.");
  EXPECT_EQ(retired.retire_age, std::nullopt);
  EXPECT_EQ(fin_json::json_to_text(retired).find(R"("retireAge":null)") != std::string::npos, true);

  Household two = one(65);
  // A name of blanks counts as no name, and the sentence says "you" for that person.
  two.people.push_back(person(" ", "1970-01-01", 63));
  fin_plan::QuickPlanResult depleted = run(0.5);
  depleted.depleted_year = 2050;  // no row of that year: 2050 - 2026 + 57
  depleted.years = {{2049, 80}};
  EXPECT_EQ(PlanSummary::build(two, depleted, kDay, false)->sentence,
            "If Ann retires at 65 and you at 63, you can spend $5,000 a month (in today's dollars) "
            "with a 50% chance the money lasts to 95. On the average path it runs out around age "
            "81.");
  // Once the run has a row for 2050, that row's age is used. 77 is unlike the computed 81, so the
  // two sources cannot be confused.
  depleted.years.push_back({2050, 77});
  EXPECT_NE(PlanSummary::build(two, depleted, kDay, false)->sentence.find("around age 77."),
            std::string::npos);

  auto none = PlanSummary::build(Household{}, run(0.9), kDay, false);
  // This must stop the test when a summary came back, because error() may be read only from a
  // failed result.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Add at least one person.");
}

TEST(Explain, NumbersPromptGroundingAndBuiltIn) {
  // A comma or a point ends a run, so the amount yields 1, 234 and 05, the last cut to 5. The
  // final character is a digit outside ASCII and gives no number.
  EXPECT_EQ(explain::numbers_in("$1,234.05 at 007 and 000, x٣"),
            (std::vector<std::string>{"1", "234", "5", "7", "0"}));

  ExplainFacts bare;
  bare.success_rate = 0.9;
  EXPECT_EQ(explain::builtin_explanation(bare),
            "In 90 out of 100 simulated futures your money lasts. That is a strong result.");
  // The 100 of "90 in 100" is accepted beside the share itself, and a text without numbers passes
  // because nothing in it can be wrong.
  EXPECT_TRUE(explain::numbers_grounded("About 90 in 100.", bare));
  EXPECT_FALSE(explain::numbers_grounded("About 91 in 100.", bare));
  EXPECT_TRUE(explain::numbers_grounded("Quite good.", bare));

  ExplainFacts over = bare;
  over.success_rate = 1.7;
  EXPECT_TRUE(explain::builtin_explanation(over).starts_with("In 100 out of 100"));
  over.success_rate = -0.2;
  EXPECT_TRUE(explain::builtin_explanation(over).starts_with("In 0 out of 100"));
  over.success_rate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(explain::builtin_explanation(over).starts_with("In 0 out of 100"));

  struct Cmp {
    double before, after;
    std::string_view effect;
  };
  // The change text has a blank at its end, yet one space is expected before the effect, so the
  // text must be trimmed before it is joined.
  for (const Cmp& c :
       {Cmp{0.8, 0.8, "does not change the result."}, Cmp{0.8, 0.7, "lowers it by 10 points."},
        Cmp{0.7, 0.8, "improves it by 10 points."}}) {
    ExplainFacts f = bare;
    f.compare = Compare{c.before, c.after, " retire at 67 "};
    EXPECT_TRUE(explain::builtin_explanation(f).ends_with(std::string("retire at 67 ") +
                                                          std::string(c.effect)))
        << explain::builtin_explanation(f);
  }

  ExplainFacts full = bare;
  full.retire_age = 62;
  full.horizon_age = 95;
  full.depleted_year = 2061;
  // The prompt turns the line break into a space and cuts the change to 80 characters: 9 for "line
  // one " and 71 of the 200 x. The built-in text keeps all 200.
  full.compare = Compare{0.9, 0.75, "line one\n" + std::string(200, 'x')};
  const std::string prompt = explain::explain_prompt(full);
  EXPECT_TRUE(
      prompt.ends_with("Facts:\n- Chance the money lasts: 90 out of 100\n- Retirement age: "
                       "62\n- Planned to age: 95\n- In the typical bad case the money runs "
                       "out in 2061\n- Change tested: line one " +
                       std::string(71, 'x') + " (chance goes from 90 to 75 out of 100)\n"))
      << prompt;
  // 15 is no stored fact but the difference between 90 and 75, and it counts as grounded too.
  EXPECT_TRUE(explain::numbers_grounded("From 90 to 75, 15 points, age 62 to 95 by 2061.", full));
  EXPECT_NE(explain::builtin_explanation(full).find(std::string(200, 'x')), std::string::npos);
}

TEST(Suggest, BuiltInRules) {
  struct Case {
    std::int32_t retire;
    std::size_t count;
  };
  // Born 1968: 58 this year.
  for (const Case& c : {Case{65, 1}, Case{57, 0}, Case{68, 1}, Case{69, 0}}) {
    const auto list = suggest::rule_suggestions(one(c.retire), 2026);
    ASSERT_EQ(list.size(), c.count) << c.retire;
    if (c.count) {
      // The reason is taken from the result itself, so its wording stays open while key, label and
      // source are fixed.
      EXPECT_EQ(list[0],
                (AssumptionSuggestion{"return_volatility", "Gentle", list[0].reason, "built-in"}));
    }
  }
  Household gentle = one(65);
  gentle.picks["return_volatility"] = "Gentle";
  EXPECT_TRUE(suggest::rule_suggestions(gentle, 2026).empty());

  Household couple = one(80);
  // Both retirements are more than ten years off, which keeps the volatility rule quiet and leaves
  // the horizon rule alone in the list.
  couple.people.push_back(person("Bo", "garbled", 90));  // age 50: 40 years away
  couple.picks["horizon_age"] = "Age 90";
  const auto list = suggest::rule_suggestions(couple, 2026);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].key, "horizon_age");
  couple.picks["horizon_age"] = "Age 95";
  EXPECT_TRUE(suggest::rule_suggestions(couple, 2026).empty());
  EXPECT_EQ(suggest::ages_from_birth_dates(couple.people, 2026),
            (std::vector<std::int32_t>{58, 50}));
}

TEST(Suggest, PromptLines) {
  Household couple = one(65);
  couple.people.push_back(person("Bo", "", 70));
  const std::string prompt =
      suggest::suggestion_prompt(couple, fin_plan::params::default_params(), 2026);
  EXPECT_NE(prompt.find("People:\n  - in their 50s (plans to retire at 65)\n  - in their 50s "
                        "(plans to retire at 70)\nAssumptions:\n"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("  horizon_age (now: Age 95): \"Age 90\" (40% likely, Typical planning); "
                        "\"Age 95\" (45% likely, Conservative for couples); \"Age 100\" (15% "
                        "likely, Very conservative)\n"),
            std::string::npos);
  // The last number of an option is its weight: 1, 2 and 1 out of 4 give 25, 50 and 25 percent.
  auto param =
      fin_plan::params::Param::make("k", {{"A", "a", 0, 1}, {"B", "b", 0, 2}, {"C", "c", 0, 1}});
  EXPECT_EQ(suggest::option_lines(*param),
            (std::vector<std::string>{"\"A\" (25% likely, a)", "\"B\" (50% likely, b)",
                                      "\"C\" (25% likely, c)"}));
}

TEST(Suggest, ModelReplies) {
  const Household h = one(65);
  const std::string ok = "A calmer mix suits a near retirement.";
  // Nothing is escaped here, so the arguments must hold no quotes or backslashes.
  auto element = [](std::string key, std::string label, std::string reason) {
    return fmt::format(R"({{"key":"{}","label":"{}","reason":"{}"}})", key, label, reason);
  };
  // A refused element does not use up its key: the first ss_claim_age falls to its short reason
  // and the last one is still taken. Its numbers pass because 70 is in the label and 65 is the
  // household's retirement age. A label of the wrong type costs that element alone, not the whole
  // reply.
  const std::string reply =
      "  {\"suggestions\":[" + element("return_volatility", "gENTLE", ok) + "," +
      element("return_volatility", "Aggressive", ok) + "," +                 // repeated key
      element("real_return", "Historical", ok) + "," +                       // what the plan uses
      element("ss_claim_age", "Age 70", "123456789") + "," +                 // 9 characters
      element("spending_change", "Declines", std::string(161, 'a')) + "," +  // 161
      element("horizon_age", "Age 100", "Plan to 101 to be safe") + "," +    // a foreign number
      element("nope", "Gentle", ok) + "," +                                  // no such key
      R"({"key":"horizon_age","label":7,"reason":"x"},)" +
      element("ss_claim_age", "Age 70", "Waiting to 70 pays more; you stop at 65.") + "]}\n";
  const auto list = suggest::parse_suggestions(reply, h);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (AssumptionSuggestion{"return_volatility", "Gentle", ok, "model"}));
  EXPECT_EQ(list[1].key, "ss_claim_age");
  EXPECT_EQ(
      fin_json::json_to_text(list[0]),
      R"({"key":"return_volatility","label":"Gentle","reason":")" + ok + R"(","source":"model"})");

  for (std::string_view bad : {"not json", R"({"suggestions":{}})", R"({"suggestions":[1,2]})",
                               "[]", R"({"suggestions":[)"})
    EXPECT_TRUE(suggest::parse_suggestions(bad, h).empty()) << bad;
  // 160 characters are still accepted, one fewer than the reason refused above.
  EXPECT_EQ(suggest::parse_suggestions(
                R"({"suggestions":[)" +
                    element("spending_change", "Declines", std::string(160, 'a')) + "]}",
                h)
                .size(),
            1u);
}

}  // namespace
}  // namespace fin_app
