#pragma once

// The JSON forms of a report document as the page sends it: `PdfDoc` (object and array forms)
// and its blocks, tagged by "type". Read only; no command writes them back.

#include "fin_app/backup/pdf_report.h"
#include "fin_json/record.h"

namespace fin_app::pdf_report {

inline auto json_tagged(fin_json::Tag<Block>) {
  using namespace fin_json::fields;
  return fin_json::tagged<Block>(
      "Block", "type",
      fin_json::variant<Heading>("heading", "Heading", required("text", &Heading::text)),
      fin_json::variant<Paragraph>("paragraph", "Paragraph", required("text", &Paragraph::text)),
      fin_json::variant<Big>("big", "Big", required("text", &Big::text)),
      fin_json::variant<Note>("note", "Note", required("text", &Note::text)),
      fin_json::variant<Table>("table", "Table", required("columns", &Table::columns),
                               required("rows", &Table::rows)));
}

inline auto json_record(fin_json::Tag<PdfDoc>) {
  using namespace fin_json::fields;
  return fin_json::record<PdfDoc>("PdfDoc", required("title", &PdfDoc::title),
                                  defaulted("subtitle", &PdfDoc::subtitle),
                                  required("blocks", &PdfDoc::blocks));
}

}  // namespace fin_app::pdf_report
