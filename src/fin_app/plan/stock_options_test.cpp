/*
 * Checks how option grants are read, stored, summarised and carried into the household plan. The
 * reader cases send the same JSON through the text reader and the parsed-value reader and compare
 * what is written back. The fixture tests then drive the app against its own settings: grants go
 * in by saving or by storing a whole list, and come out as a summary or as household income rows.
 * Most amounts rest on one standard grant of 4,800 shares with a spread of 2,000 cents, so a
 * change to that helper moves the expected figures in several tests.
 */
#include "fin_app/plan/stock_options.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

// What the stored form reads as: the record written back, or the reader's message without its
// position.
std::string read_back(std::string_view text) {
  // A successful read is serialised again, so one string comparison covers the defaults, the key
  // order and the dropped keys together.
  auto grant = fin_json::json_from_text<StoredGrant>(text);
  if (grant) return fin_json::json_to_text(*grant);
  std::string message = fin_json::json_error_text(grant.error());
  // If the message holds no " at line", find gives npos and substr keeps the whole message.
  return "error: " + message.substr(0, message.find(" at line"));
}

// The same on the page's road, which reads the argument as a parsed value.
std::string read_back_value(std::string_view text) {
  // The text is parsed into a value before the record reader sees it, so a case here has to be
  // well-formed JSON; only its shape may be wrong.
  auto grant = fin_json::json_from_value<StoredGrant>(fin_json::json_read_value(text).value());
  if (grant) return fin_json::json_to_text(*grant);
  // Nothing is cut off here, so the parsed-value message has to match the wanted text as it
  // stands, without a position.
  return "error: " + fin_json::json_error_text(grant.error());
}

TEST(StoredGrantForm, ReaderCases) {
  // Has no outer braces and leaves out priceCents, so a case can put keys before or after it and
  // close the object itself.
  const std::string base =
      R"("name":"Acme","kind":"iso","shares":4800,"strikeCents":1000,"grantDate":"2025-01-15")";
  const std::string full = "{" + base + R"(,"priceCents":3000})";
  // The form a good record is written back in: fixed key order whatever the input order, with
  // cliffMonths 12, vestMonths 48 and exercised 0 filled in when the input lacks them.
  const std::string written =
      R"({"name":"Acme","kind":"iso","shares":4800,"strikeCents":1000,"grantDate":"2025-01-15",)"
      R"("cliffMonths":12,"vestMonths":48,"exercised":0,"priceCents":3000})";
  struct Case {
    std::string text;
    std::string want;
    // Set only where the two readers differ, which here is the repeated keys: the text reader
    // refuses them, while the value reader gets just the last one.
    std::string value_want = "=";  // on the page's road; "=": the same
  };
  // When several fields are missing, the error names the first in record order, so an object with
  // only priceCents complains about name. The reader checks types and widths but not meaning: a
  // grantDate of "x" and an exercised count of -3 both pass.
  const Case cases[] = {
      // The defaults fill the three counts; all nine keys are written back, extra ones dropped.
      {full, written},
      {R"({"note":{"x":[1]},"priceCents":3000,)" + base + "}", written},
      {R"({"grantDate":"2025-01-15","priceCents":3000,"strikeCents":1000,"shares":4800,)"
       R"("kind":"iso","name":"Acme"})",
       written},
      {"{" + base + "}", "error: missing field `priceCents`"},
      {R"({"priceCents":1})", "error: missing field `name`"},
      {R"({"shares":1,"priceCents":1})", "error: missing field `name`"},
      {R"({"name":"A","priceCents":1,"shares":1,"strikeCents":1,"grantDate":"x"})",
       "error: missing field `kind`"},
      // A parsed value has already kept a repeated key's last value.
      {"{" + base + R"(,"priceCents":1,"priceCents":2})", "error: duplicate field `priceCents`",
       R"({"name":"Acme","kind":"iso","shares":4800,"strikeCents":1000,"grantDate":"2025-01-15",)"
       R"("cliffMonths":12,"vestMonths":48,"exercised":0,"priceCents":2})"},
      {"{" + base + R"(,"name":"B","priceCents":1})", "error: duplicate field `name`",
       R"({"name":"B","kind":"iso","shares":4800,"strikeCents":1000,"grantDate":"2025-01-15",)"
       R"("cliffMonths":12,"vestMonths":48,"exercised":0,"priceCents":1})"},
      {"[]", "error: invalid type: sequence, expected struct StoredGrant"},
      // The kind: exact texts, or a one-key object holding null (or {}); no number.
      {R"({"name":"A","kind":"ISO","shares":1,"strikeCents":1,"grantDate":"x","priceCents":1})",
       "error: unknown variant `ISO`, expected `iso` or `nso`"},
      {R"({"name":"A","kind":{"nso":null},"shares":1,"strikeCents":1,"grantDate":"x",)"
       R"("priceCents":1})",
       R"({"name":"A","kind":"nso","shares":1,"strikeCents":1,"grantDate":"x","cliffMonths":12,)"
       R"("vestMonths":48,"exercised":0,"priceCents":1})"},
      {R"({"name":"A","kind":{"nso":{}},"shares":1,"strikeCents":1,"grantDate":"x",)"
       R"("priceCents":1})",
       R"({"name":"A","kind":"nso","shares":1,"strikeCents":1,"grantDate":"x","cliffMonths":12,)"
       R"("vestMonths":48,"exercised":0,"priceCents":1})"},
      {R"({"name":"A","kind":0,"shares":1,"strikeCents":1,"grantDate":"x","priceCents":1})",
       "error: invalid type: integer `0`, expected string or map"},
      // Whole numbers only, within their widths; null is no default.
      {"{" + base + R"(,"cliffMonths":-1,"priceCents":1})",
       "error: invalid value: integer `-1`, expected u32"},
      {"{" + base + R"(,"cliffMonths":12.5,"priceCents":1})",
       "error: invalid type: floating point `12.5`, expected u32"},
      {"{" + base + R"(,"cliffMonths":null,"priceCents":1})",
       "error: invalid type: null, expected u32"},
      {R"({"name":"A","kind":"iso","shares":100.0,"strikeCents":1,"grantDate":"x","priceCents":1})",
       "error: invalid type: floating point `100.0`, expected i64"},
      {R"({"name":"A","kind":"iso","shares":"100","strikeCents":1,"grantDate":"x","priceCents":1})",
       R"(error: invalid type: string "100", expected i64)"},
      {"{" + base + R"(,"cliffMonths":0,"exercised":-3,"priceCents":1})",
       R"({"name":"Acme","kind":"iso","shares":4800,"strikeCents":1000,"grantDate":"2025-01-15",)"
       R"("cliffMonths":0,"vestMonths":48,"exercised":-3,"priceCents":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_back(c.text), c.want) << c.text;
    // "=" is swapped for the text reader's result, so most cases state their expectation once.
    EXPECT_EQ(read_back_value(c.text), c.value_want == "=" ? c.want : c.value_want) << c.text;
  }
}

class OptionGrantsTest : public test_support::AppTest {
 protected:
  // The standard grant: strike 1,000 and price 3,000 cents give a spread of 2,000 cents a share.
  // Tests vary the name, kind or price here and change other fields on the returned copy.
  static StoredGrant grant(std::string name, OptionKind kind = OptionKind::nso,
                           std::int64_t price = 3'000) {
    // The inner braces fill the grant in field order: name, kind, shares, strike, date, cliff
    // months, vesting months, exercised. The price sits outside them, in the stored record.
    return {{std::move(name), kind, 4'800, 1'000, "2025-01-15", 12, 48, 0}, price};
  }
  std::string stored(std::string_view key) {
    // A missing setting reads as "(none)", which keeps it apart from one that is stored but empty.
    return fin_db::settings::get(app.db(), key).value().value_or("(none)");
  }
};

TEST_F(OptionGrantsTest, SavingAndDeletingByIndex) {
  // No index means append; an index means replace the grant at that place.
  const auto saved = app.save_option_grant(std::nullopt, grant("Acme"));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->grants.size(), 1u);

  std::vector<StoredGrant> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(grant("G" + std::to_string(i)));
  // Storing replaces the whole list, so the grant saved above is gone and G0 to G29 fill it to the
  // limit of 30.
  ASSERT_TRUE(app.store_option_grants(thirty));
  // Kept as raw text so that each refusal below can be shown to leave the setting unchanged to the
  // byte.
  const std::string full = stored("option_grants");
  struct Refusal {
    std::optional<std::uint64_t> index;
    StoredGrant grant;
    std::string error;
  };
  StoredGrant no_shares = grant("Zero");
  no_shares.grant.shares = 0;
  no_shares.price_cents = -1;  // the grant's own checks come first
  // Each row breaks a limit just past its edge: a 31st grant, index 30 where 29 is the last, and a
  // price one cent over 100,000,000. The last row has two faults, and the reply about shares shows
  // which check runs first.
  const Refusal refusals[] = {
      {std::nullopt, grant("Extra"), "You can keep up to 30 grants."},
      {30, grant("Extra"), "That grant is gone."},
      {0, grant("Dear", OptionKind::nso, 100'000'001), "Enter what a share is worth now."},
      {0, grant("Negative", OptionKind::nso, -1), "Enter what a share is worth now."},
      {0, no_shares, "Enter how many shares the grant has."},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(app.save_option_grant(r.index, r.grant).error(), r.error) << r.grant.grant.name;
    EXPECT_EQ(stored("option_grants"), full);
  }
  EXPECT_EQ(app.delete_option_grant(30).error(), "That grant is gone.");

  // The accepted side of both edges: the last index, and a price of exactly 100,000,000 cents.
  // Replacing works on a full list because the count stays at 30.
  const auto replaced = app.save_option_grant(29, grant("Last", OptionKind::nso, 100'000'000));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->grants.back().name, "Last");
  EXPECT_EQ(app.option_grants().value().size(), 30u);

  const auto deleted = app.delete_option_grant(0).value();
  ASSERT_EQ(deleted.grants.size(), 29u);
  EXPECT_EQ(deleted.grants.front().name, "G1");
  // Indexes are positions, not lasting ids: after G0 is deleted, G1 answers to index 0. An index
  // taken before a delete may therefore point at another grant afterwards.
  EXPECT_EQ(deleted.grants.front().index, 0u);

  // Text that cannot be read has to stop saving and deleting as well as reading; otherwise a save
  // would write a fresh list over grants that might still be recovered by hand.
  put_setting("option_grants", "[{");
  const std::string unreadable = app.option_grants().error();
  EXPECT_TRUE(unreadable.starts_with("option grants are unreadable: ")) << unreadable;
  EXPECT_EQ(app.save_option_grant(std::nullopt, grant("A")).error(), unreadable);
  EXPECT_EQ(app.delete_option_grant(0).error(), unreadable);
  EXPECT_EQ(stored("option_grants"), "[{");
  // An empty setting counts as no grants, unlike the broken text above.
  put_setting("option_grants", "");
  EXPECT_TRUE(app.options_summary().value().grants.empty());
}

TEST_F(OptionGrantsTest, SummaryOfVestingAndSpread) {
  // 4,800 shares from 2025-01-15: 1,200 at the cliff in 2026-01, then 100 a month to 2029-01.
  StoredGrant under = grant("Under", OptionKind::nso, 900);
  StoredGrant done = grant("Done");
  done.grant.grant_date = "2022-01-10";
  done.grant.vest_months = 50;  // the last shares vested on 2026-03-10
  // With all 4,800 shares vested, 800 remain exercisable, worth 800 x 2,000 = 1,600,000 cents.
  done.grant.exercised = 4'000;
  ASSERT_TRUE(app.store_option_grants({grant("Acme"), under, done}));
  // The household text is broken on purpose: with no incentive grant in the list the summary must
  // still succeed, and its amt stays null.
  put_setting("household", "{");  // only incentive options read the household
  const OptionsSummary summary = app.options_summary().value();
  // For Acme, two monthly steps after the cliff make 1,200 + 200 = 1,400 vested, worth 2,800,000
  // cents. The 3,400 left fall as nine months in 2026 (900), 1,200 in each of the next two years
  // and a final 100 in January 2029.
  EXPECT_EQ(fin_json::json_to_text(summary),
            R"({"grants":[{"index":0,"name":"Acme","kind":"nso","vested":1400,"unvested":3400,)"
            R"("exercisable":1400,"exercisableSpreadCents":2800000,"nextVest":"2026-04-15",)"
            R"("nextVestShares":100,"years":[{"year":2026,"shares":900,"spreadCents":1800000},)"
            R"({"year":2027,"shares":1200,"spreadCents":2400000},)"
            R"({"year":2028,"shares":1200,"spreadCents":2400000},)"
            R"({"year":2029,"shares":100,"spreadCents":200000}]},)"
            R"({"index":1,"name":"Under","kind":"nso","vested":1400,"unvested":3400,)"
            R"("exercisable":1400,"exercisableSpreadCents":0,"nextVest":"2026-04-15",)"
            R"("nextVestShares":100,"years":[{"year":2026,"shares":900,"spreadCents":0},)"
            R"({"year":2027,"shares":1200,"spreadCents":0},{"year":2028,"shares":1200,)"
            R"("spreadCents":0},{"year":2029,"shares":100,"spreadCents":0}]},)"
            R"({"index":2,"name":"Done","kind":"nso","vested":4800,"unvested":0,)"
            R"("exercisable":800,"exercisableSpreadCents":1600000,"nextVest":null,)"
            R"("nextVestShares":0,"years":[]}],"amt":null})");

  // The largest spread is held at the top.
  StoredGrant huge = grant("Huge");
  huge.price_cents = std::numeric_limits<std::int64_t>::max();
  huge.grant.strike_cents = 0;
  // Two shares at the largest price would overflow the product, so the result stops at the type's
  // maximum instead of wrapping.
  EXPECT_EQ(spread_cents(huge, 2), std::numeric_limits<std::int64_t>::max());
  huge.grant.strike_cents = -10;
  // Here the subtraction alone passes the maximum, since taking away a strike of -10 adds 10. One
  // share is enough to reach the cap.
  EXPECT_EQ(spread_cents(huge, 1), std::numeric_limits<std::int64_t>::max());

  // A stored grant whose schedule cannot be made fails the summary with the planner's text.
  StoredGrant broken = grant("Broken");
  broken.grant.grant_date = "2025-02-30";
  // Storing the list accepts the impossible date; the error appears only when the summary builds
  // the schedule.
  ASSERT_TRUE(app.store_option_grants({broken}));
  EXPECT_EQ(app.options_summary().error(), "Enter the grant date as YYYY-MM-DD.");
}

TEST_F(OptionGrantsTest, IncentiveOptionsIntoThePlanAndTheTaxCheck) {
  // Three copies of the wage row are added, each of which must stay out of this year's wages for
  // its own reason: the kind "other", the "Stock options: " label, and a start in 2027.
  Household household = Household::example();  // wages 180,000.00, married filing jointly
  StreamRow bonus = household.streams.front();
  bonus.label = "Rental";
  bonus.kind = "other";
  household.streams.push_back(bonus);
  StreamRow old = household.streams.front();
  old.label = "Stock options: typed by hand";
  household.streams.push_back(old);
  StreamRow later = household.streams.front();
  later.label = "Next job";
  later.start_year = 2027;
  household.streams.push_back(later);
  ASSERT_TRUE(app.write_household(household));
  ASSERT_TRUE(app.store_option_grants({grant("Acme", OptionKind::iso), grant("Beta")}));

  const auto before = app.options_summary().value();
  ASSERT_TRUE(before.amt);
  const std::int64_t wages = 18'000'000;
  const auto status = fin_plan::FilingStatus::married_joint;
  // Only the incentive grant's exercisable spread counts, 1,400 x 2,000 = 2,800,000 cents. Beta
  // has the same spread but is nonqualified, and including it would double the figure.
  const AmtFigures want{wages, "married_joint", fin_plan::options::iso_amt_room(status, wages),
                        2'800'000, fin_plan::options::iso_amt(status, wages, 2'800'000)};
  EXPECT_EQ(*before.amt, want);

  // Two grants with four vesting years each, 2026 to 2029, make eight rows.
  EXPECT_EQ(app.add_options_to_plan().value(), 8u);
  const auto first = app.load_household().value().streams;
  // Adding again must replace the earlier rows, not pile up a second set.
  EXPECT_EQ(app.add_options_to_plan().value(), 8u);
  const auto streams = app.load_household().value().streams;
  // The hand-typed "Stock options: " row is gone too: rows are recognised by their label, whoever
  // entered them.
  ASSERT_EQ(streams.size(), 11u);  // the three kept, then the same eight again
  for (std::size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(streams[i].label, first[i].label);
    EXPECT_EQ(streams[i].annual_cents, first[i].annual_cents);
  }
  EXPECT_EQ(streams[2].label, "Next job");
  EXPECT_EQ(streams[3].label, "Stock options: Acme 2026");
  EXPECT_EQ(streams[3].kind, std::optional<std::string>("other"));
  // The 900 shares still to vest in 2026 at 2,000 cents each; the 1,400 already vested are not
  // part of the row.
  EXPECT_EQ(streams[3].annual_cents, 1'800'000);
  EXPECT_EQ(streams[3].start_year, 2026);
  EXPECT_EQ(streams[3].end_year, 2026);
  EXPECT_EQ(streams[3].person, 0u);
  EXPECT_FALSE(streams[3].id.empty());  // given a row id when written
  EXPECT_EQ(streams[7].label, "Stock options: Beta 2026");
  // Unlike the incentive rows marked "other", nonqualified rows carry no kind.
  EXPECT_EQ(streams[7].kind, std::nullopt);
  // None of them counts as this year's wages.
  EXPECT_EQ(app.options_summary().value().amt->wages_cents, wages);

  // Nothing worth anything adds nothing and takes the earlier ones out.
  ASSERT_TRUE(app.store_option_grants({grant("Under", OptionKind::nso, 500)}));
  EXPECT_EQ(app.add_options_to_plan().value(), 0u);
  EXPECT_EQ(app.load_household().value().streams.size(), 3u);
}

}  // namespace
}  // namespace fin_app
