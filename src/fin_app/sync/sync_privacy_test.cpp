#include "fin_app/sync/sync_privacy.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_db/gids.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/writer.h"

namespace fin_app::sync_privacy {
namespace {

using fin_db::outbox::OutboxChange;
using fin_json::Value;

constexpr std::string_view kHere = R"({"ms":5,"n":0,"dev":"00000000000000aa"})";
constexpr std::string_view kPartner = R"({"ms":6,"n":0,"dev":"00000000000000bb"})";

// One checking account (opening 10.00, balance 5.00) with a receipt-backed line and a private
// line, and a document that is no receipt.
class SyncPrivacyTest : public test_support::AppTest {
 protected:
  void SetUp() override {
    put_setting("sync.device", "00000000000000aa");
    account = add_account("Checking");
    ASSERT_TRUE(app.set_opening_balance(account, 1000).has_value());
    line = add_line(account, "2026-03-02", -200, "SAFEWAY", "Groceries");
    hidden = add_line(account, "2026-03-03", -300, "PHARMACY", "Health");
    ASSERT_TRUE(app.db().execute("UPDATE txn SET memo = 'for mum' WHERE id = ?1", {hidden}));
    ASSERT_TRUE(app.set_txn_private(hidden, true).has_value());
    receipt = add_document("receipt.pdf");
    ASSERT_TRUE(app.db().execute("INSERT INTO receipt_link(document_id, txn_id) VALUES (?1, ?2)",
                                 {receipt, line}));
    loose = add_document("lease.pdf");
    names = {{gid("account", account), "A"},
             {gid("txn", line), "L1"},
             {gid("txn", hidden), "L2"},
             {gid("document", receipt), "D1"},
             {gid("document", loose), "D2"}};
  }

  std::int64_t add_document(std::string_view name) {
    auto id = app.db().query_row(
        "INSERT INTO document(name, kind, added, size, content) VALUES (?1, 'Receipt', "
        "'2026-03-04', 1, x'00') RETURNING id",
        {name}, [](const fin_db::Row& r) { return r.int64(0); });
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }

  std::string gid(std::string_view table, std::int64_t id) {
    return fin_db::gid_of_row(app.db(), table, id).value_or(std::nullopt).value_or("?");
  }

  OutboxChange change(std::string_view table, std::int64_t id, bool deleted = false) {
    return OutboxChange{std::string(table), gid(table, id), {}, deleted, 0, 0, {}};
  }
  std::vector<OutboxChange> everything() {
    return {change("account", account), change("txn", line), change("txn", hidden),
            change("document", receipt), change("document", loose)};
  }

  // One pass as the sync pass runs it: in a transaction, the sent values recorded after.
  std::vector<RowChange> pass(const std::vector<OutboxChange>& changes) {
    auto transaction = fin_db::Transaction::begin_write(app.db());
    EXPECT_TRUE(transaction.has_value());
    auto out = outgoing_row_changes(app, changes);
    EXPECT_TRUE(out.has_value()) << out.error();
    if (!out) return {};
    for (const auto& c : *out) {
      if (c.kind == RowChange::Kind::Field) {
        EXPECT_TRUE(
            fin_db::sync_apply::put_field(app.db(), c.table, c.gid, c.field, kHere, c.value));
      }
    }
    EXPECT_TRUE(transaction->commit().has_value());
    return *out;
  }

  // The changes of a pass, a row's fields as one entry: "account A 9 opening=1000" is nine
  // fields of A among them opening_cents, "-txn L1" a withdrawal.
  std::vector<std::string> shown(const std::vector<RowChange>& changes) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < changes.size();) {
      const auto& c = changes[i];
      const std::string name = names.contains(c.gid) ? names.at(c.gid) : c.gid;
      if (c.kind == RowChange::Kind::Withdraw) {
        out.push_back(fmt::format("-{} {}", c.table, name));
        ++i;
        continue;
      }
      std::size_t n = 0;
      std::string opening;
      for (; i < changes.size() && changes[i].kind == RowChange::Kind::Field &&
             changes[i].gid == c.gid;
           ++i, ++n) {
        if (changes[i].field == "opening_cents") {
          opening = " opening=" + fin_json::json_value_to_string(changes[i].value);
        }
      }
      out.push_back(fmt::format("{} {} {}{}", c.table, name, n, opening));
    }
    return out;
  }

  std::vector<std::string> set_and_pass(std::string_view visibility) {
    EXPECT_TRUE(app.set_account_visibility(account, visibility).has_value());
    return shown(pass({change("account", account)}));
  }

  std::optional<std::string> setting(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
  }

  std::int64_t account = 0;
  std::int64_t line = 0;
  std::int64_t hidden = 0;
  std::int64_t receipt = 0;
  std::int64_t loose = 0;
  std::map<std::string, std::string> names;
};

// From what the partner was last given to what the account shares now.
struct SharingChange {
  std::string_view from;  // "" when the partner was never given the account
  std::string_view to;
  std::vector<std::string> sent;
};

class WhatAChangeOfSharingSends : public SyncPrivacyTest,
                                  public ::testing::WithParamInterface<SharingChange> {};

TEST_P(WhatAChangeOfSharingSends, InTheNextPass) {
  const auto& c = GetParam();
  if (!c.from.empty()) {
    ASSERT_TRUE(app.set_account_visibility(account, c.from).has_value());
    pass(everything());
  }
  EXPECT_EQ(set_and_pass(c.to), c.sent);
  EXPECT_EQ(setting("sync.shared_as"),
            fmt::format(R"({{"{}":"{}"}})", gid("account", account), c.to));
}

INSTANTIATE_TEST_SUITE_P(
    FromTo, WhatAChangeOfSharingSends,
    ::testing::Values(
        SharingChange{"", "shared", {"account A 9 opening=1000"}},
        SharingChange{"", "balance", {"account A 9 opening=500"}}, SharingChange{"", "private", {}},
        SharingChange{
            "shared", "balance", {"-document D1", "-txn L1", "-txn L2", "account A 1 opening=500"}},
        SharingChange{"shared", "private", {"-document D1", "-txn L1", "-txn L2", "-account A"}},
        SharingChange{"balance", "private", {"-account A"}},
        SharingChange{"balance", "balance", {}},
        SharingChange{"private", "balance", {"account A 9 opening=500"}},
        SharingChange{"balance", "shared", {"account A 1 opening=1000", "txn L1 18", "txn L2 18"}},
        SharingChange{
            "private", "shared", {"account A 9 opening=1000", "txn L1 18", "txn L2 18"}}));

TEST_F(SyncPrivacyTest, APrivateLineGoesOutMasked) {
  const auto values = txn_values(app, hidden, true);
  ASSERT_TRUE(values.has_value() && values->has_value());
  std::map<std::string, std::string> shown_values;
  for (const auto& [field, value] : **values) {
    shown_values.emplace(field, fin_json::json_value_to_string(value));
  }
  EXPECT_EQ(shown_values.at("payee"), R"("Private")");
  for (const auto* field : {"memo", "note", "tags"}) EXPECT_EQ(shown_values.at(field), R"("")");
  for (const auto* field : {"stream", "category", "merchant", "external_id"}) {
    EXPECT_EQ(shown_values.at(field), "null") << field;
  }
  EXPECT_EQ(shown_values.at("splits"), "[]");
  EXPECT_EQ(shown_values.at("day"), R"("2026-03-03")");
  EXPECT_EQ(shown_values.at("cents"), "-300");
  EXPECT_EQ(shown_values.at("private"), "1");
  EXPECT_EQ(shown_values.at("account"), fmt::format(R"("{}")", gid("account", account)));
  // Unmasked, the real ones.
  const auto real = txn_values(app, hidden, false);
  ASSERT_TRUE(real.has_value() && real->has_value());
  EXPECT_EQ((*real)->at("memo"), Value("for mum"));
  EXPECT_EQ((*real)->at("category"), Value("Health"));
}

TEST_F(SyncPrivacyTest, LinesAndReceiptsAfterTheirAccount) {
  // A line of a shared account the partner does not have yet brings the account first.
  EXPECT_EQ(shown(pass({change("txn", line)})),
            (std::vector<std::string>{"account A 9 opening=1000", "txn L1 18"}));
  // Marking it private sends only what the mask changed, and withdraws its receipt.
  pass({change("document", receipt), change("document", loose)});
  ASSERT_TRUE(app.set_txn_private(line, true).has_value());
  const auto sent =
      pass({change("txn", line), change("document", receipt), change("document", loose)});
  std::vector<std::string> fields;
  for (const auto& c : sent) {
    fields.push_back(c.kind == RowChange::Kind::Withdraw ? "-" + names.at(c.gid) : c.field);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"category", "payee", "private", "-D1"}));

  // While the account is balance only, a new line withdraws nothing and sends the balance.
  ASSERT_TRUE(app.set_account_visibility(account, "balance").has_value());
  pass({change("account", account)});
  const auto added = add_line(account, "2026-03-05", 100, "REFUND");
  names.emplace(gid("txn", added), "L3");
  EXPECT_EQ(shown(pass({change("txn", added)})),
            (std::vector<std::string>{"account A 1 opening=600"}));
  // A deleted line of it is only withdrawn, and only when the partner had it.
  EXPECT_EQ(shown(pass({change("txn", added, true)})), (std::vector<std::string>{}));
}

TEST_F(SyncPrivacyTest, AnUnreadableSharingMapIsAFirstSync) {
  pass(everything());
  put_setting("sync.shared_as", "[not a map");
  ASSERT_TRUE(app.set_account_visibility(account, "private").has_value());
  // As on a first sync from private: what the partner holds is withdrawn.
  EXPECT_EQ(shown(pass({change("account", account)})),
            (std::vector<std::string>{"-document D1", "-txn L1", "-txn L2", "-account A"}));
  EXPECT_EQ(setting("sync.shared_as"),
            fmt::format(R"({{"{}":"private"}})", gid("account", account)));
  EXPECT_EQ(setting("sync.shared_as.unreadable"), "[not a map");
}

TEST_F(SyncPrivacyTest, AFailedPassKeepsWhatItsWithdrawalsForgot) {
  pass(everything());
  ASSERT_TRUE(app.set_account_visibility(account, "private").has_value());
  {
    auto transaction = fin_db::Transaction::begin_write(app.db());
    ASSERT_TRUE(transaction.has_value());
    ASSERT_EQ(outgoing_row_changes(app, {change("account", account)})->size(), 4u);
    ASSERT_TRUE(transaction->rollback().has_value());
  }
  EXPECT_EQ(set_and_pass("private"),
            (std::vector<std::string>{"-document D1", "-txn L1", "-txn L2", "-account A"}));
  // Outside the pass's transaction nothing is forgotten at all.
  const auto outside = outgoing_row_changes(app, {change("account", account)});
  ASSERT_FALSE(outside.has_value());
}

// A line withdrawn earlier forgot what it sent, yet deleting it later still goes out: the
// partner may be keeping it by edits made after the withdrawal. A line never given sends none.
TEST_F(SyncPrivacyTest, ALineDeletedAfterItsWithdrawalSendsItsDelete) {
  pass(everything());
  EXPECT_EQ(set_and_pass("private"),
            (std::vector<std::string>{"-document D1", "-txn L1", "-txn L2", "-account A"}));
  ASSERT_TRUE(fin_db::sync_apply::put_tomb(app.db(), "txn", gid("txn", line), kHere));
  EXPECT_EQ(shown(pass({change("txn", line, true)})), (std::vector<std::string>{"-txn L1"}));
  // Edits of a withdrawn line are no delete: they don't withdraw it again.
  EXPECT_TRUE(shown(pass({change("txn", line)})).empty());

  const auto unsent = add_line(account, "2026-03-05", -100, "KIOSK", "Groceries");
  EXPECT_TRUE(shown(pass({change("txn", unsent, true)})).empty());
}

TEST_F(SyncPrivacyTest, WhichPartnerChangesLand) {
  const auto accepts = [&](std::string_view table, std::string_view gid,
                           std::optional<std::string_view> field,
                           std::optional<bool> private_after) {
    auto accepted = accepts_partner_change(app, table, gid, field, private_after);
    EXPECT_TRUE(accepted.has_value());
    return accepted.value_or(false);
  };
  const std::string a = gid("account", account);
  const std::string l1 = gid("txn", line);
  const std::string l2 = gid("txn", hidden);
  struct Case {
    std::string_view visibility;
    std::string_view private_stamp;  // the kept stamp of L2's "private" field, "" for none
    std::string_view table;
    std::string gid;
    std::optional<std::string_view> field;
    bool accepted;
    std::optional<bool> private_after = std::nullopt;  // as the partner's batch leaves L2
  };
  const std::vector<Case> cases{
      {"shared", "", "account", a, "name", true},
      {"shared", "", "account", a, "visibility", false},
      {"shared", "", "document", "f:new", "visibility", false},
      {"shared", "", "account", "a:new", "name", true},
      {"shared", "", "txn", "t:new", "payee", true},
      {"shared", "", "document", "f:any", "name", true},
      {"shared", "", "txn", l1, "category", true},
      {"shared", "", "txn", l2, "cents", true},
      {"shared", "", "txn", l2, std::nullopt, true},
      // A masked field of a private line keeps the text it holds here, whoever set the mark...
      {"shared", "", "txn", l2, "category", false},
      {"shared", kHere, "txn", l2, "payee", false},
      {"shared", kPartner, "txn", l2, "payee", false},
      {"shared", kPartner, "txn", l2, "memo", false, true},
      // ...until the batch clears the mark (a line shared again gets its real texts); the mark
      // a partner's batch sets holds the line's texts as they are.
      {"shared", kPartner, "txn", l2, "payee", true, false},
      {"shared", "", "txn", l1, "memo", false, true},
      {"balance", "", "account", a, "name", false},
      {"balance", "", "account", a, std::nullopt, false},
      {"balance", "", "txn", l1, "cents", false},
      {"private", "", "txn", l1, std::nullopt, false},
      {"private", "", "account", a, "name", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app.set_account_visibility(account, c.visibility).has_value());
    ASSERT_TRUE(app.db().execute("DELETE FROM sync_field"));
    if (!c.private_stamp.empty()) {
      ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "txn", l2, "private", c.private_stamp,
                                                Value(true)));
    }
    EXPECT_EQ(accepts(c.table, c.gid, c.field, c.private_after), c.accepted)
        << c.visibility << " " << c.table << " " << c.gid << " " << c.field.value_or("(delete)")
        << " " << c.private_stamp;
  }
}

TEST_F(SyncPrivacyTest, ChoosingSharing) {
  EXPECT_EQ(app.set_account_visibility(account, "hidden").error(),
            "Choose Shared, Balance only or Private.");
  ASSERT_TRUE(app.set_account_visibility(account, "  Balance ONLY ").has_value());
  EXPECT_EQ(account_visibility_lookup(app.db(), account), false);
  EXPECT_EQ(app.set_account_visibility(999, "shared").error(), "No such account.");
  EXPECT_EQ(app.set_txn_private(999, true).error(), "No such transaction.");

  // The partner's account: theirs to choose, and shared back whatever is stored here.
  const auto theirs = add_account("Partner savings");
  const std::string theirs_gid = gid("account", theirs);
  ASSERT_TRUE(
      app.db().execute("INSERT INTO sync_origin(tbl, gid) VALUES ('account', ?1)", {theirs_gid}));
  EXPECT_EQ(app.set_account_visibility(theirs, "private").error(),
            "This account comes from your partner's Vantry, so they choose what it shares.");
  EXPECT_EQ(account_visibility_lookup(app.db(), theirs), true);
  EXPECT_EQ(effective_visibility(app, theirs_gid, "private"), "shared");
  EXPECT_EQ(effective_visibility(app, gid("account", account), "balance"), "balance");
}

}  // namespace
}  // namespace fin_app::sync_privacy
