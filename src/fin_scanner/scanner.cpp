/*
 * Maps a scan failure to the sentence the user reads: the named kinds have fixed texts and ignore
 * detail, while Other leaves the switch and appends it.
 */
#include "fin_scanner/scanner.h"

namespace fin_scanner {

std::string ScanError::text() const {
  // With no default, a compiler that warns about unhandled enumerators points here when a kind is
  // added.
  switch (kind) {
    case Kind::Offline:
      return "The scanner didn't answer. Check it's on and on the same network, then try again.";
    case Kind::Busy:
      return "The scanner is busy. Wait for it to finish, then try again.";
    case Kind::NoPaper:
      return "There's no paper in the feeder.";
    case Kind::Jam:
      return "The feeder jammed. Clear it, then scan the rest.";
    case Kind::CoverOpen:
      return "The scanner's cover or feeder is open.";
    case Kind::UnknownScanner:
      return "That scanner isn't available any more. Pick it again from the list.";
    case Kind::Other:
      break;
  }
  return "Scanning failed: " + detail;
}

}  // namespace fin_scanner
