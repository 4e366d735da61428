/*
 * Builds the text of an error from its kind, prefixing the message for three kinds and dropping it
 * for Cancelled.
 */
#include "fin_ai/error.h"

namespace fin_ai {

std::string Error::text() const {
  switch (kind) {
    case Kind::InvalidInput:
      return "invalid input: " + message;
    case Kind::NotFound:
      return "not found: " + message;
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Io:
      return "io: " + message;
    case Kind::Other:
      break;
  }
  return message;
}

}  // namespace fin_ai
