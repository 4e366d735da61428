/*
 * Turns the images embedded in a PDF into standalone picture files. pdf_page_images hands the
 * bytes to pdf_helper::run and unpacks the framed reply, while decode_page_images works on the
 * qpdf objects directly. There picture_of picks a converter by the image's single filter: JPEG
 * bytes are copied, fax data gets a TIFF header in front, and deflated pixels are inflated,
 * measured and packed again as PNG. The converters share helpers that follow references and answer
 * with nothing for what is absent, so an image that doesn't fit is dropped without ending its
 * page.
 */
#include "fin_ingest/scan.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <qpdf/Buffer.hh>

#include "fin_ingest/pdf_helper.h"
#include "fin_ingest/pdf_objects.h"

namespace fin_ingest::scan {
namespace {

using pdf_objects::entry;
using pdf_objects::ImageObject;
using Bytes = std::vector<std::uint8_t>;

// Bounds both sides of fax and deflated images. At 3 bytes a pixel plus a filter byte per row, the
// largest image takes (60000 + 1) * 20000 = 1,200,020,000 bytes, which still fits in 32 bits.
constexpr long long kMaxSide = 20000;
constexpr std::size_t kInputChunk = 32 * 1024;
constexpr std::size_t kOutputChunk = 64 * 1024;
// 256 palette entries of 3 bytes each.
constexpr std::size_t kMaxLookup = 768;

// Most significant byte first, the order PNG uses for its numbers; the little-endian writers below
// serve the TIFF header.
void put_u32_be(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Writes only the low 16 bits of v and drops the rest, which put_u32_le allows for by calling it
// once per half.
void put_u16_le(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32_le(Bytes& out, std::uint32_t v) {
  put_u16_le(out, v & 0xFFFF);
  put_u16_le(out, v >> 16);
}

// A missing key, a dangling reference and a value of another type all end as nothing, so callers
// can put a default in one place with value_or.
std::optional<long long> integer_of(QPDF& document, std::optional<QPDFObjectHandle> value) {
  if (!value) return std::nullopt;
  auto followed = resolve(document, *value);
  if (!followed || !followed->isInteger()) return std::nullopt;
  return followed->getIntValue();
}

// "DecodeParms" as a dictionary, or the first element of an array when that is one.
std::optional<QPDFObjectHandle> decode_parms(QPDF& document, ImageObject& image) {
  auto parms = entry(image.dict, "/DecodeParms");
  if (!parms) return std::nullopt;
  auto followed = resolve(document, *parms);
  if (!followed) return std::nullopt;
  // Taking the first element is enough because picture_of lets through only images with exactly
  // one filter.
  if (followed->isArray()) {
    if (followed->getArrayNItems() < 1) return std::nullopt;
    followed = resolve(document, followed->getArrayItem(0));
    if (!followed) return std::nullopt;
  }
  if (!followed->isDictionary()) return std::nullopt;
  return followed;
}

// Passes a missing dictionary on as a missing key, so callers needn't test decode_parms
// themselves.
std::optional<QPDFObjectHandle> parm(std::optional<QPDFObjectHandle> parms,
                                     const std::string& key) {
  if (!parms) return std::nullopt;
  return entry(*parms, key);
}

std::optional<Picture> jpeg_picture(ImageObject& image) {
  // Only the two opening bytes of a JPEG are checked; the rest goes out unread.
  if (image.raw.size() < 2 || image.raw[0] != 0xFF || image.raw[1] != 0xD8) return std::nullopt;
  return image.raw;
}

// Builds a one-strip TIFF around the fax data without decoding it: an 8-byte header, one
// directory, then the raw bytes. Everything the reader needs to decode them must therefore be
// stated in the directory.
std::optional<Picture> fax_picture(QPDF& document, ImageObject& image) {
  auto parms = decode_parms(document, image);
  // An absent /Columns means 1728, the PDF default, while one that is present but not positive
  // falls back to the image's own width.
  long long columns = 1728;
  if (const auto value = integer_of(document, parm(parms, "/Columns"))) {
    columns = *value > 0 ? *value : image.width;
  }
  long long rows = image.height;
  // Zero counts as not given and leaves the image height; a negative value is taken over and then
  // refused by the range check.
  if (const auto value = integer_of(document, parm(parms, "/Rows")); value && *value != 0) {
    rows = *value;
  }
  // The data size must fit the 32-bit length field written below, or the cast there would cut it.
  if (columns < 1 || columns > kMaxSide || rows < 1 || rows > kMaxSide || image.raw.empty() ||
      image.raw.size() > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  // A negative /K selects Group 4, zero or absent one-dimensional Group 3, and a positive value
  // mixed Group 3.
  const long long k = integer_of(document, parm(parms, "/K")).value_or(0);
  const bool group4 = k < 0;
  bool black_is_1 = false;
  if (const auto value = parm(parms, "/BlackIs1")) {
    auto followed = resolve(document, *value);
    black_is_1 = followed && followed->isBool() && followed->getBoolValue();
  }

  const std::uint32_t n = group4 ? 9 : 10;
  // Offset of the picture data: 8 header bytes, 2 for the entry count, 12 per entry and 4 for the
  // next-directory offset. Group 4 has 9 entries, giving 122, and Group 3 has 10, giving 134.
  // Adding an entry means raising n too, or this offset points into the directory.
  const std::uint32_t strip = 12 * n + 14;
  // "II" announces little-endian numbers, and 42 marks a TIFF file. The directory offset that
  // follows is 8, right behind this header.
  Picture out = {0x49, 0x49, 0x2A, 0x00};
  put_u32_le(out, 8);
  put_u16_le(out, n);
  // Each entry takes 12 bytes: tag, type, a count of one and a 4-byte value field. A short value
  // fills the first half of that field and is padded with zeros.
  const auto put_entry = [&out](std::uint32_t tag, bool is_long, std::uint32_t value) {
    put_u16_le(out, tag);
    put_u16_le(out, is_long ? 4 : 3);
    put_u32_le(out, 1);
    if (is_long) {
      put_u32_le(out, value);
    } else {
      put_u16_le(out, value);
      put_u16_le(out, 0);
    }
  };
  // TIFF wants the entries in ascending tag order, so a new one has to go in at its place.
  put_entry(256, true, static_cast<std::uint32_t>(columns));
  put_entry(257, true, static_cast<std::uint32_t>(rows));
  put_entry(258, false, 1);
  put_entry(259, false, group4 ? 4 : 3);
  put_entry(262, false, black_is_1 ? 1 : 0);
  put_entry(273, true, strip);
  put_entry(277, false, 1);
  // Rows per strip equals the full height, which makes the whole image a single strip.
  put_entry(278, true, static_cast<std::uint32_t>(rows));
  put_entry(279, true, static_cast<std::uint32_t>(image.raw.size()));
  // Only Group 3 needs its options stated; the lowest bit says that two-dimensional coding is in
  // use.
  if (!group4) put_entry(292, true, k > 0 ? 1 : 0);
  // A zero offset ends the list of directories. The picture data must follow at once, since strip
  // was computed on that layout.
  put_u32_le(out, 0);
  out.insert(out.end(), image.raw.begin(), image.raw.end());
  return out;
}

// The name that decides a colour space and its parameters: a name alone, or an array whose
// first element is a name.
std::optional<std::pair<std::string, std::vector<QPDFObjectHandle>>> space_name(
    QPDF& document, QPDFObjectHandle space) {
  // qpdf returns names with their leading slash; dropping it turns "/DeviceGray" into
  // "DeviceGray", the form the name tests below compare with.
  if (space.isName()) return std::pair{space.getName().substr(1), std::vector<QPDFObjectHandle>{}};
  if (!space.isArray() || space.getArrayNItems() < 1) return std::nullopt;
  auto first = resolve(document, space.getArrayItem(0));
  if (!first || !first->isName()) return std::nullopt;
  std::vector<QPDFObjectHandle> params;
  const int count = space.getArrayNItems();
  // Only the first three parameters are ever read.
  for (int i = 1; i < count && i <= 3; ++i) params.push_back(space.getArrayItem(i));
  return std::pair{first->getName().substr(1), std::move(params)};
}

bool is_gray_name(const std::string& name) {
  return name == "DeviceGray" || name == "CalGray" || name == "G";
}
bool is_rgb_name(const std::string& name) {
  return name == "DeviceRGB" || name == "CalRGB" || name == "RGB";
}

// Other is a usable answer, not a failure: png_picture then lets the row length decide between
// gray and RGB.
struct Colour {
  ColorKind kind = ColorKind::Other;
  Bytes palette;          // RGB triples, for Indexed
  bool followed = false;  // the entry exists and could be followed
};

// The palette of an Indexed space; nothing skips the image.
std::optional<Bytes> indexed_palette(QPDF& document, const std::vector<QPDFObjectHandle>& params) {
  if (params.size() < 3) return std::nullopt;
  auto base = resolve(document, params[0]);
  if (!base) return std::nullopt;
  const auto base_name = space_name(document, *base);
  if (!base_name) return std::nullopt;
  // Bytes per palette entry in the base space; it stays 0 for a base that is neither gray nor RGB,
  // and such an image is skipped.
  std::size_t per_entry = 0;
  if (is_gray_name(base_name->first)) per_entry = 1;
  if (is_rgb_name(base_name->first)) per_entry = 3;
  if (per_entry == 0) return std::nullopt;
  auto hival = resolve(document, params[1]);
  if (!hival || !hival->isInteger()) return std::nullopt;
  // The highest index, not the number of entries, so 255 stands for a full table of 256.
  const long long high = hival->getIntValue();
  if (high < 0 || high > 255) return std::nullopt;
  auto lookup = resolve(document, params[2]);
  if (!lookup) return std::nullopt;
  Bytes table;
  if (lookup->isString()) {
    const std::string text = lookup->getStringValue();
    table.assign(text.begin(), text.end());
  } else if (lookup->isStream()) {
    // The raw stream is read, so its filters are handled here: none, or a single FlateDecode.
    const auto names = pdf_objects::filters(*lookup);
    if (!names) return std::nullopt;
    QPDFObjectHandle stream = *lookup;
    const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    const std::span<const std::uint8_t> data(raw->getBuffer(), raw->getSize());
    if (names->empty()) {
      table.assign(data.begin(), data.end());
    } else if (*names == std::vector<std::string>{"FlateDecode"}) {
      auto inflated = inflate_limited(data, kMaxLookup);
      if (!inflated) return std::nullopt;
      table = std::move(*inflated);
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // With a highest index of 15 and an RGB base, 16 * 3 = 48 bytes are needed. A shorter table is
  // refused, and surplus bytes are ignored.
  const std::size_t entries = static_cast<std::size_t>(high) + 1;
  if (table.size() < entries * per_entry) return std::nullopt;
  if (per_entry == 3) return Bytes(table.begin(), table.begin() + entries * 3);
  return gray_to_rgb_palette(std::span(table).first(entries));
}

// The colour of a deflated image; nothing skips it.
std::optional<Colour> colour_of(QPDF& document, ImageObject& image) {
  Colour colour;
  auto entry_value = entry(image.dict, "/ColorSpace");
  if (!entry_value) return colour;
  auto space = resolve(document, *entry_value);
  if (!space) return colour;
  colour.followed = true;
  const auto named = space_name(document, *space);
  if (!named) return colour;
  const auto& [name, params] = *named;
  if (is_gray_name(name)) {
    colour.kind = ColorKind::Gray;
  } else if (is_rgb_name(name)) {
    colour.kind = ColorKind::Rgb;
  } else if (name == "ICCBased") {
    if (params.empty()) return colour;
    auto profile = resolve(document, params[0]);
    if (!profile || !profile->isStream()) return colour;
    const auto components = integer_of(document, entry(profile->getDict(), "/N"));
    // An empty optional equals neither number, so a profile without a readable /N stays Other, as
    // does one with 4 components.
    if (components == 1) colour.kind = ColorKind::Gray;
    if (components == 3) colour.kind = ColorKind::Rgb;
  } else if (name == "Indexed" || name == "I") {
    auto palette = indexed_palette(document, params);
    if (!palette) return std::nullopt;
    colour.kind = ColorKind::Indexed;
    colour.palette = std::move(*palette);
  }
  return colour;
}

// Tells whether /Decode runs downwards: [1 0] gives true and [0 1] false. An absent or malformed
// array counts as not inverted.
bool inverted(QPDF& document, ImageObject& image) {
  auto decode = entry(image.dict, "/Decode");
  if (!decode) return false;
  auto array = resolve(document, *decode);
  if (!array || !array->isArray() || array->getArrayNItems() < 2) return false;
  auto first = resolve(document, array->getArrayItem(0));
  auto second = resolve(document, array->getArrayItem(1));
  if (!first || !second || !first->isNumber() || !second->isNumber()) return false;
  return static_cast<float>(first->getNumericValue()) >
         static_cast<float>(second->getNumericValue());
}

// Rounds up to whole bytes, as each row starts on a byte boundary: 10 pixels of 1 bit take (10 +
// 7) / 8 = 2 bytes.
std::size_t row_bytes(std::size_t components, std::size_t bits, std::size_t width) {
  return (components * bits * width + 7) / 8;
}

// Repacks the pixels without undoing their row prediction. PDF's PNG predictors already store rows
// the way PNG does, and TIFF prediction at 8 bits equals PNG's Sub filter, so at most a filter
// byte per row has to be added.
std::optional<Picture> png_picture(QPDF& document, ImageObject& image) {
  const auto colour = colour_of(document, image);
  if (!colour) return std::nullopt;
  const bool invert =
      colour->followed && colour->kind == ColorKind::Gray && inverted(document, image);
  const long long bits_value = image.bits.value_or(8);
  if (image.width < 1 || image.width > kMaxSide || image.height < 1 || image.height > kMaxSide ||
      (bits_value != 1 && bits_value != 2 && bits_value != 4 && bits_value != 8)) {
    return std::nullopt;
  }
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  const auto bits = static_cast<std::size_t>(bits_value);

  auto parms = decode_parms(document, image);
  const long long predictor = integer_of(document, parm(parms, "/Predictor")).value_or(1);
  std::uint8_t row_filter = 0;
  // Filter bytes already present at the start of each inflated row: 1 with a PNG predictor,
  // otherwise 0.
  std::size_t p = 0;
  if (predictor == 2) {
    // Below 8 bits TIFF prediction works on samples but PNG's Sub filter on bytes, so the two
    // match only here.
    if (bits != 8) return std::nullopt;
    row_filter = 1;
  } else if (predictor >= 10) {
    p = 1;
  } else if (predictor != 1) {
    return std::nullopt;
  }

  // Other is counted as 3 components, the most it may turn out to have, so the limit below is high
  // enough for either outcome.
  const std::size_t kind_components =
      colour->kind == ColorKind::Gray || colour->kind == ColorKind::Indexed ? 1 : 3;
  // An RGB image 100 wide and 50 high at 8 bits with a PNG predictor may inflate to (300 + 1) * 50
  // = 15050 bytes.
  const std::size_t limit = (row_bytes(kind_components, bits, width) + p) * height;
  const auto pixels = inflate_limited(image.raw, limit);
  if (!pixels || pixels->empty() || pixels->size() % height != 0) return std::nullopt;
  const std::size_t line = pixels->size() / height;
  if (line < p) return std::nullopt;
  const std::size_t d = line - p;
  // Finds the component count from the real row length; 0 means none of 1 to 4 fits. For 100
  // pixels at 8 bits, 300 bytes give 3. At fewer bits several counts can share a length, and the
  // smallest wins: 2 pixels of 1 bit take one byte for all four.
  std::size_t k = 0;
  for (std::size_t c = 1; c <= 4 && k == 0; ++c) {
    if (d == row_bytes(c, bits, width)) k = c;
  }
  bool fits = false;
  switch (colour->kind) {
    case ColorKind::Gray:
    case ColorKind::Indexed:
      fits = k == 1;
      break;
    case ColorKind::Rgb:
      fits = k == 3;
      break;
    case ColorKind::Other:
      fits = k == 1 || k == 3;
      break;
  }
  // PNG has no RGB form below 8 bits per sample.
  if (!fits || (k != 1 && bits != 8)) return std::nullopt;

  Bytes rows;
  if (p == 1) {
    rows = *pixels;
  } else {
    rows.reserve(pixels->size() + height);
    for (std::size_t y = 0; y < height; ++y) {
      rows.push_back(row_filter);
      rows.insert(rows.end(), pixels->begin() + static_cast<std::ptrdiff_t>(y * d),
                  pixels->begin() + static_cast<std::ptrdiff_t>((y + 1) * d));
    }
  }

  Bytes palette;
  // PNG allows no more entries than the bit depth can address, so the palette is brought to
  // exactly 2^bits: 48 bytes at 4 bits. Indices beyond the given entries come out black.
  if (colour->kind == ColorKind::Indexed) {
    palette = colour->palette;
    palette.resize(std::size_t{3} << bits, 0);
  } else if (invert) {
    // Inverting through a palette leaves the pixel bytes alone; they may hold predicted
    // differences, which can't simply be flipped.
    palette = inverted_gray_palette(static_cast<int>(bits));
  }

  // Goes in as the buffer's capacity and comes back as the length used, hence the resize
  // afterwards. compressBound covers the worst case, and level 1 favours speed over size.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), 1) !=
      Z_OK) {
    return std::nullopt;
  }
  packed.resize(packed_size);

  Picture out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put_u32_be(header, static_cast<std::uint32_t>(width));
  put_u32_be(header, static_cast<std::uint32_t>(height));
  header.push_back(static_cast<std::uint8_t>(bits));
  // The PNG colour type: 3 for a palette, 0 for gray, 2 for RGB. A gray image with an inverting
  // palette is thus written as type 3.
  header.push_back(!palette.empty() ? 3 : (k == 1 ? 0 : 2));
  header.insert(header.end(), {0, 0, 0});
  write_png_chunk(out, "IHDR", header);
  // The palette has to stand before the pixel data.
  if (!palette.empty()) write_png_chunk(out, "PLTE", palette);
  write_png_chunk(out, "IDAT", packed);
  write_png_chunk(out, "IEND", {});
  return out;
}

std::optional<Picture> picture_of(QPDF& document, ImageObject& image) {
  // A chain of filters is not unwound, so such an image is left out, as is one without a filter.
  if (image.filters.size() != 1) return std::nullopt;
  const std::string& filter = image.filters.front();
  if (filter == "DCTDecode") return jpeg_picture(image);
  if (filter == "CCITTFaxDecode") return fax_picture(document, image);
  if (filter == "FlateDecode") return png_picture(document, image);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> inflate_limited(std::span<const std::uint8_t> data,
                                                         std::size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  Bytes out;
  // One byte past the limit tells an oversized stream.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::size_t offset = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END && out.size() < cap) {
    if (stream.avail_in == 0) {
      // Input ran out before the stream's end. Empty data stops here on the first pass with status
      // still Z_OK, and so yields nothing.
      if (offset == data.size()) break;
      const std::size_t take = std::min(kInputChunk, data.size() - offset);
      // zlib does not write through next_in.
      stream.next_in = const_cast<Bytef*>(data.data() + offset);
      stream.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    // Never zero, because the loop runs only while the output is below cap.
    const std::size_t room = std::min(kOutputChunk, cap - out.size());
    const std::size_t before = out.size();
    out.resize(before + room);
    stream.next_out = out.data() + before;
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    // Cuts the output back to what zlib really wrote, which keeps out.size() exact for the loop
    // test and the final check.
    out.resize(before + (room - stream.avail_out));
    // Z_BUF_ERROR only means that no progress was possible in this call, so it doesn't end the
    // loop unless the input is used up too.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && offset == data.size()) break;
  }
  // Every break above leads here, so zlib's state is released before the result is judged.
  inflateEnd(&stream);
  if (status != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

void write_png_chunk(std::vector<std::uint8_t>& out, std::string_view type,
                     std::span<const std::uint8_t> data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  // The checksum starts at the type and leaves out the length field, while the length counts the
  // data alone. An empty chunk such as IEND therefore takes 12 bytes.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32_z(0, out.data() + start, out.size() - start);
  put_u32_be(out, static_cast<std::uint32_t>(crc));
}

std::optional<QPDFObjectHandle> resolve(QPDF& document, const QPDFObjectHandle& object) {
  if (!object.isIndirect()) return object;
  QPDFObjectHandle target = document.getObject(object.getObjGen());
  // A reference to a null object counts as absent. A direct null is returned as it is and left to
  // the callers' type checks.
  if (target.isNull()) return std::nullopt;
  return target;
}

// Bits must be at least 1, since 0 would divide by zero; png_picture passes 1, 2, 4 or 8. For 2
// bits the levels are 255, 170, 85 and 0.
std::vector<std::uint8_t> inverted_gray_palette(int bits) {
  const unsigned entries = 1u << bits;
  Bytes out;
  out.reserve(entries * 3);
  for (unsigned i = 0; i < entries; ++i) {
    const auto v = static_cast<std::uint8_t>(255 - i * 255 / (entries - 1));
    out.insert(out.end(), {v, v, v});
  }
  return out;
}

std::vector<std::uint8_t> gray_to_rgb_palette(std::span<const std::uint8_t> lookup) {
  Bytes out;
  out.reserve(lookup.size() * 3);
  for (const std::uint8_t v : lookup) out.insert(out.end(), {v, v, v});
  return out;
}

std::vector<std::vector<Picture>> decode_page_images(std::span<const std::uint8_t> bytes) {
  auto document = pdf_objects::load(bytes);
  if (!document) return {};
  std::vector<std::vector<Picture>> result;
  for (QPDFPageObjectHelper& page : pdf_objects::pages(**document)) {
    // Added before the page is read, so that positions in the result match page numbers even for
    // pages that fail.
    std::vector<Picture>& pictures = result.emplace_back();
    std::vector<ImageObject> images;
    try {
      images = pdf_objects::page_images(page);
    } catch (const std::exception&) {
      continue;  // the page keeps its empty entry
    }
    for (ImageObject& image : images) {
      std::optional<Picture> picture;
      // The inner try confines a fault to one image; the outer one above gives up the images of
      // one page. Faults while loading or listing the pages pass to the caller.
      try {
        picture = picture_of(**document, image);
      } catch (const std::exception&) {
        // A malformed image is left out.
      }
      if (picture) pictures.push_back(std::move(*picture));
    }
  }
  return result;
}

std::vector<std::vector<Picture>> pdf_page_images(std::span<const std::uint8_t> bytes) {
  const auto reply = pdf_helper::run("images", {}, bytes);
  if (!reply) return {};
  pdf_helper::Reader in(*reply);
  std::vector<std::vector<Picture>> pages;
  // The counts come from the reply itself, so both loops also test ok() and stop once reading has
  // failed, whatever the count says. The reads must keep this order: pages, then pictures per
  // page, then each picture's bytes.
  const std::uint64_t count = in.number();
  for (std::uint64_t page = 0; page < count && in.ok(); ++page) {
    std::vector<Picture>& pictures = pages.emplace_back();
    const std::uint64_t pictures_count = in.number();
    for (std::uint64_t i = 0; i < pictures_count && in.ok(); ++i) {
      const std::string picture = in.bytes();
      pictures.emplace_back(picture.begin(), picture.end());
    }
  }
  // A reply that isn't fully read drops the pages gathered so far, so callers never get a partial
  // list.
  if (!in.done()) return {};
  return pages;
}

// Page boundaries are lost here, and a page without pictures leaves no trace.
std::vector<Picture> all_images(std::span<const std::uint8_t> bytes) {
  std::vector<Picture> all;
  for (auto& page : pdf_page_images(bytes)) {
    for (auto& picture : page) all.push_back(std::move(picture));
  }
  return all;
}

}  // namespace fin_ingest::scan
