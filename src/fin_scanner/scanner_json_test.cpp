/*
 * Checks the JSON forms of the scanner and the scan options by a round trip: a text is parsed,
 * read into the record and written back. Each test is a table of inputs and expected strings, and
 * because errors come back as strings too, one comparison covers accepted and refused input alike.
 */
#include "fin_scanner/scanner_json.h"

#include <gtest/gtest.h>

#include <string>

#include "fin_json/reader.h"

namespace fin_scanner {
namespace {

// The record read from the page's JSON and written back compactly, or the reader's error.
template <class T>
std::string reread(std::string_view text) {
  // Only a syntax error gets the "parse: " prefix, so an expected error without it shows that the
  // text was valid JSON and the record refused it.
  auto value = fin_json::json_read_value(text);
  if (!value) return "parse: " + value.error().text();
  auto read = fin_json::json_from_value<T>(*value);
  return read ? fin_json::json_to_text(*read) : fin_json::json_error_text(read.error());
}

// Written without spaces and in the member order of json_record, because it serves both as an
// input and as the exact text expected back.
constexpr const char* kScannerText =
    R"({"id":"escl:http://10.0.0.5/eSCL","name":"Office","connection":"Network","feeder":true,"duplex":false,"glass":true})";

// Keys may come in any order and an unknown key such as "model" is dropped, but an array must have
// exactly six elements: five and seven fail with different messages.
TEST(ScannerForms, ObjectOrArrayOfSix) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {kScannerText, kScannerText},
      {R"(["escl:http://10.0.0.5/eSCL","Office","Network",true,false,true])", kScannerText},
      {R"({"glass":true,"duplex":false,"feeder":true,"connection":"Network","name":"Office","id":"escl:http://10.0.0.5/eSCL","model":"X"})",
       kScannerText},
      {R"(["escl:x","Office","Network",true,false])",
       "invalid length 5, expected struct Scanner with 6 elements"},
      {R"(["escl:x","Office","Network",true,false,true,1])",
       "invalid length 7, expected fewer elements in array"},
      {R"({"id":"escl:x","name":"Office","connection":"Network","feeder":true,"duplex":false})",
       "missing field `glass`"},
      {R"({"id":1,"name":"Office","connection":"Network","feeder":true,"duplex":false,"glass":true})",
       "invalid type: integer `1`, expected a string"},
      {R"("escl:x")", "invalid type: string \"escl:x\", expected struct Scanner"},
  };
  // The input is added to the failure message because the loop would otherwise not show which
  // entry failed.
  for (const auto& c : cases) EXPECT_EQ(reread<Scanner>(c.in), c.out) << c.in;
}

// A source may be a plain text or an object with the variant as its key and null as its value. The
// dpi is held only to the range of u32 here: 4294967295 passes, 4294967296 does not, and no clamp
// to 150..600 takes place.
TEST(ScanOptionsForms, SourcesAndTheDpi) {
  const std::string feeder = R"({"source":"feeder","duplex":false,"color":true,"dpi":300})";
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {R"(["feeder",false,true,300])", feeder},
      {R"({"source":{"feeder":null},"duplex":false,"color":true,"dpi":300})", feeder},
      {R"({"source":{"glass":null},"duplex":true,"color":false,"dpi":4294967295})",
       R"({"source":"glass","duplex":true,"color":false,"dpi":4294967295})"},
      {R"(["auto",false,false,150])",
       R"({"source":"auto","duplex":false,"color":false,"dpi":150})"},
      {R"({"source":"feeder","duplex":false,"color":true})", "missing field `dpi`"},
      {R"(["feeder",false,true,300,1])", "invalid length 5, expected fewer elements in array"},
      {R"(["feeder",false,true])", "invalid length 3, expected struct ScanOptions with 4 elements"},
      {R"(["Feeder",false,true,300])",
       "unknown variant `Feeder`, expected one of `auto`, `feeder`, `glass`"},
      {R"([2,false,true,300])", "invalid type: integer `2`, expected string or map"},
      {R"(["glass",false,true,4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {R"(["glass",false,true,-1])", "invalid value: integer `-1`, expected u32"},
      {R"(["glass",false,true,300.5])", "invalid type: floating point `300.5`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread<ScanOptions>(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace fin_scanner
