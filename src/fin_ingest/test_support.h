/*
 * Stops a test early when its fixture can't be read, and gives GoogleTest the printers it uses for
 * lines and errors in failed expectations.
 */
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fin_core/days.h"
#include "fin_core/test_folder.h"
#include "fin_ingest/statement.h"

// Shared by the reader tests: fixture texts, short day literals and readable failure output.
namespace fin_ingest::testing {

inline std::string fixture(std::string_view name) {
  const std::string path = std::string(VANTRY_TESTDATA) + "/" + std::string(name);
  const std::string text = fin_core::testing::read_file(path);
  // An empty text counts as missing, so a fixture file must hold at least one byte.
  if (text.empty()) throw std::runtime_error("missing fixture " + path);
  return text;
}

inline fin_core::Day day(int y, unsigned m, unsigned d) {
  return fin_core::Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

}  // namespace fin_ingest::testing

namespace fin_ingest {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of
// StatementLine, not in testing.
inline void PrintTo(const StatementLine& line, std::ostream* out) {
  *out << "{" << fin_core::format_day(line.date) << ", " << line.cents << ", '" << line.payee
       << "', '" << line.memo << "'}";
}

inline void PrintTo(const ImportError& error, std::ostream* out) {
  *out << error.text();
}

}  // namespace fin_ingest
