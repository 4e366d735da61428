// A scripted eSCL scanner on 127.0.0.1 for scripts (tests only): a feeder scanner that jams
// after three pages. Prints its base URL ("http://127.0.0.1:PORT/eSCL") on the first line,
// serves until standard input ends, then prints "METHOD path" of every request it got.

#include <cstdio>
#include <iostream>
#include <string>

#include "fin_scanner/testing/escl_test_scanner.h"

namespace {

// A JPEG frame header with nothing to decode: enough to be bound into a PDF as a page.
std::string tiny_jpeg(unsigned char mark) {
  const unsigned char bytes[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00,
                                 0x10, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
                                 0x01, 0xFF, 0xDA, 0x00, 0x02, mark, 0xFF, 0xD9};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

int main() {
  fin_scanner::testing::EsclTestScanner scanner;
  scanner.capabilities =
      "<scan:ScannerCapabilities><scan:Adf><scan:AdfSimplexInputCaps>"
      "<scan:XResolution>300</scan:XResolution></scan:AdfSimplexInputCaps></scan:Adf>"
      "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat></scan:ScannerCapabilities>";
  scanner.status_document =
      "<scan:ScannerStatus><pwg:State>Idle</pwg:State>"
      "<scan:AdfState>ScannerAdfJam</scan:AdfState></scan:ScannerStatus>";
  scanner.jobs = {{201, {}, "/eSCL/ScanJobs/7"}};
  scanner.pages = {{200, tiny_jpeg(1)}, {200, tiny_jpeg(2)}, {200, tiny_jpeg(3)}, {500, {}}};

  std::printf("%s/eSCL\n", scanner.origin().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const std::string& request : scanner.request_lines()) std::printf("%s\n", request.c_str());
  return 0;
}
