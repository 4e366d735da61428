/*
 * Turns a document kind into its label by using the enum value as an index into a fixed table. The
 * views returned point at string literals, so they stay valid for the whole run.
 */
#include "fin_ingest/doc_kind.h"

#include <array>

namespace fin_ingest::docclass {
namespace {

// The entries must stand in the order of the enum: Receipt is 10 and finds the eleventh label. A
// label missing at the end would still compile and give an empty view.
constexpr std::array<std::string_view, kDocKindCount> kLabels = {"W-2",
                                                                 "1099-INT",
                                                                 "1099-DIV",
                                                                 "1099-B",
                                                                 "1099-R",
                                                                 "1099-NEC",
                                                                 "SSA-1099",
                                                                 "1098",
                                                                 "1040",
                                                                 "Paystub",
                                                                 "Receipt",
                                                                 "Bank statement",
                                                                 "Credit card statement",
                                                                 "Brokerage statement",
                                                                 "Bill",
                                                                 "Document"};

}  // namespace

// The index is not checked, so kind must be one of the named values.
std::string_view label(DocKind kind) {
  return kLabels[static_cast<std::size_t>(kind)];
}

}  // namespace fin_ingest::docclass
