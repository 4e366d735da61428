// The start cost of reading each PDF in the helper program under limits: a one-page and a
// twenty-page statement's text read through the helper against the same read in this process.
// The difference of the medians is the extra cost per file.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "fin_ingest/pdf_test_support.h"
#include "fin_ingest/pdf_text.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

std::vector<std::uint8_t> statement(int pages) {
  std::vector<std::vector<std::string>> texts;
  for (int p = 0; p < pages; ++p) {
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
      lines.push_back(fmt::format("03/{:02}/2024  GROCER {} STORE {}   -{}.{:02}", 1 + i % 28, p, i,
                                  10 + i, i % 100));
    }
    texts.push_back(std::move(lines));
  }
  return fin_ingest::testing::text_pdf_pages(texts);
}

Run timed(const std::vector<std::uint8_t>& pdf, bool helper) {
  return [&pdf, helper] {
    const Stopwatch watch;
    const auto pages =
        helper ? fin_ingest::pdf::page_texts(pdf) : fin_ingest::pdf::read_page_texts(pdf);
    const double seconds = watch.seconds();
    if (!pages || pages->empty()) fail("the statement PDF did not read");
    return seconds;
  };
}

}  // namespace
}  // namespace vantry_bench

int main() {
  using namespace vantry_bench;
  const int n = runs(40);
  for (const int pages : {1, 20}) {
    const auto pdf = statement(pages);
    figure(fmt::format("pdf text {} page(s): helper vs in process", pages), n, timed(pdf, true),
           timed(pdf, false));
  }
  return 0;
}
