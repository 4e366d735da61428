#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "fin_core/days.h"

// The one date reader of every statement and document reader. Written by hand over a fixed
// English month table rather than strptime, which skips blanks, accepts 31 April and follows
// the user's locale.
namespace fin_ingest::dates {

// Reads a date written in one of eleven forms, tried in a fixed order, month-first before
// day-first ("03/04/2024" is 4 March): "2024-01-15", "01/15/2024", "01/15/24", "15-Jan-2024",
// "Jan 15, 2024", "January 15, 2024", "Jan 15 2024", "January 15 2024", "2024/01/15",
// "01-15-2024", "20240115". The whole trimmed text must be the date, the day must exist, and a
// reading before 1900 passes on to the next form (so "01/15/24" is 2024, not the year 24).
[[nodiscard]] std::optional<fin_core::Day> parse_date(std::string_view text);

// Every date written inside free text, in text order: windows of three, two and one words are
// tried at each word, with full stops removed ("Jan. 5, 2024"), and a window that is a date is
// passed over as a whole. Only windows holding an ASCII digit count.
[[nodiscard]] std::vector<fin_core::Day> find_date(std::string_view text);

}  // namespace fin_ingest::dates
