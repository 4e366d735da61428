// Every PDF read runs in the helper program under limits: a damaged file is refused in bounded
// time and stays refused, a good one reads as before, and a reply that does not read fails.

#include "fin_ingest/pdf_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_ingest/pdf_test_support.h"
#include "fin_ingest/pdf_text.h"
#include "fin_ingest/scan.h"
#include "fin_ingest/split.h"

namespace fin_ingest {
namespace {

using testing::ShortPdfLimits;
using testing::text_pdf_pages;
using testing::trailer_bomb_pdf;

TEST(PdfHelper, ATrailerBombIsRefusedAsOutOfTimeAndStaysRefused) {
  const ShortPdfLimits short_limits;
  const auto bomb = trailer_bomb_pdf(2601);
  ASSERT_FALSE(pdf_helper::ran_out_of_time(bomb));

  const auto text = pdf::pdf_text(bomb);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "Could not read this PDF in time: the file may be damaged.");
  EXPECT_TRUE(pdf_helper::ran_out_of_time(bomb));

  // Later readers of the same bytes refuse them without starting the helper again: they do so
  // even with no helper to start.
  const auto saved = pdf_helper::program();
  pdf_helper::set_program("/nonexistent/vantry-pdf");
  EXPECT_TRUE(pdf::page_texts(bomb).error().out_of_time);
  EXPECT_TRUE(scan::pdf_page_images(bomb).empty());
  EXPECT_EQ(split::extract_pages(bomb, 0, 1).error(), pdf::out_of_time_message());
  pdf_helper::set_program(saved);

  // The page tools have their own limit too.
  const auto other = trailer_bomb_pdf(2602);
  EXPECT_TRUE(scan::pdf_page_images(other).empty());
  EXPECT_TRUE(pdf_helper::ran_out_of_time(other));
}

TEST(PdfHelper, AGoodPdfReadsThroughTheHelper) {
  const ShortPdfLimits short_limits;
  const auto pdf = text_pdf_pages({{"First page of the statement"}, {"Second page here"}});
  const auto pages = pdf::page_texts(pdf);
  ASSERT_TRUE(pages.has_value());
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_NE((*pages)[0].find("First page of the statement"), std::string::npos);
  EXPECT_NE((*pages)[1].find("Second page here"), std::string::npos);

  const auto images = scan::pdf_page_images(pdf);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(images[0].empty());

  const auto second = split::extract_pages(pdf, 1, 2);
  ASSERT_TRUE(second.has_value()) << second.error();
  const auto second_pages = pdf::page_texts(*second);
  ASSERT_TRUE(second_pages.has_value());
  ASSERT_EQ(second_pages->size(), 1u);
  EXPECT_NE((*second_pages)[0].find("Second page here"), std::string::npos);
  EXPECT_EQ(split::extract_pages(pdf, 1, 5).error(), "Those pages aren't in the file.");

  // A refusal by the reader keeps its own description.
  const auto refused = pdf::page_texts(testing::bytes_of("%PDF-1.4\nnot a pdf at all"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().out_of_time);
  EXPECT_FALSE(pdf_helper::ran_out_of_time(pdf));
}

TEST(PdfHelper, AMissingHelperIsSaidSo) {
  const auto saved = pdf_helper::program();
  pdf_helper::set_program("/nonexistent/vantry-pdf");
  const auto text = pdf::pdf_text(text_pdf_pages({{"Some statement text for the reader"}}));
  pdf_helper::set_program(saved);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "Could not read this PDF: the PDF reader program is missing");
}

TEST(PdfHelper, TheReplyFramingFailsOnShortOrTrailingBytes) {
  pdf_helper::Writer out;
  out.number(2);
  out.bytes("page one");
  out.bytes("");
  const std::string reply = out.text();

  pdf_helper::Reader whole(reply);
  EXPECT_EQ(whole.number(), 2u);
  EXPECT_EQ(whole.bytes(), "page one");
  EXPECT_EQ(whole.bytes(), "");
  EXPECT_TRUE(whole.done());

  for (std::size_t cut : {std::size_t{3}, std::size_t{12}, reply.size() - 1}) {
    pdf_helper::Reader shortened(std::string_view(reply).substr(0, cut));
    (void)shortened.number();
    (void)shortened.bytes();
    (void)shortened.bytes();
    EXPECT_FALSE(shortened.ok()) << cut;
  }
  const std::string longer = reply + "x";
  pdf_helper::Reader trailing(longer);
  (void)trailing.number();
  (void)trailing.bytes();
  (void)trailing.bytes();
  EXPECT_TRUE(trailing.ok());
  EXPECT_FALSE(trailing.done());

  // A length beyond the reply is refused rather than read past.
  pdf_helper::Writer huge;
  huge.number(~0ull);
  const std::string oversized_reply = huge.text();
  pdf_helper::Reader oversized(oversized_reply);
  EXPECT_EQ(oversized.bytes(), "");
  EXPECT_FALSE(oversized.ok());
}

}  // namespace
}  // namespace fin_ingest
