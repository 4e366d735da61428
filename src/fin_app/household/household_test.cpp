/*
 * Pins how household records are read from JSON and written back, down to the exact text, error
 * wording and column numbers. Builders give one small household in three shapes (object text,
 * positional array, C++ value) and a second, fuller value, and the tests push these through the
 * readers and writers and compare the results. Most reading cases run on two roads, straight from
 * text and through a parsed value, since the two differ in order, duplicates and surplus elements.
 * The last tests cover stored text, which may hold the current form or an earlier one-person form.
 * The builders are shared, so changing one character in them moves expected columns and records in
 * tests far below.
 */
#include "fin_app/household/household.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/household/household_json.h"
#include "fin_json/test_roads.h"

namespace fin_app {
namespace {

using fin_json::test_roads::text_road;
using fin_json::test_roads::value_road;

// Holds neither id nor relationship, so a reader must supply both. The text is 72 characters long,
// and the column numbers expected for texts that contain this person count on that length.
constexpr std::string_view kPerson =
    R"({"name":"Ann","birthDate":"1980-01-02","retireAge":65,"ssAnnualCents":0})";

// The members of a household holding only what is required, in the writers' order.
std::vector<std::pair<std::string, std::string>> required_members() {
  // The amounts run from 1 to 5 so that two swapped fields would show up in a comparison. Events
  // belongs between spendingCents and cashCents in the written order but may be left out of the
  // input, so it is not listed. Joined into an object, these nine members make a text of 213
  // characters, from which the columns in the error tests follow.
  return {{"people", "[" + std::string(kPerson) + "]"},
          {"streams", "[]"},
          {"filing", R"("single")"},
          {"state", R"("TX")"},
          {"spendingCents", "1"},
          {"cashCents", "2"},
          {"taxableCents", "3"},
          {"traditionalCents", "4"},
          {"rothCents", "5"}};
}

// The required members with changes: the first change of a required key sets its value in
// place (none removes it); every other change is appended, so a key can be repeated on purpose.
struct Member {
  // Placed between quotes as it stands, without escaping, so a key given here must already be
  // valid inside a JSON string.
  std::string key;
  // Raw JSON text, so a string value carries its own quotes, as in R"("tx")". No value means that
  // the member is left out of the text, which is different from the text null, which writes the
  // member with a null in it.
  std::optional<std::string> value;
};
// Builds the object in two passes: the changes are first applied to a list of members, then the
// list is joined into text. With no changes the result is the plain 213-character object that
// reads as minimal_household().
std::string household_text(const std::vector<Member>& changes = {}) {
  auto members = required_members();
  // The values become optional here so that a change can blank out a required member while its
  // slot stays in the list. Keeping the slot keeps the first nine positions fixed, which the
  // search below depends on.
  std::vector<std::pair<std::string, std::optional<std::string>>> out(members.begin(),
                                                                      members.end());
  // Remembers the keys already changed, because the list alone cannot tell a value set by an
  // earlier change from the original one.
  std::vector<std::string> changed;
  for (const Member& change : changes) {
    // Must be worked out before the key is added to the list; the other way round each key would
    // look repeated and no required member would ever be set in place.
    const bool again = std::ranges::find(changed, change.key) != changed.end();
    changed.push_back(change.key);
    // Computed anew for each change because appending to the vector may reallocate it and leave
    // older iterators invalid. The range ends after the nine required members, so appended ones
    // are not searched.
    const auto base_end = out.begin() + static_cast<std::ptrdiff_t>(members.size());
    const auto at =
        std::find_if(out.begin(), base_end, [&](const auto& m) { return m.first == change.key; });
    // With spendingCents changed to 7 and then to 1.5, the first change overwrites the 1 in place
    // and the second is appended, which gives an object with the key twice. An optional key such
    // as home is not among the first nine, so even its first change goes to the end.
    if (again || at == base_end) {
      out.emplace_back(change.key, change.value);
    } else {
      at->second = change.value;
    }
  }
  std::string text = "{";
  for (const auto& [key, value] : out) {
    // Skipped before the comma is written, so a left-out member leaves no stray comma behind.
    if (!value) continue;
    // A length above 1 means that a member has already followed the opening brace. Testing the
    // length and not the loop position keeps the text valid when people, the first member, is left
    // out and streams becomes the first one written.
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":" + *value;
  }
  return text + "}";
}

// The 33 fields by position, every optional one null.
std::vector<std::string> positional_elements() {
  // Position alone gives an element its meaning, so the order must match the order of the
  // household's fields. Counting from 0, people is 0, events 5, cashCents 6, rothCents 9, picks
  // 10, medicare 13, estate 24 and survivor 26. The tests below cut the list at chosen lengths, so
  // an element added or moved here changes what those lengths mean.
  return {"[" + std::string(kPerson) + "]",
          "[]",
          R"("single")",
          R"("TX")",
          "1",
          "[]",
          "2",
          "3",
          "4",
          "5",
          "{}",
          R"("fixed")",
          R"("standard")",
          "true",
          "false",
          "0",
          "null",
          "[]",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          "[]",
          "null",
          "null",
          "null",
          "[]",
          "[]",
          "null",
          "null"};
}
// Takes the first count elements, which lets a test end the array just before or after a given
// field: 10 stops after rothCents, 13 just before medicare.
std::string positional_text(std::size_t count) {
  auto elements = positional_elements();
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    // Past the 33 known elements a plain 0 is added, so 34 gives well-formed JSON with exactly one
    // element too many.
    text += i < elements.size() ? elements[i] : "0";
  }
  return text + "]";
}

// A reader's error without the position the text road adds.
std::string without_position(std::string text) {
  // Searches from the end, so only the last such phrase is cut, even if the message quotes input
  // that contains the same words. A text without it, such as ok, comes back unchanged.
  const auto at = text.rfind(" at line ");
  if (at != std::string::npos) text.erase(at);
  return text;
}

// The text road's result comes first and the value road's second, and callers unpack the pair in
// that order. Only the first is trimmed, so the two messages can be compared word for word. Each
// row type gives its own instance with the same signature, which lets one table mix row types
// through a plain function pointer.
template <class T>
std::pair<std::string, std::string> both_roads(std::string_view text) {
  return {without_position(text_road<T>(text)), value_road<T>(text)};
}
using Roads = std::pair<std::string, std::string> (*)(std::string_view);

// The minimal household as read: every default in place.
Household minimal_household() {
  // Sets only what the required members give; the rest stays at the defaults of Household.
  // Comparing a record read from household_text() with this one therefore also checks that the
  // reader fills in those same defaults.
  Household h;
  h.people = {PersonRow{.id = "",
                        .name = "Ann",
                        .birth_date = "1980-01-02",
                        .retire_age = 65,
                        .ss_annual_cents = 0,
                        .relationship = std::nullopt}};
  h.filing = "single";
  h.state = "TX";
  h.spending_cents = 1;
  h.cash_cents = 2;
  h.taxable_cents = 3;
  h.traditional_cents = 4;
  h.roth_cents = 5;
  return h;
}

// A household with every optional member and row present, each row with its optional fields
// set, so that every member of every row is written.
Household full_household() {
  // Starts from the minimal record, so a field not touched below keeps its minimal value. The
  // designated initializers must follow the order in which each row declares its fields, or the
  // code does not compile.
  Household h = minimal_household();
  h.people[0].id = "3f09a1c2b7de";
  h.people[0].relationship = "self";
  // The quotes inside the name make the round trip cover string escaping. A second person also
  // gives the rows below that hold person 1 an entry to point at, counting from 0.
  h.people.push_back(PersonRow{.id = "b-2_X",
                               .name = "Ben \"B\"",
                               .birth_date = "1982-11-30",
                               .retire_age = 67,
                               .ss_annual_cents = 2'400'000,
                               .relationship = "spouse"});
  // The nested change holds a growth of 0 and a negative step, so that an optional zero and a sign
  // must both survive writing and reading.
  h.streams.push_back(StreamRow{
      .id = "s1",
      .label = "Job",
      .person = 1,
      .annual_cents = 9'000'000,
      .self_employed = true,
      .start_year = 2026,
      .end_year = 2040,
      .contribution_cents = 2'000'000,
      .kind = "wages",
      .employer_match_cents = 300'000,
      .hsa_cents = 400'000,
      .growth_bp = 300,
      .limit_cents = 20'000'000,
      .changes = {ChangeRow{
          .year = 2030, .set_cents = 1, .step_bp = -500, .growth_bp = 0, .note = "cut"}}});
  h.events.push_back(EventRow{.id = "e1",
                              .label = "Roof",
                              .year = 2028,
                              .cents = 1'500'000,
                              .off = true,
                              .pay_from = "cash"});
  h.picks = {{"real_return", "Average"}, {"horizon_age", "95"}};
  h.spending_rule = "guardrails";
  h.withdrawal_order = "roth_first";
  // The opposite of the default, as is health on the next line. A reader or writer that dropped
  // either member would bring back the default and fail the comparison.
  h.medicare = false;
  h.health = true;
  h.giving_cents = -1;
  // A selling cost of 0 matters here because the default is 600: if the zero were taken for an
  // absent value, the record would come back with 600.
  h.home = HomeRow{.value_cents = 50'000'000,
                   .basis_cents = 30'000'000,
                   .mortgage_balance_cents = 10'000'000,
                   .mortgage_rate_bp = 650,
                   .mortgage_years_left = 20,
                   .sell_year = 2045,
                   .selling_cost_bp = 0,
                   .replacement_cost_cents = 20'000'000,
                   .rent_after_cents = 3'000'000};
  h.children.push_back(ChildRow{.id = "c1",
                                .name = "Cy",
                                .birth_year = 2015,
                                .birth_date = "2015-04-01",
                                .relationship = "grandchild",
                                .college_age = 18,
                                .college_years = 4,
                                .childcare_cents = 100,
                                .college_cents = 200});
  h.locality = "nyc";
  h.health_detail = HealthRow{.pre65_cents = 1,
                              .post65_cents = 2,
                              .excess_inflation_bp = 3,
                              .ltc_start_age = 85,
                              .ltc_years = 2,
                              .ltc_annual_cents = 4,
                              .ltc_chance_bp = 5};
  // This zero and the one for needs_cents are present values. They must stay distinct from an
  // unset optional, which is written as null for the first and not written at all for the second.
  h.traditional_first_bp = 0;
  h.needs_cents = 0;
  h.move_to = MoveRow{.year = 2035, .state = "FL"};
  h.hold = HoldRow{.taxable = 55, .traditional = 60, .roth = 65};
  h.estate =
      EstateRow{.heirs = {HeirRow{
                    .child_id = "c1", .name = "Cy", .share_bp = 10'000, .relation = "grandchild"}},
                .charity_bp = 100,
                .heir_rate_bp = 2'400,
                .admin_bp = 300,
                .keep_home = true};
  h.replacements.push_back(ReplacementRow{.id = "r1",
                                          .label = "Car",
                                          .cents = 3'000'000,
                                          .every_years = 8,
                                          .first_year = 2029,
                                          .end_age = 80,
                                          .growth_bp = 50,
                                          .off = true});
  h.survivor = SurvivorRow{.on = true,
                           .person = 1,
                           .death_age = 80,
                           .spending_bp = 7'000,
                           .pension_bp = 5'000,
                           .final_cents = 1'000'000,
                           .insurance_cents = 50'000'000};
  h.spending_growth_bp = -100;
  h.spending_limit_cents = 12'000'000;
  // Only the year and the set amount are filled in, unlike the change inside the stream, so the
  // full record also covers a change whose step, growth and note are unset.
  ChangeRow spending_change;
  spending_change.year = 2031;
  spending_change.set_cents = 8'000'000;
  h.spending_changes.push_back(spending_change);
  h.student_loans.push_back(StudentLoanRow{.id = "l1",
                                           .name = "Grad",
                                           .person = 1,
                                           .balance_cents = 4'000'000,
                                           .rate_bp = 650,
                                           .plan = "paye",
                                           .payment_cents = 40'000,
                                           .months_left = 120,
                                           .repay_from = 2027,
                                           .pslf = true,
                                           .pslf_until = 2035,
                                           .pslf_done = 12,
                                           .idr_done = 24,
                                           .extra_cents = 5'000,
                                           .in_spending = true,
                                           .account = "acct-7"});
  // The switch is off while the other numbers are set, so the round trip shows that a row switched
  // off still keeps its contents.
  h.glide = GlideRow{
      .on = false, .start_stock_bp = 9'000, .end_stock_bp = 4'000, .start_age = 50, .end_age = 70};
  h.tax_law = TaxLawRow{.on = true,
                        .preset = "sunset",
                        .from_year = 2030,
                        .rate_change_bp = 1'000,
                        .pre2018_rates = false,
                        .deduction_change_bp = -500};
  return h;
}

// Reads in binary mode so that line ends reach the comparison unconverted. If the file cannot be
// opened, the failure is recorded with its path and an empty string is returned; the fatal ASSERT
// macros cannot be used here because they need a function returning void.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- Writing ----------------------------------------------------------------------------------

TEST(HouseholdWriteTest, MinimalRecordWritesEveryAlwaysMemberAndNothingAfterTheLast) {
  // The input gives nine members and the output has 21. The added ones show the writer's rule:
  // lists and maps up to traditionalFirstBp appear as [] or {} when empty, and unset optionals as
  // null. The twelve members after that one, from needsCents on, do not appear when unset or
  // empty. Events also takes its place before cashCents, although the input did not have it.
  auto read = Household::deserialize(household_text());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, minimal_household());
  EXPECT_EQ(read->to_text(),
            R"({"people":[{"id":"","name":"Ann","birthDate":"1980-01-02","retireAge":65,)"
            R"("ssAnnualCents":0}],"streams":[],"filing":"single","state":"TX",)"
            R"("spendingCents":1,"events":[],"cashCents":2,"taxableCents":3,)"
            R"("traditionalCents":4,"rothCents":5,"picks":{},"spendingRule":"fixed",)"
            R"("withdrawalOrder":"standard","medicare":true,"health":false,"givingCents":0,)"
            R"("home":null,"children":[],"locality":null,"healthDetail":null,)"
            R"("traditionalFirstBp":null})");
}

// Each row's written members: the ids left out when empty (the person's never), nulls for the
// always-written optionals, and rows whose members are all left out.
TEST(HouseholdWriteTest, RowsWriteTheirMembersByTheirOwnRules) {
  using Rewrite = std::string (*)(std::string_view);
  // The tag argument carries only a type, from which T is deduced. The inner lambda captures
  // nothing, so it converts to a plain function pointer, and readers of different row types fit in
  // one table.
  auto rewrite = []<class T>(fin_json::Tag<T>) -> Rewrite {
    return [](std::string_view text) {
      auto row = fin_json::json_from_text<T>(text);
      // A row that fails to read gives its error message in place of JSON, so a broken case fails
      // with the reader's own reason in the mismatch.
      return row ? fin_json::json_to_text(*row) : fin_json::json_error_text(row.error());
    };
  };
  // The cases set rows with like fields but different rules side by side. An empty relationship is
  // a present value and is written as "", while an empty id is dropped from an event or a
  // replacement and kept for a person. An unset startYear in a stream is written as null, while an
  // unset note in a change is dropped. HomeRow fills in 600 for sellingCostBp, which is not a zero
  // default like its neighbours.
  const struct {
    Rewrite rewrite;
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {rewrite(fin_json::Tag<PersonRow>{}), kPerson,
       R"({"id":"","name":"Ann","birthDate":"1980-01-02","retireAge":65,"ssAnnualCents":0})"},
      {rewrite(fin_json::Tag<PersonRow>{}),
       R"({"name":"A","birthDate":"x","retireAge":1,"ssAnnualCents":-7,"relationship":""})",
       R"({"id":"","name":"A","birthDate":"x","retireAge":1,"ssAnnualCents":-7,)"
       R"("relationship":""})"},
      {rewrite(fin_json::Tag<StreamRow>{}), R"({"label":"Job","person":0,"annualCents":100})",
       R"({"label":"Job","person":0,"annualCents":100,"selfEmployed":false,"startYear":null,)"
       R"("endYear":null,"contributionCents":0,"kind":null,"employerMatchCents":0,)"
       R"("hsaCents":0})"},
      {rewrite(fin_json::Tag<ChangeRow>{}), R"({"year":2030})", R"({"year":2030})"},
      {rewrite(fin_json::Tag<SurvivorRow>{}), "{}", R"({"person":0})"},
      {rewrite(fin_json::Tag<HoldRow>{}), "{}", "{}"},
      {rewrite(fin_json::Tag<HomeRow>{}), "[1,2,3,4,5]",
       R"({"valueCents":1,"basisCents":2,"mortgageBalanceCents":3,"mortgageRateBp":4,)"
       R"("mortgageYearsLeft":5,"sellYear":null,"sellingCostBp":600,)"
       R"("replacementCostCents":0,"rentAfterCents":0})"},
      {rewrite(fin_json::Tag<StudentLoanRow>{}), R"({"name":"A","balanceCents":100})",
       R"({"name":"A","person":0,"balanceCents":100,"plan":"standard","pslfDone":0,)"
       R"("idrDone":0,"extraCents":0})"},
      {rewrite(fin_json::Tag<EstateRow>{}), "{}", R"({"heirs":[],"charityBp":0,"keepHome":false})"},
      {rewrite(fin_json::Tag<HeirRow>{}), R"({"shareBp":5})",
       R"({"name":"","shareBp":5,"relation":"child"})"},
      {rewrite(fin_json::Tag<EventRow>{}), R"({"label":"x","year":1,"cents":2,"off":false})",
       R"({"label":"x","year":1,"cents":2})"},
      {rewrite(fin_json::Tag<ReplacementRow>{}),
       R"({"id":"","label":"x","cents":1,"everyYears":2})",
       R"({"label":"x","cents":1,"everyYears":2})"},
      {rewrite(fin_json::Tag<ChildRow>{}), R"({"name":"x","birthYear":2010})",
       R"({"name":"x","birthYear":2010,"childcareCents":0,"collegeCents":0})"},
      {rewrite(fin_json::Tag<GlideRow>{}), "[false,1,2,3,4]",
       R"({"on":false,"startStockBp":1,"endStockBp":2,"startAge":3,"endAge":4})"},
      {rewrite(fin_json::Tag<TaxLawRow>{}), R"([true,"p",2030])",
       R"({"on":true,"preset":"p","fromYear":2030,"rateChangeBp":0,"pre2018Rates":false,)"
       R"("deductionChangeBp":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.rewrite(c.in), c.out);
  }
}

// The picks go in as b, a and come out as a, b, because they are held in a map sorted by key. The
// filing text keeps its capital letter and trailing space, so neither reading nor writing
// normalizes it. An unknown member such as notes is accepted but not kept, so it is gone once the
// record is written again.
TEST(HouseholdWriteTest, PresentZerosAreWrittenAndPicksComeOutInKeyOrder) {
  auto read = Household::deserialize(household_text({{"picks", R"({"b":"2","a":"1"})"},
                                                     {"traditionalFirstBp", "0"},
                                                     {"needsCents", "0"},
                                                     {"notes", R"(["gone"])"},
                                                     {"filing", R"("Joint ")"}}));
  ASSERT_TRUE(read.has_value()) << read.error();
  const std::string text = read->to_text();
  EXPECT_NE(text.find(R"("filing":"Joint ")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("picks":{"a":"1","b":"2"})"), std::string::npos) << text;
  // Checking the end of the text proves two things at once: needsCents, normally left out, is
  // written when it holds 0, and nothing follows it when the later members are unset.
  EXPECT_TRUE(text.ends_with(R"("traditionalFirstBp":0,"needsCents":0})")) << text;
  EXPECT_EQ(text.find("notes"), std::string::npos) << text;
}

// The full record on all three roads: the pretty golden text, and both round trips give the
// same record and the same text again.
TEST(HouseholdWriteTest, FullRecordRoundTripsOnEveryRoad) {
  // The full record serves as the reference for the whole test. The comparisons of records would
  // miss a field that equality does not cover, and the comparisons of text would miss one that is
  // never written, so both are made.
  const Household full = full_household();
  const std::string text = full.to_text();

  auto back = Household::deserialize(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, full);
  EXPECT_EQ(back->to_text(), text);

  auto from_value = Household::from_value(full.to_value());
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  EXPECT_EQ(*from_value, full);

  // The value holds its members in key order; the members themselves are the same.
  const std::string value_text = fin_json::json_value_to_string(full.to_value());
  // The byte order of the keys puts cashCents before children, and within a child birthDate before
  // birthYear. In the direct text, people comes first.
  EXPECT_TRUE(value_text.starts_with(R"({"cashCents":2,"children":[{"birthDate":"2015-04-01",)"))
      << value_text;
  auto value_back = Household::deserialize(value_text);
  ASSERT_TRUE(value_back.has_value()) << value_back.error();
  // The members were read in key order here, yet the output equals the direct text. Reading
  // therefore does not depend on member order, and the writer alone decides the order of the
  // output.
  EXPECT_EQ(value_back->to_text(), text);

  // The plan file writes the household as one member, at the file's depth.
  fin_json::Writer pretty(fin_json::Writer::Style::pretty);
  // The calls must come in this order: the object is opened and the key written before the
  // household writes itself as that key's value, and the text is taken only after the object is
  // closed.
  pretty.begin_object();
  pretty.key("household");
  full.write_json_pretty(pretty);
  pretty.end_object();
  // The writer adds no final newline but the file ends in one, so it is added before comparing.
  // The test data macro must expand to a string literal, since it is joined with the path at
  // compile time.
  EXPECT_EQ(pretty.take() + "\n",
            read_file(VANTRY_TESTDATA "/household/testdata/household_member.pretty.json"));

  // Empty lists among the last twelve members are left out, and read back empty.
  Household empty_lists = full;
  // These three lists follow a different rule from events and children, which are still written as
  // [] when empty. Since an absent list reads back as empty, dropping them loses nothing, and the
  // last comparison confirms it.
  empty_lists.replacements.clear();
  empty_lists.spending_changes.clear();
  empty_lists.student_loans.clear();
  const std::string shorter = empty_lists.to_text();
  EXPECT_EQ(shorter.find("replacements"), std::string::npos);
  EXPECT_EQ(shorter.find("studentLoans"), std::string::npos);
  EXPECT_EQ(shorter.find("spendingChanges"), std::string::npos);
  auto shorter_back = Household::deserialize(shorter);
  ASSERT_TRUE(shorter_back.has_value()) << shorter_back.error();
  EXPECT_EQ(*shorter_back, empty_lists);
}

// The fields are set in declaration order with id first, but the value lists birthDate first,
// because its members are sorted by key and not kept in the order they were added.
TEST(HouseholdWriteTest, ValueFormOfARowListsItsMembersInKeyOrder) {
  PersonRow person{.id = "",
                   .name = "Ann",
                   .birth_date = "1980-01-02",
                   .retire_age = 65,
                   .ss_annual_cents = 0,
                   .relationship = "self"};
  EXPECT_EQ(fin_json::json_value_to_string(fin_json::json_to_value(person)),
            R"({"birthDate":"1980-01-02","id":"","name":"Ann","relationship":"self",)"
            R"("retireAge":65,"ssAnnualCents":0})");
  // An absent always-written row is a null member of the value.
  const fin_json::Value value = minimal_household().to_value();
  // Stops the test if the member is absent, because the next line follows the pointer. Home is
  // found and holds null, while survivor is not found at all, so the value road leaves out the
  // same members as the text road.
  ASSERT_NE(value.find("home"), nullptr);
  EXPECT_TRUE(value.find("home")->is_null());
  EXPECT_EQ(value.find("survivor"), nullptr);
}

// --- Reading ----------------------------------------------------------------------------------

// One table through both roads: the text road (its position dropped here; positions are
// checked below) and the value road of the same text parsed first.
TEST(HouseholdReadTest, BothRoadsRefuseAndAcceptTheSameShapes) {
  // The outcome ok stands for a successful read and anything else is the error message. Some rules
  // show only by comparing cases: a wrong value is reported where it is met, before a required
  // member is found to be absent, so {"person":-1} complains of the -1 and not of label. When
  // several required members are absent, the first in field order is named, whatever order the
  // input has.
  const Roads household = &both_roads<Household>;
  const std::string same = "=";  // the value road gives the text road's message
  // The length in an array error is the index of the first required field without an element, not
  // always the number of elements given. Five household elements end before events (index 5),
  // which has a default, so the reader moves on and stops at cashCents: invalid length 6. An empty
  // StreamRow array gives 1 because only the id at 0 can be filled in. Integer cases use the first
  // number out of range, such as 2147483648 for i32.
  const struct {
    Roads roads;
    std::string text;
    std::string text_road;
    std::string value_road = "=";
  } cases[] = {
      // The household's own members.
      {household, "{}", "missing field `people`"},
      {household, household_text({{"people", "null"}}), "invalid type: null, expected a sequence"},
      {household, household_text({{"cashCents", std::nullopt}, {"people", std::nullopt}}),
       "missing field `people`"},
      {household, household_text({{"people", std::nullopt}, {"People", "[]"}}),
       "missing field `people`"},
      {household, household_text({{"spendingCents", "1.5"}}),
       "invalid type: floating point `1.5`, expected i64"},
      {household, household_text({{"spendingCents", "1e3"}}),
       "invalid type: floating point `1000.0`, expected i64"},
      {household, household_text({{"spendingCents", "9223372036854775808"}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {household, household_text({{"spendingCents", "-5"}}), "ok"},
      {household, household_text({{"traditionalFirstBp", "3000000000"}}),
       "invalid value: integer `3000000000`, expected i32"},
      {household, household_text({{"traditionalFirstBp", "2147483648"}}),
       "invalid value: integer `2147483648`, expected i32"},
      {household, household_text({{"traditionalFirstBp", "-1"}}), "ok"},
      // Document order on the text road, key order on the value road.
      {household, household_text({{"cashCents", R"("x")"}, {"state", "5"}}),
       "invalid type: integer `5`, expected a string", R"(invalid type: string "x", expected i64)"},
      {household, household_text({{"filing", "1"}, {"state", "2"}}),
       "invalid type: integer `1`, expected a string"},
      {household,
       household_text({{"home", "null"},
                       {"locality", "null"},
                       {"needsCents", "null"},
                       {"taxLaw", "null"},
                       {"healthDetail", "null"}}),
       "ok"},
      {household, household_text({{"events", "null"}}), "invalid type: null, expected a sequence"},
      {household, household_text({{"children", "null"}}),
       "invalid type: null, expected a sequence"},
      {household, household_text({{"medicare", "null"}}), "invalid type: null, expected a boolean"},
      {household, household_text({{"spendingRule", "null"}}),
       "invalid type: null, expected a string"},
      {household, household_text({{"notes", R"([1,{"a":[null,"x"]}])"}}), "ok"},
      {household, household_text({{"picks", R"({"a":5})"}}),
       "invalid type: integer `5`, expected a string"},
      {household, household_text({{"picks", "null"}}), "invalid type: null, expected a map"},
      {household, household_text({{"state", R"("tx")"}}), "ok"},
      // A key repeated: refused in stored text, the last value kept in a command's value.
      {household, household_text({{"home", "null"}, {"home", "[1,2,3,4,5]"}}),
       "duplicate field `home`", "ok"},
      {household, household_text({{"spendingCents", "7"}, {"spendingCents", "1.5"}}),
       "duplicate field `spendingCents`", "invalid type: floating point `1.5`, expected i64"},
      // Neither object nor array.
      {household, R"("x")", R"(invalid type: string "x", expected struct Household)"},
      {household, "5", "invalid type: integer `5`, expected struct Household"},
      {household, "true", "invalid type: boolean `true`, expected struct Household"},
      {household, "null", "invalid type: null, expected struct Household"},
      // The array form.
      {household, "[]", "invalid length 0, expected struct Household with 33 elements"},
      {household, positional_text(3),
       "invalid length 3, expected struct Household with 33 elements"},
      {household, positional_text(5),
       "invalid length 6, expected struct Household with 33 elements"},
      {household, positional_text(9),
       "invalid length 9, expected struct Household with 33 elements"},
      {household, positional_text(10), "ok"},
      {household, positional_text(33), "ok"},
      {household, positional_text(34), "trailing characters",
       "invalid length 34, expected fewer elements in array"},

      // StreamRow and PersonRow.
      {&both_roads<StreamRow>, R"({"label":"Job","person":0,"annualCents":100})", "ok"},
      {&both_roads<StreamRow>, R"({"label":"Job","annualCents":100})", "missing field `person`"},
      {&both_roads<StreamRow>, R"({"annualCents":100})", "missing field `label`"},
      {&both_roads<StreamRow>, R"({"Label":"Job","person":0,"annualCents":100,"colour":[]})",
       "missing field `label`"},
      {&both_roads<StreamRow>, R"({"label":"a","label":"b","person":0,"annualCents":1})",
       "duplicate field `label`", "ok"},
      {&both_roads<StreamRow>, R"({"label":"a","kind":null,"kind":"x","person":0,"annualCents":1})",
       "duplicate field `kind`", "ok"},
      {&both_roads<StreamRow>, R"({"label":"a","person":-1,"annualCents":1})",
       "invalid value: integer `-1`, expected usize"},
      {&both_roads<StreamRow>, R"({"person":-1})", "invalid value: integer `-1`, expected usize"},
      {&both_roads<StreamRow>, R"({"label":"a","person":0,"annualCents":12.5})",
       "invalid type: floating point `12.5`, expected i64"},
      {&both_roads<StreamRow>, R"({"label":"a","person":0,"annualCents":1,"startYear":null})",
       "ok"},
      {&both_roads<StreamRow>, R"({"label":"a","person":0,"annualCents":1,"startYear":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {&both_roads<StreamRow>, R"({"label":null,"person":0,"annualCents":1})",
       "invalid type: null, expected a string"},
      {&both_roads<StreamRow>, R"({"label":"a","person":0,"annualCents":1,"selfEmployed":1})",
       "invalid type: integer `1`, expected a boolean"},
      {&both_roads<StreamRow>,
       R"({"label":"a","person":0,"annualCents":1,"contributionCents":null})",
       "invalid type: null, expected i64"},
      {&both_roads<StreamRow>, R"({"label":"a","person":0,"annualCents":1,"changes":null})",
       "invalid type: null, expected a sequence"},
      {&both_roads<StreamRow>, R"({"label":5,"person":0,"annualCents":"x"})",
       "invalid type: integer `5`, expected a string", R"(invalid type: string "x", expected i64)"},
      {&both_roads<StreamRow>, "[]",
       "invalid length 1, expected struct StreamRow with 14 elements"},
      {&both_roads<StreamRow>, R"(["","Job",0,100])", "ok"},
      {&both_roads<StreamRow>, R"(["","Job",0,100,false,null,null,0,null,0,0,null,null,[],1])",
       "trailing characters", "invalid length 15, expected fewer elements in array"},
      {&both_roads<StreamRow>, "5", "invalid type: integer `5`, expected struct StreamRow"},
      {&both_roads<StreamRow>,
       R"({"label":"a","person":0,"annualCents":1,"changes":[{"year":1.0}]})",
       "invalid type: floating point `1.0`, expected i32"},
      {&both_roads<PersonRow>, R"({"name":"A","birthDate":"x","retireAge":65.0,"ssAnnualCents":0})",
       "invalid type: floating point `65.0`, expected i32"},
      {&both_roads<PersonRow>, R"({"name":"A","birthDate":"x","retireAge":"65","ssAnnualCents":0})",
       R"(invalid type: string "65", expected i32)"},
      {&both_roads<PersonRow>,
       R"({"name":"A","birthDate":"x","retireAge":3000000000,"ssAnnualCents":0})",
       "invalid value: integer `3000000000`, expected i32"},
      {household, household_text({{"people", "[null]"}}),
       "invalid type: null, expected struct PersonRow"},

      // ChangeRow, SurvivorRow, GlideRow, TaxLawRow.
      {&both_roads<ChangeRow>, "[2031]", "ok"},
      {&both_roads<ChangeRow>, "[]", "invalid length 0, expected struct ChangeRow with 5 elements"},
      {&both_roads<ChangeRow>, R"({"year":2030,"note":5,"growthBp":"x"})",
       "invalid type: integer `5`, expected a string", R"(invalid type: string "x", expected i32)"},
      {&both_roads<SurvivorRow>, "{}", "ok"},
      {&both_roads<SurvivorRow>, "[]", "ok"},
      {&both_roads<GlideRow>, R"({"on":true,"startStockBp":1,"endStockBp":2,"startAge":3})",
       "missing field `endAge`"},
      {&both_roads<GlideRow>, R"({"startStockBp":1,"endStockBp":2,"startAge":3})",
       "missing field `on`"},
      {&both_roads<GlideRow>, R"("x")", R"(invalid type: string "x", expected struct GlideRow)"},
      {household, household_text({{"glide", "{}"}}), "missing field `on`"},
      {household, household_text({{"healthDetail", "{}"}}), "missing field `pre65Cents`"},
      {&both_roads<TaxLawRow>, R"([true,"x"])",
       "invalid length 2, expected struct TaxLawRow with 6 elements"},
      {&both_roads<TaxLawRow>, R"({"on":true,"preset":"x","fromYear":2030})", "ok"},

      // The rows of the other reader family.
      {&both_roads<HomeRow>, "[1,2,3,4]",
       "invalid length 4, expected struct HomeRow with 9 elements"},
      {&both_roads<HomeRow>, "[1,2,3,4,5]", "ok"},
      {&both_roads<HomeRow>,
       R"({"valueCents":1,"basisCents":2,"mortgageBalanceCents":3,"mortgageRateBp":4,)"
       R"("mortgageYearsLeft":5,"sellingCostBp":null})",
       "invalid type: null, expected i32"},
      {&both_roads<HomeRow>, R"({"basisCents":2})", "missing field `valueCents`"},
      {&both_roads<HeirRow>, R"({"shareBp":1})", "ok"},
      {&both_roads<HeirRow>, R"({"name":"x"})", "missing field `shareBp`"},
      {&both_roads<HeirRow>, R"([null,"x",1,"child",5])", "trailing characters",
       "invalid length 5, expected fewer elements in array"},
      {&both_roads<HeirRow>, R"([null,"x"])",
       "invalid length 2, expected struct HeirRow with 4 elements"},
      {&both_roads<StudentLoanRow>, R"({"name":"A","balanceCents":1,"plan":null})",
       "invalid type: null, expected a string"},
      {&both_roads<StudentLoanRow>, "{}", "missing field `name`"},
      {&both_roads<StudentLoanRow>, "[]",
       "invalid length 1, expected struct StudentLoanRow with 16 elements"},
      {&both_roads<StudentLoanRow>, R"(["","A"])",
       "invalid length 3, expected struct StudentLoanRow with 16 elements"},
      {&both_roads<StudentLoanRow>, R"(["","A",0,1])", "ok"},
      {&both_roads<StudentLoanRow>, R"({"name":"A","balanceCents":1,"monthsLeft":-1})",
       "invalid value: integer `-1`, expected u32"},
      {&both_roads<StudentLoanRow>, R"({"name":"A","balanceCents":1,"monthsLeft":null})", "ok"},
      {&both_roads<StudentLoanRow>, R"({"name":"A","balanceCents":1,"person":-1})",
       "invalid value: integer `-1`, expected usize"},
      {&both_roads<HealthRow>,
       R"({"pre65Cents":1.0,"post65Cents":1,"excessInflationBp":1,"ltcStartAge":1,)"
       R"("ltcYears":1,"ltcAnnualCents":1,"ltcChanceBp":1})",
       "invalid type: floating point `1.0`, expected i64"},
      {&both_roads<HealthRow>,
       R"({"pre65Cents":1,"post65Cents":1,"excessInflationBp":1,"ltcStartAge":1,)"
       R"("ltcYears":3000000000,"ltcAnnualCents":1,"ltcChanceBp":1})",
       "invalid value: integer `3000000000`, expected i32"},
      {&both_roads<HealthRow>,
       R"({"pre65Cents":1,"post65Cents":1,"excessInflationBp":1,"ltcStartAge":1,)"
       R"("ltcAnnualCents":1})",
       "missing field `ltcYears`"},
      {&both_roads<HoldRow>, "{}", "ok"},
      {&both_roads<HoldRow>, R"({"roth":null})", "ok"},
      {&both_roads<HoldRow>, "[60]", "ok"},
      {&both_roads<HoldRow>, "[1,2,3,4]", "trailing characters",
       "invalid length 4, expected fewer elements in array"},
      {&both_roads<HoldRow>, R"({"taxable":1,"taxable":1})", "duplicate field `taxable`", "ok"},
      {&both_roads<MoveRow>, R"({"year":2030})", "missing field `state`"},
      {&both_roads<MoveRow>, R"({"state":"FL"})", "missing field `year`"},
      {&both_roads<MoveRow>, R"(["FL",2030])", R"(invalid type: string "FL", expected i32)"},
      {&both_roads<ChildRow>, R"({"name":"a","birthYear":2010})", "ok"},
      {&both_roads<ChildRow>, "[]", "invalid length 1, expected struct ChildRow with 9 elements"},
      {&both_roads<EventRow>, R"(["","x",2030,1])", "ok"},
      {&both_roads<EventRow>, R"({"label":"x","year":1,"cents":1,"off":null})",
       "invalid type: null, expected a boolean"},
      {&both_roads<EventRow>, R"({"label":"x","year":1,"cents":"12"})",
       R"(invalid type: string "12", expected i64)"},
      {&both_roads<EventRow>, R"({"label":"x","year":3000000000,"cents":1})",
       "invalid value: integer `3000000000`, expected i32"},
      {&both_roads<EventRow>, R"({"l\u0061bel":"x","year":1,"cents":1,"x":{"y":[[]]},"x":1})",
       "ok"},
      {&both_roads<EstateRow>, "{}", "ok"},
      {&both_roads<EstateRow>, "[]", "ok"},
      {&both_roads<EstateRow>, R"({"heirs":null})", "invalid type: null, expected a sequence"},

      // The earlier one-person form.
      {&both_roads<LegacyHousehold>,
       R"({"birthDate":"1981-06-15","retireAge":62,"filing":"MARRIED_JOINT","state":"TX",)"
       R"("salaryCents":1,"contributionCents":0,"spendingCents":0,"cashCents":0,)"
       R"("taxableCents":0,"traditionalCents":0,"rothCents":0,"ssAnnualCents":0,"people":5})",
       "ok"},
      {&both_roads<LegacyHousehold>,
       R"({"birthDate":"1981-06-15","retireAge":62,"filing":"single","state":"TX",)"
       R"("salaryCents":1,"contributionCents":0,"spendingCents":0,"cashCents":0,)"
       R"("taxableCents":0,"traditionalCents":0,"rothCents":0})",
       "missing field `ssAnnualCents`"},
      {&both_roads<LegacyHousehold>, R"({"retireAge":62,"filing":"single"})",
       "missing field `birthDate`"},
      {&both_roads<LegacyHousehold>, R"({"birthDate":"x","filing":5})",
       "invalid type: integer `5`, expected a string"},
      {&both_roads<LegacyHousehold>, R"({"picks":null})", "invalid type: null, expected a map"},
      {&both_roads<LegacyHousehold>, R"(["x",62,"single","TX",1,0,0,0,0,0,0,0])", "ok"},
      {&both_roads<LegacyHousehold>, R"(["x",62,"single","TX",1,0,0,0,0,0,0])",
       "invalid length 11, expected struct LegacyHousehold with 13 elements"},
      {&both_roads<LegacyHousehold>, R"(["x",62,"single","TX",1,0,0,0,0,0,0,0,{},1])",
       "trailing characters", "invalid length 14, expected fewer elements in array"},
  };
  // Both roads run on the same text in one step, so one entry pins their agreement or their
  // difference. The trace adds the input to a failure, which is the only way to tell which entry
  // it came from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [text, value] = c.roads(c.text);
    EXPECT_EQ(text, c.text_road);
    // An entry that leaves out its last string gets the marker by default and expects the same
    // message from both roads. Only real differences are spelled out: key order, repeated keys and
    // surplus array elements.
    EXPECT_EQ(value, c.value_road == same ? c.text_road : c.value_road);
  }
}

TEST(HouseholdReadTest, TextRoadErrorsStandWhereReadingStopped) {
  // The plain object is 213 characters long and its closing brace moves to make room for the
  // additions. The comma lands on 213, the first home member ends at 224, and the second key fills
  // 226 to 231. The error stands at the key's closing quote, before its value is read.
  EXPECT_EQ(text_road<Household>(household_text({{"home", "null"}, {"home", "null"}})),
            "duplicate field `home` at line 1 column 231");
  // Column 219 is the 34th element itself: the 33rd ends at 217 and a comma follows at 218. The
  // array is refused at the surplus element, not at the closing bracket.
  EXPECT_EQ(text_road<Household>(positional_text(34)), "trailing characters at line 1 column 219");
  // With no input nothing has been read yet, so the column is 0 although lines count from 1.
  EXPECT_EQ(text_road<Household>(""), "EOF while parsing a value at line 1 column 0");
  // The notes member is unknown to the household, but its value is still parsed while being
  // skipped, so bad JSON inside it is an error. Column 225 is the bracket after the stray comma.
  EXPECT_EQ(text_road<Household>(household_text({{"notes", "[1,]"}})),
            "trailing comma at line 1 column 225");
  // Spaces and line ends around the record are accepted on both sides, including a carriage
  // return. In the next check the 213 characters and one space put the x at column 215, so the
  // space itself is not what is refused.
  EXPECT_EQ(text_road<Household>(" \n" + household_text() + " \r\n"), "ok");
  EXPECT_EQ(text_road<Household>(household_text() + " x"),
            "trailing characters at line 1 column 215");
}

TEST(HouseholdReadTest, DefaultsAndKeptValues) {
  // The parsed value is dereferenced without a check, which relies on household_text() giving
  // well-formed JSON. The result must equal the record expected from the text road, so both roads
  // fill in the same defaults.
  auto minimal = Household::from_value(*fin_json::json_read_value(household_text()));
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(*minimal, minimal_household());

  // Ten elements by position: every field from picks on at its default.
  auto positional = Household::deserialize(positional_text(10));
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(*positional, minimal_household());
  // medicare is true also when the array ends just before it.
  auto thirteen = Household::deserialize(positional_text(13));
  ASSERT_TRUE(thirteen.has_value()) << thirteen.error();
  // A bool that was merely zeroed would be false here, so the true has to come from the field's
  // own default, applied when the array runs out.
  EXPECT_TRUE(thirteen->medicare);

  // Keys inside picks are data and not fields, so a repeat is not refused as it is for the
  // household's own members on the text road. The later value replaces the earlier one, and y
  // remains.
  auto picks = Household::deserialize(household_text({{"picks", R"({"a":"x","a":"y"})"}}));
  ASSERT_TRUE(picks.has_value()) << picks.error();
  EXPECT_EQ(picks->picks, (std::map<std::string, std::string>{{"a", "y"}}));

  auto stream = fin_json::json_from_text<StreamRow>(R"(["","Job",0,9000000])");
  ASSERT_TRUE(stream.has_value());
  // Id and person are left at their defaults, so the comparison also shows that the "" and 0 given
  // in the array equal those defaults.
  StreamRow job;
  job.label = "Job";
  job.annual_cents = 9'000'000;
  EXPECT_EQ(*stream, job);

  auto home = fin_json::json_from_text<HomeRow>("[1,2,3,4,5]");
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(home->selling_cost_bp, 600);
  EXPECT_FALSE(home->sell_year.has_value());
  // Together with the case above, this tells an absent cost from a cost of zero: leaving out the
  // member gives 600, while an explicit 0 stays 0 and is not replaced by the default.
  auto free_sale = fin_json::json_from_text<HomeRow>(
      R"({"valueCents":1,"basisCents":2,"mortgageBalanceCents":3,"mortgageRateBp":4,)"
      R"("mortgageYearsLeft":5,"sellingCostBp":0})");
  ASSERT_TRUE(free_sale.has_value());
  EXPECT_EQ(free_sale->selling_cost_bp, 0);

  auto loan = fin_json::json_from_text<StudentLoanRow>(R"({"name":"A","balanceCents":100})");
  ASSERT_TRUE(loan.has_value());
  // Only the two required fields are set, so equality compares the remaining ones with the row's
  // own defaults. The plan is checked again by its literal text, because the comparison alone
  // would still pass if the default itself changed.
  StudentLoanRow named;
  named.name = "A";
  named.balance_cents = 100;
  EXPECT_EQ(*loan, named);
  EXPECT_EQ(loan->plan, "standard");

  // The null stands in the place of the child id, which is optional. The array ends before
  // relation, the fourth and last field, so that one takes its default.
  auto heir = fin_json::json_from_text<HeirRow>("[null,\"x\",1]");
  ASSERT_TRUE(heir.has_value());
  EXPECT_EQ(heir->relation, "child");

  // A null estate (24) or survivor (26) by position leaves the household without it.
  auto nulls = Household::deserialize(positional_text(33));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->estate.has_value());
  EXPECT_FALSE(nulls->survivor.has_value());
}

// The row arguments of the glide-path, tax-law and survivor commands are optional rows: null
// is none, a row in either form is read, anything else names the row.
TEST(HouseholdReadTest, OptionalRowArguments) {
  // There are two layers to check: the outer result says whether reading succeeded, and the inner
  // optional whether a row was given. A default-built value is null, so reading succeeds and
  // yields no row.
  auto none = fin_json::json_from_value<std::optional<GlideRow>>(fin_json::Value());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The array form works through the optional as well. Three elements are enough because the
  // remaining three fields of the row have defaults.
  auto law = fin_json::json_from_value<std::optional<TaxLawRow>>(
      *fin_json::json_read_value(R"([true,"p",2030])"));
  ASSERT_TRUE(law.has_value());
  ASSERT_TRUE(law->has_value());
  EXPECT_EQ((*law)->from_year, 2030);

  auto survivor = fin_json::json_from_value<std::optional<SurvivorRow>>(fin_json::Value("x"));
  ASSERT_FALSE(survivor.has_value());
  // The message names the row type and not the optional around it. It carries no line or column,
  // since a value has no place in a text.
  EXPECT_EQ(survivor.error().text(), R"(invalid type: string "x", expected struct SurvivorRow)");
}

// --- The stored text --------------------------------------------------------------------------

LegacyHousehold legacy_with_salary(std::int64_t salary_cents) {
  // Only the salary varies. The contribution stays at 700 even with a salary of 0, which lets the
  // test see what becomes of a contribution without a salary. The other amounts differ from one
  // another, so a value converted into the wrong field is noticed.
  return LegacyHousehold{.birth_date = "1970-02-03",
                         .retire_age = 60,
                         .filing = "single",
                         .state = "ca",
                         .salary_cents = salary_cents,
                         .contribution_cents = 700,
                         .spending_cents = 10,
                         .cash_cents = 11,
                         .taxable_cents = 12,
                         .traditional_cents = 13,
                         .roth_cents = 14,
                         .ss_annual_cents = 15,
                         .picks = {{"real_return", "Low"}}};
}

TEST(HouseholdStoredTest, EarlierFormConvertsToOnePersonAndAtMostOneSalary) {
  // These two amounts are the two sides of the boundary: 0 gives no stream and 1, the smallest
  // positive amount, gives one.
  for (std::int64_t salary : {0, 1}) {
    SCOPED_TRACE(salary);
    const LegacyHousehold legacy = legacy_with_salary(salary);
    auto stored = Household::parse_stored(fin_json::json_to_text(legacy));
    ASSERT_TRUE(stored.has_value()) << stored.error();
    // Shows that reading the stored text gives the same record as the direct conversion. This
    // alone would pass if both went wrong in the same way, so the record is also compared below
    // with one built by hand.
    EXPECT_EQ(*stored, Household::from_legacy(legacy));

    Household expected;
    expected.people = {PersonRow{.id = "",
                                 .name = "You",
                                 .birth_date = "1970-02-03",
                                 .retire_age = 60,
                                 .ss_annual_cents = 15,
                                 .relationship = std::nullopt}};
    // With a salary of 0 the streams stay empty, and the contribution of 700 then appears nowhere
    // in the result. With 1, both go into a single stream, whose id stays empty and whose person
    // stays 0, the only one there is.
    if (salary >= 1) {
      StreamRow stream;
      stream.label = "Salary";
      stream.annual_cents = salary;
      stream.contribution_cents = 700;
      expected.streams = {stream};
    }
    expected.filing = "single";
    // The lower-case state passes through as written; the conversion does not change its case.
    expected.state = "ca";
    expected.spending_cents = 10;
    expected.cash_cents = 11;
    expected.taxable_cents = 12;
    expected.traditional_cents = 13;
    expected.roth_cents = 14;
    expected.picks = {{"real_return", "Low"}};
    EXPECT_EQ(*stored, expected);
  }
}

// The converted earlier example with fixed ids.
TEST(HouseholdStoredTest, ExampleIsTheConvertedEarlierExample) {
  // A plain conversion leaves both ids empty, in which case the person would show "id":"" and the
  // stream would have no id member. Fixed ids make the text the same on each call, so it can be
  // compared as a whole.
  const Household example = Household::example();
  EXPECT_EQ(example.to_text(),
            R"({"people":[{"id":"example-you","name":"You","birthDate":"1981-06-15",)"
            R"("retireAge":62,"ssAnnualCents":3800000}],"streams":[{"id":"example-salary",)"
            R"("label":"Salary","person":0,)"
            R"("annualCents":18000000,"selfEmployed":false,"startYear":null,"endYear":null,)"
            R"("contributionCents":2350000,"kind":null,"employerMatchCents":0,"hsaCents":0}],)"
            R"("filing":"married_joint","state":"TX","spendingCents":9000000,"events":[],)"
            R"("cashCents":3000000,"taxableCents":15000000,"traditionalCents":60000000,)"
            R"("rothCents":12000000,"picks":{},"spendingRule":"fixed",)"
            R"("withdrawalOrder":"standard","medicare":true,"health":false,"givingCents":0,)"
            R"("home":null,"children":[],"locality":null,"healthDetail":null,)"
            R"("traditionalFirstBp":null})");
}

// When neither form fits, the caller gets the earlier reader's message, even if the text was
// clearly meant as a current household. Anyone looking into such an error should know that an
// absent birthDate may hide damage somewhere else, as in the first case, where the fault lies in
// the home row.
TEST(HouseholdStoredTest, ATextOfNeitherFormIsReportedAsTheEarlierFormSeesIt) {
  // Absent members are noticed at the closing brace, so the columns are text lengths. The plain
  // object has 213 characters. Adding the damaged home brings it to 237, and taking out people, 84
  // characters with its comma, brings it to 129. In the last case the extra x would stand at 214,
  // but the error is raised one column earlier.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      // A current household with a damaged row: the earlier reader finds no birthDate.
      {household_text({{"home", R"({"basisCents":1})"}}),
       "missing field `birthDate` at line 1 column 237"},
      {household_text({{"people", std::nullopt}}),
       "missing field `birthDate` at line 1 column 129"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // The current reader stops at the trailing byte, the earlier one at its missing key.
      {household_text() + "x", "missing field `birthDate` at line 1 column 213"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto stored = Household::parse_stored(c.text);
    // Stops the test here if parsing succeeded, because a result that holds a record has no error
    // to compare.
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), c.error);
  }
}

}  // namespace
}  // namespace fin_app
