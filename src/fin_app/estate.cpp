#include "fin_app/estate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "fin_core/days.h"
#include "fin_core/text.h"

namespace fin_app {
namespace {

constexpr std::array<std::string_view, 4> kStatuses{"na", "have", "update", "missing"};

// Counted in Unicode scalar values, so a note in any script gets the same allowance; a byte
// that is not UTF-8 counts as one character.
bool too_long(std::string_view text) {
  if (text.size() <= kMaxEstateTextChars) return false;  // never more characters than bytes
  return fin_core::text::decode_utf8(text).size() > kMaxEstateTextChars;
}

bool reads_as_review_date(std::string_view reviewed) {
  // A month is the first of that month; "exactly 7" counts characters, as the message reads.
  if (fin_core::text::decode_utf8(reviewed).size() == 7) {
    return fin_core::parse_day(std::string(reviewed) + "-01").has_value();
  }
  return fin_core::parse_day(reviewed).has_value();
}

}  // namespace

std::expected<void, std::string> check_estate_documents(const EstateDocs& docs) {
  if (docs.docs.size() > kMaxEstateEntries || docs.wills.size() > kMaxEstateEntries) {
    return std::unexpected(fmt::format("Keep at most {} entries.", kMaxEstateEntries));
  }
  for (const EstateDoc& doc : docs.docs) {
    if (fin_core::text::trim(doc.kind).empty()) {
      return std::unexpected(std::string("Each document needs a kind."));
    }
    if (!doc.status.empty() &&
        std::find(kStatuses.begin(), kStatuses.end(), doc.status) == kStatuses.end()) {
      return std::unexpected(fmt::format("\"{}\" is not a status Vantry knows.", doc.status));
    }
    if (!doc.reviewed.empty() && !reads_as_review_date(doc.reviewed)) {
      return std::unexpected(fmt::format(
          "\"{}\" is not a date. Use a year and month, such as 2021-05.", doc.reviewed));
    }
    for (const std::string* text : {&doc.kind, &doc.person, &doc.kept, &doc.contact, &doc.note}) {
      if (too_long(*text)) {
        return std::unexpected(
            fmt::format("Keep each note under {} characters.", kMaxEstateTextChars));
      }
    }
  }
  for (const WillPlan& will : docs.wills) {
    for (const std::string* text :
         {&will.person, &will.executor, &will.backup_executor, &will.guardian,
          &will.backup_guardian, &will.gifts, &will.rest, &will.wishes}) {
      if (too_long(*text)) {
        return std::unexpected(
            fmt::format("Keep each answer under {} characters.", kMaxEstateTextChars));
      }
    }
  }
  return {};
}

}  // namespace fin_app
