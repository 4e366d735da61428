#pragma once

// What of this computer's books a shared setting keeps from the partner. An entry made from what
// the partner doesn't see (a line marked private, a line of an account shared as its balance
// only or kept private, a bill such a line paid, a private account) stays on this computer and
// keeps working here; the partner's own entries merge as before. Entries that name an account or
// a line by this computer's own id travel by the row's gid and are read back into the partner's
// ids: "account_groups" by its keys, a goal's links by "account" (beside "accountId" 0), an
// estimated payment's line by "txn" (without "txnId"). A partner running an earlier version reads
// such a link or payment as unlinked; group keys that are gids it can't read at all.
//
// An entry that stays goes out as it was last exchanged when the partner already has it (it was
// given before its line or account stopped being shared), and what was exchanged of rows this
// computer doesn't have travels on as it was; either way nothing of it changes there.
// A setting's text is taken apart (split) into what travels and what stays, both when a pass
// sends it and when a partner's fields arrive for it: the fields are merged into what travels,
// and what stayed is put back (join). A setting that holds nothing of either kind passes through
// byte for byte.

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

class SettingShare {
 public:
  // A setting's text taken apart.
  struct Split {
    std::optional<std::string> shared;  // what travels; none when nothing does
    // What stays, in this computer's own form: entries by their id, and links of goals by name.
    std::vector<std::pair<std::string, fin_json::Value>> entries;
    std::map<std::string, std::vector<fin_json::Value>, std::less<>> links;
  };

  explicit SettingShare(App& app) : app_(app) {}

  // Whether the setting can hold anything that stays here or names rows by id.
  [[nodiscard]] static bool weighs(std::string_view key);

  // What of the local text travels, given what was last exchanged of the setting: an entry that
  // stays goes out as last exchanged, when the partner has it, so nothing of it changes there.
  [[nodiscard]] std::expected<Split, std::string> split(std::string_view key,
                                                        std::optional<std::string_view> local,
                                                        const fin_db::FieldValues& exchanged);

  // The text to store from a text in the shared form (a merge of what travels with the
  // partner's fields), with what stayed put back; none when the setting is to be removed.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> join(
      std::string_view key, std::optional<std::string> merged, const Split& split);

 private:
  struct Entry;
  struct Books {
    std::set<std::int64_t> private_accounts;
    std::set<std::string, std::less<>> private_account_names;
    std::set<std::int64_t> unshared_lines;
    // Lower-cased: the payees, merchant names and keys of the unshared lines, and the billers
    // of the bills they paid.
    std::set<std::string, std::less<>> texts;
    std::set<std::string, std::less<>> billers;
  };

  [[nodiscard]] std::expected<const Books*, std::string> read_books();
  [[nodiscard]] std::expected<Entry, std::string> shared_entry(std::string_view key,
                                                               const std::string& id,
                                                               const fin_json::Value& entry);
  [[nodiscard]] std::expected<std::optional<std::pair<std::string, fin_json::Value>>, std::string>
  local_entry(std::string_view key, const std::string& id, fin_json::Value entry, bool& changed);
  // What was exchanged of rows this computer doesn't have (deleted here, or never given to it)
  // can't be held in its own form, and a goal's link to an account private here was given
  // before it was: they travel on as they were, and no change of them goes out.
  [[nodiscard]] std::expected<void, std::string> keep_rows_not_here(
      std::string_view key, std::vector<std::pair<std::string, fin_json::Value>>& shared,
      const std::vector<std::pair<std::string, fin_json::Value>>& last, bool& changed);

  App& app_;
  std::optional<Books> books_;
};

}  // namespace fin_app::sync
