/*
 * Builds one-off PDFs with PdfBuilder and checks which pictures pdf_page_images and all_images
 * take out of them, and in what form. JPEG data comes out unchanged, fax data gains a TIFF header,
 * and deflated pixels are rewrapped as PNG. The helpers le, be32 and png_chunks take those
 * containers apart byte by byte, so the tests check the exact layout. In the case tables an empty
 * optional marks an image that must be skipped, not reported as an error.
 */
#include "fin_ingest/scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_ingest/pdf_objects_test_support.h"

namespace fin_ingest::scan {
namespace {

using testing::Bytes;
using testing::deflated;
using testing::inflated;
using testing::PdfBuilder;

// A start marker, an empty segment and an end marker. There is no frame header, so a test that
// gets these bytes back shows that extraction doesn't ask for one.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xD9};

// The extra text goes into the dictionary as it stands, so it has to be valid PDF syntax, such as
// a filter and a colour space.
std::string image_dict(const std::string& extra, int width = 2, int height = 2) {
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
         std::to_string(height) + " " + extra + " >>";
}

// The pictures of a one-page PDF holding the one image.
std::vector<Picture> one_image(const std::string& dict, const Bytes& data) {
  PdfBuilder builder;
  builder.page({builder.stream(dict, data)});
  const auto pages = pdf_page_images(builder.bytes());
  // An ASSERT can't be used in a function that returns a value, so the check goes on after a
  // failure and the next line has to cope with an empty list.
  EXPECT_EQ(pages.size(), 1u);
  return pages.empty() ? std::vector<Picture>{} : pages[0];
}

// Goes from the highest byte down, so that the byte at `at` ends up lowest: 49 49 2A 00 gives
// 0x002A4949. The caller has to make sure that size bytes are there.
std::uint32_t le(const Picture& p, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[at + static_cast<std::size_t>(i)];
  return v;
}
// The bytes are widened before the shift, because a plain byte would become a signed int and one
// of 0x80 or more would run into its sign bit at 24 places.
std::uint32_t be32(const Bytes& p, std::size_t at) {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
         (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
}

struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks of a PNG file, each CRC checked.
std::vector<Chunk> png_chunks(const Picture& png) {
  const Bytes signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_TRUE(png.size() > 8 && std::equal(signature.begin(), signature.end(), png.begin()));
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  // A chunk takes 12 bytes beside its data: four each for length, type and CRC.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    Chunk chunk{std::string(png.begin() + at + 4, png.begin() + at + 8),
                Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)};
    // The CRC covers the type and the data but not the length field, so it starts 4 bytes in and
    // runs over length + 4 bytes.
    const uLong crc = crc32(0, png.data() + at + 4, length + 4);
    EXPECT_EQ(be32(png, at + 8 + length), crc) << chunk.type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  // Ending exactly at the file's size shows that nothing trails the last chunk.
  EXPECT_EQ(at, png.size());
  return chunks;
}

TEST(PageImages, PagesInOrderAndUnreadableFiles) {
  PdfBuilder builder;
  builder.page({});
  builder.page({builder.stream(image_dict("/Filter /DCTDecode"), kJpeg)});
  builder.page({});
  const Bytes pdf = builder.bytes();
  // Pages without pictures keep their place as empty lists, so the index is still the page number
  // less one. all_images drops that structure and returns the pictures alone.
  EXPECT_EQ(pdf_page_images(pdf), (std::vector<std::vector<Picture>>{{}, {kJpeg}, {}}));
  EXPECT_EQ(all_images(pdf), std::vector<Picture>{kJpeg});

  const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'P', 'D', 'F'};
  // An unreadable file gives no pages at all, which differs from a readable one whose pages are
  // empty.
  EXPECT_TRUE(pdf_page_images(garbage).empty());
  EXPECT_TRUE(all_images(garbage).empty());
  EXPECT_TRUE(pdf_page_images({}).empty());
}

TEST(PageImages, DamagedFilesNeverCrash) {
  PdfBuilder builder;
  // One image of the JPEG kind and one that becomes a PNG, so damage can reach both paths.
  builder.page({builder.stream(image_dict("/Filter /DCTDecode"), kJpeg),
                builder.stream(image_dict("/Filter /FlateDecode /ColorSpace /DeviceGray "
                                          "/BitsPerComponent 8"),
                               deflated({1, 2, 3, 4}))});
  const Bytes pdf = builder.bytes();
  // Every cut and many flipped bytes of a good file: whatever is still found is a whole
  // picture of the two kinds stored, and nothing faults (the sanitizers watch).
  const auto check = [](const std::vector<std::vector<Picture>>& pages) {
    for (const auto& page : pages) {
      for (const Picture& picture : page) {
        // Has to be an ASSERT, since the next line reads the first two bytes.
        ASSERT_GE(picture.size(), 2u);
        // FF D8 opens a JPEG, and 0x89 is the first byte of the PNG signature.
        EXPECT_TRUE((picture[0] == 0xFF && picture[1] == 0xD8) || picture[0] == 0x89);
      }
    }
  };
  for (std::size_t at = 0; at < pdf.size(); at += 5) {
    SCOPED_TRACE(at);
    // The file's first `at` bytes, starting with the empty file at 0.
    check(pdf_page_images(std::span(pdf).first(at)));
    Bytes flipped = pdf;
    // XOR with a nonzero value changes the byte whatever it held, so each round really tests a
    // damaged file.
    flipped[at] ^= 0x5A;
    check(pdf_page_images(flipped));
  }
}

TEST(PageImages, FiltersAndJpegStart) {
  struct Case {
    const char* name;
    std::string extra;
    Bytes data;
    bool taken;
  };
  // A one-name filter array counts as the bare name. A longer chain is refused even where undoing
  // the first filter would give a good JPEG. The start bytes must stand at offset 0: in the case
  // that has FF D8 two bytes in, the image is skipped.
  const Case cases[] = {
      {"jpeg", "/Filter /DCTDecode", kJpeg, true},
      {"jpeg in a one-name array", "/Filter [/DCTDecode]", kJpeg, true},
      {"filter chain", "/Filter [/FlateDecode /DCTDecode]", deflated(kJpeg), false},
      {"no filter", "/ColorSpace /DeviceGray /BitsPerComponent 8", {1, 2, 3, 4}, false},
      {"other filter", "/Filter /LZWDecode", kJpeg, false},
      {"DCT not starting FF D8", "/Filter /DCTDecode", {0x00, 0x00, 0xFF, 0xD8}, false},
      {"DCT of one byte", "/Filter /DCTDecode", {0xFF}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pictures = one_image(image_dict(c.extra), c.data);
    EXPECT_EQ(pictures, c.taken ? std::vector<Picture>{c.data} : std::vector<Picture>{});
  }
}

TEST(PageImages, FaxImagesWrappedInTiff) {
  // The defaults describe one-dimensional Group 3 data: compression 3, zero bits shown as white,
  // and ten directory fields with the T.4 options field set to 0. Group 4 uses compression 4 and
  // leaves that field out, which makes nine.
  struct Case {
    const char* name;
    std::string parms;
    int width, height;
    std::optional<std::uint32_t> columns, rows;  // nothing: skipped
    std::uint32_t compression = 3, photometric = 0, entries = 10;
    std::optional<std::uint32_t> t4 = 0;
  };
  // A missing or non-numeric Columns means 1728, the PDF default, and not the image's own width:
  // 1700 wide still gives 1728. A value of 0 for Columns or Rows does fall back to the image's
  // size. BlackIs1 counts only as a real boolean, so the number 1 leaves photometric at 0. A width
  // of 20001 or a height of 0 skips the image.
  const Case cases[] = {
      {"no parameters", "", 1700, 2200, 1728, 2200},
      {"group 4", "/DecodeParms << /K -1 /Columns 2480 >>", 1700, 3508, 2480, 3508, 4, 0, 9,
       std::nullopt},
      {"two-dimensional", "/DecodeParms [<< /K 1 /BlackIs1 true >>]", 10, 20, 1728, 20, 3, 1, 10,
       1},
      {"BlackIs1 not a boolean", "/DecodeParms << /BlackIs1 1 >>", 10, 20, 1728, 20},
      {"rows 0 and columns 0", "/DecodeParms << /Rows 0 /Columns 0 >>", 640, 480, 640, 480},
      {"rows given", "/DecodeParms << /Rows 300 /Columns (x) >>", 640, 480, 1728, 300},
      {"columns 20001", "/DecodeParms << /Columns 20001 >>", 10, 10, std::nullopt, std::nullopt},
      {"height 0", "", 10, 0, std::nullopt, std::nullopt},
  };
  const Bytes strip = {0x12, 0x34, 0x56};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pictures = one_image(
        image_dict("/Filter /CCITTFaxDecode /BitsPerComponent 1 " + c.parms, c.width, c.height),
        strip);
    if (!c.columns) {
      EXPECT_TRUE(pictures.empty());
      continue;
    }
    ASSERT_EQ(pictures.size(), 1u);
    const Picture& tiff = pictures[0];
    // Eight header bytes, two for the field count, 12 per field and four for the next-directory
    // offset come before the data: 134 bytes with ten fields, 122 with nine.
    const std::uint32_t offset = 12 * c.entries + 14;
    ASSERT_EQ(tiff.size(), offset + strip.size());
    // The bytes "II" mark little-endian order, and 42 follows as the TIFF number.
    EXPECT_EQ(le(tiff, 0, 4), 0x002A4949u);
    EXPECT_EQ(le(tiff, 4, 4), 8u);
    ASSERT_EQ(le(tiff, 8, 2), c.entries);
    std::vector<std::vector<std::uint32_t>> fields;  // tag, type, count, value
    for (std::uint32_t i = 0; i < c.entries; ++i) {
      const std::size_t at = 10 + 12 * i;
      // The value is read as four bytes even for 16-bit fields. In little-endian order a short
      // value fills the low half, so this works as long as the padding is zero.
      fields.push_back(
          {le(tiff, at, 2), le(tiff, at + 2, 2), le(tiff, at + 4, 4), le(tiff, at + 8, 4)});
    }
    // TIFF wants its fields in ascending tag order, and comparing the whole list checks that too.
    // All the data is one strip, so rows per strip (278) equals the height (257), and the byte
    // count (279) is the strip's three bytes.
    std::vector<std::vector<std::uint32_t>> expected = {{256, 4, 1, *c.columns},
                                                        {257, 4, 1, *c.rows},
                                                        {258, 3, 1, 1},
                                                        {259, 3, 1, c.compression},
                                                        {262, 3, 1, c.photometric},
                                                        {273, 4, 1, offset},
                                                        {277, 3, 1, 1},
                                                        {278, 4, 1, *c.rows},
                                                        {279, 4, 1, 3}};
    // 292 is the highest tag used, so adding it at the end keeps the order.
    if (c.t4) expected.push_back({292, 4, 1, *c.t4});
    EXPECT_EQ(fields, expected);
    // A zero offset says that no further directory follows.
    EXPECT_EQ(le(tiff, offset - 4, 4), 0u);
    EXPECT_EQ(Bytes(tiff.begin() + offset, tiff.end()), strip);
  }
}

TEST(PageImages, GrayPixelsIntoPng) {
  const std::string gray = "/Filter /FlateDecode /ColorSpace /DeviceGray /BitsPerComponent 8";
  const auto plain = one_image(image_dict(gray), deflated({10, 20, 30, 40}));
  ASSERT_EQ(plain.size(), 1u);
  auto chunks = png_chunks(plain[0]);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  // Width 2 and height 2 as four bytes each, then 8 bits, colour type 0 for grey, and zeros for
  // compression, filter and interlace.
  EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 2, 0, 0, 0, 2, 8, 0, 0, 0, 0}));
  EXPECT_EQ(chunks[1].type, "IDAT");
  // PNG puts a filter byte before each row. The 0 means unfiltered, so four pixels become two rows
  // of three bytes.
  EXPECT_EQ(inflated(chunks[1].data), (Bytes{0, 10, 20, 0, 30, 40}));
  EXPECT_EQ(chunks[2].type, "IEND");

  // Decode [1 0] swaps black and white. The picture becomes a palette image whose colours run
  // backwards, which gives a fourth chunk.
  const auto inverted = one_image(image_dict(gray + " /Decode [1 0]"), deflated({10, 20, 30, 40}));
  ASSERT_EQ(inverted.size(), 1u);
  chunks = png_chunks(inverted[0]);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].data[9], 3);  // palette colour
  EXPECT_EQ(chunks[1].type, "PLTE");
  // 8-bit pixels can name 256 entries of three bytes. Entry 0 is white and entry 255 black, the
  // reverse of plain grey.
  ASSERT_EQ(chunks[1].data.size(), 768u);
  EXPECT_EQ(Bytes(chunks[1].data.begin(), chunks[1].data.begin() + 3), (Bytes{255, 255, 255}));
  EXPECT_EQ(Bytes(chunks[1].data.end() - 3, chunks[1].data.end()), (Bytes{0, 0, 0}));
}

Bytes repeat(std::size_t n, std::uint8_t v = 7) {
  return Bytes(n, v);
}

TEST(PageImages, DeflatedLayouts) {
  struct Case {
    const char* name;
    std::string extra;  // beside /Filter /FlateDecode
    int width, height;
    Bytes pixels;                    // before deflating
    std::optional<int> colour_type;  // nothing: skipped
    std::optional<Bytes> palette = std::nullopt;
    std::optional<Bytes> rows = std::nullopt;  // the IDAT data inflated
  };
  // Predictor 12 rows already carry PNG filter bytes: 2 rows * (1 + 9) = 20 bytes pass unchanged,
  // while 18 lack the tags and are refused. Predictor 2 at 8 bits becomes PNG filter 1, hence the
  // rows 1,1,2 and 1,3,4. Without a known colour space the data size gives the components: 12
  // bytes for 2 by 2 pixels means 3, and 16 means 4, which is refused. An RGB lookup with hival 1
  // needs 6 bytes, so one of 4 is too short.
  const Case cases[] = {
      {"predictor 12 rows of 1 + 9", "/ColorSpace /DeviceRGB /DecodeParms << /Predictor 12 >>", 3,
       2, repeat(20, 2), 2, std::nullopt, repeat(20, 2)},
      {"predictor 12 rows of 9", "/ColorSpace /DeviceRGB /DecodeParms << /Predictor 12 >>", 3, 2,
       repeat(18, 2), std::nullopt},
      {"predictor 2 at 4 bits",
       "/ColorSpace /DeviceGray /BitsPerComponent 4 "
       "/DecodeParms << /Predictor 2 >>",
       2, 2, repeat(2), std::nullopt},
      {"predictor 2 at 8 bits",
       "/ColorSpace /DeviceGray /DecodeParms << /Predictor 2 >>",
       2,
       2,
       {1, 2, 3, 4},
       0,
       std::nullopt,
       Bytes{1, 1, 2, 1, 3, 4}},
      {"predictor 5", "/ColorSpace /DeviceGray /DecodeParms << /Predictor 5 >>", 2, 2, repeat(4),
       std::nullopt},
      {"no colour space, 3 components", "", 2, 2, repeat(12), 2},
      {"no colour space, 1 component", "", 2, 2, repeat(4), 0},
      {"no colour space, CMYK", "", 2, 2, repeat(16), std::nullopt},
      {"1-bit RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 1", 8, 2, repeat(6), std::nullopt},
      {"CMYK name, 1 component", "/ColorSpace /DeviceCMYK", 2, 2, repeat(4), 0},
      {"indexed grey base, 1 bit",
       "/ColorSpace [/Indexed /DeviceGray 1 <00FF>] "
       "/BitsPerComponent 1",
       8,
       2,
       {0x0F, 0xF0},
       3,
       Bytes{0, 0, 0, 255, 255, 255}},
      {"indexed RGB base, short lookup", "/ColorSpace [/I /RGB 1 <000000FF>]", 2, 2, repeat(4),
       std::nullopt},
      {"indexed, bare name", "/ColorSpace /Indexed", 2, 2, repeat(4), std::nullopt},
      {"indexed, hival 256", "/ColorSpace [/Indexed /DeviceGray 256 <00FF>]", 2, 2, repeat(4),
       std::nullopt},
      {"indexed, CMYK base", "/ColorSpace [/Indexed /DeviceCMYK 0 <00000000>]", 2, 2, repeat(4),
       std::nullopt},
      {"width 20001", "/ColorSpace /DeviceGray", 20001, 1, repeat(20001), std::nullopt},
      {"bits 16", "/ColorSpace /DeviceGray /BitsPerComponent 16", 2, 2, repeat(8), std::nullopt},
      {"exactly the limit", "/ColorSpace /DeviceGray", 4, 2, repeat(8), 0},
      {"one byte past the limit", "/ColorSpace /DeviceGray", 4, 2, repeat(9), std::nullopt},
      {"rows not a multiple", "/ColorSpace /DeviceRGB", 2, 2, repeat(11), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight bits are filled in unless the case names its own, which avoids writing the key twice.
    const std::string bits =
        c.extra.find("BitsPerComponent") == std::string::npos ? " /BitsPerComponent 8" : "";
    const auto pictures =
        one_image(image_dict("/Filter /FlateDecode " + c.extra + bits, c.width, c.height),
                  deflated(c.pixels));
    if (!c.colour_type) {
      EXPECT_TRUE(pictures.empty());
      continue;
    }
    ASSERT_EQ(pictures.size(), 1u);
    const auto chunks = png_chunks(pictures[0]);
    ASSERT_GE(chunks.size(), 3u);
    // Byte 9 of IHDR, after two four-byte sizes and the bit depth, is the colour type.
    EXPECT_EQ(chunks[0].data[9], *c.colour_type);
    const bool has_palette = chunks[1].type == "PLTE";
    EXPECT_EQ(has_palette, c.palette.has_value());
    if (c.palette && has_palette) {
      EXPECT_EQ(chunks[1].data, *c.palette);
    }
    if (c.rows) {
      // A palette has to come before the pixel data, so it pushes IDAT from index 1 to 2.
      EXPECT_EQ(inflated(chunks[has_palette ? 2 : 1].data), *c.rows);
    }
  }
}

TEST(PageImages, IndexedLookupsAndIccProfiles) {
  struct Case {
    const char* name;
    std::string stream_dict;  // of the lookup or profile stream
    Bytes stream_data;
    std::string space;  // with {} for the stream's reference
    Bytes pixels;
    int width;
    std::optional<std::size_t> palette_size;  // nothing: skipped; 0: no palette
  };
  // A grey lookup is expanded to RGB and padded to 256 entries, 768 bytes in all, which is also
  // the most a lookup stream may inflate to: 769 is refused. A profile with N 4 doesn't decide the
  // layout, so 4 bytes for 2 by 2 pixels still count as grey. N 1 does decide it, and 12 bytes
  // then don't fit.
  const Case cases[] = {
      {"grey lookup at 8 bits padded to 768",
       "<< >>",
       {0x00, 0xFF},
       "[/Indexed /G 1 {}]",
       repeat(4, 1),
       2,
       768},
      {"deflated lookup of 768 bytes", "<< /Filter /FlateDecode >>", deflated(repeat(768)),
       "[/Indexed /DeviceRGB 255 {}]", repeat(4, 1), 2, 768},
      {"deflated lookup of 769 bytes", "<< /Filter /FlateDecode >>", deflated(repeat(769)),
       "[/Indexed /DeviceRGB 255 {}]", repeat(4, 1), 2, std::nullopt},
      {"lookup with another filter",
       "<< /Filter /ASCIIHexDecode >>",
       {'0', '0', '>'},
       "[/Indexed /DeviceGray 0 {}]",
       repeat(4, 0),
       2,
       std::nullopt},
      {"ICC N 4 is other", "<< /N 4 >>", {}, "[/ICCBased {}]", repeat(4), 2, 0},
      {"ICC N 1 is grey", "<< /N 1 >>", {}, "[/ICCBased {}]", repeat(4), 2, 0},
      {"ICC N 1 refuses RGB rows", "<< /N 1 >>", {}, "[/ICCBased {}]", repeat(12), 2, std::nullopt},
      {"ICC N 3 is RGB", "<< /N 3 >>", {}, "[/ICCBased {}]", repeat(12), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder builder;
    // The lookup or profile goes in first, because the image dictionary needs its reference.
    const std::string ref = builder.stream(c.stream_dict, c.stream_data);
    std::string space = c.space;
    // The space text must hold the placeholder: if find came up empty, replace would throw.
    space.replace(space.find("{}"), 2, ref);
    builder.page({builder.stream(
        image_dict("/Filter /FlateDecode /BitsPerComponent 8 /ColorSpace " + space, c.width),
        deflated(c.pixels))});
    const auto pages = pdf_page_images(builder.bytes());
    ASSERT_EQ(pages.size(), 1u);
    if (!c.palette_size) {
      EXPECT_TRUE(pages[0].empty());
      continue;
    }
    ASSERT_EQ(pages[0].size(), 1u);
    const auto chunks = png_chunks(pages[0][0]);
    ASSERT_GE(chunks.size(), 3u);
    // Zero stands for a picture without a palette chunk.
    EXPECT_EQ(chunks[1].type == "PLTE" ? chunks[1].data.size() : 0, *c.palette_size);
  }
}

TEST(PageImages, Helpers) {
  // A depth of n bits gives 2^n entries from white to black. At 2 bits the step is 255 / 3 = 85,
  // so the greys are 255, 170, 85 and 0.
  EXPECT_EQ(inverted_gray_palette(1), (Bytes{255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(inverted_gray_palette(2), (Bytes{255, 255, 255, 170, 170, 170, 85, 85, 85, 0, 0, 0}));
  EXPECT_EQ(gray_to_rgb_palette(Bytes{0, 9}), (Bytes{0, 0, 0, 9, 9, 9}));

  Bytes chunk;
  write_png_chunk(chunk, "IEND", {});
  // Length 0, the type, no data, and the CRC of the four type letters.
  EXPECT_EQ(chunk, (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));

  // Larger than one input and one output buffer, so the loop runs several rounds.
  Bytes big(300'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const Bytes packed = deflated(big);
  EXPECT_EQ(inflate_limited(packed, big.size()), big);
  // The limit is inclusive: the exact size passes, and one byte less refuses the whole result
  // instead of cutting it.
  EXPECT_EQ(inflate_limited(packed, big.size() - 1), std::nullopt);
  // Dropping six bytes removes the four-byte checksum and a little more, so the stream never
  // reaches its end. Partial output is not returned.
  EXPECT_EQ(inflate_limited(std::span(packed).first(packed.size() - 6), big.size()), std::nullopt);
  Bytes corrupt = packed;
  // The first byte belongs to the zlib header, which is no longer valid once it is zero.
  corrupt[0] = 0x00;
  EXPECT_EQ(inflate_limited(corrupt, big.size()), std::nullopt);
  EXPECT_EQ(inflate_limited({}, 10), std::nullopt);
  // A stream that holds nothing is a success with empty output, even at limit 0, unlike the
  // missing stream in the line above.
  EXPECT_EQ(inflate_limited(deflated({}), 0), Bytes{});
}

}  // namespace
}  // namespace fin_ingest::scan
