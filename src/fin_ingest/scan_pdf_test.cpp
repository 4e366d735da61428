/*
 * Builds small JPEG byte strings by hand, turns them into PDFs with jpegs_to_pdf and reads the
 * result back with qpdf. jpeg() lays out a picture from a JpegSpec, and Loaded parses the finished
 * file so that tests can ask for objects by number. Those numbers follow one pattern: the page
 * tree is object 1, then come an image, a content stream and a page object for each picture, and
 * the catalog is last. jpeg_info is also tested directly, on well-formed and broken headers.
 */
#include "fin_ingest/scan_pdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_ingest/pdf_objects_test_support.h"
#include "fin_ingest/scan.h"

namespace fin_ingest::scan_pdf {
namespace {

using testing::Bytes;

// The defaults describe a letter-size scan: 2550 by 3300 pixels at 300 dpi is 8.5 by 11 inches, or
// 612 by 792 points.
struct JpegSpec {
  std::uint16_t width = 2550, height = 3300;
  std::uint8_t components = 3;
  int unit = 1;  // JFIF unit; -1 for an Exif start instead of JFIF
  std::uint16_t density = 300;
  std::uint8_t frame = 0xC0;
  bool table_first = false;  // a Huffman table holding frame-like bytes before the frame
};

Bytes jpeg(const JpegSpec& spec) {
  Bytes out = {0xFF, 0xD8};
  if (spec.unit >= 0) {
    // The segment length 0x10 counts itself but not the two marker bytes. The horizontal density
    // comes from the spec, high byte first, while the vertical one stays at 0x48, so the expected
    // page sizes also show that the horizontal value serves both directions.
    out.insert(out.end(),
               {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02,
                static_cast<std::uint8_t>(spec.unit), static_cast<std::uint8_t>(spec.density >> 8),
                static_cast<std::uint8_t>(spec.density), 0x00, 0x48, 0x00, 0x00});
  } else {
    // This Exif segment carries no resolution at all, so a page made from it has to take the
    // default size.
    out.insert(out.end(), {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0x00, 0x00});
  }
  if (spec.table_first) {
    // A reader that looks for FF C0 without stepping over this segment would find a frame of
    // height 5 and width 7 in the table's data.
    out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x0B, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x05, 0x00,
                           0x07, 0x03});
  }
  // Height comes before width in a frame header, each with its high byte first. The three
  // component entries are written whatever the spec says, so a test with 1, 2 or 4 components
  // rests on the count byte.
  out.insert(out.end(),
             {0xFF, spec.frame, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(spec.height >> 8),
              static_cast<std::uint8_t>(spec.height), static_cast<std::uint8_t>(spec.width >> 8),
              static_cast<std::uint8_t>(spec.width), spec.components, 0x01, 0x22, 0x00, 0x02, 0x11,
              0x01, 0x03, 0x11, 0x01});
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9});
  return out;
}

// The document read back by qpdf.
struct Loaded {
  std::string text;
  std::unique_ptr<QPDF> pdf = std::make_unique<QPDF>();
  // qpdf reads from the buffer it is given without copying it, so text must outlive pdf. Members
  // are destroyed in reverse order, which makes the declaration order matter here.
  explicit Loaded(const Bytes& bytes) : text(bytes.begin(), bytes.end()) {
    // Stops qpdf from printing warnings. They are still recorded, so anyWarnings() can be tested
    // later.
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile("scan", text.data(), text.size());
  }
  QPDFObjectHandle object(int id) { return pdf->getObjectByID(id, 0); }
  std::string content(int id) {
    // Raw data is the stream as stored, with no filter undone, so an image can be compared byte
    // for byte with the JPEG that went in.
    auto data = object(id).getRawStreamData();
    return std::string(data->getBuffer(), data->getBuffer() + data->getSize());
  }
};

TEST(ScanPdf, CountsAndPagesThatAreNoJpeg) {
  using Pages = std::vector<Bytes>;
  const Bytes good = jpeg({});
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
  Bytes cut = good;
  cut.resize(24);  // inside the JFIF segment, before the frame
  struct Case {
    const char* name;
    Pages pages;
    std::string message;
  };
  // Messages count pages from 1. A single bad page refuses the whole scan, wherever it stands, and
  // a frame with a zero dimension counts as no picture.
  const Case cases[] = {
      {"none", {}, "Take at least one page."},
      {"201", Pages(201, good), "A scan can have at most 200 pages."},
      {"a PNG second", {good, png}, "Page 2 isn't a JPEG picture."},
      {"width 0", {jpeg({.width = 0})}, "Page 1 isn't a JPEG picture."},
      {"cut before the frame", {good, good, cut}, "Page 3 isn't a JPEG picture."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jpegs_to_pdf(c.pages), std::unexpected(c.message));
  }

  const auto full = jpegs_to_pdf(Pages(200, good));
  ASSERT_TRUE(full.has_value());
  Loaded loaded(*full);
  // One page tree, three objects for each of 200 pages and one catalog: 1 + 600 + 1 = 602.
  EXPECT_EQ(loaded.pdf->getObjectCount(), 602u);
  EXPECT_EQ(loaded.pdf->getTrailer().getKey("/Root").getObjectID(), 602);
  EXPECT_EQ(loaded.object(1).getKey("/Count").getIntValue(), 200);
  // The image of page p, counted from 0, is object 2 + 3p, so the last page has 2 + 3 * 199 = 599
  // for its image and 601 for its page object.
  EXPECT_EQ(loaded.object(599).getDict().getKey("/Subtype").getName(), "/Image");
  EXPECT_EQ(loaded.object(601).getKey("/Type").getName(), "/Page");
  EXPECT_EQ(scan::all_images(*full).size(), 200u);
}

TEST(ScanPdf, FrameHeaders) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<JpegInfo> info;
  };
  // JpegInfo lists width first, although the bytes hold height first: 0, 2, 0, 3, 4 reads as {3,
  // 2, 4}. In the fill-byte case the repeated FF bytes are padding and D0 is a marker without a
  // length. Its frame claims 17 bytes and has fewer, yet it is accepted because the size and
  // component count are present, whereas a skipped segment that runs past the end is refused.
  const Case cases[] = {
      {"baseline", jpeg({.width = 10, .height = 20, .components = 1}), JpegInfo{10, 20, 1}},
      {"progressive", jpeg({.width = 10, .height = 20, .frame = 0xC2}), JpegInfo{10, 20, 3}},
      {"table stepped over", jpeg({.width = 10, .height = 20, .table_first = true}),
       JpegInfo{10, 20, 3}},
      {"fill bytes and a restart marker",
       {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xD0, 0xFF, 0xC0, 0, 17, 8, 0, 2, 0, 3, 4, 0, 0},
       JpegInfo{3, 2, 4}},
      {"height 0", jpeg({.height = 0}), std::nullopt},
      {"frame cut short", {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 2, 0}, std::nullopt},
      {"segment length past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0, 0}, std::nullopt},
      {"no start of image", {0xFF, 0xD9, 0xFF, 0xC0, 0, 17, 8, 0, 2, 0, 3, 4}, std::nullopt},
      {"five bytes", {0xFF, 0xD8, 0xFF, 0xC0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jpeg_info(c.bytes), c.info);
  }
}

TEST(ScanPdf, PageSizeFromTheResolution) {
  struct Case {
    const char* name;
    JpegSpec spec;
    std::string cm;
  };
  // Points are pixels * 72 / dpi. Without a usable density the page is sized at 150 dpi: 2550 * 72
  // / 150 = 1224. Densities of 100 and 1200 are honoured, while 72 and 1201 fall back. Unit 2
  // means dots per centimetre, so 118 becomes 118 * 2.54 = 299.72 dpi and the width 612.5717.
  const Case cases[] = {
      {"300 dpi", {}, "612 0 0 792 0 0 cm"},
      {"unit 0", {.unit = 0}, "1224 0 0 1584 0 0 cm"},
      {"exif", {.unit = -1}, "1224 0 0 1584 0 0 cm"},
      {"72 dpi", {.density = 72}, "1224 0 0 1584 0 0 cm"},
      {"100 dpi stays", {.width = 100, .height = 200, .density = 100}, "72 0 0 144 0 0 cm"},
      {"1201 dpi", {.width = 150, .height = 300, .density = 1201}, "72 0 0 144 0 0 cm"},
      {"118 dots per cm", {.unit = 2, .density = 118}, "612.5717 0 0 792.73987 0 0 cm"},
      {"tiny", {.width = 1, .height = 1, .density = 1200}, "0.06 0 0 0.06 0 0 cm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pdf = jpegs_to_pdf({jpeg(c.spec)});
    ASSERT_TRUE(pdf.has_value());
    Loaded loaded(*pdf);
    // Object 3 is the first page's content stream. The image fills a unit square, so the cm matrix
    // alone sets its printed size.
    EXPECT_EQ(loaded.content(3), "q\n" + c.cm + "\n/Im0 Do\nQ");
  }
}

TEST(ScanPdf, OnePageObjectGraph) {
  const Bytes picture = jpeg({.components = 1});
  const auto pdf = jpegs_to_pdf({picture});
  ASSERT_TRUE(pdf.has_value());
  Loaded loaded(*pdf);
  EXPECT_EQ(loaded.pdf->getPDFVersion(), "1.5");
  EXPECT_EQ(loaded.pdf->getObjectCount(), 5u);
  EXPECT_EQ(loaded.pdf->getTrailer().getKey("/Root").unparse(), "5 0 R");
  EXPECT_EQ(loaded.object(1).unparseResolved(), "<< /Count 1 /Kids [ 4 0 R ] /Type /Pages >>");
  // qpdf writes dictionary keys in sorted order, so these strings pin the entries and their
  // values, not the order in which the file holds them.
  EXPECT_EQ(loaded.object(2).getDict().unparse(),
            "<< /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode /Height 3300 "
            "/Length " +
                std::to_string(picture.size()) + " /Subtype /Image /Type /XObject /Width 2550 >>");
  EXPECT_EQ(loaded.content(2), std::string(picture.begin(), picture.end()));
  EXPECT_EQ(loaded.object(4).unparseResolved(),
            "<< /Contents 3 0 R /MediaBox [ 0 0 612 792 ] /Parent 1 0 R /Resources << /XObject "
            "<< /Im0 2 0 R >> >> /Type /Page >>");
  EXPECT_EQ(loaded.object(5).unparseResolved(), "<< /Pages 1 0 R /Type /Catalog >>");
  // The file is whole as written: qpdf finds nothing to repair.
  EXPECT_FALSE(loaded.pdf->anyWarnings());
  // And the picture comes back out as it went in.
  EXPECT_EQ(scan::all_images(*pdf), std::vector<Bytes>{picture});

  // Two components have no device colour space of their own, and RGB is what is expected for them.
  const struct {
    std::uint8_t components;
    const char* space;
  } spaces[] = {{1, "/DeviceGray"}, {2, "/DeviceRGB"}, {3, "/DeviceRGB"}, {4, "/DeviceCMYK"}};
  for (const auto& s : spaces) {
    const auto one = jpegs_to_pdf({jpeg({.components = s.components})});
    ASSERT_TRUE(one.has_value());
    Loaded read(*one);
    EXPECT_EQ(read.object(2).getDict().getKey("/ColorSpace").getName(), s.space);
  }
}

}  // namespace
}  // namespace fin_ingest::scan_pdf
