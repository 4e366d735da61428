/*
 * Pins the exact user text of all seven error kinds, so that any change of wording has to be made
 * here as well.
 */
#include "fin_scanner/scanner.h"

#include <gtest/gtest.h>

namespace fin_scanner {
namespace {

TEST(ScanError, TextsAreTheUsersOwnWithThePrefixOnlyOnOther) {
  using K = ScanError::Kind;
  // The fixed kinds are built with an empty detail; the last entry shows that the detail of Other
  // follows the prefix unchanged.
  const std::pair<ScanError, std::string> cases[] = {
      {{K::Offline, {}},
       "The scanner didn't answer. Check it's on and on the same network, then try again."},
      {{K::Busy, {}}, "The scanner is busy. Wait for it to finish, then try again."},
      {{K::NoPaper, {}}, "There's no paper in the feeder."},
      {{K::Jam, {}}, "The feeder jammed. Clear it, then scan the rest."},
      {{K::CoverOpen, {}}, "The scanner's cover or feeder is open."},
      {{K::UnknownScanner, {}},
       "That scanner isn't available any more. Pick it again from the list."},
      {ScanError::other("no pages came back"), "Scanning failed: no pages came back"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace fin_scanner
