#pragma once

// What of this computer's books a shared setting keeps from the partner. An entry made from what
// the partner doesn't see (a line marked private, a line of an account shared as its balance
// only or kept private, a bill such a line paid, a private account) stays on this computer and
// keeps working here; the partner's own entries merge as before. Entries that name an account or
// a line by this computer's own id travel by the row's gid and are read back into the partner's
// ids: "account_groups" by its keys, a goal's links by "account" (beside "accountId" 0), an
// estimated payment's line by "txn" (without "txnId"), a smart rule's accounts by
// "accountGids" (beside "accounts" holding 0 for each, an account no computer has). A partner
// running an earlier version reads such a link or payment as unlinked, such a rule as one that
// acts on no account; group keys that are gids it can't read at all. A rule's accounts that such
// a partner sends by its own ids are read here as accounts no computer has too.
//
// Besides what it is made from, an entry stays here when a text of it (a rule's payee text, a
// watch list's search) is found in what a line or account private here holds (payee, memo, note,
// merchant name, the account's name) and in none of the lines the partner sees, compared as the
// rules match: words apart by single spaces, in lower case.
//
// An entry that stays goes out as it was last exchanged when the partner already has it (it was
// given before its line or account stopped being shared), and what was exchanged of rows this
// computer doesn't have travels on as it was; either way nothing of it changes there.
// A setting's text is taken apart (split) into what travels and what stays, both when a pass
// sends it and when a partner's fields arrive for it: the fields are merged into what travels,
// and what stayed is put back (join). A setting that holds nothing of either kind passes through
// byte for byte.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_db/synced.h"
#include "fin_json/value.h"

namespace fin_app {
class App;
}  // namespace fin_app

namespace fin_app::sync {

// The closed months that only a partner closed ("%Y-%m" texts): a setting of this computer's
// own beside "closed_months", noted as a partner's closing arrives. Such a month locks only the
// lines of accounts the partner sees in full.
inline constexpr std::string_view kPartnersClosedMonths = "closed_months.partner";

class SettingShare {
 public:
  // A setting's text taken apart.
  struct Split {
    std::optional<std::string> shared;  // what travels; none when nothing does
    // What stays, in this computer's own form: entries by their id, and links of goals by the
    // goal's id.
    std::vector<std::pair<std::string, fin_json::Value>> entries;
    std::map<std::string, std::vector<fin_json::Value>, std::less<>> links;
    // Of each entry that stays, the id of the entry before it in the local text (empty for the
    // first): it goes back in its place, wherever the partner's entries stand.
    std::vector<std::string> follows;
  };

  explicit SettingShare(const App& app) : app_(app) {}

  // Whether the setting can hold anything that stays here or names rows by id.
  [[nodiscard]] static bool weighs(std::string_view key);

  // What of the local text travels, given what was last exchanged of the setting: an entry that
  // stays goes out as last exchanged, when the partner has it, so nothing of it changes there.
  [[nodiscard]] std::expected<Split, std::string> split(std::string_view key,
                                                        std::optional<std::string_view> local,
                                                        const fin_db::FieldValues& exchanged);

  // Before this computer's accounts change (a partner's batch makes or removes some), the
  // entries of a split that stay here name their accounts by gid, as they travel, so that the
  // join after the change reads them into the accounts as they are then: an id of an account
  // removed would otherwise name whatever account takes its number next.
  [[nodiscard]] std::expected<void, std::string> name_accounts_by_gid(std::string_view key,
                                                                      Split& split);

  // The text to store from a text in the shared form (a merge of what travels with the
  // partner's fields), with what stayed put back; none when the setting is to be removed. Of
  // "closed_months", also notes the months that only a partner closed.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> join(
      std::string_view key, std::optional<std::string> merged, const Split& split);

  // The entries of the local text (by their id here) that stand as a partner last gave them:
  // the partner wrote what was last exchanged of each, and it was not changed here since.
  [[nodiscard]] std::expected<std::set<std::string, std::less<>>, std::string> partners_entries(
      std::string_view key);

 private:
  struct Entry;
  // What of the books weighs what stays here: the accounts, and once read (lines_read) what
  // the lines the partner doesn't see hold.
  struct Books {
    bool lines_read = false;
    std::set<std::int64_t> private_accounts;
    std::set<std::string, std::less<>> private_account_names;
    // Balance only or private: the partner doesn't see them in full.
    std::set<std::int64_t> unshared_accounts;
    std::set<std::int64_t> unshared_lines;
    // Lower-cased: the payees, merchant names and keys of the unshared lines, and the billers
    // of the bills they paid.
    std::set<std::string, std::less<>> texts;
    std::set<std::string, std::less<>> billers;
    // As the rules match them: the payees (also as merchant names), memos, notes and merchant
    // names of the unshared lines, and the names of the private accounts.
    std::vector<std::string> private_texts;
  };
  // Whether to weigh what of an entry stays here, or only to give its form.
  enum class Weigh : bool { form, all };

  [[nodiscard]] std::expected<const Books*, std::string> read_accounts();
  [[nodiscard]] std::expected<const Books*, std::string> read_books();
  [[nodiscard]] std::expected<Entry, std::string> shared_entry(std::string_view key,
                                                               const std::string& id,
                                                               const fin_json::Value& entry,
                                                               Weigh weigh);
  // The entry as it travels, given what was last exchanged of it: a smart rule that stands here
  // as it came goes back as it came, as what it named here may be only part of that.
  [[nodiscard]] std::expected<Entry, std::string> travelling_entry(std::string_view key,
                                                                   const std::string& id,
                                                                   const fin_json::Value& entry,
                                                                   const fin_json::Value* before,
                                                                   Weigh weigh);
  // A smart rule's accounts that this computer doesn't have for now (a partner's account kept
  // private a while) are held here as 0, and an edit here of the rule would send them as
  // accounts no computer has: of what the rule was last exchanged with, the gids of those it
  // doesn't name travel on beside them, so the rule names them again once they are here.
  static void keep_absent_accounts(fin_json::Value& travelling, const fin_json::Value& entry,
                                   const fin_json::Value& before);
  // Weighs whether only what is private here holds each text (as the rules match texts): the
  // lines the partner sees are read once for all the texts not weighed yet that a private line
  // or account holds.
  [[nodiscard]] std::expected<void, std::string> weigh_texts(std::vector<std::string> texts);
  // Whether the text is found in what is private here and in none of the lines the partner
  // sees.
  [[nodiscard]] std::expected<bool, std::string> only_private(std::string_view text);
  [[nodiscard]] std::expected<void, std::string> note_partners_months(
      const std::optional<std::string>& merged);
  // An entry that stays, as the split holds it: a smart rule whose accounts are those it was
  // last exchanged with, read here, names them by the gids it was exchanged with (as
  // name_accounts_by_gid does), so that the join reads them into the accounts as they are then.
  // An account of the partner's that this computer doesn't have for now (kept private by the
  // partner a while) is one the rule names again once it is shared again, as on the partner's
  // computer; an id here holds no trace of it.
  [[nodiscard]] std::expected<fin_json::Value, std::string> held_entry(std::string_view key,
                                                                       const std::string& id,
                                                                       const fin_json::Value& entry,
                                                                       const fin_json::Value* last);
  [[nodiscard]] std::expected<std::optional<std::pair<std::string, fin_json::Value>>, std::string>
  local_entry(std::string_view key, const std::string& id, fin_json::Value entry, bool& changed);
  // What was exchanged of rows this computer doesn't have (deleted here, or never given to it)
  // can't be held in its own form, and a goal's link to an account private here was given
  // before it was: they travel on as they were, and no change of them goes out.
  [[nodiscard]] std::expected<void, std::string> keep_rows_not_here(
      std::string_view key, std::vector<std::pair<std::string, fin_json::Value>>& shared,
      const std::vector<std::pair<std::string, fin_json::Value>>& last, bool& changed);

  const App& app_;
  std::optional<Books> books_;
  // Of each text weighed, as the rules match texts, whether only what is private here holds it.
  std::map<std::string, bool, std::less<>> only_private_;
};

}  // namespace fin_app::sync
