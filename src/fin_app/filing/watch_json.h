/*
 * Gives the folder settings and their pass results one JSON description each, found by overload on
 * the tag type, so one field list serves both reading and writing. The stored records carry
 * defaults for what older text may lack, while the pass results require each field.
 */
#pragma once

// The JSON forms of the watched folders, their passes, the receipt folder and its passes. Include
// this only where they are read or written.

#include "fin_app/filing/filing_json.h"
#include "fin_app/filing/watch.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_enum(fin_json::Tag<WatchMode>) {
  // The texts name no enumerators, so their order alone ties them to WatchMode. Case counts when
  // reading: "Move" is refused.
  return fin_json::enum_texts("copy", "move");
}

inline auto json_record(fin_json::Tag<WatchedFolder>) {
  using namespace fin_json::fields;
  using F = WatchedFolder;
  // Field order matters beyond the written text: an array is read by position, so
  // ["/a",{"move":null},false] sets path, mode and onlyFinancial and leaves the other five at
  // their defaults.
  return fin_json::record<F>(
      "WatchedFolder", required("path", &F::path), defaulted("mode", &F::mode),
      defaulted("onlyFinancial", &F::only_financial, true), defaulted("paused", &F::paused),
      defaulted("account", &F::account), defaulted("kind", &F::kind),
      optional("lastScan", &F::last_scan), defaulted("lastFiled", &F::last_filed));
}

inline auto json_record(fin_json::Tag<FolderScanResult>) {
  using namespace fin_json::fields;
  using R = FolderScanResult;
  return fin_json::record<R>("FolderScanResult", required("path", &R::path),
                             required("filed", &R::filed), required("failed", &R::failed),
                             required("more", &R::more));
}

inline auto json_record(fin_json::Tag<ReceiptFolder>) {
  using namespace fin_json::fields;
  using F = ReceiptFolder;
  return fin_json::record<F>(
      "ReceiptFolder", required("path", &F::path), optional("lastScan", &F::last_scan),
      defaulted("lastAdded", &F::last_added), defaulted("lastMatched", &F::last_matched));
}

inline auto json_record(fin_json::Tag<ReceiptScanResult>) {
  using namespace fin_json::fields;
  using R = ReceiptScanResult;
  return fin_json::record<R>("ReceiptScanResult", required("added", &R::added),
                             required("matched", &R::matched), required("skipped", &R::skipped),
                             required("more", &R::more));
}

}  // namespace fin_app
