/*
 * Runs check_estate_documents over a table of named cases, each of which edits a fresh EstateDocs
 * and gives the exact message expected, or an empty one for a pass. Apart from the case named
 * "empty record", the loop puts one valid document in docs before the edit, so a case can write to
 * docs[0] at once but has to push a will before it touches wills[0]. Several cases break two rules
 * together to pin the order of the tests: counts first, then a document's kind, status, date and
 * lengths, and the wills last.
 */
#include "fin_app/estate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace fin_app {
namespace {

// Adds whole pieces, so a multi-byte character counts once per turn: 2000 times "é" is 4000 bytes,
// which gets past the byte shortcut in too_long and leaves the decision to the decoded count.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The smallest document that passes: a blank kind is refused, while an empty status or review date
// skips its test.
EstateDoc will_doc() {
  EstateDoc doc;
  doc.kind = "Will";
  return doc;
}

TEST(EstateDocumentChecks, FirstFailingTestGivesItsMessage) {
  // Starts with a space because the cases append it to the quoted value.
  const std::string date_hint = " is not a date. Use a year and month, such as 2021-05.";
  struct Case {
    std::string_view name;
    std::function<void(EstateDocs&)> change;
    std::string message;  // empty: passes
  };
  const Case cases[] = {
      {"empty record", [](EstateDocs&) {}, ""},
      {"300 of each",
       [](EstateDocs& d) {
         // 300 is the limit itself; the check refuses sizes above it, so both lists pass when
         // full.
         d.docs.assign(300, will_doc());
         d.wills.assign(300, WillPlan{});
       },
       ""},
      // The count comes before every other test, even a document without a kind.
      {"301 docs", [](EstateDocs& d) { d.docs.assign(301, EstateDoc{}); },
       "Keep at most 300 entries."},
      {"301 wills", [](EstateDocs& d) { d.wills.assign(301, WillPlan{}); },
       "Keep at most 300 entries."},
      {"blank kind before a bad status",
       [](EstateDocs& d) {
         // Three spaces trim to nothing, and the kind is tested before the status, so "Have" is
         // not reported.
         d.docs[0].kind = "   ";
         d.docs[0].status = "Have";
       },
       "Each document needs a kind."},
      {"kind of other white space", [](EstateDocs& d) { d.docs[0].kind = "\u00a0\t\u3000"; },
       "Each document needs a kind."},
      {"second document checked too", [](EstateDocs& d) { d.docs.push_back(EstateDoc{}); },
       "Each document needs a kind."},
      {"capital status", [](EstateDocs& d) { d.docs[0].status = "Have"; },
       "\"Have\" is not a status Vantry knows."},
      {"padded status", [](EstateDocs& d) { d.docs[0].status = "have "; },
       "\"have \" is not a status Vantry knows."},
      {"every status",
       [](EstateDocs& d) {
         for (const char* s : {"na", "have", "update", "missing", ""}) {
           d.docs.push_back(will_doc());
           d.docs.back().status = s;
         }
       },
       ""},
      {"month", [](EstateDocs& d) { d.docs[0].reviewed = "2021-05"; }, ""},
      {"day", [](EstateDocs& d) { d.docs[0].reviewed = "2021-05-31"; }, ""},
      {"six characters", [](EstateDocs& d) { d.docs[0].reviewed = "2021-5"; },
       "\"2021-5\"" + date_hint},
      {"month name", [](EstateDocs& d) { d.docs[0].reviewed = "May 2021"; },
       "\"May 2021\"" + date_hint},
      {"no such day", [](EstateDocs& d) { d.docs[0].reviewed = "2021-02-30"; },
       "\"2021-02-30\"" + date_hint},
      {"month 13", [](EstateDocs& d) { d.docs[0].reviewed = "2021-13"; },
       "\"2021-13\"" + date_hint},
      {"date before a long note",
       [](EstateDocs& d) {
         // Within one document the date is tested before the lengths, so the 2001-character note
         // is not reached.
         d.docs[0].reviewed = "soon";
         d.docs[0].note = std::string(2001, 'x');
       },
       "\"soon\"" + date_hint},
      // Limits count characters: 2,000 two-byte letters pass, one more fails.
      {"note of 2000 characters", [](EstateDocs& d) { d.docs[0].note = repeat("é", 2000); }, ""},
      {"note of 2001 characters", [](EstateDocs& d) { d.docs[0].note = repeat("é", 2001); },
       "Keep each note under 2000 characters."},
      {"contact of 2001", [](EstateDocs& d) { d.docs[0].contact = repeat("€", 2001); },
       "Keep each note under 2000 characters."},
      {"kind of 2001", [](EstateDocs& d) { d.docs[0].kind = std::string(2001, 'k'); },
       "Keep each note under 2000 characters."},
      {"status and reviewed have no length test",
       [](EstateDocs& d) {
         d.docs[0].kept = repeat("🏠", 2000);
         d.docs[0].person = std::string(2000, 'p');
       },
       ""},
      {"will answer of 2000",
       [](EstateDocs& d) {
         d.wills.push_back(WillPlan{});
         d.wills[0].wishes = repeat("ü", 2000);
       },
       ""},
      {"will answer of 2001",
       [](EstateDocs& d) {
         d.wills.push_back(WillPlan{});
         d.wills[0].backup_guardian = std::string(2001, 'g');
       },
       "Keep each answer under 2000 characters."},
      {"documents before wills",
       [](EstateDocs& d) {
         // This answer is too long as well, but the loop over the documents ends the check before
         // the wills are read.
         d.wills.push_back(WillPlan{});
         d.wills[0].gifts = std::string(2001, 'g');
         d.docs[0].status = "lost";
       },
       "\"lost\" is not a status Vantry knows."},
  };
  for (const auto& c : cases) {
    EstateDocs docs;
    if (std::string_view(c.name) != "empty record") docs.docs.push_back(will_doc());
    c.change(docs);
    const auto checked = check_estate_documents(docs);
    if (c.message.empty()) {
      // The streamed error() is evaluated only if the expectation fails, so it is not called on a
      // result that holds no error.
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      // Stops the whole test here, since error() below may be called only on a failed result.
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace fin_app
