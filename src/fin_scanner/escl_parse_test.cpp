/*
 * Pins down the text side of the protocol without a network: how values are read out of a
 * capabilities document, and how the settings document for a job is written. Tables of small
 * fragments drive the element lookups, then parse_capabilities, which must follow the same
 * exact-name rules. The settings tests start from a hand-built Capabilities and compare the whole
 * output string, so a changed space or line order fails them.
 */
#include <gtest/gtest.h>

#include "fin_scanner/escl.h"

namespace fin_scanner::escl {
namespace {

using Texts = std::vector<std::string_view>;

// The local name is what follows the last colon, so a:b:XResolution matches, while DocumentFormat
// and DocumentFormatExt must not match each other by prefix. A self-closed element, a missing end
// tag or a child element yields nothing. Trimming covers Unicode spaces too: the no-break space
// before 7 and the em space after it both go.
TEST(ElementText, ReadsByLocalNameAndSkipsWhatHoldsNoText) {
  const struct {
    std::string_view document, name;
    Texts want;
  } cases[] = {
      {"<scan:XResolution>300</scan:XResolution><XResolution>600</XResolution>",
       "XResolution",
       {"300", "600"}},
      {"<a:b:XResolution attr=\"1\">\n 75 \t</a:b:XResolution>", "XResolution", {"75"}},
      {"<pwg:DocumentFormatExt>image/jpeg</pwg:DocumentFormatExt>", "DocumentFormat", {}},
      {"<pwg:DocumentFormat>application/pdf</pwg:DocumentFormat>", "DocumentFormatExt", {}},
      {"<scan:MaxWidth/>2550<x>", "MaxWidth", {}},
      {"<!-- <MaxWidth>1</MaxWidth> --><MaxWidth>2</MaxWidth>", "MaxWidth", {"2"}},
      {"<?MaxWidth 5?><MaxWidth><v>9</v></MaxWidth>", "MaxWidth", {}},
      {"<maxwidth>1</maxwidth>", "MaxWidth", {}},
      {"<MaxWidth>&amp;</MaxWidth>", "MaxWidth", {"&amp;"}},
      {"<MaxWidth>no end", "MaxWidth", {}},
      {"<MaxWidth", "MaxWidth", {}},
      {"<MaxWidth>\u00a0 7\u2003</MaxWidth>", "MaxWidth", {"7"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(element_text(c.document, c.name), c.want) << c.document;
  }
}

// A start tag counts even with no end tag, but a prefix search would wrongly find Adf in
// AdfSimplexInputCaps.
TEST(HasElement, MatchesWholeNamesOnly) {
  const struct {
    std::string_view document, name;
    bool want;
  } cases[] = {
      {"<scan:Adf>", "Adf", true},  {"<scan:Adf attr='x'>", "Adf", true},
      {"<scan:Adf/>", "Adf", true}, {"<Adf>", "Adf", true},
      {"<Adf />", "Adf", true},     {"<scan:AdfSimplexInputCaps>", "Adf", false},
      {"<scan:adf>", "Adf", false}, {"", "Adf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_element(c.document, c.name), c.want) << c.document;
}

TEST(ParseCapabilities, NumbersSizesFeederAndFormats) {
  const auto caps = parse_capabilities(
      "<scan:Platen><scan:XResolution>600</scan:XResolution><scan:XResolution> 300 "
      "</scan:XResolution><scan:XResolution>+150</scan:XResolution></scan:Platen>"
      "<scan:Adf><scan:XResolution>300</scan:XResolution><scan:XResolution>-75"
      "</scan:XResolution><scan:XResolution>3 00</scan:XResolution><scan:XResolution>"
      "4294967296</scan:XResolution><scan:XResolution>4294967295</scan:XResolution>"
      "<scan:XResolution>x</scan:XResolution><scan:XResolution>+</scan:XResolution>"
      "<scan:AdfOption>Duplex</scan:AdfOption></scan:Adf>"
      "<scan:MaxWidth>2480</scan:MaxWidth><scan:MaxWidth>2550</scan:MaxWidth>"
      "<scan:MaxHeight>3508</scan:MaxHeight>"
      "<pwg:DocumentFormat>application/pdf</pwg:DocumentFormat>");
  // Platen and Adf values are merged: 300 is kept once and +150 reads as 150. 4294967295 is the
  // largest 32-bit unsigned value and stays; 4294967296 would overflow and is dropped, as are -75,
  // 3 00, x and a lone plus sign, without spoiling their neighbours.
  EXPECT_EQ(caps.resolutions, (std::vector<std::uint32_t>{150, 300, 600, 4294967295u}));
  EXPECT_EQ(caps.max_size, (std::pair<std::uint32_t, std::uint32_t>{2550, 3508}));
  EXPECT_TRUE(caps.adf);
  EXPECT_TRUE(caps.adf_duplex);
  EXPECT_TRUE(caps.pdf);
  EXPECT_FALSE(caps.jpeg);
}

// max_size needs a readable width and height together. Text values match with case, so duplex and
// image/JPEG set no flag, while AdfDuplexInputCaps turns duplex on without an AdfOption.
TEST(ParseCapabilities, FlagsAndSizeNeedTheirOwnElements) {
  const struct {
    std::string_view document;
    Capabilities want;
  } cases[] = {
      {"", {}},
      {"<MaxWidth>2480</MaxWidth>", {}},
      {"<MaxHeight>3300</MaxHeight><MaxWidth>x</MaxWidth>", {}},
      {"<scan:AdfSimplexInputCaps/><scan:AdfOption>DetectPaperLoaded</scan:AdfOption>", {}},
      {"<scan:Adf><scan:AdfDuplexInputCaps>", {.adf = true, .adf_duplex = true}},
      {"<scan:AdfOption>duplex</scan:AdfOption>", {}},
      {"<scan:DocumentFormatExt>image/jpeg</scan:DocumentFormatExt>"
       "<pwg:DocumentFormat>application/pdf</pwg:DocumentFormat>",
       {.jpeg = true, .pdf = true}},
      {"<pwg:DocumentFormat>image/JPEG</pwg:DocumentFormat>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_capabilities(c.document), c.want) << c.document;
}

// Ends at the offsets because width and height vary between the tests. Sizes are in 1/300 inch
// whatever resolution is sent.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
    "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">\n"
    "  <pwg:Version>2.63</pwg:Version>\n"
    "  <pwg:ScanRegions>\n"
    "    <pwg:ScanRegion>\n"
    "      <pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>\n"
    "      <pwg:XOffset>0</pwg:XOffset>\n"
    "      <pwg:YOffset>0</pwg:YOffset>\n";

TEST(ScanSettings, FeederDuplexColour) {
  // Asking for 200 selects 300, the nearest offered value above it. Width 2480 is kept, but height
  // 3508 comes down to 3300, which is 11 inches. With both formats offered, JPEG is chosen over
  // PDF.
  Capabilities caps{.resolutions = {75, 150, 300, 600},
                    .max_size = std::pair{2480u, 3508u},
                    .adf = true,
                    .adf_duplex = true,
                    .jpeg = true,
                    .pdf = true};
  EXPECT_EQ(scan_settings_xml(caps, true, true, true, 200),
            std::string(kHead) +
                "      <pwg:Width>2480</pwg:Width>\n"
                "      <pwg:Height>3300</pwg:Height>\n"
                "    </pwg:ScanRegion>\n"
                "  </pwg:ScanRegions>\n"
                "  <pwg:InputSource>Feeder</pwg:InputSource>\n"
                "  <scan:Duplex>true</scan:Duplex>\n"
                "  <scan:ColorMode>RGB24</scan:ColorMode>\n"
                "  <scan:XResolution>300</scan:XResolution>\n"
                "  <scan:YResolution>300</scan:YResolution>\n"
                "  <pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>\n"
                "  <scan:DocumentFormatExt>image/jpeg</scan:DocumentFormatExt>\n"
                "</scan:ScanSettings>");
}

TEST(ScanSettings, GlassGreyPdfWithoutDuplexLine) {
  // With no max_size the region falls back to 2550 by 3300, and with no resolutions 400 is sent as
  // asked. Duplex is both requested and offered, yet its line is left out because the source is
  // the glass.
  Capabilities caps{.adf_duplex = true, .pdf = true};
  EXPECT_EQ(scan_settings_xml(caps, false, true, false, 400),
            std::string(kHead) +
                "      <pwg:Width>2550</pwg:Width>\n"
                "      <pwg:Height>3300</pwg:Height>\n"
                "    </pwg:ScanRegion>\n"
                "  </pwg:ScanRegions>\n"
                "  <pwg:InputSource>Platen</pwg:InputSource>\n"
                "  <scan:ColorMode>Grayscale8</scan:ColorMode>\n"
                "  <scan:XResolution>400</scan:XResolution>\n"
                "  <scan:YResolution>400</scan:YResolution>\n"
                "  <pwg:DocumentFormat>application/pdf</pwg:DocumentFormat>\n"
                "  <scan:DocumentFormatExt>application/pdf</scan:DocumentFormatExt>\n"
                "</scan:ScanSettings>");
}

}  // namespace
}  // namespace fin_scanner::escl
