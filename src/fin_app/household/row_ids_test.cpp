/*
 * Checks which row ids survive an assignment pass and which are replaced, for household lists,
 * people and goals. Small helpers build households from bare ids and recognise generated ids by
 * their shape, since random values can't be compared with fixed ones. The person cases also pass a
 * previous household, from which a lost id may be restored by position.
 */
#include "fin_app/household/row_ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fin_app/plan/goals.h"
#include "fin_app/household/household.h"

namespace fin_app {
namespace {

// Short ids such as "s" or "u" can't match twelve hex digits, so a match also shows that the old
// id is gone.
bool is_new_id(const std::string& id) {
  static const std::regex form("^[0-9a-f]{12}$");
  return std::regex_match(id, form);
}

PersonRow person(std::string id) {
  PersonRow p;
  p.id = std::move(id);
  p.name = "P";
  return p;
}

Household with_people(std::vector<std::string> ids) {
  Household h;
  for (auto& id : ids) h.people.push_back(person(std::move(id)));
  return h;
}

std::vector<std::string> person_ids(const Household& h) {
  std::vector<std::string> ids;
  for (const auto& p : h.people) ids.push_back(p.id);
  return ids;
}

TEST(RowIdsTest, NewIdsAreTwelveLowerCaseHexDigits) {
  const std::string a = household::new_row_id();
  const std::string b = household::new_row_id();
  EXPECT_TRUE(is_new_id(a)) << a;
  EXPECT_TRUE(is_new_id(b)) << b;
  EXPECT_NE(a, b);
}

TEST(RowIdsDeathTest, AFailingRandomSourceEndsTheProgram) {
  // The threadsafe style runs the death test in a freshly started process. The failing source is
  // set only in that child, so the other tests keep the system source and nothing has to be put
  // back.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        household::set_random_source([](std::span<std::uint8_t>) { return false; });
        (void)household::new_row_id();
      },
      "fatal: system randomness");
}

TEST(RowIdsTest, ListRowsKeepUsableIdsAndGetNewOnes) {
  Household h = with_people({"p1"});
  h.streams.resize(4);
  h.streams[0].id = "s";
  h.streams[1].id = "s";     // repeated: replaced
  h.streams[2].id = " \t ";  // blank: replaced
  h.streams[3].id = " x ";   // kept, spaces included
  h.events.resize(1);        // empty ids in every other list
  h.children.resize(1);
  h.replacements.resize(1);
  h.student_loans.resize(2);
  h.student_loans[0].id = "l";
  h.student_loans[1].id = "l";

  // Each list holds at least one row that needs an id, so this also shows that a change in the
  // streams doesn't stop the later lists from being handled.
  EXPECT_TRUE(Household::assign_row_ids(h, nullptr));
  EXPECT_EQ(h.streams[0].id, "s");
  EXPECT_TRUE(is_new_id(h.streams[1].id));
  EXPECT_TRUE(is_new_id(h.streams[2].id));
  EXPECT_EQ(h.streams[3].id, " x ");
  EXPECT_TRUE(is_new_id(h.events[0].id));
  EXPECT_TRUE(is_new_id(h.children[0].id));
  EXPECT_TRUE(is_new_id(h.replacements[0].id));
  EXPECT_EQ(h.student_loans[0].id, "l");
  EXPECT_TRUE(is_new_id(h.student_loans[1].id));
  EXPECT_EQ(h.people[0].id, "p1");

  // Once every id is usable and distinct nothing changes.
  const Household settled = h;
  // A second pass must report no change; otherwise a caller relying on the result would see a
  // change every time.
  EXPECT_FALSE(Household::assign_row_ids(h, nullptr));
  EXPECT_EQ(h, settled);
}

TEST(RowIdsTest, PersonIdsMustBeOwnerIds) {
  // The two lengths sit on either side of the limit: 64 characters are kept, 65 are replaced.
  const std::string long_id(65, 'a');
  const std::string longest(64, 'a');
  const struct {
    std::string id;
    bool kept;
  } cases[] = {
      {"joint", false}, {"JoInT", false}, {" joint ", false}, {long_id, false}, {"", false},
      {"a b", false},   {"é", false},     {"a-1_B", true},    {longest, true},  {" u ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Household h = with_people({c.id});
    // The return value must agree with the outcome: true exactly when the id was replaced.
    EXPECT_EQ(Household::assign_row_ids(h, nullptr), !c.kept);
    if (c.kept) {
      EXPECT_EQ(h.people[0].id, c.id);
    } else {
      EXPECT_TRUE(is_new_id(h.people[0].id)) << h.people[0].id;
    }
  }
  // Repeated after trimming: the later one is replaced.
  Household twice = with_people({"a", " a"});
  // People are compared by trimmed id, so " a" repeats "a", whereas list rows are compared byte
  // for byte.
  EXPECT_TRUE(Household::assign_row_ids(twice, nullptr));
  EXPECT_EQ(twice.people[0].id, "a");
  EXPECT_TRUE(is_new_id(twice.people[1].id));
}

TEST(RowIdsTest, PersonIdsAreRestoredFromThePreviousRecordByPosition) {
  const Household stored = with_people({"u", "v"});
  // For {"", "u"} the first person's candidate is "u", but a later person already holds it, so the
  // first gets a new id and the second keeps "u". For {"v", ""} the candidate "v" has already been
  // seen, so the second person gets a new id.
  const struct {
    std::vector<std::string> incoming;
    const Household* previous;
    std::vector<std::string> expected;  // "*": a new id
  } cases[] = {
      {{"", ""}, &stored, {"u", "v"}},
      {{"", "", ""}, &stored, {"*", "*", "*"}},  // another number of people
      {{"", "v"}, &stored, {"u", "v"}},
      {{"", "u"}, &stored, {"*", "u"}},  // u belongs to the later person
      {{"v", ""}, &stored, {"v", "*"}},  // v is taken already
      {{"", ""}, nullptr, {"*", "*"}},
  };
  for (const auto& c : cases) {
    Household h = with_people(c.incoming);
    // Every case has at least one blank id, so a change is reported even when all the ids come
    // back from the previous record.
    EXPECT_TRUE(Household::assign_row_ids(h, c.previous));
    const auto ids = person_ids(h);
    ASSERT_EQ(ids.size(), c.expected.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.expected[i] == "*") {
        EXPECT_TRUE(is_new_id(ids[i])) << ids[i];
        EXPECT_NE(ids[i], "u");
        EXPECT_NE(ids[i], "v");
      } else {
        EXPECT_EQ(ids[i], c.expected[i]);
      }
    }
  }
}

// A previous record from an older version or a damaged text can hold ids that are no person
// owner ids; restoring one would leave what it owns without its person.
TEST(RowIdsTest, APreviousIdThatIsNoPersonIdIsNotRestored) {
  const Household stored = with_people({"joint", std::string(65, 'b'), " w "});
  // Three blanks match the three stored people; with another count no restoring would be tried,
  // and the checks on the first two would prove nothing.
  Household h = with_people({"", "", ""});
  EXPECT_TRUE(Household::assign_row_ids(h, &stored));
  EXPECT_TRUE(is_new_id(h.people[0].id)) << h.people[0].id;
  EXPECT_TRUE(is_new_id(h.people[1].id)) << h.people[1].id;
  EXPECT_EQ(h.people[2].id, " w ");  // a valid id comes back exactly as it was stored
}

TEST(RowIdsTest, GoalIds) {
  std::vector<Goal> goals(3);
  goals[0].id = "g";
  goals[1].id = "g";
  EXPECT_TRUE(assign_goal_ids(goals));
  EXPECT_EQ(goals[0].id, "g");
  EXPECT_TRUE(is_new_id(goals[1].id));
  EXPECT_TRUE(is_new_id(goals[2].id));
  // The ids given by the first pass are usable and distinct, so the second leaves them alone.
  EXPECT_FALSE(assign_goal_ids(goals));
}

}  // namespace
}  // namespace fin_app
