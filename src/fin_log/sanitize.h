#pragma once

#include <string>
#include <string_view>

// Masks what in a log text looks like a secret, an e-mail address, an amount or a long number,
// token by token, before anything reaches the disk. Tokens are the runs between Unicode
// White_Space characters; the white space itself is copied as it was.
namespace fin_log::sanitize {

[[nodiscard]] std::string sanitize(std::string_view text);

// The ten characters that may wrap a token without being part of what it says:
// " ' ( ) , ; [ ] { }. Full stop and colon are not among them.
[[nodiscard]] bool is_punctuation(char c);

struct TrimmedToken {
  std::string_view prefix;
  std::string_view core;
  std::string_view suffix;
};
// Splits off the longest runs of punctuation at the start and the end. When the token is only
// punctuation, all of it is the prefix and the core is empty.
[[nodiscard]] TrimmedToken trim_punctuation(std::string_view token);

// Appends the masked form of one token to out. redact_next carries from one token to the next:
// a token such as "password:" asks for the token after it to be replaced whole.
void mask_token(std::string_view token, bool& redact_next, std::string& out);

}  // namespace fin_log::sanitize
