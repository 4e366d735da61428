#pragma once

// Which account an OFX statement file belongs to, read from the file itself, for imports that
// arrive without an account chosen by the user.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fin_app/account_words.h"

namespace fin_app::folder {

// The largest statement file a folder import reads.
inline constexpr std::uint64_t kMaxStatementFileBytes = 20'000'000;

// "{ORG} {last four of ACCTID}" (ORG "Bank" when missing, no digits without ACCTID) and the
// kind: "credit" for a card statement, "savings" for ACCTTYPE SAVINGS, else "checking". None
// when the file holds no "<OFX>" in any case.
[[nodiscard]] std::optional<StatementAccount> ofx_account_identity(
    std::span<const std::uint8_t> bytes);

// The trimmed text after the first "<TAG>" (tag in upper case, matched in any case) up to a
// line break or "<"; none when missing or blank.
[[nodiscard]] std::optional<std::string> ofx_field_value(std::string_view text,
                                                         std::string_view tag);

}  // namespace fin_app::folder
