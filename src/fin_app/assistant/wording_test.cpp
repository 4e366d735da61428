/*
 * Table-driven checks of the phrase matching, the choice picking and the digit grouping. Replies
 * go through the real JSON reader, so the cases cover members of the wrong type and documents that
 * are no object as well as plain text.
 */
#include "fin_app/assistant/wording.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_json/reader.h"

namespace fin_app {
namespace {

// The parse result is dereferenced without a check, so each text passed in must be valid JSON.
fin_json::Value read(std::string_view text) {
  return *fin_json::json_read_value(text);
}

TEST(IsChangeRequest, NeedsAnActionPhraseAndATopicWord) {
  const std::pair<const char*, bool> cases[] = {
      {"Can you tidy up my categories?", true},
      {"What did I spend on groceries last month?", false},
      {"Suggest a budget", true},
      {"Suggest a restaurant", false},                // no topic word
      {"TIDY MY RULES", true},                        // lower-cased first
      {"Any suggestions about my categories", true},  // substrings, no word boundaries
      {"Show my budget and my rules", false},         // topics without an action
      {"Please ORGANISE my transactions", true},
      {"Improve my split of the rent", true},
      {"", false},
  };
  for (const auto& [question, want] : cases)
    EXPECT_EQ(is_change_request(question), want) << question;
}

TEST(PickChoice, MatchesTheListsNameWithAsciiFolding) {
  const std::vector<std::string> choices = {"Groceries", "Dining", "Café"};
  // An empty want means no choice may be returned; otherwise it holds the list's spelling, not the
  // reply's.
  struct Case {
    const char* reply;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"category":"groceries"})", "Groceries"},
      {R"({"category":"DINING"})", "Dining"},
      {R"({"category":" groceries"})", std::nullopt},  // nothing trimmed
      {R"({"category":12})", std::nullopt},
      {R"({"category":null})", std::nullopt},
      {R"({"category":["Dining"]})", std::nullopt},
      {R"({"account":"Dining"})", std::nullopt},
      {R"(["Dining"])", std::nullopt},
      {R"("Dining")", std::nullopt},
      {R"({"category":"Rent"})", std::nullopt},
      {R"({"category":"café"})", "Café"},
      {R"({"category":"CAFÉ"})", std::nullopt},  // É is not an ASCII letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pick_choice(read(c.reply), "category", choices), c.want) << c.reply;
  }
}

TEST(PickChoice, TheFirstEqualChoiceWins) {
  // Both entries fold to "dining", so "DINING" equals either one and list order alone decides.
  const std::vector<std::string> choices = {"dining", "Dining"};
  EXPECT_EQ(pick_choice(read(R"({"c":"DINING"})"), "c", choices), "dining");
}

TEST(WithCommas, IsGroupDigits) {
  // The minus sign takes no place in the grouping: the seven digits split as 1, 234 and 567.
  EXPECT_EQ(with_commas(-1234567), "-1,234,567");
}

}  // namespace
}  // namespace fin_app
