/*
 * Checks the merge patch functions, the making and applying of setting diffs, their stored forms
 * and the running of saved scenarios on a household. Most tests walk a table of JSON texts and
 * compare written text, which also tells 1 from 1.0 and shows member order. The SettingDiffTest
 * fixture swaps the random source for a counter so that new row ids are predictable. A round-trip
 * test instead draws random household pairs from a fixed seed and compares them after new ids and
 * row order are evened out. The scenario tests use FakeApplier to see how many changes were run.
 */
#include "fin_app/household/setting_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/household/household.h"
#include "fin_app/household/household_json.h"
#include "fin_app/household/row_ids.h"
#include "fin_app/household/setting_diff_json.h"
#include "fin_json/error.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app {
namespace {

using fin_json::Value;

// A text that does not parse is reported but does not end the test; the caller goes on with a null
// value.
Value parse(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

// Members are written in key order, so two values with the same members give the same text
// whatever order they were parsed in.
std::string text_of(const Value& value) {
  return fin_json::json_value_to_string(value);
}

// This form follows the record's declaration, with "patch" before "lists", and not key order.
std::string text_of(const SettingDiff& diff) {
  return fin_json::json_to_text(diff);
}

// Without list keys the whole value goes through the merge patch, arrays included.
constexpr std::array<std::string_view, 0> kNoKeys{};
// The empty key stands for the value itself, the way the goal list is stored.
constexpr std::array<std::string_view, 1> kGoalKeys{""};

// New row ids counted up from 000000000001, so the expected diffs can name them.
class SettingDiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts over for each test, because the counter is static and outlives the fixture object.
    counter = 0;
    // The call hands back the source that was in place; it is kept so that TearDown can restore it
    // for tests outside this fixture.
    previous_ = household::set_random_source(&counting_source);
  }
  void TearDown() override { household::set_random_source(previous_); }

  // Writes the counter with its highest byte first. For a six-byte request and counter 1, the
  // first five bytes are 0 and the last is 1, which reads as 000000000001 in hex. A request must
  // not exceed eight bytes, as the shift would then reach the width of the counter.
  static bool counting_source(std::span<std::uint8_t> bytes) {
    // Counted up before writing, so the first id is 1 and not 0.
    ++counter;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(counter >> (8 * (bytes.size() - 1 - i)));
    }
    return true;
  }

  // Static because counting_source has no fixture object to reach it through.
  static inline std::uint64_t counter = 0;

 private:
  household::RandomSource previous_ = nullptr;
};

TEST(MergePatchTest, TheExamplesOfTheMergePatchStandard) {
  struct Case {
    std::string_view target, patch, result;
  };
  // The rows cover setting, adding and removing a member, replacing arrays whole, and patches that
  // are no objects. A null already in the target, as in {"e":null}, survives, since only nulls in
  // the patch remove something.
  const Case cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
  };
  for (const Case& c : cases) {
    Value target = parse(c.target);
    json_merge_patch(target, parse(c.patch));
    // The message shows both inputs, which tells the failing row of the table.
    EXPECT_EQ(text_of(target), c.result) << c.target << " + " << c.patch;
  }
}

TEST(MergePatchTest, DiffsTurnOneValueIntoTheOther) {
  // The applied text has its own column because it is not always b: a null member that only b has
  // gets lost on the way.
  struct Case {
    std::string_view a, b;
    std::string_view patch;  // "none" when the values are equal
    std::string_view applied;
  };
  // In the first row x is equal and skipped, y stands only in a and becomes null, and z stands
  // only in b and is copied, giving {"y":null,"z":3}. The third row gives the empty patch {} and
  // not "none": the values differ, but a patch cannot say how.
  const Case cases[] = {
      {R"({"x":1,"y":2})", R"({"x":1,"z":3})", R"({"y":null,"z":3})", R"({"x":1,"z":3})"},
      {R"({"x":[1,{"a":2}]})", R"({"x":[1,{"a":2}]})", "none", R"({"x":[1,{"a":2}]})"},
      // A null member cannot be set by a merge patch, so it is left out and stays absent.
      {R"({"x":1})", R"({"x":1,"n":null})", R"({})", R"({"x":1})"},
      // A whole number and a float are different values.
      {R"({"x":1})", R"({"x":1.0})", R"({"x":1.0})", R"({"x":1.0})"},
      {R"({"o":{"a":1,"b":2}})", R"({"o":{"a":1,"b":3}})", R"({"o":{"b":3}})",
       R"({"o":{"a":1,"b":3}})"},
      {R"({"l":[1,2]})", R"({"l":[2]})", R"({"l":[2]})", R"({"l":[2]})"},
      {R"({"x":1})", R"([1])", R"([1])", R"([1])"},
      {R"([1])", R"({"x":1})", R"({"x":1})", R"({"x":1})"},
      {R"({"x":1})", "null", "null", "null"},
  };
  for (const Case& c : cases) {
    const Value a = parse(c.a);
    const auto patch = merge_patch_diff(a, parse(c.b));
    // The word none is no JSON text, so it cannot be mistaken for a patch that is {} or null, as
    // in the last row.
    EXPECT_EQ(patch ? text_of(*patch) : "none", c.patch) << c.a << " -> " << c.b;
    Value applied = a;
    // Applied to a copy of a, so a stays available as the starting value.
    if (patch) json_merge_patch(applied, *patch);
    EXPECT_EQ(text_of(applied), c.applied) << c.a << " -> " << c.b;
  }
}

TEST(MergePatchTest, StrippingListKeys) {
  const Value value = parse(R"({"people":[1],"streams":[],"state":"TX"})");
  // The empty streams list goes as well: a list key is removed by name, whatever it holds.
  EXPECT_EQ(text_of(strip_list_keys(value, household_list_keys)), R"({"state":"TX"})");
  EXPECT_EQ(text_of(strip_list_keys(value, kNoKeys)), text_of(value));
  // A value that is no object has no members to remove and comes back as it was.
  EXPECT_EQ(text_of(strip_list_keys(parse("[1]"), household_list_keys)), "[1]");
  // Null on both sides of a diff compares equal, which keeps a list that is the whole value out of
  // the patch.
  EXPECT_EQ(text_of(strip_list_keys(value, kGoalKeys)), "null");
}

TEST(SettingDiffFormTest, WrittenAndReadForms) {
  // With neither member set both are skipped, which leaves an object without members.
  SettingDiff empty;
  EXPECT_EQ(text_of(empty), "{}");

  SettingDiff patch_only;
  patch_only.patch = parse(R"({"spendingCents":5})");
  EXPECT_EQ(text_of(patch_only), R"({"patch":{"spendingCents":5}})");

  // Lists stand in byte order of their keys; the pairs of one list in their recorded order.
  SettingDiff lists;
  // s2 is put before s1 on purpose: the entries are a vector, so their order has to survive, while
  // the list keys are sorted by the map.
  lists.lists["streams"] = {{"s2", ItemOut{}}, {"s1", ItemChanged{parse(R"({"a":1})")}}};
  lists.lists["events"] = {{"e1", ItemAdded{parse(R"({"id":"e1"})")}}};
  // The empty key sorts before any other, so it is written first.
  lists.lists[""] = {{"g", ItemOut{}}};
  EXPECT_EQ(text_of(lists),
            R"({"lists":{"":[["g",{"kind":"out"}]],"events":[["e1",{"kind":"added","item":)"
            R"({"id":"e1"}}]],"streams":[["s2",{"kind":"out"}],["s1",{"kind":"changed",)"
            R"("patch":{"a":1}}]]}})");
  // The value form and the stored text must describe the same data, although they are produced by
  // separate calls.
  EXPECT_EQ(fin_json::json_to_value(lists), parse(text_of(lists)));

  struct Case {
    std::string_view text;
    std::string_view result;  // the text written back, or the reader's error
  };
  // An array is read by position, patch first and lists second, so [] is an empty diff and a third
  // element is an error. A null patch means none, but [] is a real patch and is written back. The
  // columns point at where the reader gave up: in {"lists":{"p":[["p1"]]}} column 21 is the
  // bracket that closes the one-element pair, and in {"patch":1,"patch":2} column 18 ends the
  // second key.
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"patch":null})", "{}"},
      {R"({"lists":{}})", "{}"},
      {R"([{"a":1},{"p":[["x",{"kind":"out"}]]}])",
       R"({"patch":{"a":1},"lists":{"p":[["x",{"kind":"out"}]]}})"},
      {R"({"lists":{"p":[["p1",{"kind":"out"}]]},"patch":[]})",
       R"({"patch":[],"lists":{"p":[["p1",{"kind":"out"}]]}})"},
      {R"({"lists":{"p":[["p1",{"patch":null,"kind":"changed"}]]}})",
       R"({"lists":{"p":[["p1",{"kind":"changed","patch":null}]]}})"},
      {R"({"lists":{"p":[["p1"]]}})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 21"},
      {R"({"lists":{"p":[["p1",{"kind":"changed"}]]}})",
       "missing field `patch` at line 1 column 39"},
      {R"({"lists":{"p":[["p1",{"kind":"gone"}]]}})",
       "unknown variant `gone`, expected one of `out`, `changed`, `added` at line 1 column 35"},
      {R"({"patch":1,"patch":2})", "duplicate field `patch` at line 1 column 18"},
      {R"([null,{},3])", "trailing characters at line 1 column 10"},
  };
  for (const Case& c : cases) {
    auto read = fin_json::json_from_text<SettingDiff>(c.text);
    // One comparison serves both outcomes: the text written back when the read works, the error
    // text when it does not.
    EXPECT_EQ(read ? text_of(*read) : fin_json::json_error_text(read.error()), c.result) << c.text;
  }
}

TEST_F(SettingDiffTest, BetweenAndApplyTo) {
  struct Case {
    std::string_view name;
    std::string_view base, next;
    ListKeys keys;
    std::string_view diff;
  };
  // The expected ids follow from how rows are matched. For the two new rows with id b, the first
  // keeps b and the second gets 000000000001, because b is used by then. An empty id counts as
  // none and is overwritten in the row. In the goal list g1 exists on both sides and is patched,
  // g3 is new, and g2 is missing and so comes last, although it stands before g3 in its own list.
  // A base list key holding 3 counts as a list without rows.
  const Case cases[] = {
      {"patch of plain members", R"({"x":1,"y":2})", R"({"x":1,"z":3})", kNoKeys,
       R"({"patch":{"y":null,"z":3}})"},
      {"equal values", R"({"people":[{"id":"u","n":1}],"x":1})",
       R"({"people":[{"id":"u","n":1}],"x":1})", household_list_keys, "{}"},
      {"a person added without an id", R"({"people":[{"id":"u"},{"id":"v"}]})",
       R"({"people":[{"id":"u"},{"id":"v"},{"id":"","name":"W"}]})", household_list_keys,
       R"({"lists":{"people":[["000000000001",{"kind":"added","item":{"id":"000000000001",)"
       R"("name":"W"}}]]}})"},
      {"a person taken out", R"({"people":[{"id":"u"},{"id":"v"}]})", R"({"people":[{"id":"v"}]})",
       household_list_keys, R"({"lists":{"people":[["u",{"kind":"out"}]]}})"},
      {"a stream changed in one member",
       R"({"streams":[{"id":"s1","label":"Pay","annualCents":100,"endYear":null}]})",
       R"({"streams":[{"id":"s1","label":"Pay","annualCents":250,"endYear":null}]})",
       household_list_keys,
       R"({"lists":{"streams":[["s1",{"kind":"changed","patch":{"annualCents":250}}]]}})"},
      {"the second row with a base id is added anew", R"({"events":[{"id":"a","n":1}]})",
       R"({"events":[{"id":"a","n":1},{"id":"a","n":2}]})", household_list_keys,
       R"({"lists":{"events":[["000000000001",{"kind":"added","item":{"id":"000000000001",)"
       R"("n":2}}]]}})"},
      {"an added row keeps its own id", R"({"events":[{"id":"a"}]})",
       R"({"events":[{"id":"a"},{"id":"b","n":2},{"id":"b","n":3}]})", household_list_keys,
       R"({"lists":{"events":[["b",{"kind":"added","item":{"id":"b","n":2}}],)"
       R"(["000000000001",{"kind":"added","item":{"id":"000000000001","n":3}}]]}})"},
      {"rows without ids are matched whole", R"({"events":[{"n":1},{"n":2},{"n":2}]})",
       R"({"events":[{"n":2},{"n":3}]})", household_list_keys,
       R"({"lists":{"events":[["000000000001",{"kind":"added","item":{"id":"000000000001",)"
       R"("n":3}}]]}})"},
      {"a row that is no object gets an id beside it", R"({"events":[]})", R"({"events":[7]})",
       household_list_keys, R"({"lists":{"events":[["000000000001",{"kind":"added","item":7}]]}})"},
      {"outs in ascending id order",
       R"({"streams":[{"id":"c"},{"id":"a"},{"id":"b"},{"id":"b","x":1}]})", R"({"streams":[]})",
       household_list_keys,
       R"({"lists":{"streams":[["a",{"kind":"out"}],["b",{"kind":"out"}],)"
       R"(["c",{"kind":"out"}]]}})"},
      {"lists in key order", R"({"people":[{"id":"p"}],"streams":[{"id":"s"}],"events":[]})",
       R"({"people":[],"streams":[],"events":[{"id":"e"}],"state":"NY"})", household_list_keys,
       R"({"patch":{"state":"NY"},"lists":{"events":[["e",{"kind":"added","item":{"id":"e"}}]],)"
       R"("people":[["p",{"kind":"out"}]],"streams":[["s",{"kind":"out"}]]}})"},
      {"a list key that is no list", R"({"people":3})", R"({"people":[{"id":"u"}]})",
       household_list_keys, R"({"lists":{"people":[["u",{"kind":"added","item":{"id":"u"}}]]}})"},
      {"the goal list under the empty key", R"([{"id":"g1","name":"Car"},{"id":"g2"}])",
       R"([{"id":"g1","name":"Boat"},{"id":"g3"}])", kGoalKeys,
       R"({"lists":{"":[["g1",{"kind":"changed","patch":{"name":"Boat"}}],)"
       R"(["g3",{"kind":"added","item":{"id":"g3"}}],["g2",{"kind":"out"}]]}})"},
  };
  for (const Case& c : cases) {
    // Each case names its ids from 000000000001, so the counter restarts here and not just once
    // per test.
    counter = 0;
    const Value base = parse(c.base);
    const SettingDiff diff = SettingDiff::between(base, parse(c.next), c.keys);
    EXPECT_EQ(text_of(diff), c.diff) << c.name;
    // The diff's stored text reads back as the same diff.
    EXPECT_EQ(fin_json::json_from_text<SettingDiff>(text_of(diff)), diff) << c.name;
  }
}

TEST_F(SettingDiffTest, ApplyingADiffToTheBase) {
  struct Case {
    std::string_view name;
    std::string_view base;
    std::string_view diff;
    ListKeys keys;
    std::string_view result;
  };
  // In the first case u is taken out, v gets n 2, w has no entry and stays, and z is appended last
  // although its entry comes first. With two entries for u the later one decides, so the change
  // beats the out. The value 5 under "events" stays when there are no rows to store and gives way
  // as soon as an added row exists. Rows without an id cannot be reached by an entry, so they are
  // copied from the base.
  const Case cases[] = {
      {"kept and changed rows in base order, then added rows",
       R"({"people":[{"id":"u"},{"id":"v","n":1},{"id":"w"}],"x":1})",
       R"({"patch":{"x":2},"lists":{"people":[["z",{"kind":"added","item":{"id":"z"}}],)"
       R"(["v",{"kind":"changed","patch":{"n":2}}],["u",{"kind":"out"}]]}})",
       household_list_keys, R"({"people":[{"id":"v","n":2},{"id":"w"},{"id":"z"}],"x":2})"},
      {"a taken-out row stays out of a base that gained one",
       R"({"people":[{"id":"u"},{"id":"v"},{"id":"x"}]})",
       R"({"lists":{"people":[["u",{"kind":"out"}]]}})", household_list_keys,
       R"({"people":[{"id":"v"},{"id":"x"}]})"},
      {"rows come from the base, not from the patched value", R"({"people":[{"id":"u"}]})",
       R"({"patch":{"people":[{"id":"z"}]},"lists":{"people":[["u",{"kind":"out"}]]}})",
       household_list_keys, R"({"people":[]})"},
      {"a list key missing from the base gets the added rows", R"({"x":1})",
       R"({"lists":{"events":[["e",{"kind":"added","item":{"id":"e"}}]]}})", household_list_keys,
       R"({"events":[{"id":"e"}],"x":1})"},
      {"a list key that is no list stays without rows", R"({"events":5})", "{}",
       household_list_keys, R"({"events":5})"},
      {"a list key that is no list is replaced by added rows", R"({"events":5})",
       R"({"lists":{"events":[["e",{"kind":"added","item":1}]]}})", household_list_keys,
       R"({"events":[1]})"},
      {"the last entry of a repeated id counts", R"({"events":[{"id":"u","n":1}]})",
       R"({"lists":{"events":[["u",{"kind":"out"}],["u",{"kind":"changed","patch":{"n":2}}]]}})",
       household_list_keys, R"({"events":[{"id":"u","n":2}]})"},
      {"an added entry with a base row's id keeps that row", R"({"events":[{"id":"u"}]})",
       R"({"lists":{"events":[["u",{"kind":"added","item":{"id":"u","n":1}}]]}})",
       household_list_keys, R"({"events":[{"id":"u"},{"id":"u","n":1}]})"},
      {"a removed row without an id cannot be expressed and stays",
       R"({"events":[{"n":1},{"n":2}]})", "{}", household_list_keys,
       R"({"events":[{"n":1},{"n":2}]})"},
      {"the goal list as the whole value", R"([{"id":"g1"},{"id":"g2"}])",
       R"({"lists":{"":[["g1",{"kind":"out"}],["g3",{"kind":"added","item":{"id":"g3"}}]]}})",
       kGoalKeys, R"([{"id":"g2"},{"id":"g3"}])"},
      {"an empty goal list stays what it was", "null", "{}", kGoalKeys, "null"},
      {"goals added to a value that is no list", R"({"x":1})",
       R"({"lists":{"":[["g",{"kind":"added","item":{"id":"g"}}]]}})", kGoalKeys,
       R"([{"id":"g"}])"},
  };
  for (const Case& c : cases) {
    auto diff = fin_json::json_from_text<SettingDiff>(c.diff);
    // Ends the test here, as the next line reads through diff and needs it to hold a value.
    ASSERT_TRUE(diff) << c.name;
    EXPECT_EQ(text_of(SettingDiff::apply_to(parse(c.base), *diff, c.keys)), c.result) << c.name;
  }
}

TEST(SettingDiffDeathTest, ANewRowIdNeedsTheRandomSource) {
  // This style runs the death test in a newly started process instead of a plain fork, which is
  // the safer way when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the failing random source set there does not reach
  // the other tests. The new row {"n":1} has no id and no equal row in the base, which forces a
  // new id to be drawn; the process must end with this message and not go on without one.
  EXPECT_DEATH(
      {
        household::set_random_source([](std::span<std::uint8_t>) { return false; });
        (void)SettingDiff::between(parse(R"({"events":[]})"), parse(R"({"events":[{"n":1}]})"),
                                   household_list_keys);
      },
      "fatal: system randomness");
}

// --- Generated households ----------------------------------------------------------------------

// A household with ids on every row, and a changed copy of it: rows changed, taken out and
// added (some with ids of their own, some without), and plain members changed.
struct HouseholdPair {
  Household base;
  Household next;
};

// The draws happen in a fixed order from the caller's engine, so one seed gives the same series of
// pairs. Adding or moving a draw changes the pairs that follow.
HouseholdPair generate_pair(std::mt19937& rng) {
  // Gives 0 to n - 1, and n must be positive. The engine's output is fixed by the standard, unlike
  // that of the library's distributions, so the numbers do not depend on the standard library in
  // use.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // One counter serves all prefixes, so an id is unique across the whole pair, for instance p1,
  // p2, s3.
  int next_id = 0;
  auto id = [&](std::string_view prefix) {
    return std::string(prefix) + std::to_string(++next_id);
  };

  Household base;
  base.filing = "single";
  base.state = "TX";
  base.spending_cents = 5'000'000;
  // One or two people, so the people list of the base is not empty.
  for (int i = 0, n = 1 + pick(2); i < n; ++i) {
    PersonRow p;
    p.id = id("p");
    p.name = "Person " + std::to_string(i);
    // Gives 1970-01-01 and 1970-01-02; the single digit after the zero holds because i stays below
    // 2.
    p.birth_date = "1970-01-0" + std::to_string(1 + i);
    p.retire_age = 60 + pick(10);
    base.people.push_back(p);
  }
  for (int i = 0, n = pick(4); i < n; ++i) {
    StreamRow s;
    s.id = id("s");
    s.label = "Stream " + std::to_string(i);
    s.annual_cents = 100 * pick(1000);
    // Left unset in about half of the streams, so later changes start from both states.
    if (pick(2) == 0) s.end_year = 2030 + pick(10);
    // These nested rows are not under a list key of the diff. A difference in them replaces the
    // stream's whole array through the row's patch.
    if (pick(2) == 0) {
      ChangeRow change;
      change.year = 2031;
      change.set_cents = 5;
      s.changes.push_back(change);
    }
    base.streams.push_back(s);
  }
  for (int i = 0, n = pick(4); i < n; ++i) {
    EventRow e;
    e.id = id("e");
    e.label = "Event";
    e.year = 2030 + i;
    base.events.push_back(e);
  }
  for (int i = 0, n = pick(3); i < n; ++i) {
    ChildRow c;
    c.id = id("c");
    c.name = "Kid";
    c.birth_year = 2015 + i;
    base.children.push_back(c);
  }
  if (pick(2) == 0) {
    ReplacementRow r;
    r.id = id("r");
    r.label = "Car";
    r.every_years = 8;
    base.replacements.push_back(r);
  }
  if (pick(2) == 0) {
    StudentLoanRow loan;
    loan.id = id("l");
    loan.name = "Loan";
    loan.balance_cents = 1'000'000;
    base.student_loans.push_back(loan);
  }
  // The home is an optional member and not a list, so it is compared by the merge patch.
  if (pick(2) == 0) base.home.emplace().value_cents = 40'000'000;

  // The copy keeps the ids, which is what lets the diff pair each row with its base row.
  Household next = base;
  // Takes out, changes and adds rows in one list; make builds a new row and change edits one in
  // place. It is generic so that the six row types share it.
  auto vary = [&](auto& rows, auto make, auto change) {
    // Goes from the back, so that erasing a row does not shift the ones still to be visited. The
    // test comes before the decrement takes effect, which ends the loop at 0 without wrapping
    // around.
    for (std::size_t i = rows.size(); i-- > 0;) {
      // Roughly one row in four is taken out, one in four is changed, and the rest stay.
      switch (pick(4)) {
        case 0:
          rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        case 1:
          change(rows[i]);
          break;
        default:
          break;
      }
    }
    // Adds up to two rows behind the ones that were kept.
    for (int i = 0, n = pick(3); i < n; ++i) {
      auto row = make();
      // The shared counter goes on, so an id given here does not collide with one from the base.
      if (pick(2) == 0) row.id = id("n");  // else no id: the diff gives it one
      rows.push_back(row);
    }
  };
  vary(
      next.people,
      [&] {
        PersonRow p;
        p.name = "New";
        p.birth_date = "1990-05-05";
        p.retire_age = 67;
        return p;
      },
      [&](PersonRow& p) {
        p.retire_age += 1;
        // May leave the member as it was, so a changed row can have a patch for the retirement age
        // alone.
        p.relationship = pick(2) == 0 ? std::optional<std::string>("spouse") : std::nullopt;
      });
  vary(
      next.streams,
      [&] {
        StreamRow s;
        s.label = "Side job";
        s.annual_cents = 700;
        return s;
      },
      [&](StreamRow& s) {
        s.annual_cents += 1;
        // A cleared end year that was set before puts a null in the patch, and applying it removes
        // the member. The other branch sets 2040 whether or not there was a year.
        s.end_year = pick(2) == 0 ? std::optional<std::int32_t>() : std::optional(2040);
        // Empties the nested array when it has rows, which the diff must carry as a change of the
        // stream itself.
        if (!s.changes.empty()) s.changes.clear();
      });
  vary(
      next.events,
      [&] {
        EventRow e;
        e.label = "Trip";
        e.year = 2029;
        return e;
      },
      [&](EventRow& e) { e.off = !e.off; });
  vary(
      next.children,
      [&] {
        ChildRow c;
        c.name = "Baby";
        c.birth_year = 2027;
        return c;
      },
      [&](ChildRow& c) { c.college_age = 18; });
  vary(
      next.replacements,
      [&] {
        ReplacementRow r;
        r.label = "Roof";
        r.every_years = 20;
        return r;
      },
      [&](ReplacementRow& r) { r.growth_bp = 100; });
  vary(
      next.student_loans,
      [&] {
        StudentLoanRow loan;
        loan.name = "Grad";
        return loan;
      },
      [&](StudentLoanRow& l) { l.plan = "ibr"; });
  // From here on plain members change, each with a chance of about one in three, which the diff
  // has to carry in its patch and not in a list.
  if (pick(3) == 0) next.spending_cents += 1;
  if (pick(3) == 0) next.picks["real_return"] = "Cautious";
  if (pick(3) == 0) {
    // Turns the home around: an existing one goes, which needs a null in the patch, and a missing
    // one is created, which needs the whole object.
    if (next.home) {
      next.home.reset();
    } else {
      next.home.emplace().value_cents = 1;
    }
  }
  if (pick(3) == 0) next.locality = "nyc";
  return {std::move(base), std::move(next)};
}

// The household with the ids the diff gave added rows taken out and each list in text order,
// so two households that differ only in row order and new ids compare equal.
Household canonical(Household h) {
  // Matches exactly twelve lowercase hex digits. Generated ids such as e7 may consist of hex
  // digits too, but are far too short, so they are kept and still compared.
  static const std::regex new_id("^[0-9a-f]{12}$");
  auto settle = [](auto& rows) {
    for (auto& row : rows) {
      // An added row without an id has an empty one in the expected household, so clearing the
      // drawn id makes the two sides equal.
      if (std::regex_match(row.id, new_id)) row.id.clear();
    }
    // Sorting has to follow the clearing, or the drawn ids would decide the order of otherwise
    // equal rows.
    std::ranges::sort(rows, {}, [](const auto& row) { return fin_json::json_to_text(row); });
  };
  settle(h.people);
  settle(h.streams);
  settle(h.events);
  settle(h.children);
  settle(h.replacements);
  settle(h.student_loans);
  return h;
}

// Runs outside the counting fixture, so new ids come from the installed random source and their
// values cannot be predicted. That is why both sides go through canonical before they are
// compared.
TEST(SettingDiffRoundTripTest, ApplyingTheDiffGivesTheNewHouseholdUpToRowOrder) {
  // The fixed seed makes a failing round appear again on the next run.
  std::mt19937 rng(20260101);
  for (int round = 0; round < 200; ++round) {
    const auto [base, next] = generate_pair(rng);
    const Value base_value = base.to_value();
    const SettingDiff diff = SettingDiff::between(base_value, next.to_value(), household_list_keys);
    // The diff is applied to the same base value it was made from, and the outcome must still read
    // as a household.
    auto back = Household::from_value(SettingDiff::apply_to(base_value, diff, household_list_keys));
    ASSERT_TRUE(back) << back.error();
    // Comparing texts shows the differing member in the failure output, and the diff is printed
    // next to it.
    EXPECT_EQ(fin_json::json_to_text(canonical(*back)), fin_json::json_to_text(canonical(next)))
        << "round " << round << ": " << text_of(diff);
    // Every added row carries the id it is filed under.
    for (const auto& [key, entries] : diff.lists) {
      for (const auto& [row_id, change] : entries) {
        if (const auto* added = std::get_if<ItemAdded>(&change)) {
          // Must hold before the next line reads through the pointer. Rows here are objects, so a
          // new id is written into the item and not just into the entry.
          ASSERT_NE(added->item.find("id"), nullptr);
          EXPECT_EQ(added->item.find("id")->as_string(), row_id);
        }
      }
    }
  }
}

// --- Saved scenarios ---------------------------------------------------------------------------

Household sample_household() {
  Household h = Household::example();
  // Fixed ids let the tests write diffs against known rows, such as s1 below. The example
  // household must have at least one person and one stream.
  h.people[0].id = "u";
  h.streams[0].id = "s1";
  return h;
}

// Descriptions, diffs and the saved date stay empty unless the test fills them in.
SavedScenario scenario(std::uint32_t id, std::string name, std::vector<ScenarioChange> changes) {
  SavedScenario s;
  s.id = id;
  s.name = std::move(name);
  s.changes = std::move(changes);
  return s;
}

Change change(std::string_view text) {
  auto read = Change::read_json(text);
  // The message is evaluated only when the check fails, so error() is not called on a successful
  // read.
  EXPECT_TRUE(read.has_value()) << text << ": " << read.error();
  return read.value_or(Change{});
}

// A stand-in for the assistant's change applier: a spending change sets the spending, a move to
// a state fails with the state as its message; every call is counted.
struct FakeApplier {
  // Tests set this back to 0 when they count one call of the code under test on its own.
  int calls = 0;
  // The returned function holds a pointer to this object, which must therefore outlive it.
  ApplyChange applier() {
    return [this](Household& h, const ScenarioChange& change) -> std::expected<void, std::string> {
      // Counted before the outcome is known, so a failing change counts as well.
      ++calls;
      if (const auto* move = std::get_if<Change::MoveTo>(&change)) {
        return std::unexpected(move->state);
      }
      // std::get throws for any kind other than spending, so a test that passes an unexpected
      // change fails loudly.
      h.spending_cents = std::get<Change::Spending>(change).cents;
      return {};
    };
  }
};

TEST(SavedScenarioTest, StoredFormsAndReaders) {
  const SavedScenario bare = scenario(1, "Retire early", {});
  // The text starts with a bracket to show that write_stored appends and does not overwrite.
  std::string out = "[";
  bare.write_stored(out);
  EXPECT_EQ(out, R"([{"id":1,"name":"Retire early","changes":[],"descriptions":[]})");
  // The value form has its members in key order, so "changes" comes first here and "id" comes
  // first in the stored text above.
  EXPECT_EQ(text_of(bare.to_value()),
            R"({"changes":[],"descriptions":[],"id":1,"name":"Retire early"})");

  // A change is stored in its own form: the kind first, members no kind knows dropped.
  SavedScenario full =
      scenario(4294967295U, "Move", {change(R"({"state":"FL","kind":"moveTo","extra":[1.5]})")});
  full.descriptions = {"Move to Florida."};
  full.updated = "2026-03-01";
  full.diffs["household"].patch = parse(R"({"state":"FL"})");
  // A second setting, so that the map of diffs has two keys to put in order, "goals" before
  // "household".
  full.diffs["goals"].lists[""] = {{"g1", ItemOut{}}};
  std::string stored;
  full.write_stored(stored);
  EXPECT_EQ(stored, R"({"id":4294967295,"name":"Move","changes":[{"kind":"moveTo","state":"FL"}],)"
                    R"("descriptions":["Move to Florida."],"diffs":{"goals":{"lists":)"
                    R"({"":[["g1",{"kind":"out"}]]}},"household":{"patch":{"state":"FL"}}},)"
                    R"("updated":"2026-03-01"})");
  // Compares against an expected, so a failed read counts as unequal.
  EXPECT_EQ(SavedScenario::read_json(stored), full);
  EXPECT_EQ(full.to_value(), parse(stored));

  // Stored texts of every kind come back byte for byte.
  const std::string every_kind =
      R"([{"id":2,"name":"All","changes":[{"kind":"setPick","key":"real_return","label":"Low"},)"
      R"({"kind":"retireAt","person":1,"age":62},{"kind":"spending","cents":-5},)"
      R"({"kind":"oneTime","label":"Bonus \"Q1\"","person":0,"cents":100,"year":2030},)"
      R"({"kind":"income","label":"Pension","person":1,"cents":2400000,)"
      R"("incomeKind":"pension","startYear":null}],"descriptions":["a","b","c","d","e"]}])";
  // The expected text has the members in stored order without spaces, so reading and writing it
  // must reproduce it exactly, escaped quotes and the null start year included.
  auto list = fin_json::json_from_text<std::vector<SavedScenario>>(every_kind);
  ASSERT_TRUE(list) << fin_json::json_error_text(list.error());
  EXPECT_EQ(fin_json::json_to_text(*list), every_kind);

  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
  };
  // As an array the record needs its four required members, and the two defaulted ones may follow,
  // so three elements fail at the closing bracket in column 10. An unknown member such as "other"
  // is ignored. Leaving "diffs" out means an empty map, but writing null for it is an error. A
  // negative id fails at column 8, the last digit of -1.
  const Case cases[] = {
      {R"([1,"A",[],[]])", ""},
      {R"([1,"A",[],[],{},"2026-01-01"])", ""},
      {R"({"name":"A","changes":[],"descriptions":[],"id":1,"other":{}})", ""},
      {R"({"id":1,"name":"A","changes":[]})", "missing field `descriptions` at line 1 column 32"},
      {R"({"id":-1,"name":"A","changes":[],"descriptions":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {R"({"id":1,"name":"A","changes":[],"descriptions":[],"diffs":null})",
       "invalid type: null, expected a map at line 1 column 62"},
      {R"({"id":1,"name":"A","changes":[],"descriptions":[],"diffs":{"household":[1,{},2]}})",
       "trailing characters at line 1 column 78"},
      {R"([1,"A",[]])",
       "invalid length 3, expected struct SavedScenario with 6 elements at line 1 column 10"},
  };
  for (const Case& c : cases) {
    auto read = SavedScenario::read_json(c.text);
    // An empty error text stands for a successful read, which no real error produces here.
    EXPECT_EQ(read ? "" : read.error(), c.error) << c.text;
  }
}

TEST(SavedScenarioTest, UndoStoredForm) {
  Undo undo;
  undo.name = "Make Retire early the base";
  undo.household = sample_household().to_text();
  std::string out;
  undo.write_stored(out);
  // The household is a JSON text inside a JSON string, so its quotes are escaped. The first 57
  // characters are enough to show that without tying the test to the full example.
  EXPECT_EQ(out.substr(0, 57), R"({"name":"Make Retire early the base","household":"{\"peop)");
  auto back = Undo::read_json(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, undo);
  // Reading the inner text is a second step, and it must give back the household the undo was made
  // from.
  EXPECT_EQ(Household::parse_stored(back->household), sample_household());
  // Column 18 is the closing brace, where the reader knows that "name" did not come.
  EXPECT_EQ(Undo::read_json(R"({"household":"{}"})").error(),
            "missing field `name` at line 1 column 18");
  // The array form fills the members in declaration order, name first.
  auto pair = Undo::read_json(R"(["a","b"])");
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->name + "|" + pair->household, "a|b");
}

TEST(SavedScenarioTest, HouseholdOfAScenario) {
  const Household base = sample_household();
  FakeApplier fake;

  // No household diff: the changes alone, on a copy.
  const SavedScenario plain =
      scenario(1, "Spend less", {change(R"({"kind":"spending","cents":7})")});
  auto spent = SavedScenario::apply_to_household(base, plain, fake.applier());
  ASSERT_TRUE(spent) << spent.error();
  EXPECT_EQ(spent->spending_cents, 7);

  // The diff first, then the changes over it.
  Household edited = base;
  // Changes a list row and a plain member, so the diff needs both its parts.
  edited.streams[0].annual_cents = 12'345;
  edited.state = "FL";
  SavedScenario plan = scenario(2, "Move", plain.changes);
  plan.diffs["household"] =
      SettingDiff::between(base.to_value(), edited.to_value(), household_list_keys);
  // Two edited members give two small entries; none of the household's other members appear.
  EXPECT_EQ(text_of(plan.diffs["household"]),
            R"({"patch":{"state":"FL"},"lists":{"streams":[["s1",{"kind":"changed",)"
            R"("patch":{"annualCents":12345}}]]}})");
  auto moved = SavedScenario::apply_to_household(base, plan, fake.applier());
  ASSERT_TRUE(moved) << moved.error();
  // The plan's own change runs after the diff, so the expected household gets the spending of 7 on
  // top of the edits.
  edited.spending_cents = 7;
  EXPECT_EQ(*moved, edited);

  // A diff that makes a record that no longer reads names the scenario.
  struct Case {
    std::string_view diff;
    std::string_view error;
  };
  // These patches remove a required member, give a member the wrong type, or replace the whole
  // household. With [] as the patch the result is no object, so the base's lists are not stored
  // back into it and the reader sees an array of length 0. The last case breaks a single stream
  // row through its own patch.
  const Case cases[] = {
      {R"({"patch":{"filing":null}})", "Retire early can't be read: missing field `filing`"},
      {R"({"patch":{"state":5}})",
       "Retire early can't be read: invalid type: integer `5`, expected a string"},
      {R"({"patch":[]})",
       "Retire early can't be read: invalid length 0, expected struct Household with 33 "
       "elements"},
      {R"({"patch":"x"})",
       "Retire early can't be read: invalid type: string \"x\", expected struct Household"},
      {R"({"lists":{"streams":[["s1",{"kind":"changed","patch":{"person":-1}}]]}})",
       "Retire early can't be read: invalid value: integer `-1`, expected usize"},
  };
  for (const Case& c : cases) {
    SavedScenario broken = scenario(3, "Retire early", plain.changes);
    broken.diffs["household"] = *fin_json::json_from_text<SettingDiff>(c.diff);
    // The applier is shared with the checks above, so the count starts again for each diff.
    fake.calls = 0;
    auto result = SavedScenario::apply_to_household(base, broken, fake.applier());
    EXPECT_EQ(result ? "reads" : result.error(), c.error) << c.diff;
    // Reading fails before the changes are reached, so the applier must not have been called.
    EXPECT_EQ(fake.calls, 0) << c.diff;
  }

  // The example's missing people: a household whose people were empty loses the key.
  Household nobody = base;
  // Needed for the error to show: with people in the base, the rows would be stored back after the
  // patch removed the key. An empty list is not put into an object that lacks the member, so
  // "people" stays missing.
  nobody.people.clear();
  SavedScenario no_people = scenario(3, "Retire early", {});
  no_people.diffs["household"].patch = parse(R"({"people":null})");
  EXPECT_EQ(SavedScenario::apply_to_household(nobody, no_people, fake.applier()).error(),
            "Retire early can't be read: missing field `people`");

  // A failing change ends the call with its own message.
  const SavedScenario failing = scenario(4, "Bad",
                                         {change(R"({"kind":"moveTo","state":"No such person."})"),
                                          change(R"({"kind":"spending","cents":1})")});
  fake.calls = 0;
  EXPECT_EQ(SavedScenario::apply_to_household(base, failing, fake.applier()).error(),
            "No such person.");
  // The first change fails, so the spending change behind it is not tried.
  EXPECT_EQ(fake.calls, 1);
}

TEST(ApplyChangesTest, StopsAtTheFirstFailureAndLeavesTheInputAlone) {
  const Household base = sample_household();
  // A separate copy to compare with, since checking base against itself would prove nothing.
  const Household before = base;
  FakeApplier fake;
  const std::vector<ScenarioChange> changes = {
      change(R"({"kind":"spending","cents":1})"),
      change(R"({"kind":"moveTo","state":"Pick a state first."})"),
      change(R"({"kind":"spending","cents":2})")};
  auto result = apply_changes(base, changes, fake.applier());
  EXPECT_EQ(result ? "applied" : result.error(), "Pick a state first.");
  // Of the three changes the first works and the second fails, so the third is not called.
  EXPECT_EQ(fake.calls, 2);
  // The first change did set the spending to 1, but on the copy inside apply_changes, which was
  // dropped with the error.
  EXPECT_EQ(base, before);

  // Just the first change, which gives a run without a failure.
  auto all = apply_changes(base, std::span(changes).first(1), fake.applier());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->spending_cents, 1);
  EXPECT_EQ(base, before);

  // With no changes the result is a plain copy, not an error.
  auto none = apply_changes(base, {}, fake.applier());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, base);
}

}  // namespace
}  // namespace fin_app
