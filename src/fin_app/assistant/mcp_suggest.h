#pragma once

// Change proposals of the assistants (the outside ones through MCP, and Ask): one setting per
// proposal under "mcp_proposal:" and its id, holding the proposal's compact JSON text. Here are
// the records, the store's listing and status change, the proposal ids, the suggestion switch
// and the transaction label a proposal's summary uses. Filing and approving are App members
// (suggestions.cpp).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fin_app/books/splits.h"
#include "fin_app/plan/goals.h"
#include "fin_db/connection.h"
#include "fin_db/ledger.h"
#include "fin_json/value.h"

namespace fin_app {
class App;
}

namespace fin_app::mcp_suggest {

enum class ProposalStatus : std::uint8_t { pending, approved, declined, failed };
using Status = ProposalStatus;

// The eight kinds, nested so they read as ProposedChange::Budget and the like.
struct ProposedChangeKinds {
  struct Category {
    std::int64_t txn_id = 0;
    std::string category;
    bool remember = false;
    bool operator==(const Category&) const = default;
  };
  struct Note {
    std::int64_t txn_id = 0;
    std::string note;
    std::string tags;  // comma-separated
    bool operator==(const Note&) const = default;
  };
  struct Goal {
    fin_app::Goal goal;
    bool operator==(const Goal&) const = default;
  };
  // The category "*" is the overall budget; 0 removes the budget.
  struct Budget {
    std::string category;
    std::int64_t monthly_cents = 0;
    bool operator==(const Budget&) const = default;
  };
  struct Scenario {
    std::string name;
    std::string question;  // in the words the what-if understands
    bool operator==(const Scenario&) const = default;
  };
  struct CancelMark {
    std::string payee;
    bool on = false;
    bool operator==(const CancelMark&) const = default;
  };
  struct Rule {
    std::int64_t txn_id = 0;
    std::string category;
    bool operator==(const Rule&) const = default;
  };
  struct Split {
    std::int64_t txn_id = 0;
    std::vector<SplitPart> parts;
    bool operator==(const Split&) const = default;
  };
};

// The kinds in declaration order: the order of the "expected one of" list.
using ProposedChangeVariant =
    std::variant<ProposedChangeKinds::Category, ProposedChangeKinds::Note,
                 ProposedChangeKinds::Goal, ProposedChangeKinds::Budget,
                 ProposedChangeKinds::Scenario, ProposedChangeKinds::CancelMark,
                 ProposedChangeKinds::Rule, ProposedChangeKinds::Split>;

struct ProposedChange : ProposedChangeKinds, ProposedChangeVariant {
  using ProposedChangeVariant::variant;
  ProposedChange() : ProposedChangeVariant(Category{}) {}

  bool operator==(const ProposedChange& other) const {
    return static_cast<const ProposedChangeVariant&>(*this) ==
           static_cast<const ProposedChangeVariant&>(other);
  }

  // Compact text: "kind" first, then the kind's members in declaration order.
  void write_json(std::string& out) const;
  // The page's form is the stored one.
  void serialize_ipc(std::string& out) const { write_json(out); }
  // The same members as a value (members in byte order).
  [[nodiscard]] fin_json::Value to_value() const;
  // One change from a whole text: "kind" anywhere in the object (or first in the array form),
  // unknown members skipped, repeated ones and trailing text refused.
  [[nodiscard]] static std::expected<ProposedChange, std::string> read_json(std::string_view text);
};

struct Proposal {
  std::string id{};
  std::int64_t at = 0;  // Unix seconds when filed
  ProposedChange change{};
  std::string summary{};
  std::string reason{};
  ProposalStatus status = ProposalStatus::pending;
  std::optional<std::string> result{};  // the outcome of an approval
  std::optional<std::string> batch{};   // the Ask batch that filed it

  // The stored text: compact JSON, "result" null when none, "batch" left out when none.
  void serialize(std::string& out) const;
  [[nodiscard]] std::string serialize() const;
  // The page's form is the stored one.
  void serialize_ipc(std::string& out) const { serialize(out); }
  // The same members as a value (members in byte order).
  [[nodiscard]] fin_json::Value to_value() const;
  // One proposal from a whole stored text, or the reader's error with its position.
  [[nodiscard]] static std::expected<Proposal, std::string> read_json(std::string_view text);

  bool operator==(const Proposal&) const = default;
};

// One tool call of an outside assistant.
struct LogEntry {
  std::int64_t at = 0;   // Unix seconds
  std::string tool;      // at most 64 characters
  bool ok = false;

  bool operator==(const LogEntry&) const = default;
};

// The assistants page's access record.
struct AssistantAccess {
  bool enabled = false;
  std::vector<LogEntry> log;
  bool suggest = false;
  std::vector<Proposal> proposals;  // the 40 newest stored, newest first

  bool operator==(const AssistantAccess&) const = default;
};

inline constexpr std::string_view kProposalKeyPrefix = "mcp_proposal:";

// How many decided proposals are kept.
inline constexpr std::size_t kKeptDecidedProposals = 50;

// The parts of a split change from a whole text: an array of split parts.
[[nodiscard]] std::expected<std::vector<SplitPart>, std::string> read_split_part_list(
    std::string_view text);

// --- List steps --------------------------------------------------------------------------------

// The proposals that are no longer pending, in the order given.
[[nodiscard]] std::vector<Proposal> decided_proposals(std::vector<Proposal> proposals);
// The pending ones, in the order given.
[[nodiscard]] std::vector<Proposal> keep_pending_proposals(std::vector<Proposal> proposals);
// The first n.
[[nodiscard]] std::vector<Proposal> take_first_proposals(std::vector<Proposal> proposals,
                                                         std::size_t n);
// The stored (key, value) rows read as proposals in the given order; an unreadable value is
// skipped without a word.
[[nodiscard]] std::vector<Proposal> read_proposals(
    std::vector<std::pair<std::string, std::string>> rows);
[[nodiscard]] std::vector<GoalLink> copy_goal_links(const std::vector<GoalLink>& links);
// "{amount made positive} {category}" per part.
[[nodiscard]] std::vector<std::string> split_summary_texts(const std::vector<SplitPart>& parts);

// --- Texts -------------------------------------------------------------------------------------

// The first n Unicode scalar values of a UTF-8 text; never cuts inside a sequence.
[[nodiscard]] std::string first_chars(std::string_view text, std::size_t n);
// White space trimmed at both ends, then the first n characters.
[[nodiscard]] std::string trimmed_chars(std::string_view text, std::size_t n);

// --- The store ---------------------------------------------------------------------------------

// Deletes the stored decided proposals after the first 50 of the list as the store gives it
// (newest first), in that order; pending ones are never touched. The first failing delete ends
// the pass with its text, the deletes before it staying done.
[[nodiscard]] std::expected<void, std::string> prune_decided_proposals(
    const fin_db::DbConnection& db, std::vector<Proposal> listed);

// Every readable stored proposal, newest first (the keys sort by id, the ids by age).
[[nodiscard]] std::expected<std::vector<Proposal>, std::string> proposals(
    const fin_db::DbConnection& db);

// Decides a pending proposal: re-reads it and writes the new status and result only while the
// stored text is still the one read, then prunes the decided ones beyond the 50 newest. A
// failing prune is logged and leaves the decision standing.
[[nodiscard]] std::expected<Proposal, std::string> set_proposal_status(
    const fin_db::DbConnection& db, std::string_view id, ProposalStatus status,
    std::optional<std::string> result);

// "{20-digit microseconds}-{5-digit pid}-{5-digit counter}"; the counter is shared by every
// thread of the process.
[[nodiscard]] std::string new_proposal_id();

// Unix seconds now; 0 before 1970.
[[nodiscard]] std::int64_t unix_seconds_now();

// The suggestion switch: "mcp_suggest" holding exactly "on".
[[nodiscard]] std::expected<bool, std::string> suggestions_on(const fin_db::DbConnection& db);
// Stores the switch as exactly "on" or "off".
[[nodiscard]] std::expected<void, std::string> set_suggestions_on(App& app, bool on);

// A transaction and the label a proposal names it by: "{payee} {money} on {day}".
struct TxnRef {
  fin_db::ledger::Txn txn;
  std::string label;
};
// Any read failure gives "There is no transaction {id}. Use the transactions tool to find ids."
[[nodiscard]] std::expected<TxnRef, std::string> txn_ref(const fin_db::DbConnection& db,
                                                         std::int64_t id);

}  // namespace fin_app::mcp_suggest
