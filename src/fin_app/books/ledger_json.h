/*
 * Maps the ledger's records to JSON, with one json_record overload per type that pairs key names
 * with members. The overload is picked by the Tag argument, and it sits in the record's own
 * namespace so that argument-dependent lookup on the tag can find it. The same declaration drives
 * reading and writing, so a changed key alters both the stored text and the command replies. Field
 * order counts too: it is the order of the written keys, and a record may also be read from a
 * plain array by position. The kind of field decides what a missing key, a null or an empty value
 * does.
 */
#pragma once

// The JSON forms of the ledger features' records: command arguments and replies, and the stored
// forms of their settings. One declaration per record serves the stored text and the command
// value. Include this only where the records are read or written.

#include "fin_app/books/business.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/history.h"
#include "fin_app/books/lookalikes.h"
#include "fin_app/books/owners.h"
#include "fin_app/books/saved_views.h"
#include "fin_app/books/smart_rules.h"
#include "fin_app/books/splits.h"
#include "fin_app/books/transactions.h"
#include "fin_app/books/watch_lists.h"
#include "fin_db/trash.h"
#include "fin_json/record.h"
#include "fin_ledger/rules_json.h"

// The rows of the ledger totals, as the commands reply them.
namespace fin_db::ledger {

// Inline, because several source files may include this header, and the deduced return type means
// the body must be visible wherever the record is used.
inline auto json_record(fin_json::Tag<CashFlowPeriod>) {
  using namespace fin_json::fields;
  // Money keys carry the unit in their name, while the members do not: income becomes
  // "incomeCents". A member can be renamed freely, but a renamed key changes what the reader of
  // the reply must look for.
  return fin_json::record<CashFlowPeriod>(
      "CashFlowPeriod", required("period", &CashFlowPeriod::period),
      required("incomeCents", &CashFlowPeriod::income),
      required("spendingCents", &CashFlowPeriod::spending),
      required("netCents", &CashFlowPeriod::net), required("count", &CashFlowPeriod::count));
}

inline auto json_record(fin_json::Tag<CategoryAmount>) {
  using namespace fin_json::fields;
  // The amount's key is plain "cents" here, unlike the "incomeCents" style of CashFlowPeriod, so
  // the two rows can't share reading code by key name.
  return fin_json::record<CategoryAmount>("CategoryAmount",
                                          required("category", &CategoryAmount::category),
                                          required("cents", &CategoryAmount::cents));
}

}  // namespace fin_db::ledger

namespace fin_db::trash {

inline auto json_record(fin_json::Tag<DeletedTxn>) {
  using namespace fin_json::fields;
  // All six keys must be present for a read to succeed, since none of them has a default.
  return fin_json::record<DeletedTxn>(
      "DeletedTxn", required("id", &DeletedTxn::id), required("deletedAt", &DeletedTxn::deleted_at),
      required("day", &DeletedTxn::day), required("payee", &DeletedTxn::payee),
      required("cents", &DeletedTxn::cents), required("account", &DeletedTxn::account));
}

}  // namespace fin_db::trash

namespace fin_app {

// A part's or share's side is left out when none.
inline auto json_record(fin_json::Tag<SplitPart>) {
  using namespace fin_json::fields;
  // The part holds an absolute amount in cents, where SplitShare holds a proportion. An empty side
  // writes no "side" key, and a missing one reads back as none, so the round trip keeps the value.
  return fin_json::record<SplitPart>("SplitPart", required("category", &SplitPart::category),
                                     required("cents", &SplitPart::cents),
                                     optional("side", &SplitPart::side).skip_if_empty());
}

inline auto json_record(fin_json::Tag<SplitShare>) {
  using namespace fin_json::fields;
  // The proportion is in basis points, hundredths of a percent, so 2500 means 25%.
  return fin_json::record<SplitShare>("SplitShare", required("category", &SplitShare::category),
                                      required("basisPoints", &SplitShare::basis_points),
                                      optional("side", &SplitShare::side).skip_if_empty());
}

inline auto json_record(fin_json::Tag<SmartRuleView>) {
  using namespace fin_json::fields;
  // The values of "when" and "then" are written through the JSON forms of their own types, so a
  // change to those forms shows up in this reply as well.
  return fin_json::record<SmartRuleView>(
      "SmartRuleView", required("id", &SmartRuleView::id), required("name", &SmartRuleView::name),
      required("enabled", &SmartRuleView::enabled), required("when", &SmartRuleView::when),
      required("then", &SmartRuleView::then), required("summary", &SmartRuleView::summary));
}

inline auto json_record(fin_json::Tag<RulePreviewRow>) {
  using namespace fin_json::fields;
  // Carries the line's own fields beside "changes", so a row can be shown without looking the line
  // up again.
  return fin_json::record<RulePreviewRow>(
      "RulePreviewRow", required("id", &RulePreviewRow::id), required("day", &RulePreviewRow::day),
      required("payee", &RulePreviewRow::payee),
      required("amountCents", &RulePreviewRow::amount_cents),
      required("account", &RulePreviewRow::account), required("changes", &RulePreviewRow::changes));
}

inline auto json_record(fin_json::Tag<RulePreview>) {
  using namespace fin_json::fields;
  // "matched" and "wouldChange" are separate keys: a reader must not take one for the other.
  return fin_json::record<RulePreview>("RulePreview", required("summary", &RulePreview::summary),
                                       required("matched", &RulePreview::matched),
                                       required("wouldChange", &RulePreview::would_change),
                                       required("closed", &RulePreview::closed),
                                       required("lines", &RulePreview::lines));
}

// Every key always, but "merchant", which is left out when the line has no hand-set name.
inline auto json_record(fin_json::Tag<TxnView>) {
  using namespace fin_json::fields;
  // The category uses optional_held, so a line without one still writes "category":null, while an
  // absent merchant writes no key at all. The "side" and "owner" values travel with "sideByHand"
  // and "ownerByHand", which a reader needs to tell a hand-set value from another. The member is
  // is_private because private is a C++ keyword; the key has no such limit.
  return fin_json::record<TxnView>(
      "TxnView", required("id", &TxnView::id), required("day", &TxnView::day),
      required("payee", &TxnView::payee), required("memo", &TxnView::memo),
      required("amountCents", &TxnView::amount_cents),
      optional_held("category", &TxnView::category), required("account", &TxnView::account),
      required("note", &TxnView::note), required("tags", &TxnView::tags),
      required("splits", &TxnView::splits), required("refunded", &TxnView::refunded),
      required("partialRefund", &TxnView::partial_refund), required("side", &TxnView::side),
      required("sideByHand", &TxnView::side_by_hand), required("owner", &TxnView::owner),
      required("ownerByHand", &TxnView::owner_by_hand),
      optional("merchant", &TxnView::merchant).skip_if_empty(),
      required("hidden", &TxnView::hidden), required("byHand", &TxnView::by_hand),
      required("private", &TxnView::is_private));
}

inline auto json_record(fin_json::Tag<LookalikeName>) {
  using namespace fin_json::fields;
  // The "lines" value is a count of the lines shown under the name, not a list of them.
  return fin_json::record<LookalikeName>("LookalikeName", required("name", &LookalikeName::name),
                                         required("lines", &LookalikeName::lines));
}

inline auto json_record(fin_json::Tag<MerchantLookalike>) {
  using namespace fin_json::fields;
  // The key is sent back word for word to dismiss a group, so it must reach the client unchanged.
  // A group reads {"key":"amazon|AMZN Mktp US|Amazon.com","names":[{"name":"AMZN Mktp
  // US","lines":5},{"name":"Amazon.com","lines":2}],"suggested":"AMZN Mktp US"}.
  return fin_json::record<MerchantLookalike>("MerchantLookalike",
                                             required("key", &MerchantLookalike::key),
                                             required("names", &MerchantLookalike::names),
                                             required("suggested", &MerchantLookalike::suggested));
}

inline auto json_record(fin_json::Tag<OwnerChoice>) {
  using namespace fin_json::fields;
  return fin_json::record<OwnerChoice>("OwnerChoice", required("id", &OwnerChoice::id),
                                       required("label", &OwnerChoice::label));
}

inline auto json_record(fin_json::Tag<SideSuggestion>) {
  using namespace fin_json::fields;
  return fin_json::record<SideSuggestion>(
      "SideSuggestion", required("id", &SideSuggestion::id), required("day", &SideSuggestion::day),
      required("payee", &SideSuggestion::payee),
      required("amountCents", &SideSuggestion::amount_cents),
      required("account", &SideSuggestion::account), required("reason", &SideSuggestion::reason));
}

// Every key is always written; absent values as null.
inline auto json_record(fin_json::Tag<CategoryUndo>) {
  using namespace fin_json::fields;
  // Reading is looser than writing: {"id":5} alone gives no previous category, an empty "also" and
  // no earlier rules. A null is accepted for "previous" and "rulesBefore" but refused for "also",
  // because a default stands in for a missing key and not for a null.
  return fin_json::record<CategoryUndo>("CategoryUndo", required("id", &CategoryUndo::id),
                                        optional_held("previous", &CategoryUndo::previous),
                                        defaulted("also", &CategoryUndo::also),
                                        optional("rulesBefore", &CategoryUndo::rules_before));
}

inline auto json_record(fin_json::Tag<CategoryChange>) {
  using namespace fin_json::fields;
  // The undo record is nested whole, so whoever gets the reply holds what is needed to ask for the
  // change to be taken back.
  return fin_json::record<CategoryChange>("CategoryChange",
                                          required("category", &CategoryChange::category),
                                          required("alsoUpdated", &CategoryChange::also_updated),
                                          required("undo", &CategoryChange::undo));
}

inline auto json_record(fin_json::Tag<HistoryEntry>) {
  using namespace fin_json::fields;
  return fin_json::record<HistoryEntry>(
      "HistoryEntry", required("id", &HistoryEntry::id), required("at", &HistoryEntry::at),
      required("what", &HistoryEntry::what), required("who", &HistoryEntry::who),
      required("canUndo", &HistoryEntry::can_undo));
}

// Only the name is required; days and dates are left out when none.
inline auto json_record(fin_json::Tag<SavedView>) {
  using namespace fin_json::fields;
  // A missing query, flag or side reads as its default and is written out again, so
  // {"name":"Coffee"} comes back with "query":"", "onlyUncategorized":false and "side":"". The
  // name stands first, which lets the array ["Coffee"] be read as the same view; a new field
  // placed before it would break that form.
  return fin_json::record<SavedView>(
      "SavedView", required("name", &SavedView::name), defaulted("query", &SavedView::query),
      defaulted("onlyUncategorized", &SavedView::only_uncategorized),
      defaulted("side", &SavedView::side), optional("days", &SavedView::days).skip_if_empty(),
      optional("from", &SavedView::from).skip_if_empty(),
      optional("to", &SavedView::to).skip_if_empty());
}

inline auto json_record(fin_json::Tag<WatchList>) {
  using namespace fin_json::fields;
  // An empty gid is not written, so a list without one is stored as just name and query. It also
  // stands last with a default, so the two-element array ["Subscriptions","netflix"] still reads,
  // while a one-element array fails for want of the query.
  return fin_json::record<WatchList>("WatchList", required("name", &WatchList::name),
                                     required("query", &WatchList::query),
                                     defaulted("gid", &WatchList::gid).skip_if_empty());
}

}  // namespace fin_app
