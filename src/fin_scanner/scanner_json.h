#pragma once

// The JSON forms of the scanner and the scan options: read from the page (an object by key, or
// an array of the members in order), written in the scanner list and into the remembered
// scanner. Include this only where they are read or written.

#include "fin_json/record.h"
#include "fin_scanner/scanner.h"

namespace fin_scanner {

inline auto json_enum(fin_json::Tag<Source>) {
  return fin_json::enum_texts("auto", "feeder", "glass");
}

inline auto json_record(fin_json::Tag<Scanner>) {
  using namespace fin_json::fields;
  using S = Scanner;
  return fin_json::record<S>("Scanner", required("id", &S::id), required("name", &S::name),
                             required("connection", &S::connection), required("feeder", &S::feeder),
                             required("duplex", &S::duplex), required("glass", &S::glass));
}

inline auto json_record(fin_json::Tag<ScanOptions>) {
  using namespace fin_json::fields;
  using O = ScanOptions;
  return fin_json::record<O>("ScanOptions", required("source", &O::source),
                             required("duplex", &O::duplex), required("color", &O::color),
                             required("dpi", &O::dpi));
}

}  // namespace fin_scanner
