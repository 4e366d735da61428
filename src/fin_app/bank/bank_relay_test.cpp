/*
 * These tests fix how a relay reply becomes a record or an error, and the exact texts and escapes
 * built from it. Replies pass through a relay that gives one prepared result, so relay_call runs
 * with its real JSON reading and no network. The error tests call relay_error and the text
 * functions directly. Many expected values are whole messages with line and column, so a change in
 * the JSON reader's wording or position counting shows up here.
 */
#include "fin_app/bank/bank_relay.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace fin_app::bank {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// BankSyncError. Failed comparisons then print the error's text instead of its raw bytes.
void PrintTo(const BankSyncError& error, std::ostream* os) {
  *os << error.display_text();
}

namespace {

using Kind = BankSyncError::Kind;

// Answers every request with one scripted result.
class OneReplyRelay final : public BankRelay {
 public:
  explicit OneReplyRelay(std::expected<RelayReply, std::string> result)
      : result_(std::move(result)) {}
  std::expected<RelayReply, std::string> request(std::string_view,
                                                 const fin_json::Value&) override {
    // Returns a copy, so the relay could be asked again and give the same answer. The path and the
    // body are ignored; what is sent is not tested here.
    return result_;
  }

 private:
  std::expected<RelayReply, std::string> result_;
};

// Builds the expected error with an empty code, since equality compares all three members and only
// Relay errors carry a code.
BankSyncError unexpected(std::string text) {
  return {Kind::Unexpected, {}, std::move(text)};
}
BankSyncError relay(std::string code, std::string message) {
  return {Kind::Relay, std::move(code), std::move(message)};
}

// Runs one result through the real relay_call. The request body is an empty object, as the relay
// ignores it.
template <class Reply>
std::expected<Reply, BankSyncError> call(std::expected<RelayReply, std::string> result) {
  OneReplyRelay transport(std::move(result));
  return relay_call<Reply>(transport, "/path", fin_json::Value::object());
}

TEST(RelayCall, StatusTwoHundredIsReadWholeAsTheRecord) {
  using LT = std::expected<LinkToken, BankSyncError>;
  struct Case {
    const char* title;
    RelayReply reply;
    LT expected;
  };
  // The columns point at where reading stopped. The 13-character body without a token fails at its
  // closing brace, the repeated key at column 30, where the second "link_token" ends, and the
  // trailing text at column 20, the "x" after 18 characters of JSON and a blank. A record may also
  // come as an array of its members in order.
  const std::vector<Case> cases{
      {"unknown members skipped, whatever their value",
       {200, R"({"expiration":{"at":[1,2]},"link_token":"lt-1","expiration":null} )"},
       LinkToken{"lt-1"}},
      {"array form", {200, R"(["lt-2"])"}, LinkToken{"lt-2"}},
      {"array form without the token",
       {200, "[]"},
       std::unexpected(unexpected(
           "invalid length 0, expected struct LinkToken with 1 element at line 1 column 2"))},
      {"no link_token",
       {200, R"({"token":"x"})"},
       std::unexpected(unexpected("missing field `link_token` at line 1 column 13"))},
      {"link_token twice",
       {200, R"({"link_token":"a","link_token":"a"})"},
       std::unexpected(unexpected("duplicate field `link_token` at line 1 column 30"))},
      {"trailing text",
       {200, R"({"link_token":"a"} x)"},
       std::unexpected(unexpected("trailing characters at line 1 column 20"))},
      {"201 is an error reply, not success",
       {201, R"({"link_token":"a"})"},
       std::unexpected(relay("UNKNOWN", "no details"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto got = call<LinkToken>(c.reply);
    // On a mismatch this prints the token or the error text, whichever the result holds.
    EXPECT_EQ(got, c.expected) << (got ? got->link_token : got.error().display_text());
  }

  // A transport failure has no reply to judge, so its text is kept unchanged as the message of an
  // Unreachable error.
  EXPECT_EQ(call<LinkToken>(std::unexpected(std::string("no connection"))),
            LT(std::unexpected(BankSyncError{Kind::Unreachable, {}, "no connection"})));
}

TEST(RelayCall, ExchangedAndInstitutionForms) {
  // In object form the order of the members does not matter. In array form, below, it is the order
  // in which the record lists them, the token before the item id.
  EXPECT_EQ(call<Exchanged>(RelayReply{200, R"({"item_id":"i","access_token":"t"})"}),
            (Exchanged{"t", "i"}));
  EXPECT_EQ(call<Exchanged>(RelayReply{200, R"(["t","i"])"}), (Exchanged{"t", "i"}));
  // Both members are required, so an array of one is too short, and the error names the record and
  // the number of elements expected.
  EXPECT_EQ(call<Exchanged>(RelayReply{200, R"(["t"])"}).error(),
            unexpected("invalid length 1, expected struct Exchanged with 2 elements at line 1 "
                       "column 5"));
  EXPECT_EQ(call<Exchanged>(RelayReply{200, R"({"access_token":"t"})"}).error(),
            unexpected("missing field `item_id` at line 1 column 20"));

  // Nothing of an institution is required: no array length is too short.
  EXPECT_EQ(call<Institution>(RelayReply{200, "{}"}), Institution{});
  EXPECT_EQ(call<Institution>(RelayReply{200, "[]"}), Institution{});
  EXPECT_EQ(call<Institution>(RelayReply{200, R"({"logo":null,"primary_color":"#0A0B0C"})"}),
            (Institution{std::nullopt, std::nullopt, "#0A0B0C"}));
  // An array may stop early: the null and the missing third element both read as none.
  EXPECT_EQ(call<Institution>(RelayReply{200, R"(["First",null])"}),
            (Institution{"First", std::nullopt, std::nullopt}));
  // Optional members do not make every body acceptable. A bare string is neither an object nor an
  // array.
  EXPECT_EQ(call<Institution>(RelayReply{200, R"("First")"}).error().kind, Kind::Unexpected);
}

TEST(RelayError, ReadsTheErrorReply) {
  // 15 + 20 + 100 characters; the 20 are two bytes each, so the 120 characters kept are 140
  // bytes.
  std::string html = "<!DOCTYPE html>";
  // Each is the two-byte character U+00E9, so counting bytes instead of characters would cut the
  // text too early.
  for (int i = 0; i < 20; ++i) html += "\xC3\xA9";
  html += std::string(100, 'x');
  // In bytes: 15 of the tag, 40 for the 20 two-byte characters and 85 of the x's. In characters
  // that is 15 + 20 + 85 = 120.
  const std::string first_120 = html.substr(0, 15 + 40 + 85);

  struct Case {
    const char* title;
    std::string body;
    BankSyncError expected;
  };
  // Only a body that is not JSON becomes Unexpected. JSON of the wrong shape still gives a Relay
  // error filled with "UNKNOWN" and "no details", even when an array holds the sign-in code as an
  // element. Codes are matched with their case, so the lower-case one stays an ordinary code.
  const std::vector<Case> cases{
      {"a page that is not JSON", html, unexpected(first_120)},
      {"an empty body", "", unexpected("")},
      {"only error", R"({"error":"x"})", relay("UNKNOWN", "x")},
      {"code and message, error unused",
       R"({"error_code":"RATE_LIMIT","error_message":"slow down","error":"e"})",
       relay("RATE_LIMIT", "slow down")},
      {"members that are not strings", R"({"error_code":7,"error_message":null,"error":{"m":"x"}})",
       relay("UNKNOWN", "no details")},
      {"a JSON array", R"(["error_code","ITEM_LOGIN_REQUIRED"])", relay("UNKNOWN", "no details")},
      {"sign in again", R"({"error_code":"ITEM_LOGIN_REQUIRED","error_message":"m"})",
       BankSyncError{Kind::LoginRequired, {}, {}}},
      {"sign in again, other case", R"({"error_code":"item_login_required"})",
       relay("item_login_required", "no details")},
      {"changed while paging", R"({"error_code":"TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION"})",
       BankSyncError{Kind::MutationDuringPagination, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(relay_error(c.body), c.expected);
  }
}

TEST(BankSyncError, DisplayAndUserTexts) {
  struct Case {
    BankSyncError error;
    std::string display;
    std::string user;
  };
  // The two texts differ for LoginRequired alone, where the user is told what to do. For the other
  // kinds the user sees the display text.
  const std::vector<Case> cases{
      {{Kind::MutationDuringPagination, {}, {}},
       "the bank data changed while syncing",
       "the bank data changed while syncing"},
      {{Kind::LoginRequired, {}, {}},
       "the bank needs you to sign in again",
       "Your bank needs you to sign in again. Open Connections and relink it."},
      {relay("INSTITUTION_DOWN", "try later"), "Plaid said INSTITUTION_DOWN: try later",
       "Plaid said INSTITUTION_DOWN: try later"},
      {{Kind::Unreachable, {}, "offline"},
       "could not reach the sync service: offline",
       "could not reach the sync service: offline"},
      {unexpected("bad"), "the sync service sent something unexpected: bad",
       "the sync service sent something unexpected: bad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display_text(), c.display);
    EXPECT_EQ(sync_error_text(c.error), c.user);
  }
}

TEST(LinkUrl, EncodesTokenAndStateUnderTheTrimmedBase) {
  // The plus, slash and equals sign would change the meaning of the query if left bare, so the
  // token must come out as "a%2Bb%2Fc%3D".
  EXPECT_EQ(link_url("https://relay.test", "a+b/c=", "0f"),
            "https://relay.test/link?token=a%2Bb%2Fc%3D&state=0f");
  EXPECT_EQ(link_url("https://relay.test///", "a+b/c=", "0f"),
            link_url("https://relay.test", "a+b/c=", "0f"));
  // Only slashes at the end are trimmed; a path inside the base is kept.
  EXPECT_EQ(link_url("https://relay.test/base/", "t", "s"),
            "https://relay.test/base/link?token=t&state=s");

  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b&c?d%"), "a%20b%26c%3Fd%25");
  // Encoding works byte by byte and does not ask for valid UTF-8, so the lone 0xFF is escaped as
  // well.
  EXPECT_EQ(percent_encode("\xC3\xA9\xFF"), "%C3%A9%FF");
  // The length is given because a view made from the literal alone would end at the NUL and be
  // empty.
  EXPECT_EQ(percent_encode(std::string_view("\0", 1)), "%00");

  // Decoding undoes encoding; what is not an escape stays.
  EXPECT_EQ(percent_decode(percent_encode("Caf\xC3\xA9 & Co+")), "Caf\xC3\xA9 & Co+");
  // Step by step: "%4a" and "%4A" both give J, "+" a blank, "%zz" stays because z is no hex digit,
  // "%4%" stays because its second character is not one, and the last "%" has nothing after it.
  EXPECT_EQ(percent_decode("%4a%4A+%zz%4%"), "JJ %zz%4%");
  // The byte 0xFF is never valid in UTF-8, so it comes back as the three bytes of U+FFFD. Decoding
  // therefore does not restore every encoded text.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
}

TEST(FreshTexts, UserIdAndLinkStateAreRandomLowerHex) {
  auto lower_hex = [](const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  const std::string user = new_bank_user_id();
  const std::string state = new_link_state();
  EXPECT_EQ(user.size(), 24U);
  EXPECT_EQ(state.size(), 32U);
  EXPECT_TRUE(lower_hex(user)) << user;
  EXPECT_TRUE(lower_hex(state)) << state;
  // Two draws of 12 random bytes are equal with a chance of 1 in 2^96, so a match means the source
  // is not random.
  EXPECT_NE(new_bank_user_id(), user);
  EXPECT_NE(new_link_state(), state);
  EXPECT_EQ(token_entry("item-1"), "plaid:item-1");
}

}  // namespace
}  // namespace fin_app::bank
