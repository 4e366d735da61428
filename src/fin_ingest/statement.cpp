/*
 * Puts import errors into words and judges from payees and signs whether a card statement's
 * amounts run the other way round. signs_look_reversed sorts the lines with looks_like_payment, so
 * its answer rests on the keywords listed there.
 */
#include "fin_ingest/statement.h"

#include <fmt/format.h>

#include "fin_core/text.h"

namespace fin_ingest {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string ImportError::text() const {
  switch (kind) {
    case Kind::NoDateColumn:
      return "could not find a date column";
    case Kind::NoAmountColumn:
      return "could not find an amount column";
    case Kind::Row:
      return fmt::format("row {}: {}", row, message);
    case Kind::Empty:
      return "file is empty";
    case Kind::NotOfx:
      return "not a recognized OFX file";
    case Kind::Message:
      return message;
  }
  return message;
}

bool looks_like_payment(std::string_view payee) {
  const std::string upper = fin_core::text::ascii_uppercase(payee);
  // Words are runs of ASCII letters and digits; anything else, non-ASCII bytes included, breaks.
  for (std::size_t i = 0; i < upper.size();) {
    if (!is_ascii_alnum(upper[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < upper.size() && is_ascii_alnum(upper[end])) ++end;
    const std::string_view word(upper.data() + i, end - i);
    if (word == "PAYMENT" || word == "AUTOPAY" || word == "CREDIT") return true;
    i = end;
  }
  // The phrase spans two words, so the word loop cannot match it.
  return upper.find("THANK YOU") != std::string::npos;
}

bool signs_look_reversed(const std::vector<StatementLine>& lines) {
  std::size_t payments = 0;
  std::size_t others = 0;
  std::size_t others_above_zero = 0;
  for (const StatementLine& line : lines) {
    if (looks_like_payment(line.payee)) {
      // One payment at zero or above settles the answer, whatever the other lines show.
      if (line.cents >= 0) return false;
      ++payments;
    } else {
      ++others;
      if (line.cents > 0) ++others_above_zero;
    }
  }
  // Whole-number form of three quarters: 3 of 4 passes (12 >= 12), 2 of 3 does not (8 < 9). Zero
  // amounts count among the others but not as above zero.
  return payments > 0 && others >= 2 && 4 * others_above_zero >= 3 * others;
}

}  // namespace fin_ingest
