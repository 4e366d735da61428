/*
 * Keeps the assistants' change proposals as JSON texts in the settings, one key each, and moves
 * them from pending to decided. Ids start with a zero-padded time, so key order is age order, and
 * the listing reverses it to put the newest first. Deciding rereads one proposal, swaps its text
 * only if nobody changed it meanwhile, then lists all again to prune old decided ones. The App
 * members at the end build on these steps; small helpers cut texts, describe split parts and label
 * transactions.
 */
#include "fin_app/assistant/mcp_suggest.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/assistant/mcp_suggest_json.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_log/log.h"

namespace fin_app::mcp_suggest {

namespace {

constexpr std::string_view kGone = "That suggestion is gone.";
// Given both for a status that is no longer pending and for a swap that finds another text stored.
constexpr std::string_view kAlreadyDecided = "That suggestion was already decided.";

// One counter for the whole process, so two threads never make the same id in one microsecond.
std::atomic<std::uint64_t> id_counter{0};

// The id is appended unchanged, so sorting the keys sorts the ids.
std::string proposal_key(std::string_view id) {
  return std::string(kProposalKeyPrefix) + std::string(id);
}

}  // namespace

// --- Records -----------------------------------------------------------------------------------

void Proposal::serialize(std::string& out) const {
  // Appends, leaving what the caller already has in the text.
  out += fin_json::json_to_text(*this);
}

std::string Proposal::serialize() const {
  return fin_json::json_to_text(*this);
}

fin_json::Value Proposal::to_value() const {
  return fin_json::json_to_value(*this);
}

// The reader's error becomes plain text here, so callers can pass it on beside the store's own
// string errors.
std::expected<Proposal, std::string> Proposal::read_json(std::string_view text) {
  auto read = fin_json::json_from_text<Proposal>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

void ProposedChange::write_json(std::string& out) const {
  out += fin_json::json_to_text(*this);
}

fin_json::Value ProposedChange::to_value() const {
  return fin_json::json_to_value(*this);
}

std::expected<ProposedChange, std::string> ProposedChange::read_json(std::string_view text) {
  auto read = fin_json::json_from_text<ProposedChange>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

std::expected<std::vector<SplitPart>, std::string> read_split_part_list(std::string_view text) {
  auto read = fin_json::json_from_text<std::vector<SplitPart>>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

// --- List steps --------------------------------------------------------------------------------

std::vector<Proposal> decided_proposals(std::vector<Proposal> proposals) {
  // Approved, declined and failed all count as decided. The remaining order is kept, which pruning
  // depends on.
  std::erase_if(proposals, [](const Proposal& p) { return p.status == ProposalStatus::pending; });
  return proposals;
}

std::vector<Proposal> keep_pending_proposals(std::vector<Proposal> proposals) {
  std::erase_if(proposals, [](const Proposal& p) { return p.status != ProposalStatus::pending; });
  return proposals;
}

std::vector<Proposal> take_first_proposals(std::vector<Proposal> proposals, std::size_t n) {
  // Without the size check, resize would fill a short list up with default proposals: three
  // entries and an n of 40 must stay three.
  if (proposals.size() > n) proposals.resize(n);
  return proposals;
}

// The key is not consulted; a proposal's id comes from its stored text.
std::vector<Proposal> read_proposals(std::vector<std::pair<std::string, std::string>> rows) {
  std::vector<Proposal> read;
  read.reserve(rows.size());
  for (const auto& [key, value] : rows) {
    if (auto proposal = Proposal::read_json(value)) read.push_back(std::move(*proposal));
  }
  return read;
}

std::vector<GoalLink> copy_goal_links(const std::vector<GoalLink>& links) {
  return links;
}

std::vector<std::string> split_summary_texts(const std::vector<SplitPart>& parts) {
  std::vector<std::string> texts;
  texts.reserve(parts.size());
  for (const SplitPart& part : parts) {
    // The sign dropped from the text, so the smallest amount is made positive without overflow.
    std::string amount = fin_core::money::format_cents(part.cents);
    if (amount.starts_with('-')) amount.erase(0, 1);
    texts.push_back(fmt::format("{} {}", amount, part.category));
  }
  return texts;
}

// --- Texts -------------------------------------------------------------------------------------

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes belong to the character before them.
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) continue;
    // Tested at the start of a character, before it is counted, so the cut falls between
    // characters. For "aéb" and n = 2, the "b" at byte 3 finds the count at 2, and the first three
    // bytes, "aé", are returned. A text of n characters or fewer falls through and is returned
    // whole.
    if (count == n) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

// Trimming comes first, so leading white space does not use up the n characters.
std::string trimmed_chars(std::string_view text, std::size_t n) {
  return first_chars(fin_core::text::trim(text), n);
}

// --- The store ---------------------------------------------------------------------------------

std::expected<void, std::string> prune_decided_proposals(const fin_db::DbConnection& db,
                                                         std::vector<Proposal> listed) {
  const std::vector<Proposal> decided = decided_proposals(std::move(listed));
  // Needs the list newest first, since position alone decides what goes. Pending proposals do not
  // count towards the limit: with 52 decided ones, indexes 50 and 51, the two oldest, are deleted;
  // with 50 or fewer the loop does not run.
  for (std::size_t i = kKeptDecidedProposals; i < decided.size(); ++i) {
    APP_TRY(fin_db::settings::delete_key(db, proposal_key(decided[i].id)));
  }
  return {};
}

std::expected<std::vector<Proposal>, std::string> proposals(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(auto rows, fin_db::settings::list_prefix(db, kProposalKeyPrefix));
  std::vector<Proposal> listed = read_proposals(std::move(rows));
  // The rows come in key order, which is oldest first.
  std::ranges::reverse(listed);
  return listed;
}

std::expected<Proposal, std::string> set_proposal_status(const fin_db::DbConnection& db,
                                                         std::string_view id, ProposalStatus status,
                                                         std::optional<std::string> result) {
  const std::string key = proposal_key(id);
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db, key));
  if (!stored) return std::unexpected(std::string(kGone));
  APP_ASSIGN_OR_RETURN(Proposal proposal, Proposal::read_json(*stored));
  // Catches a decision made before this read; the swap below catches one made after it.
  if (proposal.status != ProposalStatus::pending) {
    return std::unexpected(std::string(kAlreadyDecided));
  }
  proposal.status = status;
  // Without a result, as when declining, any stored one is cleared.
  proposal.result = std::move(result);
  // Against the text just read: a decision made in between by another process wins.
  APP_ASSIGN_OR_RETURN(const bool swapped,
                       fin_db::settings::compare_and_set(db, key, *stored, proposal.serialize()));
  if (!swapped) return std::unexpected(std::string(kAlreadyDecided));

  // The decision is written: a failing prune only leaves old proposals behind a while longer.
  auto listed = proposals(db);
  // Listed after the swap, so the proposal just decided counts among the decided. A failed listing
  // skips the prune and ends in the same warning.
  const bool pruned = listed && prune_decided_proposals(db, std::move(*listed)).has_value();
  if (!pruned) fin_log::warn("fin_app", "could not prune the decided assistant proposals");
  return proposal;
}

std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The explicit type is needed because the clock's count may be another integer type than the 0.
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
}

std::string new_proposal_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t micros = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count(), 0);
  // Relaxed order is enough: each caller needs only a distinct number, and no other data is
  // published through the counter.
  const std::uint64_t count = id_counter.fetch_add(1, std::memory_order_relaxed);
  // Fixed widths make text order equal number order; 20 digits hold the largest signed 64-bit
  // value, which has 19. Process 42 with count 7 might give "00001700000000000000-00042-00007".
  // The remainders keep the last two parts at five digits, so count 123456 is written as 23456.
  return fmt::format("{:020}-{:05}-{:05}", micros, static_cast<std::int64_t>(::getpid()) % 100000,
                     count % 100000);
}

std::expected<bool, std::string> suggestions_on(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto value, fin_db::settings::get(db, "mcp_suggest"));
  // A setting never stored compares unequal and reads as off, while a failed read stays an error.
  return value == "on";
}

std::expected<void, std::string> set_suggestions_on(App& app, bool on) {
  APP_TRY(fin_db::settings::set(app.db(), "mcp_suggest", on ? "on" : "off"));
  return {};
}

std::expected<TxnRef, std::string> txn_ref(const fin_db::DbConnection& db, std::int64_t id) {
  auto txn = fin_db::ledger::txn_by_id(db, id);
  if (!txn) {
    return std::unexpected(
        fmt::format("There is no transaction {}. Use the transactions tool to find ids.", id));
  }
  // Built before the transaction is moved into the result, because the label reads its fields.
  std::string label =
      fmt::format("{} {} on {}", txn->payee, fin_core::money::format_cents(txn->cents),
                  fin_core::format_day(txn->day));
  return TxnRef{.txn = std::move(*txn), .label = std::move(label)};
}

}  // namespace fin_app::mcp_suggest

namespace fin_app {

std::expected<mcp_suggest::Proposal, std::string> App::decline_suggestion(std::string_view id) {
  // Goes through the same pending check and swap as any decision, so declining twice gives the
  // "already decided" text.
  return mcp_suggest::set_proposal_status(db_, id, mcp_suggest::ProposalStatus::declined,
                                          std::nullopt);
}

std::expected<std::vector<mcp_suggest::Proposal>, std::string> App::pending_suggestions() const {
  APP_ASSIGN_OR_RETURN(auto listed, mcp_suggest::proposals(db_));
  // Filters only the copy just read; the stored proposals stay as they are, and the newest remains
  // first.
  return mcp_suggest::keep_pending_proposals(std::move(listed));
}

}  // namespace fin_app
