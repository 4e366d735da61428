// The proposal records' text and value forms, and what their readers add to the record layer:
// the change's tag anywhere, the array form's exact lengths, the status as an object.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/household/setting_diff.h"
#include "fin_app/plan/goals.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app {
namespace {

using fin_json::Value;
using mcp_suggest::Proposal;
using mcp_suggest::ProposalStatus;
using mcp_suggest::ProposedChange;
using K = mcp_suggest::ProposedChangeKinds;

// A text that does not parse is recorded as a failure and an empty Value goes back, so the
// caller's own comparison still runs. EXPECT is needed here because ASSERT returns without a
// value, which a function that returns Value cannot do.
Value json(std::string_view text) {
  auto read = fin_json::json_read_value(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : Value();
}

// Takes one change of each of the eight kinds out through the writers and back through the reader.
// Two texts are expected per change because the text writers follow the declared order while a
// Value prints its members in byte order: in the category change "txnId" comes second in the
// stored text and last in the printed one.
TEST(ProposalForms, EachChangeKindWritesItsOrderAndPrintsSortedAndReadsBack) {
  struct Case {
    ProposedChange change;
    std::string stored;   // compact, "kind" first, members in declared order
    std::string printed;  // the value, members in byte order
  };
  // What is empty must leave no trace in either text: the goal's id and links, and the side of the
  // first split part. The round trip then has to bring them back as the same empty values.
  // Scenario is the one kind whose two orders agree.
  const std::vector<Case> cases = {
      {K::Category{.txn_id = 7, .category = "Home", .remember = true},
       R"({"kind":"category","txnId":7,"category":"Home","remember":true})",
       R"({"category":"Home","kind":"category","remember":true,"txnId":7})"},
      {K::Note{.txn_id = -1, .note = "a \"b\"\n", .tags = "x,y"},
       R"({"kind":"note","txnId":-1,"note":"a \"b\"\n","tags":"x,y"})",
       R"({"kind":"note","note":"a \"b\"\n","tags":"x,y","txnId":-1})"},
      {K::Goal{.goal = Goal{.id = "",
                            .name = "Trip",
                            .target_cents = 500,
                            .saved_cents = 0,
                            .by_date = "2030-01-01",
                            .links = {}}},
       R"({"kind":"goal","goal":{"name":"Trip","targetCents":500,"savedCents":0,)"
       R"("byDate":"2030-01-01"}})",
       R"({"goal":{"byDate":"2030-01-01","name":"Trip","savedCents":0,"targetCents":500},)"
       R"("kind":"goal"})"},
      {K::Budget{.category = "*", .monthly_cents = 0},
       R"({"kind":"budget","category":"*","monthlyCents":0})",
       R"({"category":"*","kind":"budget","monthlyCents":0})"},
      {K::Scenario{.name = "Early", .question = "retire at 60"},
       R"({"kind":"scenario","name":"Early","question":"retire at 60"})",
       R"({"kind":"scenario","name":"Early","question":"retire at 60"})"},
      {K::CancelMark{.payee = "Gym", .on = false},
       R"({"kind":"cancelMark","payee":"Gym","on":false})",
       R"({"kind":"cancelMark","on":false,"payee":"Gym"})"},
      {K::Rule{.txn_id = 3, .category = "Food"}, R"({"kind":"rule","txnId":3,"category":"Food"})",
       R"({"category":"Food","kind":"rule","txnId":3})"},
      {K::Split{.txn_id = 4,
                .parts = {SplitPart{.category = "Food", .cents = -300, .side = std::nullopt},
                          SplitPart{.category = "Home", .cents = -200, .side = "business"}}},
       R"({"kind":"split","txnId":4,"parts":[{"category":"Food","cents":-300},)"
       R"({"category":"Home","cents":-200,"side":"business"}]})",
       R"({"kind":"split","parts":[{"category":"Food","cents":-300},)"
       R"({"category":"Home","cents":-200,"side":"business"}],"txnId":4})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string stored;
    c.change.write_json(stored);
    EXPECT_EQ(stored, c.stored);
    // The page's text comes from another function than the stored one, yet both must give the same
    // bytes.
    std::string page;
    c.change.serialize_ipc(page);
    EXPECT_EQ(page, c.stored);
    EXPECT_EQ(fin_json::json_value_to_string(c.change.to_value()), c.printed);
    auto back = ProposedChange::read_json(stored);
    // Reading through an empty expected is undefined, so the test has to stop here on a failed
    // read; EXPECT would go on to the dereference below.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.change);
    // The printed form, its tag no longer first, reads the same.
    auto sorted = ProposedChange::read_json(c.printed);
    // In the goal's printed form the whole nested goal stands before "kind", so the reader must
    // get past members before it can know which type they belong to.
    ASSERT_TRUE(sorted.has_value()) << sorted.error();
    EXPECT_EQ(*sorted, c.change);
  }
}

// Pins how the two optional members differ: a result of none is written as null, a batch of none
// is left out. The status is not set here, so "pending" also shows what a new Proposal starts
// with.
TEST(ProposalForms, APendingMcpProposalHoldsANullResultAndNoBatch) {
  Proposal proposal{.id = "00000000000000000001-00002-00003",
                    .at = 1766150000,
                    .change = K::Budget{.category = "Food", .monthly_cents = 5},
                    .summary = "s",
                    .reason = "r"};
  const std::string change = R"({"kind":"budget","category":"Food","monthlyCents":5})";
  std::string stored;
  proposal.serialize_ipc(stored);
  EXPECT_EQ(stored, R"({"id":"00000000000000000001-00002-00003","at":1766150000,"change":)" +
                        change +
                        R"(,"summary":"s","reason":"r","status":"pending","result":null})");
  // Both writers agree, which lets the second half of the test use serialize() alone.
  EXPECT_EQ(stored, proposal.serialize());
  EXPECT_EQ(fin_json::json_value_to_string(proposal.to_value()),
            R"({"at":1766150000,"change":{"category":"Food","kind":"budget","monthlyCents":5},)"
            R"("id":"00000000000000000001-00002-00003","reason":"r","result":null,)"
            R"("status":"pending","summary":"s"})");
  // Comparing the expected with a plain Proposal is true only when the read succeeded and the
  // values match, so no separate success check is needed.
  EXPECT_EQ(Proposal::read_json(stored), proposal);

  // With a batch the record grows from seven members to eight. The members before the status stay
  // as they were, so only the end of the text is compared.
  proposal.status = ProposalStatus::failed;
  proposal.result = "No such category.";
  proposal.batch = "b1";
  EXPECT_TRUE(proposal.serialize().ends_with(
      R"("status":"failed","result":"No such category.","batch":"b1"})"));
  // The first 26 characters end just after the opening quote of the batch, enough to show that
  // "batch" sorts between "at" and "change".
  EXPECT_EQ(fin_json::json_value_to_string(proposal.to_value()).substr(0, 26),
            R"({"at":1766150000,"batch":")");
  EXPECT_EQ(Proposal::read_json(proposal.serialize()), proposal);
}

// Covers the three kinds of item diff alone, then a setting diff that is empty, one with members
// to ignore, and one that holds both a patch and lists.
TEST(ProposalForms, ItemAndSettingDiffsWriteOnlyWhatTheyHold) {
  struct Case {
    ItemDiff diff;
    std::string stored;
    std::string printed;
  };
  // The patch is given with "b" first and comes out with "a" first even in the stored text: only
  // the record's own members keep their declared order, while a Value inside it prints in byte
  // order. The null under "a" must survive, since it is part of the patch and not a missing
  // member.
  const std::vector<Case> cases = {
      {ItemOut{}, R"({"kind":"out"})", R"({"kind":"out"})"},
      {ItemChanged{.patch = json(R"({"b":1,"a":null})")},
       R"({"kind":"changed","patch":{"a":null,"b":1}})",
       R"({"kind":"changed","patch":{"a":null,"b":1}})"},
      {ItemAdded{.item = json(R"({"id":"r2","name":"x"})")},
       R"({"kind":"added","item":{"id":"r2","name":"x"}})",
       R"({"item":{"id":"r2","name":"x"},"kind":"added"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string stored;
    c.diff.serialize_ipc(stored);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(fin_json::json_value_to_string(c.diff.to_value()), c.printed);
    EXPECT_EQ(ItemDiff::read_json(stored), c.diff);
    EXPECT_EQ(ItemDiff::read_json(c.printed), c.diff);
  }

  // With neither patch nor lists nothing is written between the braces, so an empty diff reads
  // back equal to a default one.
  std::string empty;
  SettingDiff{}.serialize_ipc(empty);
  EXPECT_EQ(empty, "{}");
  EXPECT_EQ(SettingDiff::read_json("{}"), SettingDiff{});
  // At this level a null patch reads as no patch, and a member the record does not know is passed
  // over whatever its type.
  EXPECT_EQ(SettingDiff::read_json(R"({"patch":null,"other":[1]})"), SettingDiff{});

  // Inside an ItemChanged a null patch is kept as a null Value, unlike the null patch of the
  // SettingDiff above. The lists are given with "streams" first and are written with "people"
  // first.
  SettingDiff diff{.patch = json(R"({"age":61})"),
                   .lists = {{"streams", {{"s1", ItemOut{}}}},
                             {"people", {{"p1", ItemChanged{.patch = Value(nullptr)}}}}}};
  std::string stored;
  diff.serialize_ipc(stored);
  EXPECT_EQ(stored,
            R"({"patch":{"age":61},"lists":{"people":[["p1",{"kind":"changed","patch":null}]],)"
            R"("streams":[["s1",{"kind":"out"}]]}})");
  EXPECT_EQ(SettingDiff::read_json(stored), diff);
  // As a Value the two members change places, "lists" before "patch", while each list entry stays
  // a pair of id and diff.
  EXPECT_EQ(fin_json::json_value_to_string(diff.to_value()),
            R"({"lists":{"people":[["p1",{"kind":"changed","patch":null}]],)"
            R"("streams":[["s1",{"kind":"out"}]]},"patch":{"age":61}})");
}

// What the readers refuse and accept beyond a plain object in written order.
TEST(ProposalForms, TheReadersTable) {
  // The error is looked for anywhere in the reader's message, so a row may give only the part that
  // matters, such as "invalid length 3".
  struct Case {
    std::string what;
    std::string text;
    std::string error;  // empty: reads
  };
  // In the array form the tag stands first and is not counted: ["budget","c"] leaves one value and
  // fails with length 1, ["budget","c",1,2] leaves three, and an empty array has no tag at all. A
  // member of another kind is ignored, but a member given twice is refused. 9223372036854775808 is
  // one more than a signed 64-bit integer holds.
  const std::vector<Case> changes = {
      {"kind last", R"({"txnId":3,"category":"c","remember":false,"kind":"category"})", ""},
      {"extra member", R"({"kind":"note","txnId":3,"note":"n","tags":"","category":"c"})", ""},
      {"kind case", R"({"kind":"Category","txnId":3,"category":"c","remember":true})",
       "unknown variant `Category`, expected one of `category`, `note`, `goal`, `budget`, "
       "`scenario`, `cancelMark`, `rule`, `split`"},
      {"no kind", R"({"txnId":3,"category":"c"})", "missing field `kind`"},
      {"budget without amount", R"({"kind":"budget","category":"c"})",
       "missing field `monthlyCents`"},
      {"repeated member", R"({"kind":"budget","category":"c","category":"d","monthlyCents":1})",
       "duplicate field `category`"},
      {"array form", R"(["budget","c",1])", ""},
      {"short array", R"(["budget","c"])",
       "invalid length 1, expected struct variant ProposedChange::Budget with 2 elements"},
      {"long array", R"(["budget","c",1,2])", "invalid length 3"},
      {"empty array", "[]", "missing field `kind`"},
      {"not an object", "5", "internally tagged enum ProposedChange"},
      {"txnId 2^63", R"({"kind":"rule","txnId":9223372036854775808,"category":"c"})",
       "invalid value"},
      {"trailing garbage", R"({"kind":"rule","txnId":1,"category":"c"} x)", "trailing characters"},
      {"goal of another type", R"({"kind":"goal","goal":"Trip"})", "expected struct Goal"},
  };
  for (const Case& c : changes) {
    SCOPED_TRACE(c.what);
    auto read = ProposedChange::read_json(c.text);
    if (c.error.empty()) {
      // The message after << is evaluated only when the check fails, so error() is not called on a
      // successful read.
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  // The "out" kind has no members: as an object it ignores extra ones, as an array it refuses any
  // further value. A patch of null counts as given, whereas an absent item does not.
  const std::vector<Case> items = {
      {"out with members", R"({"patch":1,"kind":"out"})", ""},
      {"out array with more", R"(["out",1])", "invalid length"},
      {"changed null patch", R"({"kind":"changed","patch":null})", ""},
      {"added without item", R"({"kind":"added"})", "missing field `item`"},
      {"not an object", "true", "internally tagged enum ItemDiff"},
  };
  for (const Case& c : items) {
    SCOPED_TRACE(c.what);
    auto read = ItemDiff::read_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  // An entry is an array of exactly two values, the id and its diff. One value, three values, or
  // an object keyed by the id are all refused below.
  EXPECT_EQ(read_item_diff_entry(R"(["r1",{"kind":"out"}])"), (ItemDiffEntry{"r1", ItemOut{}}));
  for (const std::string text : {R"(["r1"])", R"(["r1",{"kind":"out"},3])", R"({"r1":1})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_item_diff_entry(text).has_value());
  }

  // The text stops right after "status":, so each use adds its own status and the closing brace.
  // "result" and "batch" are absent throughout, which the object form allows.
  const std::string head =
      R"({"id":"x","at":1,"change":{"kind":"rule","txnId":1,"category":"c"},"summary":"s",)"
      R"("reason":"r","status":)";
  // A status may also be an object with the status name as its one member. The value under it must
  // be null, so the same object holding 1 is refused.
  auto declined = Proposal::read_json(head + R"({"declined":null}})");
  ASSERT_TRUE(declined.has_value()) << declined.error();
  EXPECT_EQ(declined->status, ProposalStatus::declined);
  EXPECT_FALSE(Proposal::read_json(head + R"({"declined":1}})").has_value());
  // The record itself is complete here; what follows its closing brace is enough to refuse the
  // text.
  EXPECT_FALSE(Proposal::read_json(head + R"("pending"}garbage)").has_value());

  EXPECT_EQ(
      Goal::read_buffered(R"({"name":"T","targetCents":1,"savedCents":0,"byDate":"d"})")->name,
      "T");
  // savedCents and byDate are missing as well; the message names the first gap in declared order.
  EXPECT_NE(Goal::read_buffered(R"({"name":"T"})").error().find("missing field `targetCents`"),
            std::string::npos);
  // The list reader takes a part without a side, but only inside an array: the same part standing
  // alone is refused.
  auto parts = mcp_suggest::read_split_part_list(R"([{"category":"a","cents":-1}])");
  ASSERT_TRUE(parts.has_value()) << parts.error();
  EXPECT_EQ(parts->size(), 1U);
  EXPECT_FALSE(mcp_suggest::read_split_part_list(R"({"category":"a","cents":-1})").has_value());
}

}  // namespace
}  // namespace fin_app
