#include "fin_app/assistant/ploverai.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_json/reader.h"

namespace fin_app::ploverai {
namespace {

using Names = std::vector<std::string>;
using Subs = std::vector<Substitution>;

struct MinimizeCase {
  const char* prompt;
  Names names;
  const char* text;
  Subs substitutions;
};

TEST(MinimizePrompt, Table) {
  const std::vector<MinimizeCase> cases = {
      {"", {"Jane Doe"}, "", {}},
      // E-mail addresses: the trimmed characters around the address stay.
      {"write to a.b@mail.example.org today", {}, "write to [email] today", {}},
      {"(<jane@x.org>), then", {}, "(<[email]>), then", {}},
      {"at\tme@x.io\n", {}, "at\t[email]\n", {}},
      // An address at the end of a sentence: its full stop stays after the mask.
      {"@home name@host end@x.org.", {}, "@home name@host [email].", {}},
      {"write to a@b.c.", {}, "write to [email].", {}},
      {"(see jane@x.org).", {}, "(see [email]).", {}},
      {"name@host. x@y..", {}, "name@host. x@y..", {}},
      // Phones and long runs.
      {"+1 (555) 123-4567", {}, "[number]", {}},
      {"call 555-123-4567 now", {}, "call [number] now", {}},
      {"5551234567", {}, "5551234567", {}},
      {"id 123456789012 and 12345678901", {}, "id [number] and 12345678901", {}},
      {"2024-05-01", {}, "2024-05-01", {}},
      {"2024-05-01 12:30", {}, "[number]:30", {}},
      {"(555) 123-4567.", {}, "[number].", {}},
      {"$1,234.56 on 03/04", {}, "$1,234.56 on 03/04", {}},
      // Grouped numbers go in the pass before.
      {"Card 4111 1111 1111 1111", {}, "Card [number]", {}},
      // Names: whole name and first word, longest first, each spelling its own placeholder.
      {"Jane Doe and jane agree.",
       {"Jane Doe"},
       "Person A and Person B agree.",
       {{"Person A", "Jane Doe"}, {"Person B", "jane"}}},
      {"Samantha and Sam's car", {"Sam"}, "Samantha and Person A's car", {{"Person A", "Sam"}}},
      {"J paid J", {"J"}, "J paid J", {}},
      {"  ann  ", {"  Ann  Lee "}, "  Person A  ", {{"Person A", "ann"}}},
      // The same candidate twice (ASCII case aside) is looked for once; the same text met
      // twice keeps its placeholder.
      {"Bo, bo and Bo",
       {"Bo", "BO"},
       "Person A, Person B and Person A",
       {{"Person A", "Bo"}, {"Person B", "bo"}}},
      // Unicode lower-casing on both sides, and non-ASCII letters as word characters.
      {"ÉLODIE met élodie; Élodiea stays",
       {"Élodie"},
       "Person A met Person B; Élodiea stays",
       {{"Person A", "ÉLODIE"}, {"Person B", "élodie"}}},
  };
  for (const MinimizeCase& c : cases) {
    SCOPED_TRACE(c.prompt);
    const Minimized out = minimize_prompt(c.prompt, c.names);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.substitutions, c.substitutions);
  }
}

TEST(MinimizePrompt, MailPhoneAndOwner) {
  const Minimized out =
      minimize_prompt("Mail jane@x.org or call +1 (555) 123-4567 about Jane Doe", {"Jane Doe"});
  EXPECT_EQ(out.text, "Mail [email] or call [number] about Person A");
  EXPECT_EQ(out.substitutions, (Subs{{"Person A", "Jane Doe"}}));
  EXPECT_EQ(restore_names("{\"text\":\"Person A will retire in 2030\"}", out.substitutions),
            "{\"text\":\"Jane Doe will retire in 2030\"}");
}

TEST(MinimizePrompt, AtMost26Placeholders) {
  Names names;
  std::string prompt;
  for (int i = 0; i < 26; ++i) names.push_back(std::string("P") + static_cast<char>('a' + i) + "q");
  names.push_back("Zzz");
  for (const std::string& name : names) prompt += name + " ";
  const Minimized out = minimize_prompt(prompt, names);
  ASSERT_EQ(out.substitutions.size(), 26u);
  EXPECT_EQ(out.substitutions.front(), (Substitution{"Person A", "Paq"}));
  EXPECT_EQ(out.substitutions.back(), (Substitution{"Person Z", "Pzq"}));
  EXPECT_TRUE(out.text.ends_with("Person Z Zzz "));
}

TEST(RestoreNames, PlainReplacementWithJsonSafeNames) {
  const Subs subs = {{"Person A", "Jane Doe"}, {"Person B", "Al \"Big\" O\\Neil"}};
  EXPECT_EQ(restore_names("Person A, person a and Person APerson A", subs),
            "Jane Doe, person a and Jane DoeJane Doe");
  // A name holding a quote or a backslash leaves the JSON answer readable, with the name in it.
  const std::string restored = restore_names("{\"who\":\"Person B and Person A\"}", subs);
  auto value = fin_json::json_read_value(restored);
  ASSERT_TRUE(value) << restored;
  EXPECT_EQ(value->find("who")->as_string(), "Al \"Big\" O\\Neil and Jane Doe");
  EXPECT_EQ(restore_names("nothing to do", {}), "nothing to do");
}

}  // namespace
}  // namespace fin_app::ploverai
