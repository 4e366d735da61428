/*
 * Exercises the logo path from the built-in brand list to the stored images. The plain steps
 * (reading the list, scanning a page for icon links, telling image types, base64) run on literal
 * inputs in case tables. Fetching runs against FakeSites, which answers in place of the network
 * and records each address with the byte limit asked for it, so the order of requests can be
 * compared too. Choosing and storing go through an App over a prepared database, with settings
 * seeded by put_setting and read back as raw text by stored.
 */
#include "fin_app/home/logos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_core/days.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using test_support::app_over;
using test_support::kToday;
using test_support::prepared_db;
using test_support::put_setting;
using ::testing::HasSubstr;

// The page's columns this program does not read, to check the list's kinds.
struct BrandKind {
  std::string key;
  std::string kind;
};
inline auto json_record(fin_json::Tag<BrandKind>) {
  using namespace fin_json::fields;
  return fin_json::record<BrandKind>("BrandKind", required("key", &BrandKind::key),
                                     required("kind", &BrandKind::kind));
}

// The read has two layers: the outer one fails on a database error, the inner one is empty when
// there is no such setting. Both end as "<absent>", but an error also marks the running test as
// failed.
std::string stored(App& app, std::string_view key) {
  auto value = fin_db::settings::get(app.db(), key);
  EXPECT_TRUE(value.has_value());
  return value && *value ? **value : "<absent>";
}

std::string day_before(int days) {
  return fin_core::format_day(
      fin_core::Day{std::chrono::sys_days(kToday) - std::chrono::days{days}});
}

TEST(BrandList, TheBuiltInListReadsWhole) {
  ASSERT_TRUE(kBuiltinBrandList.starts_with("[\r\n {\r\n"));
  const auto brands = read_brand_list(kBuiltinBrandList);
  ASSERT_TRUE(brands.has_value()) << brands.error();
  // The counts by kind further down add up to this same 133 (26+15+7+9+4+5+52+4+11), so a new
  // entry changes this number and one of those.
  ASSERT_EQ(brands->size(), 133U);
  EXPECT_EQ(brands->front().key, "chase");
  EXPECT_EQ(brands->back().key, "irs");
  std::set<std::string> keys;
  const std::regex host("[a-z0-9]+(-[a-z0-9]+)*(\\.[a-z0-9]+(-[a-z0-9]+)*)+");
  for (const Brand& brand : *brands) {
    EXPECT_TRUE(keys.insert(brand.key).second) << brand.key;
    EXPECT_TRUE(std::regex_match(brand.domain, host)) << brand.key << " " << brand.domain;
  }

  const auto kinds = fin_json::json_from_text<std::vector<BrandKind>>(kBuiltinBrandList);
  ASSERT_TRUE(kinds.has_value());
  std::map<std::string, int> counts;
  for (const BrandKind& row : *kinds) ++counts[row.kind];
  EXPECT_EQ(counts, (std::map<std::string, int>{{"bank", 26},
                                                {"brokerage", 15},
                                                {"card", 7},
                                                {"insurance", 9},
                                                {"internet", 4},
                                                {"loan", 5},
                                                {"merchant", 52},
                                                {"phone", 4},
                                                {"utility", 11}}));
}

TEST(BrandList, ReaderTextsAndLookups) {
  struct Case {
    std::string text;
    std::string expected;  // "" reads
  };
  // An entry may be an object or an array read by position, as ["a","a.com"] shows. With both
  // fields absent the error names "key". Unknown members are skipped, nested objects included,
  // while a repeated known field is an error rather than the last value winning.
  const std::vector<Case> cases = {
      {R"([{"key":"a"}])", "missing field `domain`"},
      {R"([{"domain":"a.com"}])", "missing field `key`"},
      {R"([{}])", "missing field `key`"},
      {R"([{"key":"a","key":"b","domain":"a.com"}])", "duplicate field `key`"},
      {R"([{"key":"a","domain":"a.com","domain":"b.com"}])", "duplicate field `domain`"},
      {R"([["a"]])", "invalid length 1, expected struct Brand with 2 elements"},
      {R"([{"key":7,"domain":"a.com"}])", "invalid type"},
      {R"([{"name":{"x":[1,null]},"key":"a","match":["a"],"icon":false,"domain":"a.com"}])", ""},
      {R"([["a","a.com"]])", ""},
  };
  for (const Case& c : cases) {
    const auto read = read_brand_list(c.text);
    if (c.expected.empty()) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, (std::vector<Brand>{{"a", "a.com"}})) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_THAT(read.error(), HasSubstr(c.expected)) << c.text;
    }
  }

  EXPECT_EQ(find_brand("chase"), (Brand{"chase", "chase.com"}));
  EXPECT_EQ(find_brand("u-s-bank"), (Brand{"u-s-bank", "usbank.com"}));
  for (const char* key : {"Chase", " chase", "chase ", "", "bank of america"}) {
    EXPECT_FALSE(find_brand(key).has_value()) << key;
  }
}

TEST(LogoChoice, ChoosesDueKnownBrandsAndRecordsTheAttempt) {
  // Thirteen known keys, one past the cap of twelve, in no sorted order. Sorting comes before the
  // cut, so zelle is the one dropped although it is requested first.
  const std::vector<std::string> thirteen = {"zelle", "chase",  "venmo",    "usaa",    "truist",
                                             "sofi",  "paypal", "pnc-bank", "keybank", "chime",
                                             "becu",  "bmo",    "ally-bank"};
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string tried;   // stored logos.tried ("" none)
    std::string images;  // stored logos.images ("" none)
    std::vector<std::string> chosen;
  };
  // Chosen keys come out in key order, not request order. The thirteen unknown letters before
  // zelle do not use up the cap, because unknown keys are dropped before it applies. In the row on
  // days, chase was tried 29 days ago and still waits, venmo at 30 days is due again, and "soon"
  // is no day, so usaa counts as due.
  const std::vector<Case> cases = {
      {"repeats and unknown keys", {"chase", "nosuch", "chase"}, "", "", {"chase"}},
      {"the cap of twelve",
       thirteen,
       "",
       "",
       {"ally-bank", "becu", "bmo", "chase", "chime", "keybank", "paypal", "pnc-bank", "sofi",
        "truist", "usaa", "venmo"}},
      {"unknown keys do not count",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "zelle"},
       "",
       "",
       {"zelle"}},
      {"29 days, 30 days, an unreadable day",
       {"chase", "venmo", "usaa"},
       R"({"chase":")" + day_before(29) + R"(","usaa":"soon","venmo":")" + day_before(30) + "\"}",
       "",
       {"usaa", "venmo"}},
      {"a stored image",
       {"chase", "venmo"},
       "",
       R"({"chase":"data:image/png;base64,AA=="})",
       {"venmo"}},
      {"an unreadable tried map counts as empty", {"chase"}, "[1]", "", {"chase"}},
  };
  for (const Case& c : cases) {
    // A fresh App for each case, because choosing writes logos.tried and would hide keys from the
    // next case.
    App app = app_over(prepared_db());
    ASSERT_TRUE(app.set_company_logos(true).has_value());
    if (!c.tried.empty()) put_setting(app, "logos.tried", c.tried);
    if (!c.images.empty()) put_setting(app, "logos.images", c.images);
    const auto chosen = app.download_company_logos(c.keys);
    ASSERT_TRUE(chosen.has_value()) << c.name;
    std::vector<std::string> keys;
    for (const Brand& brand : *chosen) keys.push_back(brand.key);
    EXPECT_EQ(keys, c.chosen) << c.name;
    const auto tried =
        fin_json::json_from_text<std::map<std::string, std::string>>(stored(app, "logos.tried"));
    ASSERT_TRUE(tried.has_value()) << c.name;
    for (const std::string& key : c.chosen) {
      // The attempt is recorded when a brand is chosen, before anything is fetched, so a brand
      // whose fetch fails still waits out the retry days.
      EXPECT_EQ(tried->at(key), "2026-03-15") << c.name << " " << key;
    }
  }

  // The thirteenth waits for the next download.
  App app = app_over(prepared_db());
  ASSERT_TRUE(app.set_company_logos(true).has_value());
  ASSERT_EQ(app.download_company_logos(thirteen)->size(), 12U);
  // The first call marked twelve keys as tried today, so the same request now leaves only zelle
  // due.
  const auto next = app.download_company_logos(thirteen);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, (std::vector<Brand>{{"zelle", "zellepay.com"}}));

  // Off: nothing chosen, nothing written.
  App off = app_over(prepared_db());
  EXPECT_TRUE(off.download_company_logos({"chase"})->empty());
  EXPECT_EQ(stored(off, "logos.tried"), "<absent>");
}

TEST(LogoSteps, IconLinksOfAPage) {
  struct Case {
    std::string tag;
    std::vector<IconLink> links;
  };
  // The score is the icon's size where one reads: 32x32 gives 32 and " +48 x48" gives 48, while
  // 513 and 1024 both give 100. Without a readable size a plain icon gets 16 and an
  // apple-touch-icon 230, which puts it ahead of the plain icons here. A space before "=" hides
  // the attribute, so the last case falls back to 16.
  const std::vector<Case> cases = {
      {R"(<link rel="shortcut icon" href="/favicon-32.png" sizes="32x32">)",
       {{32, "https://ex.com/favicon-32.png"}}},
      {"<link rel=apple-touch-icon href=x.png>", {{230, "https://ex.com/x.png"}}},
      {"<link rel=icon href=/a.png>", {{16, "https://ex.com/"}}},
      {R"(<link rel="icon" sizes="1024x1024" href="a.png">)", {{100, "https://ex.com/a.png"}}},
      {R"(<link rel="icon" sizes="513X513" href="a.png">)", {{100, "https://ex.com/a.png"}}},
      {R"(<link rel="icon" sizes="any" href="a.png">)", {{16, "https://ex.com/a.png"}}},
      {R"(<link rel="apple-touch-icon-precomposed" sizes="any" href="a.png">)",
       {{230, "https://ex.com/a.png"}}},
      {R"(<LINK REL="Icon" HREF="//cdn.ex.com/I.png?a=1&amp;b=2">)",
       {{16, "https://cdn.ex.com/I.png?a=1&b=2"}}},
      {R"(<link rel='icon' href=' https://img.ex.com/i.svg ' sizes=" +48 x48">)",
       {{48, "https://img.ex.com/i.svg"}}},
      // Plain http, data addresses and other schemes are never used.
      {R"(<link rel="icon" href="http://ex.com/i.png">)", {}},
      {R"(<link rel="icon" href="data:image/png;base64,AAAA">)", {}},
      // Not an icon, no href, an href with nothing after "=", an attribute not after a space.
      {R"(<link rel="stylesheet" href="a.css">)", {}},
      {R"(<link rel="icons" href="a.png">)", {}},
      {R"(<link rel="icon">)", {}},
      {R"(<link rel="icon" href=>)", {}},
      {R"(<link rel="icon" data-href="a.png">)", {}},
      {R"(<link rel="icon" sizes = "32x32" href="a.png">)", {{16, "https://ex.com/a.png"}}},
  };
  for (const Case& c : cases) {
    const auto links = icon_links("<html><head>" + c.tag + "</head>", "ex.com");
    // Has to stop on a mismatch: the loop below indexes c.links by positions in links and could
    // read past its end.
    ASSERT_EQ(links.size(), c.links.size()) << c.tag;
    for (std::size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(links[i].score, c.links[i].score) << c.tag;
      EXPECT_EQ(links[i].address, c.links[i].address) << c.tag;
    }
  }

  // Highest score first, equal scores in page order; a tag cut off by the page's end still reads.
  auto links = icon_links(
      "<link rel=icon href=a.png><link rel=icon sizes=64x64 href=b.png>"
      "<link rel=icon href=c.png><link rel=icon href=d.png",
      "ex.com");
  // b.png scores 64 and moves to the front; the other three tie at 16.
  order_icon_candidates(links);
  EXPECT_EQ(icon_addresses(links),
            (std::vector<std::string>{"https://ex.com/b.png", "https://ex.com/a.png",
                                      "https://ex.com/c.png", "https://ex.com/d.png"}));
}

TEST(LogoSteps, ImageTypes) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::string content_type;
    const char* type;  // nullptr: not an image
  };
  // PNG is told by its first bytes: three of the four signature bytes are refused even when sent
  // as image/png. SVG may also be taken from the content type alone. Otherwise "<svg" must lie
  // within the first 512 bytes: after 508 spaces its 4 bytes end exactly there, after 509 they end
  // one byte late. The s suffix keeps zero bytes, which would otherwise end the string.
  const std::vector<Case> cases = {
      {"\x89PNG\r\n", "", "image/png"},
      {"\x89PN", "image/png", nullptr},
      {"\xFF\xD8\xFF", "", "image/jpeg"},
      {"\0\0\1\0\1\0"s, "", "image/x-icon"},
      {"\0\0\1"s, "", nullptr},
      {"GIF89a", "", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "", "image/webp"},
      {"RIFF\x10\0\0\0WEBP"s, "", nullptr},
      {"<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg'/>", "text/plain",
       "image/svg+xml"},
      {"anything", "image/svg+xml; charset=utf-8", "image/svg+xml"},
      {std::string(509, ' ') + "<svg/>", "", nullptr},
      {std::string(508, ' ') + "<svg/>", "", "image/svg+xml"},
      {"<!doctype html><html><body>Not found</body></html>", "text/html", nullptr},
      {"", "image/png", nullptr},
  };
  for (const Case& c : cases) {
    const auto type = image_type(c.body, c.content_type);
    if (c.type == nullptr) {
      EXPECT_FALSE(type.has_value()) << c.body.substr(0, 20) << " " << c.body.size();
    } else {
      EXPECT_EQ(type.value_or("none"), c.type) << c.body.substr(0, 20);
    }
  }
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  // Four bytes, the last one zero. Without the s suffix the input would stop at three bytes and
  // give "/9j/".
  EXPECT_EQ(base64("\xFF\xD8\xFF\x00"s), "/9j/AA==");
}

// A scripted site: address → (status, content type, body); every asked address is recorded.
struct FakeSites {
  std::map<std::string, FetchedPage> pages;
  std::vector<std::pair<std::string, std::size_t>> asked;

  LogoFetch fetch() {
    // The closure holds a pointer to this object, not a copy, so the FakeSites must outlive the
    // LogoFetch; that is also how asked fills up where the test can read it.
    return [this](const std::string& url,
                  std::size_t most) -> std::expected<FetchedPage, std::string> {
      asked.emplace_back(url, most);
      const auto found = pages.find(url);
      if (found == pages.end()) return std::unexpected(std::string("could not connect"));
      FetchedPage page = found->second;
      // Keeps the fetch contract of returning at most the asked bytes, so the size check has to
      // work on a body that may be cut.
      if (page.body.size() > most) page.body.resize(most);
      return page;
    };
  }
};

TEST(LogoFetching, FindsTheFirstUsableIcon) {
  const std::string png = "\x89PNG-image";
  FakeSites sites;
  // Scores order the icons as big (64), html (16), small (8), and the http link is dropped. big
  // answers 404 and html answers 200 with something that is no image, so small is used.
  sites.pages["https://a.com/"] = {
      200, "text/html",
      "<link rel=icon href='/big.png' sizes=64x64><link rel=icon href='/html.png'>"
      "<link rel=icon href='http://a.com/plain.png'><link rel=icon href='/small.png' sizes=8x8>"};
  sites.pages["https://a.com/big.png"] = {404, "text/html", "missing"};
  sites.pages["https://a.com/html.png"] = {200, "text/html", "<html>not an image</html>"};
  sites.pages["https://a.com/small.png"] = {200, "image/png", png};
  // b.com answers no home page: only the two usual addresses are tried.
  sites.pages["https://b.com/favicon.ico"] = {200, "", std::string("\0\0\1\0ico", 7)};
  // c.com's one icon is a byte over the limit.
  sites.pages["https://c.com/apple-touch-icon.png"] = {200, "image/png",
                                                       "\x89PNG" + std::string(299'997, 'x')};
  // 4 signature bytes plus 299,996 make exactly 300,000, the largest icon accepted; c.com above
  // reaches 300,001 and is left out.
  sites.pages["https://d.com/apple-touch-icon.png"] = {200, "image/png",
                                                       "\x89PNG" + std::string(299'996, 'x')};

  const auto found = fetch_company_logos(
      sites.fetch(), {{"a", "a.com"}, {"b", "b.com"}, {"c", "c.com"}, {"d", "d.com"}});
  ASSERT_EQ(found.size(), 3U);
  EXPECT_EQ(found[0], (LogoImage{"a", "data:image/png;base64," + base64(png)}));
  EXPECT_EQ(found[1], (LogoImage{"b", "data:image/x-icon;base64,AAABAGljbw=="}));
  EXPECT_EQ(found[2].key, "d");
  EXPECT_TRUE(found[2].image.starts_with("data:image/png;base64,iVBOR"));

  // Icons are asked for with the limit plus one: a body that fills 300,001 bytes is known to be
  // too large, where a limit of 300,000 could not tell a full icon from a cut one.
  const std::vector<std::pair<std::string, std::size_t>> asked_a = {
      {"https://a.com/", 1'500'000},
      {"https://a.com/big.png", 300'001},
      {"https://a.com/html.png", 300'001},
      {"https://a.com/small.png", 300'001}};
  ASSERT_GE(sites.asked.size(), 4U);
  EXPECT_EQ(std::vector(sites.asked.begin(), sites.asked.begin() + 4), asked_a);
  const std::vector<std::pair<std::string, std::size_t>> asked_b = {
      {"https://b.com/", 1'500'000},
      {"https://b.com/apple-touch-icon.png", 300'001},
      {"https://b.com/favicon.ico", 300'001}};
  EXPECT_EQ(std::vector(sites.asked.begin() + 4, sites.asked.begin() + 7), asked_b);
}

TEST(LogoFetching, AtMostSixIconRequestsAndRepeatsDropped) {
  FakeSites sites;
  std::string page;
  for (int i = 0; i < 8; ++i) page += "<link rel=icon href='/i" + std::to_string(i) + ".png'>";
  // An icon linked under a usual address is not asked for twice in a row; a repeat further on
  // is asked again.
  sites.pages["https://e.com/"] = {
      200, "text/html",
      "<link rel=icon href='/favicon.ico'><link rel=icon href='/apple-touch-icon.png'>"};
  sites.pages["https://f.com/"] = {200, "text/html", page};
  EXPECT_TRUE(fetch_company_logos(sites.fetch(), {{"e", "e.com"}, {"f", "f.com"}}).empty());
  std::vector<std::string> asked;
  for (const auto& [url, most] : sites.asked) asked.push_back(url);
  // For e.com the candidates are favicon, apple-touch, apple-touch, favicon: the neighbouring
  // repeat collapses and the later favicon stays, leaving three icon requests. For f.com eight
  // links and two usual addresses make ten candidates, and the search stops after i5, the sixth;
  // the home page does not count towards the six.
  EXPECT_EQ(asked,
            (std::vector<std::string>{
                "https://e.com/", "https://e.com/favicon.ico", "https://e.com/apple-touch-icon.png",
                "https://e.com/favicon.ico", "https://f.com/", "https://f.com/i0.png",
                "https://f.com/i1.png", "https://f.com/i2.png", "https://f.com/i3.png",
                "https://f.com/i4.png", "https://f.com/i5.png"}));
}

TEST(LogoStore, OnOffStoreAndList) {
  App app = app_over(prepared_db());
  EXPECT_EQ(app.company_logos_on(), false);
  put_setting(app, "logos.images", R"({"b":"data:image/gif;base64,R0lG"})");
  EXPECT_TRUE(app.company_logo_images()->empty());  // off: nothing shown

  put_setting(app, "logos.download", "yes");
  EXPECT_EQ(app.company_logos_on(), false);
  ASSERT_TRUE(app.set_company_logos(true).has_value());
  EXPECT_EQ(app.company_logos_on(), true);
  EXPECT_EQ(stored(app, "logos.download"), "on");

  // Handed in reverse order to show that the stored text is sorted by key. The GIF stored under b
  // earlier is replaced, not kept beside the new image.
  ASSERT_TRUE(app.store_company_logos({{"c", "data:image/png;base64,AA=="},
                                       {"b", "data:image/png;base64,BB=="},
                                       {"a", "data:image/png;base64,CC=="}})
                  .has_value());
  EXPECT_EQ(stored(app, "logos.images"),
            R"({"a":"data:image/png;base64,CC==","b":"data:image/png;base64,BB==",)"
            R"("c":"data:image/png;base64,AA=="})");
  const auto images = app.company_logo_images();
  ASSERT_TRUE(images.has_value());
  EXPECT_EQ(logo_images_to_json(*images), R"([{"key":"a","image":"data:image/png;base64,CC=="},)"
                                          R"({"key":"b","image":"data:image/png;base64,BB=="},)"
                                          R"({"key":"c","image":"data:image/png;base64,AA=="}])");
  EXPECT_EQ(logo_images_to_json({}), "[]");

  // An unreadable stored map counts as empty; it is kept aside when replaced.
  put_setting(app, "logos.images", "{broken");
  EXPECT_TRUE(app.company_logo_images()->empty());
  ASSERT_TRUE(app.store_company_logos({{"a", "x"}}).has_value());
  EXPECT_EQ(stored(app, "logos.images"), R"({"a":"x"})");

  // Turning logos off during a download: what it found is not stored.
  ASSERT_TRUE(app.download_company_logos({"chase"}).has_value());
  ASSERT_TRUE(app.set_company_logos(false).has_value());
  // Switching off removes all three settings, so switching on again starts without old images or
  // waiting days.
  for (const char* key : {"logos.download", "logos.images", "logos.tried"}) {
    EXPECT_EQ(stored(app, key), "<absent>") << key;
  }
  // Succeeds without writing: results that arrive after the switch went off are dropped, not
  // reported as a failure.
  ASSERT_TRUE(app.store_company_logos({{"chase", "data:image/png;base64,AA=="}}).has_value());
  EXPECT_EQ(stored(app, "logos.images"), "<absent>");
}

}  // namespace
}  // namespace fin_app
