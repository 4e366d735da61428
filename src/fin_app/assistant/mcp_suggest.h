#pragma once

// Change proposals of the outside assistants: one setting per proposal under "mcp_proposal:"
// and its id. What is here is what keeps that store from growing without end; the proposal's
// other members, the store's listing and the deciding come with the assistants' server.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "fin_db/connection.h"

namespace fin_app::mcp_suggest {

enum class ProposalStatus : std::uint8_t { pending, approved, declined, failed };

struct Proposal {
  std::string id;
  ProposalStatus status = ProposalStatus::pending;

  bool operator==(const Proposal&) const = default;
};

// How many decided proposals are kept.
inline constexpr std::size_t kKeptDecidedProposals = 50;

// The proposals that are no longer pending, in the order given.
[[nodiscard]] std::vector<Proposal> decided_proposals(std::vector<Proposal> proposals);

// Deletes the stored decided proposals after the first 50 of the list as the store gives it
// (newest first), in that order; pending ones are never touched. The first failing delete ends
// the pass with its text, the deletes before it staying done.
[[nodiscard]] std::expected<void, std::string> prune_decided_proposals(
    const fin_db::DbConnection& db, std::vector<Proposal> listed);

}  // namespace fin_app::mcp_suggest
