#include "fin_app/assistant/mcp_suggest.h"

#include <utility>

#include "fin_app/app_try.h"
#include "fin_db/settings.h"

namespace fin_app::mcp_suggest {

std::vector<Proposal> decided_proposals(std::vector<Proposal> proposals) {
  std::erase_if(proposals, [](const Proposal& p) { return p.status == ProposalStatus::pending; });
  return proposals;
}

std::expected<void, std::string> prune_decided_proposals(const fin_db::DbConnection& db,
                                                         std::vector<Proposal> listed) {
  const std::vector<Proposal> decided = decided_proposals(std::move(listed));
  for (std::size_t i = kKeptDecidedProposals; i < decided.size(); ++i) {
    APP_TRY(fin_db::settings::delete_key(db, "mcp_proposal:" + decided[i].id));
  }
  return {};
}

}  // namespace fin_app::mcp_suggest
