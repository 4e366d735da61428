#include "fin_ingest/dates.h"

#include <gtest/gtest.h>

#include "fin_ingest/test_support.h"

namespace fin_ingest::dates {
namespace {

using testing::day;

TEST(ParseDateTest, EveryForm) {
  const struct {
    const char* text;
    fin_core::Day date;
  } cases[] = {
      {"2024-01-15", day(2024, 1, 15)},
      {" 2024-01-15 ", day(2024, 1, 15)},
      {"\xC2\xA0"
       "2024-01-15\t",
       day(2024, 1, 15)},  // Unicode white space is trimmed too
      {"1/5/2024", day(2024, 1, 5)},
      {"01/15/2024", day(2024, 1, 15)},
      // Pattern 2 reads the year 24, which is before 1900, so pattern 3 gets its turn.
      {"01/15/24", day(2024, 1, 15)},
      {"07/04/99", day(1999, 7, 4)},
      {"15-Jan-2024", day(2024, 1, 15)},
      {"15-JAN-2024", day(2024, 1, 15)},
      {"Jan 15, 2024", day(2024, 1, 15)},
      {"January 15, 2024", day(2024, 1, 15)},
      {"JANUARY 15, 2024", day(2024, 1, 15)},
      {"Jan 15 2024", day(2024, 1, 15)},
      {"January 15 2024", day(2024, 1, 15)},
      {"Sep 3, 2024", day(2024, 9, 3)},
      {"May 1 2024", day(2024, 5, 1)},
      {"2024/01/15", day(2024, 1, 15)},
      {"01-15-2024", day(2024, 1, 15)},
      {"20240115", day(2024, 1, 15)},
      // Month first: the reading of every numeric form with both numbers under 13.
      {"03/04/2024", day(2024, 3, 4)},
      {"02/29/2024", day(2024, 2, 29)},
      {"1900-01-01", day(1900, 1, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date(c.text), c.date) << c.text;
}

TEST(ParseDateTest, WhatIsNoDate) {
  for (const char* text : {
           "02/30/2024",        // no such day
           "02/29/2023",        // not a leap year
           "04/31/2024",        //
           "2024-13-01",        //
           "2024-01-15 10:30",  // text left over
           "15/01/2024",        // day first: there is no month 15
           "01/15/1899",        // before 1900 under every form
           "1899-12-31",        //
           "18991231",          //
           "",                  //
           "   ",               //
           "Sept 5, 2024",      // neither a three-letter nor a full month name
           "Janu 15, 2024",     //
           "15.01.2024",        //
           "2024-1-15x",        //
           "Jan 15,2024",       // the comma must be followed by a blank
           "12345678",          //
       }) {
    EXPECT_EQ(parse_date(text), std::nullopt) << text;
  }
}

TEST(FindDateTest, DatesInText) {
  using Days = std::vector<fin_core::Day>;
  const struct {
    const char* text;
    Days dates;
  } cases[] = {
      {"Statement period Jan. 1, 2024 to Jan 31, 2024", {day(2024, 1, 1), day(2024, 1, 31)}},
      {"Payment due 03/15/2024.", {day(2024, 3, 15)}},
      {"Account 12345678", {}},
      {"Due 15.01.2024", {}},
      {"Amount due by Jan\n15, 2024 please", {day(2024, 1, 15)}},
      {"Billed 01/02/2024  01/03/2024 and 2024-01-04",
       {day(2024, 1, 2), day(2024, 1, 3), day(2024, 1, 4)}},
      // Words after a date do not spoil it: the three-word window is tried first.
      {"January 15 2024 12:00 PM", {day(2024, 1, 15)}},
      {"Sept. 5, 2024", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_date(c.text), c.dates) << c.text;
}

}  // namespace
}  // namespace fin_ingest::dates
