/*
 * Runs changes_from_reply over written-out replies, with a fixed day and a household of one person
 * so that the results don't hang on the clock. The first test is about finding the JSON object in
 * a reply and about taking its changes all or not at all. The second puts a single change into an
 * otherwise good reply, so a refusal there comes from that change. Both tables go through taken(),
 * which turns the outcome into one number that a case can hold.
 */
#include "fin_app/assistant/model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/assistant/whatif_change.h"
#include "fin_app/household/household.h"

namespace fin_app {
namespace {

using namespace std::chrono_literals;

// The year cases below are written for this day: 2026 and 2086 pass, 2025 and 2087 do not. Another
// year here would need other years there.
constexpr fin_core::Day kToday{2026y, std::chrono::March, 15d};

// Person 0 is the one index that exists here, which is why the cases naming person 1 expect a
// refusal.
Household one_person() {
  Household household;
  household.people.emplace_back();
  return household;
}

// The reply holding one change.
std::string reply_of(std::string_view change) {
  return R"({"changes":[)" + std::string(change) + "]}";
}

// The number of changes taken, or -1 for nothing.
int taken(std::string_view reply) {
  const auto changes = model::changes_from_reply(reply, one_person(), kToday);
  // Nothing is -1 and not 0, so a refused reply can't be mistaken for an accepted empty list. No
  // case expects 0, because an empty "changes" is itself refused.
  return changes ? static_cast<int>(changes->size()) : -1;
}

TEST(ChangesFromReply, FindsTheObjectInTheReply) {
  const std::string retire = R"({"kind":"retireAt","person":0,"age":62})";
  // The object has text before it and a lone { after it. The search must end at the brace that
  // closes the first object, or that last { would spoil the reply.
  const auto changes = model::changes_from_reply(
      "Sure! Here it is: " + reply_of(retire) + " Hope that helps {", one_person(), kToday);
  ASSERT_TRUE(changes.has_value());
  EXPECT_EQ(*changes, (std::vector<Change>{Change::RetireAt{0, 62}}));

  // Braces and escaped quotes inside a string must not count towards the end of the object. The
  // extra } added in the call lies behind that end and is ignored.
  const std::string label_with_brace =
      R"({"changes":[{"kind":"plannedCost","label":"Roof } \"new\" {","cents":5,"year":2030}]})";
  const auto roof = model::changes_from_reply(label_with_brace + "}", one_person(), kToday);
  ASSERT_TRUE(roof.has_value());
  EXPECT_EQ(std::get<Change::PlannedCost>(roof->front()).label, "Roof } \"new\" {");

  struct Case {
    std::string reply;
    int taken;
  };
  // The text opens with the 12 characters {"changes":[ and substr(12) cuts them off below, so that
  // these five changes can follow one more and make six.
  const std::string five = R"({"changes":[)" + retire + "," + retire + "," + retire + "," + retire +
                           "," + R"({"kind":"spending","cents":0}]})";
  // The {thinking} case shows that only the first object is tried: it isn't JSON, and the good
  // object behind it doesn't rescue the reply.
  const std::vector<Case> cases = {
      {"no object here", -1},
      {"{thinking} " + reply_of(retire), -1},
      {R"({"changes":[)" + retire, -1},  // never closed
      {R"({"changes":[]})", -1},
      {five, 5},
      {R"({"changes":[)" + retire + "," + five.substr(12), -1},  // six
      {R"({"changes":{}})", -1},
      {R"({"other":[1]})", -1},
      {R"({"note":"x","changes":[)" + retire + "]}", 1},
      // A repeated member makes the whole reply unusable.
      {R"({"changes":[{"kind":"retireAt","person":0,"person":0,"age":62}]})", -1},
      {R"({"changes":[)" + retire + "]," + R"("changes":[)" + retire + "]}", -1},
      // One bad change spoils the others.
      {R"({"changes":[)" + retire + R"(,{"kind":"retireAt","person":0,"age":29}]})", -1},
      {R"({"changes":[)" + retire + R"(,{"kind":"nap"}]})", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(taken(c.reply), c.taken) << c.reply;
}

TEST(ChangesFromReply, ChecksEveryLimit) {
  const std::string label60(60, 'a');
  std::string two_byte30;
  // Each of these letters takes two bytes in UTF-8, so 30 of them fill 60 bytes. That passes and a
  // 31st is refused, although 31 characters are far fewer than 60: the label limit counts bytes.
  for (int i = 0; i < 30; ++i) two_byte30 += "\u00e9";
  struct Case {
    std::string change;
    bool taken;
  };
  // Many limits stand as a pair, the last value taken and the first refused, such as bp 10000 and
  // 10001. A plannedCost may be negative, while spending and setBalance refuse -1. Fixed words are
  // matched with their case: CA, roth and Optimistic pass, ca, Roth and optimistic don't.
  const std::vector<Case> cases = {
      {R"({"kind":"retireAt","person":0,"age":30})", true},
      {R"({"kind":"retireAt","person":0,"age":100})", true},
      {R"({"kind":"retireAt","person":0,"age":29})", false},
      {R"({"kind":"retireAt","person":0,"age":101})", false},
      {R"({"kind":"retireAt","person":1,"age":62})", false},
      {R"({"kind":"spending","cents":0})", true},
      {R"({"kind":"spending","cents":100000000000})", true},
      {R"({"kind":"spending","cents":100000000001})", false},
      {R"({"kind":"spending","cents":-1})", false},
      {R"({"kind":"moveTo","state":"CA"})", true},
      {R"({"kind":"moveTo","state":"WY"})", true},
      {R"({"kind":"moveTo","state":"ca"})", false},
      {R"({"kind":"moveTo","state":"DC"})", false},
      {R"({"kind":"moveTo","state":"California"})", false},
      {R"({"kind":"oneTime","label":"Bonus","person":0,"cents":0,"year":2086})", true},
      {R"({"kind":"oneTime","label":"Bonus","person":0,"cents":1,"year":2087})", false},
      {R"({"kind":"oneTime","label":"Bonus","person":0,"cents":1,"year":2025})", false},
      {R"({"kind":"oneTime","label":"Bonus","person":1,"cents":1,"year":2030})", false},
      {R"({"kind":"raise","person":0,"bp":10000})", true},
      {R"({"kind":"raise","person":0,"bp":1})", true},
      {R"({"kind":"raise","person":0,"bp":0})", false},
      {R"({"kind":"raise","person":0,"bp":-100})", false},
      {R"({"kind":"raise","person":0,"bp":10001})", false},
      {R"({"kind":"plannedCost","label":")" + label60 + R"(","cents":1,"year":2026})", true},
      {R"({"kind":"plannedCost","label":")" + label60 + R"(a","cents":1,"year":2026})", false},
      {R"({"kind":"plannedCost","label":")" + two_byte30 + R"(","cents":1,"year":2026})", true},
      {R"({"kind":"plannedCost","label":")" + two_byte30 + R"(\u00e9","cents":1,"year":2026})",
       false},
      {R"({"kind":"plannedCost","label":"   ","cents":1,"year":2026})", false},
      {R"({"kind":"plannedCost","label":"","cents":1,"year":2026})", false},
      {R"({"kind":"plannedCost","label":"Gift","cents":-100000000000,"year":2026})", true},
      {R"({"kind":"plannedCost","label":"Gift","cents":-100000000001,"year":2026})", false},
      {R"({"kind":"setBalance","account":"roth","cents":0})", true},
      {R"({"kind":"setBalance","account":"Roth","cents":0})", false},
      {R"({"kind":"setBalance","account":"cash","cents":-1})", false},
      {R"({"kind":"spendingRule","rule":"guardrails"})", true},
      {R"({"kind":"spendingRule","rule":"yolo"})", false},
      {R"({"kind":"withdrawalOrder","order":"traditional_first"})", true},
      {R"({"kind":"withdrawalOrder","order":"Standard"})", false},
      {R"({"kind":"income","label":"Pension","person":0,"cents":1,"incomeKind":"pension"})", true},
      {R"({"kind":"income","label":"Pension","person":0,"cents":0,"incomeKind":"pension"})", false},
      {R"({"kind":"income","label":"P","person":0,"cents":1,"incomeKind":"salary"})", false},
      {R"({"kind":"income","label":"P","person":0,"cents":1,"incomeKind":"other","startYear":2086})",
       true},
      {R"({"kind":"income","label":"P","person":0,"cents":1,"incomeKind":"other","startYear":2087})",
       false},
      {R"({"kind":"setPick","key":"real_return","label":"Optimistic"})", true},
      {R"({"kind":"setPick","key":"real_return","label":"optimistic"})", false},
      {R"({"kind":"setPick","key":"realReturn","label":"Optimistic"})", false},
      {R"({"kind":"setPick","key":"horizon_age","label":"Optimistic"})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(taken(reply_of(c.change)), c.taken ? 1 : -1) << c.change;
  }
}

}  // namespace
}  // namespace fin_app
