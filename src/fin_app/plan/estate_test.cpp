/*
 * Tests the estate rules at two levels: table tests call the check functions and `estate_heirs`
 * directly, and the `EstateAppTest` tests reach the same rules by saving to an app and reading
 * back. A table row holds one change to a valid record and the exact message expected; a row with
 * two faults pins which test runs first. The app tests run as a sequence, where each accepted save
 * alters what the later lines read, so their steps can't be reordered freely.
 */
#include "fin_app/plan/estate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"

namespace fin_app {
namespace {

// Repeats a whole piece, so a multi-byte letter gives `times` characters but more bytes: 2000
// times "é" is 4000 bytes. That is how the cases tell a limit on characters from one on bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A kind alone is enough for a document to pass, so a case built on this fails only for what it
// changes.
EstateDoc will_doc() {
  EstateDoc doc;
  doc.kind = "Will";
  return doc;
}

TEST(EstateDocumentChecks, FirstFailingTestGivesItsMessage) {
  const std::string date_hint = " is not a date. Use a year and month, such as 2021-05.";
  struct Case {
    std::string_view name;
    std::function<void(EstateDocs&)> change;
    std::string message;  // empty: passes
  };
  // The table lists the tests in the order they are expected to run: count, kind, status, date,
  // length, then the wills.
  const Case cases[] = {
      {"empty record", [](EstateDocs&) {}, ""},
      {"300 of each",
       [](EstateDocs& d) {
         // `assign` replaces the document the loop below has already added, so the list has
         // exactly 300 entries. They are all alike and still pass: dropping repeats is a step of
         // saving, not of this check.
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
         // Spaces alone count as no kind, and the bad status beside it must not be the fault
         // reported.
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
         // Exactly these four lower-case words and the empty text are expected to pass; the padded
         // and capital cases above show that nothing is trimmed or folded first.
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
         // The note is one character too long, so this row would give the length message if
         // lengths were tested before dates.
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
         // Each house is four bytes in UTF-8, so this is 8000 bytes but 2000 characters, exactly
         // at the limit.
         d.docs[0].kept = repeat("🏠", 2000);
         d.docs[0].person = std::string(2000, 'p');
       },
       ""},
      {"will answer of 2000",
       [](EstateDocs& d) {
         // A will plan without a person passes, unlike a document without a kind.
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
         // The will is too long and the document's status is unknown. The status message shows
         // that the documents are gone through before any will.
         d.wills.push_back(WillPlan{});
         d.wills[0].gifts = std::string(2001, 'g');
         d.docs[0].status = "lost";
       },
       "\"lost\" is not a status Vantry knows."},
  };
  for (const auto& c : cases) {
    EstateDocs docs;
    // Every other case starts with one valid document, which lets its change write to `docs[0]`.
    // The exception is found by the case's name, so renaming that row would give it a document
    // too.
    if (std::string_view(c.name) != "empty record") docs.docs.push_back(will_doc());
    c.change(docs);
    const auto checked = check_estate_documents(docs);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so `error()` is not read
      // from a result that holds a value.
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      // ASSERT leaves the whole test here, because reading `error()` below needs a failed result.
      // The remaining cases are then not run.
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.message) << c.name;
    }
  }
}

// Shares are in basis points: 2500 is 25% and 10000 the whole estate. Without `child_id` the heir
// is a plain name, even when the relation says "child".
HeirRow heir(std::string name, std::int32_t share, std::string relation = "child",
             std::optional<std::string> child_id = std::nullopt) {
  HeirRow h;
  h.child_id = std::move(child_id);
  h.name = std::move(name);
  h.share_bp = share;
  h.relation = std::move(relation);
  return h;
}

// One unsigned comparison covers both ends of a range: -1 read as unsigned is the largest value of
// its type, far above a top of 10000, so negative rows expect the same message as those above the
// top.
TEST(EstateSettingsChecks, TableOrderAndUnsignedRanges) {
  struct Case {
    std::string_view name;
    std::function<void(EstateRow&)> change;
    std::string message;  // empty: passes
  };
  const Case cases[] = {
      {"defaults", [](EstateRow&) {}, ""},
      {"all to charity", [](EstateRow& r) { r.charity_bp = 10000; }, ""},
      {"charity over", [](EstateRow& r) { r.charity_bp = 10001; },
       "The gift to charity should be between 0% and 100% of the estate."},
      {"charity negative", [](EstateRow& r) { r.charity_bp = -1; },
       "The gift to charity should be between 0% and 100% of the estate."},
      {"charity before heirs' rate",
       [](EstateRow& r) {
         // Both rates are over their tops of 10000 and 5000; the charity message must win.
         r.charity_bp = 20000;
         r.heir_rate_bp = 6000;
       },
       "The gift to charity should be between 0% and 100% of the estate."},
      {"heirs' rate", [](EstateRow& r) { r.heir_rate_bp = 5001; },
       "The heirs' tax rate should be between 0% and 50%."},
      {"heirs' rate negative", [](EstateRow& r) { r.heir_rate_bp = -1; },
       "The heirs' tax rate should be between 0% and 50%."},
      {"costs", [](EstateRow& r) { r.admin_bp = 2001; },
       "Estate costs should be between 0% and 20%."},
      {"51 heirs, the first one bad", [](EstateRow& r) { r.heirs.assign(51, heir("", -5)); },
       "Name at most 50 heirs."},
      {"share", [](EstateRow& r) { r.heirs = {heir("A", 10001)}; },
       "Each heir's share should be between 0% and 100%."},
      {"linked child needs no name", [](EstateRow& r) { r.heirs = {heir("", 100, "child", "c1")}; },
       ""},
      {"blank name", [](EstateRow& r) { r.heirs = {heir("  ", 100)}; }, "Give each heir a name."},
      {"capital relation", [](EstateRow& r) { r.heirs = {heir("A", 1, "Child")}; },
       "An heir is a child, a grandchild or someone else."},
      {"first heir's relation before the second's share",
       [](EstateRow& r) {
         // A fails on its relation and B on its share. Getting A's message shows that one heir
         // goes through all tests before the next heir is looked at; testing all shares first
         // would report B.
         r.heirs = {heir("A", 1, "friend"), heir("B", -1)};
       },
       "An heir is a child, a grandchild or someone else."},
  };
  for (const Case& c : cases) {
    // A fresh default row per case keeps one case's change out of the next.
    EstateRow row;
    c.change(row);
    const auto checked = check_estate_settings(row);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.message) << c.name;
    }
  }
}

// Leaving `relation` out stores no relationship; the app test below expects such a child to be
// reported as "child".
ChildRow child(std::string id, std::string name, std::optional<std::string> relation = {}) {
  ChildRow c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.birth_year = 2015;
  c.relationship = std::move(relation);
  return c;
}

TEST(EstateHeirs, NamedHeirsFollowTheirChildOrTheChildrenInherit) {
  Household h;
  h.children = {child("c1", "Ann"), child("c2", "Bea", "grandchild"), child("c3", "Cy")};
  auto [from_children, family] = estate_heirs(EstateRow{}, h);
  EXPECT_TRUE(family);
  ASSERT_EQ(from_children.size(), 3u);
  // 10000 / 3 is 3333, and the leftover basis point goes to nobody: the three shares add up to
  // 9999.
  for (const HeirRow& heir : from_children) EXPECT_EQ(heir.share_bp, 3333);
  EXPECT_EQ(from_children[1].relation, "grandchild");
  EXPECT_EQ(from_children[2].child_id, "c3");

  EstateRow wishes;
  // One heir for each path: a link to an id the household lacks, a link to c1 whose current name
  // differs from the typed one, and an heir with no link, kept as typed.
  wishes.heirs = {heir("Old", 5000, "child", "gone"), heir("Annie", 2500, "child", "c1"),
                  heir("Friend", 2500, "other")};
  auto [named, from_family] = estate_heirs(wishes, h);
  EXPECT_FALSE(from_family);
  // "Old" is dropped, so the others move up one place.
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].name, "Ann");  // the child's current name
  EXPECT_EQ(named[1].name, "Friend");
  // With neither named heirs nor children the list is simply empty.
  EXPECT_TRUE(estate_heirs(EstateRow{}, Household{}).first.empty());
}

EstateDoc doc(std::string kind, std::string person, std::string status = "",
              std::string reviewed = "", std::string note = "") {
  EstateDoc d;
  d.kind = std::move(kind);
  d.person = std::move(person);
  d.status = std::move(status);
  d.reviewed = std::move(reviewed);
  d.note = std::move(note);
  return d;
}

WillPlan will(std::string person, std::string executor = "") {
  WillPlan w;
  w.person = std::move(person);
  w.executor = std::move(executor);
  return w;
}

class EstateAppTest : public test_support::AppTest {
 protected:
  // A couple with two children and a mortgaged home, so that one household reaches the heirs,
  // debts, selling costs and first death of the report.
  static Household household_with_home() {
    Household h = Household::example();
    // The padding is deliberate: the first death below must show "Ann".
    h.people[0].name = " Ann ";
    PersonRow bo = h.people[0];
    // The copy would otherwise carry the first person's id.
    bo.id.clear();
    bo.name = "Bo";
    bo.relationship = "spouse";
    h.people.push_back(bo);
    h.children = {child("c1", "Ann Jr"), child("c2", "Bea")};
    HomeRow home;
    // A home of $500,000 with $200,000 owed at 6% over 20 years: debts in the first plan year,
    // none left in the last.
    home.value_cents = 50'000'000;
    home.mortgage_balance_cents = 20'000'000;
    home.mortgage_rate_bp = 600;
    home.mortgage_years_left = 20;
    h.home = home;
    return h;
  }
};

TEST_F(EstateAppTest, ReportYearsHomeAndHeirs) {
  Household h = household_with_home();
  ASSERT_TRUE(app.save_household(h));

  // No year asked for means the last year of the plan.
  auto last = app.estate_report(std::nullopt, test_support::kToday);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->year, last->last_year);
  EXPECT_TRUE(last->heirs_from_family);
  // No heirs were saved, yet the settings in the reply hold the two children at 10000 / 2 each:
  // the reply shows the heirs as used, not as stored.
  ASSERT_EQ(last->settings.heirs.size(), 2u);
  EXPECT_EQ(last->settings.heirs[0].share_bp, 5000);
  EXPECT_EQ(last->settings.charity_bp, 0);
  EXPECT_FALSE(last->settings.keep_home);
  EXPECT_TRUE(last->couple);
  EXPECT_TRUE(last->has_home);
  EXPECT_EQ(last->children[1], (FamilyMember{"c2", "Bea", "child"}));
  EXPECT_EQ(last->first_death, std::nullopt);
  // The mortgage is paid off long before the last year.
  EXPECT_EQ(last->report.debts_cents, 0);

  // A year before the plan is moved to its first year instead of being refused.
  auto first = app.estate_report(1900, test_support::kToday);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->year, first->first_year);
  EXPECT_EQ(first->year, 2026);
  EXPECT_EQ(first->age, first->first_age);
  EXPECT_GT(first->report.debts_cents, 0);  // this year's mortgage
  EXPECT_GT(first->report.selling_cents, 0);

  EstateRow keep;
  keep.keep_home = true;
  ASSERT_TRUE(app.save_estate(keep));
  auto kept = app.estate_report(2026, test_support::kToday);
  ASSERT_TRUE(kept) << kept.error();
  // The selling costs seen above came from the home alone, so keeping it brings them to zero.
  EXPECT_EQ(kept->report.selling_cents, 0);
  EXPECT_TRUE(kept->heirs_from_family);  // an empty heir list is stored as such

  // Read back so that the next save starts from what is stored now, the wishes just saved
  // included.
  h = *app.household();
  h.home->sell_year = 2030;
  h.survivor = SurvivorRow{};
  h.survivor->on = true;
  h.survivor->death_age = 80;
  ASSERT_TRUE(app.save_household(h));
  auto sold = app.estate_report(2030, test_support::kToday);
  ASSERT_TRUE(sold) << sold.error();
  // The year of the sale already counts as without a home; 2029, tested below, is the last year
  // with one.
  EXPECT_FALSE(sold->has_home);
  EXPECT_EQ(sold->report.assets[3], 0);  // the real-estate bucket
  auto before_sale = app.estate_report(2029, test_support::kToday);
  ASSERT_TRUE(before_sale) << before_sale.error();
  EXPECT_TRUE(before_sale->has_home);
  ASSERT_TRUE(sold->first_death);
  EXPECT_EQ(*sold->first_death, (FirstDeath{"Ann", 2061, "Bo"}));
}

TEST_F(EstateAppTest, SaveRefusedStoresNothing) {
  ASSERT_TRUE(app.save_household(household_with_home()));
  EstateRow bad;
  bad.charity_bp = -1;
  const auto refused = app.save_estate(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The gift to charity should be between 0% and 100% of the estate.");
  // A refused save leaves the estate unset, not filled with defaults.
  EXPECT_EQ(app.household()->estate, std::nullopt);
  EstateRow wishes;
  // The empty name is accepted because of the link, and both the reply's settings and the
  // settlement's heirs must then show the child's name.
  wishes.heirs = {heir("", 10000, "child", "c2")};
  ASSERT_TRUE(app.save_estate(wishes));
  auto report = app.estate_report(std::nullopt, test_support::kToday);
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->heirs_from_family);
  ASSERT_EQ(report->settings.heirs.size(), 1u);
  EXPECT_EQ(report->settings.heirs[0].name, "Bea");
  ASSERT_EQ(report->report.heirs.size(), 1u);
  EXPECT_EQ(report->report.heirs[0].name, "Bea");
}

TEST_F(EstateAppTest, DocumentsTrimmedRepeatsDroppedAndChecked) {
  // Before anything is saved, reading gives an empty record rather than an error, with both lists
  // written out.
  auto none = app.estate_documents();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(fin_json::json_to_text(*none), R"({"docs":[],"wills":[]})");

  EstateDocs docs;
  // The first and third are the same document once kind and person are trimmed. The later one
  // replaces the earlier whole: its empty status stands, and "have" and "old" are not carried
  // over.
  docs.docs = {doc("Will", "Ann", "have", "", "old"), doc("Trust", "Ann"),
               doc(" Will ", "Ann ", "", " 2021-05 ", repeat("€", 2000)),
               doc("Deed", "", "", "2021-05-17", " kept ")};
  docs.wills = {will("Ann", "Bo"), will("Cy"), will(" Ann ", "Dee")};
  auto stored = app.save_estate_documents(docs);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->docs.size(), 3u);
  EXPECT_EQ(stored->docs[0].kind, "Trust");
  EXPECT_EQ(stored->docs[1].kind, "Will");  // the later line, at its own place
  EXPECT_EQ(stored->docs[1].reviewed, "2021-05");
  EXPECT_EQ(stored->docs[1].status, "");
  EXPECT_EQ(stored->docs[2].reviewed, "2021-05-17");
  EXPECT_EQ(stored->docs[2].note, " kept ");  // notes are not trimmed
  ASSERT_EQ(stored->wills.size(), 2u);
  EXPECT_EQ(stored->wills[0].person, "Cy");
  // The person is trimmed only to compare wills; the stored text keeps its spaces, while a
  // document's kind is stored trimmed.
  EXPECT_EQ(stored->wills[1].person, " Ann ");
  EXPECT_EQ(app.estate_documents(), stored);

  // Repeats go before the count: 310 lines of which 20 repeat are 290.
  EstateDocs many;
  // Numbers 290 to 309 give "Doc 0" to "Doc 19" a second time.
  for (int i = 0; i < 310; ++i) {
    many.docs.push_back(doc("Doc " + std::to_string(i % 290), ""));
  }
  auto accepted = app.save_estate_documents(many);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->docs.size(), 290u);

  EstateDocs refused = *stored;
  refused.docs[0].status = "Have";
  EXPECT_EQ(app.save_estate_documents(refused).error(), "\"Have\" is not a status Vantry knows.");
  refused = *stored;
  refused.wills.assign(301, WillPlan{});
  // Each will needs its own person, or the 301 blank ones would shrink to one as repeats before
  // the count is tested.
  for (std::size_t i = 0; i < refused.wills.size(); ++i)
    refused.wills[i].person = std::to_string(i);
  // A missing kind in the documents must still lose to the count of the wills.
  refused.docs[0].kind = "";
  EXPECT_EQ(app.save_estate_documents(refused).error(), "Keep at most 300 entries.");
  // These are the 290 of the last accepted save; neither refusal replaced them.
  EXPECT_EQ(app.estate_documents()->docs.size(), 290u);  // what was stored stays

  // Writes the setting directly, past the checks of a save. A number where text belongs makes the
  // read fail instead of giving an empty record.
  put_setting("estate_documents", R"({"docs":[{"kind":1}]})");
  EXPECT_FALSE(app.estate_documents());
}

}  // namespace
}  // namespace fin_app
