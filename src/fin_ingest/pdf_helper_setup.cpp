// Linked into test and benchmark programs: they find the PDF helper where the build put it
// rather than beside themselves.

#include "fin_ingest/pdf_helper.h"

namespace {

[[maybe_unused]] const bool kHelperSet = [] {
  fin_ingest::pdf_helper::set_program(VANTRY_PDF_HELPER);
  return true;
}();

}  // namespace
