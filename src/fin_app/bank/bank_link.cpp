/*
 * Picks the bank-link return out of a list of opened URLs and turns it into the JSON the page
 * receives. parse_link_reply checks prefix, state and public token in turn and moves on to the
 * next URL when one of them does not fit.
 */
#include "fin_app/bank/bank_link.h"

#include "fin_app/bank/bank_relay.h"
#include "fin_core/text.h"
#include "fin_json/writer.h"

namespace fin_app::bank {
namespace {

constexpr std::string_view kReturnPrefix = "vantry://plaid?";

struct ReturnParams {
  std::optional<std::string> state;
  std::optional<std::string> public_token;
  std::optional<std::string> institution;
};

// Splits before it decodes, so an encoded "&" or "=" stays inside its value. Only the first "="
// separates: "state=a=b" gives the value "a=b", and "state" alone gives an empty one.
ReturnParams read_params(std::string_view query) {
  ReturnParams params;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    // A later parameter of the same name replaces an earlier one.
    if (name == "state") {
      params.state = std::move(value);
    } else if (name == "public_token") {
      params.public_token = std::move(value);
    } else if (name == "institution") {
      params.institution = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

}  // namespace

std::optional<LinkReply> parse_link_reply(const std::vector<std::string>& urls,
                                          std::string_view state) {
  // Without this test a return carrying "state=" would match an empty expected state.
  if (state.empty()) return std::nullopt;
  for (const std::string& url : urls) {
    if (!std::string_view(url).starts_with(kReturnPrefix)) continue;
    ReturnParams params = read_params(std::string_view(url).substr(kReturnPrefix.size()));
    if (!params.state || *params.state != state) continue;
    if (!params.public_token || params.public_token->empty()) continue;
    std::string institution = params.institution.value_or("");
    // Trimming only decides whether the name is blank; a name with outer spaces is passed on with
    // them.
    if (fin_core::text::trim(institution).empty()) institution = "Bank";
    return LinkReply{std::move(*params.public_token), std::move(institution)};
  }
  return std::nullopt;
}

std::string link_reply_json(const LinkReply& reply) {
  fin_json::Writer w;
  w.begin_object();
  w.key("publicToken");
  w.string(reply.public_token);
  w.key("institution");
  w.string(reply.institution);
  w.end_object();
  return w.take();
}

}  // namespace fin_app::bank
