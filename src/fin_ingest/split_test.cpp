/*
 * Checks the page mark parser, the grouping of page texts into documents, and the copying of pages
 * into a new PDF. The grouping tests work on plain strings, and bill() makes texts that read_bill
 * and is_bill recognise. The copying tests build real PDFs, run extract_pages and read the part
 * back, both as text and, in the last test, object by object with qpdf.
 */
#include "fin_ingest/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_ingest/bill.h"
#include "fin_ingest/pdf_objects_test_support.h"
#include "fin_ingest/pdf_test_support.h"

namespace fin_ingest::split {
namespace {

using testing::Bytes;
using testing::text_pdf_pages;

TEST(PdfSplit, PageMarks) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> mark;
  };
  // 4294967295 is the largest 32-bit number, so one more is no mark. An oversized number doesn't
  // end the search: the next qualifying mark is taken, even behind another marker. In "page  1 of
  // 2" the marker takes one space and finds the second where a digit should be. In "page 3 of
  // 4\npg. 1 of 2" the answer would be 3 in either line order, because "page " is searched for
  // first.
  const Case cases[] = {
      {"Page 1 of 3", 1},
      {"PAGE 2 OF 3", 2},
      {"Page 2 / 3", 2},
      {"Page 2\tof 3", 2},
      {"page 7\u00A0of 9", 7},  // no-break space is white space
      {"pg. 4/7", 4},
      {"Statement  pg 10 of 12", 10},
      {"homepage 1 of 2", 1},
      {"page 01 of 3", 1},
      {"page 0 of 3", 0},
      {"page 4294967295 of 5", 4294967295u},
      {"page 4294967296 of 5", std::nullopt},
      {"page 99999999999 of 2, page 5 of 6", 5},
      {"page 99999999999 of 2, pg. 3/4", 3},
      {"page 3 of 4\npg. 1 of 2", 3},
      {"page 1", std::nullopt},
      {"page 1 of", std::nullopt},
      {"page 1 of2", std::nullopt},
      {"page 1 - 3", std::nullopt},
      {"page  1 of 2", std::nullopt},
      {"page one of three", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(page_mark(c.text), c.mark);
  }
}

// An empty argument leaves its line out, except that an empty biller leaves a blank first line.
// The two closing lines are always there and are enough for is_bill, as an assertion in the test
// below confirms.
std::string bill(const std::string& biller, const std::string& date, const std::string& last4) {
  std::string text = biller + "\n";
  if (!date.empty()) text += "Statement Date: " + date + "\n";
  if (!last4.empty()) text += "Account number: 2200-1234-" + last4 + "\n";
  return text + "Payment due date 03/21/2025\nTotal Amount Due $310.40\n";
}

TEST(PdfSplit, Documents) {
  using Ranges = std::vector<PageRange>;
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    Ranges ranges;
  };
  const std::string filler(30, '\n');  // pushes what follows out of the 25-line head
  // In the row of bills, the second has the same date as the first and still starts a document,
  // because it is a bill page with its own date. The third does so too, and the fourth is held to
  // it by its "Page 2 of 2" mark: {0, 1}, {1, 2}, {2, 4}. In the last case the first page has no
  // date, so the second supplies March 1, and April 1 on the third then conflicts: {0, 2}, {2, 3}.
  const Case cases[] = {
      {"marks", {"Page 1 of 2", "Page 2 of 2", "Page 1 of 1"}, Ranges{{0, 2}, {2, 3}}},
      {"no pages", {}, Ranges{}},
      {"one page", {"hello"}, Ranges{{0, 1}}},
      {"no marks or facts", {"a", "b", "c"}, Ranges{{0, 3}}},
      {"page 0 is no mark", {"Page 1 of 3", "page 0 of 3"}, Ranges{{0, 2}}},
      {"page 01 starts", {"a", "page 01 of 3"}, Ranges{{0, 1}, {1, 2}}},
      {"first qualifying marker wins",
       {"Page 1 of 4", "page 3 of 4 and pg. 1 of 2"},
       Ranges{{0, 2}}},
      {"another known biller", {"Verizon\nhello", "Xfinity\nhello"}, Ranges{{0, 1}, {1, 2}}},
      {"other last four digits",
       {"Verizon\nAccount number: 1111-2222", "Verizon\nAccount number: 3333-4444"},
       Ranges{{0, 1}, {1, 2}}},
      {"an unknown biller is no conflict",
       {"Verizon\nhello", "Acme Widgets\nhello"},
       Ranges{{0, 2}}},
      {"nothing known continues",
       {"Verizon\nAccount number: 1111-2222", "just text"},
       Ranges{{0, 2}}},
      {"facts past the head are not read",
       {"Verizon\nhello", filler + "Xfinity\nAccount number: 9999-8888"},
       Ranges{{0, 2}}},
      {"bills of one biller in a row",
       {bill("Verizon", "March 1, 2025", ""), bill("Verizon", "March 1, 2025", ""),
        bill("Verizon", "April 1, 2025", ""),
        "Page 2 of 2\n" + bill("Verizon", "April 1, 2025", "")},
       Ranges{{0, 1}, {1, 2}, {2, 4}}},
      {"a bill page without a date continues",
       {bill("Verizon", "March 1, 2025", ""), bill("Verizon", "", "")},
       Ranges{{0, 2}}},
      {"a bill page of no biller is judged by conflicts",
       {bill("Verizon", "March 1, 2025", ""), bill("", "March 1, 2025", "")},
       Ranges{{0, 2}}},
      {"the date comes from the next page",
       {"Verizon\nhello", "Verizon\nStatement Date: March 1, 2025",
        "Statement Date: April 1, 2025"},
       Ranges{{0, 2}, {2, 3}}},
  };
  // The fixtures read as the bills they stand for.
  const bill::BillFacts facts = bill::read_bill(bill("Verizon", "March 1, 2025", "5678"));
  // If the fixtures weren't recognised as bills of known billers, some cases would expect one
  // range and get it for the wrong reason, so this is settled before the loop.
  ASSERT_TRUE(facts.known_biller);
  ASSERT_TRUE(facts.statement_date.has_value());
  ASSERT_EQ(facts.last4, "5678");
  ASSERT_TRUE(bill::is_bill(bill("", "", "")));
  ASSERT_TRUE(bill::read_bill("Xfinity\nhello").known_biller);
  ASSERT_FALSE(bill::read_bill("Acme Widgets\nhello").known_biller);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_documents(c.texts), c.ranges);
  }
}

std::vector<std::vector<std::string>> five_pages() {
  return {{"First page"}, {"Second page"}, {"Third page"}, {"Fourth page"}, {"Fifth page"}};
}

TEST(PdfSplit, PageTexts) {
  const Bytes pdf = text_pdf_pages(five_pages());
  const auto texts = page_texts(pdf);
  ASSERT_EQ(texts.size(), 5u);
  // Index 2 is the third page, which shows that texts come back in page order. The extracted
  // layout may add spacing, so the words are searched for instead of compared.
  EXPECT_NE(texts[2].find("Third page"), std::string::npos);
  EXPECT_TRUE(page_texts(testing::bytes_of("not a pdf")).empty());
}

TEST(PdfSplit, ExtractPages) {
  const Bytes pdf = text_pdf_pages(five_pages());
  const auto source_texts = page_texts(pdf);
  // Start 1 and end 3 take indexes 1 and 2, the second and third pages.
  const auto part = extract_pages(pdf, 1, 3);
  ASSERT_TRUE(part.has_value()) << part.error();
  // The part's texts are compared with what the source itself gave, so the layout must survive the
  // copy and not just the words.
  EXPECT_EQ(page_texts(*part), (std::vector<std::string>{source_texts[1], source_texts[2]}));
  // The header shows that the source's PDF version was passed on to the part.
  EXPECT_EQ(std::string(part->begin(), part->begin() + 8), "%PDF-1.4");

  // An empty range, an end past the five pages, a reversed range, and an empty range at the very
  // start.
  for (const auto& [start, end] : {std::pair{2, 2}, {4, 6}, {3, 2}, {0, 0}}) {
    EXPECT_EQ(extract_pages(pdf, start, end),
              std::unexpected(std::string("Those pages aren't in the file.")));
  }
  const auto refused = extract_pages(testing::bytes_of("not a pdf at all"), 0, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
  EXPECT_NE(refused.error(), "Those pages aren't in the file.");
  // The message must be neither the range error nor the general one, so the more specific reason
  // given on loading has to come back through the helper.
  EXPECT_NE(refused.error(), "That PDF couldn't be read.");
}

// Outlines, named destinations and links that reach a page left out must not carry it, nor
// its content, into the part.
TEST(PdfSplit, PartsHoldNothingOfTheOtherPages) {
  const Bytes plain = text_pdf_pages({{"Kept page"}, {"Other page"}, {"Secret page"}});
  std::string text(plain.begin(), plain.end());
  // Declared after text, whose buffer qpdf reads from while source is in use.
  QPDF source;
  source.setSuppressWarnings(true);
  source.processMemoryFile("source", text.data(), text.size());
  auto pages = QPDFPageDocumentHelper(source).getAllPages();
  QPDFObjectHandle secret = pages[2].getObjectHandle();
  // A destination is an array that starts with a reference to its page. The same one goes into the
  // outline, the named destination and the link, so all three point at the third page.
  const std::string dest = "[" + secret.unparse() + " /Fit]";
  QPDFObjectHandle root = source.getRoot();
  QPDFObjectHandle item = source.makeIndirectObject(
      QPDFObjectHandle::parse(&source, "<< /Title (Secret) /Dest " + dest + " >>"));
  QPDFObjectHandle outlines = source.makeIndirectObject(QPDFObjectHandle::parse(
      &source,
      "<< /Type /Outlines /Count 1 /First " + item.unparse() + " /Last " + item.unparse() + " >>"));
  // Item and outline refer to each other, so the parent entry can be set only once both objects
  // exist.
  item.replaceKey("/Parent", outlines);
  root.replaceKey("/Outlines", outlines);
  root.replaceKey("/Names", QPDFObjectHandle::parse(
                                &source, "<< /Dests << /Names [(secret) " + dest + "] >> >>"));
  // The outline and the names hang from the catalog, but this link sits on the page that is kept.
  // It is the reference a copy would follow from that page to the secret one.
  pages[0].getObjectHandle().replaceKey(
      "/Annots", QPDFObjectHandle::parse(&source,
                                         "[<< /Type /Annot /Subtype /Link /Rect [0 0 "
                                         "9 9] /Dest " +
                                             dest + " >>]"));
  QPDFWriter writer(source);
  // The output target has to be set before write(), and the buffer can be fetched only afterwards.
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  const Bytes pdf(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
  // Confirms that the altered source still reads as three pages, so that the checks below say
  // something about the copying.
  ASSERT_EQ(page_texts(pdf).size(), 3u);

  const auto part = extract_pages(pdf, 0, 1);
  ASSERT_TRUE(part.has_value()) << part.error();
  std::string part_text(part->begin(), part->end());
  QPDF loaded;
  loaded.setSuppressWarnings(true);
  loaded.processMemoryFile("part", part_text.data(), part_text.size());
  EXPECT_EQ(QPDFPageDocumentHelper(loaded).getAllPages().size(), 1u);
  EXPECT_FALSE(loaded.getRoot().hasKey("/Outlines"));
  EXPECT_FALSE(loaded.getRoot().hasKey("/Names"));
  // Counts page objects anywhere in the file, including ones the page tree doesn't list. A page
  // carried along by a reference would show up here though getAllPages() finds one.
  std::size_t page_objects = 0;
  for (QPDFObjectHandle object : loaded.getAllObjects()) {
    if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page")) ++page_objects;
    if (!object.isStream()) continue;
    // Undoes the general filters such as Flate. In compressed data the words wouldn't be found,
    // and the checks would pass without proving anything.
    auto data = object.getStreamData(qpdf_dl_generalized);
    const std::string content(data->getBuffer(), data->getBuffer() + data->getSize());
    EXPECT_EQ(content.find("Secret page"), std::string::npos);
    EXPECT_EQ(content.find("Other page"), std::string::npos);
  }
  EXPECT_EQ(page_objects, 1u);
  const auto texts = page_texts(*part);
  ASSERT_EQ(texts.size(), 1u);
  // The kept page must still have its own text, since an empty page would pass the checks above.
  EXPECT_NE(texts[0].find("Kept page"), std::string::npos);
}

}  // namespace
}  // namespace fin_ingest::split
