#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The return of a bank link: the aggregator's web flow ends by opening a link of the program's
// own scheme that carries the link's state and its public token.
namespace fin_app::bank {

// What the page needs to finish the link: {"publicToken", "institution"}.
struct LinkReply {
  std::string public_token;
  std::string institution;
  bool operator==(const LinkReply&) const = default;
};

// The reply of the first URL that is a bank-link return ("vantry://plaid?" and a query) whose
// "state" equals `state` exactly and whose "public_token" is not empty; an "institution" that
// is missing or only white space reads as "Bank". None when `state` is empty or nothing
// matches.
[[nodiscard]] std::optional<LinkReply> parse_link_reply(const std::vector<std::string>& urls,
                                                        std::string_view state);

// The JSON object the page receives with "plaid-link".
[[nodiscard]] std::string link_reply_json(const LinkReply& reply);

}  // namespace fin_app::bank
