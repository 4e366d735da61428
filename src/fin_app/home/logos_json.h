#pragma once

// The JSON form of a company logo, as the logo commands reply it (a list of them) and as the
// stored logo list is read. Include this only where it is written or read.

#include "fin_app/home/logos.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<LogoImage>) {
  using namespace fin_json::fields;
  return fin_json::record<LogoImage>("LogoImage", required("key", &LogoImage::key),
                                     required("image", &LogoImage::image));
}

}  // namespace fin_app
