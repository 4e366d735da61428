/*
 * Tests the asset table, the decoder and the serving rules, both on the table built into the
 * program and on small tables made in memory. The embedded table is compared with the web folder
 * on disk and with a fixed list of files, so adding or renaming a page file calls for edits here.
 * The in-memory tables supply special cases, such as a file that does not decompress or no files
 * at all. Several expected policies depend on app_config(), which ties these tests to the
 * configured policy text as well.
 */
#include "desktop/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <set>

#include "desktop/config.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::read_file;

// size goes in as the buffer's capacity and comes back as the length written. The final resize
// drops the unused tail, which brotli_decompress would otherwise refuse as trailing bytes.
std::vector<std::uint8_t> compress(std::string_view plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A 32-byte digest gives 44 base64 characters with padding, so the source is 8 + 44 + 1 = 53
// characters long, the length expected of the table's hashes below. The buffer also has room for
// the terminating zero that the appending relies on.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Looks up each file on disk, then compares the counts: with every disk path found and the sizes
// equal, the table can hold no stale or repeated entry.
TEST(EmbeddedAssets, HoldEveryFileOfTheWebFolderCompressedWithItsScriptHashes) {
  const AssetTable& table = embedded_assets();
  const fs::path root = VANTRY_WEB_DIR;
  std::set<std::string> on_disk;
  std::set<std::string> expected_hashes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + entry.path().lexically_relative(root).generic_string();
    on_disk.insert(path);
    const std::string bytes = read_file(entry.path());
    const AssetFile* file = table.find(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_NE(
        std::string_view(reinterpret_cast<const char*>(file->stored.data()), file->stored.size()),
        bytes)
        << path << " is stored plain";
    EXPECT_EQ(table.get(path), bytes) << path;
    if (path.ends_with(".js")) expected_hashes.insert(sha256_source(bytes));
  }
  EXPECT_EQ(table.files().size(), on_disk.size());
  EXPECT_TRUE(on_disk.contains("/index.html"));

  // Comparing sets leaves the order of the hashes open and counts scripts with identical bytes
  // once.
  std::set<std::string> hashes;
  for (const HashSource& h : table.script_hashes()) {
    EXPECT_EQ(h.kind, HashSource::Kind::script);
    EXPECT_EQ(h.text.size(), 53u);
    hashes.emplace(h.text);
  }
  EXPECT_EQ(hashes, expected_hashes);
  EXPECT_EQ(expected_hashes.size(), 4u);  // the main module and the three bridge modules
  // The page has no inline scripts: its hashes are the script hashes alone.
  EXPECT_EQ(table.hashes("/index.html").size(), table.script_hashes().size());
}

TEST(EmbeddedAssets, PageIsTheBarePageWithoutInlineScript) {
  const std::string page = *embedded_assets().get("/index.html");
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"UTF-8\" />"), std::string::npos);
  EXPECT_NE(page.find("<title>Vantry</title>"), std::string::npos);
  EXPECT_NE(page.find("src=\"/assets/index-D_vpH7T5.js\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/assets/index-B06oHmHq.css\""), std::string::npos);
  EXPECT_NE(page.find("<div id=\"app\"></div>"), std::string::npos);
  // Every script element loads a file.
  for (std::size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1)) {
    // The search stops at the tag's ">", so a src further on cannot satisfy it. An inline script
    // would need a hash of its own in the policy to run.
    EXPECT_NE(page.substr(at, page.find('>', at) - at).find(" src="), std::string::npos);
  }
}

// The thirteen files of the page, each under its own path with its content type; the style
// sheet declares the variable Inter face over the seven font files, one per script range.
TEST(EmbeddedAssets, ServeTheThirteenFilesOfThePage) {
  const struct {
    std::string_view path;
    std::string_view type;
    std::size_t plain;  // bytes; 0 for the page's own files, whose sizes follow their content
  } files[] = {
      {"/index.html", "text/html", 0},
      {"/assets/index-D_vpH7T5.js", "text/javascript", 0},
      {"/assets/core-BUhCcD2K.js", "text/javascript", 0},
      {"/assets/event-D6xIiUZv.js", "text/javascript", 0},
      {"/assets/window-XXi_NwTl.js", "text/javascript", 0},
      {"/assets/index-B06oHmHq.css", "text/css", 0},
      {"/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", "application/font-woff", 48'256},
      {"/assets/inter-latin-ext-wght-normal-DO1Apj_S.woff2", "application/font-woff", 85'068},
      {"/assets/inter-cyrillic-wght-normal-DqGufNeO.woff2", "application/font-woff", 18'748},
      {"/assets/inter-cyrillic-ext-wght-normal-BOeWTOD4.woff2", "application/font-woff", 25'960},
      {"/assets/inter-greek-wght-normal-CkhJZR-_.woff2", "application/font-woff", 18'996},
      {"/assets/inter-greek-ext-wght-normal-DlzME5K_.woff2", "application/font-woff", 11'232},
      {"/assets/inter-vietnamese-wght-normal-CBcvBZtf.woff2", "application/font-woff", 10'252},
  };
  const AssetTable& table = embedded_assets();
  EXPECT_EQ(table.files().size(), std::size(files));
  // A missing style sheet becomes an empty string, so the searches below fail as ordinary checks
  // instead of reading an empty optional.
  const std::string style = table.get("/assets/index-B06oHmHq.css").value_or("");
  for (const auto& f : files) {
    SCOPED_TRACE(std::string(f.path));
    const auto served = serve_asset(table, f.path, app_config().policy);
    ASSERT_TRUE(served.has_value());
    // This check is what catches a missing file: serve_asset would fall back to "/index.html" and
    // still return a value.
    EXPECT_EQ(served->path, f.path);
    // content_type_for has no entry for "woff2", so the fonts get their type from their first
    // bytes.
    EXPECT_EQ(served->content_type, f.type);
    if (f.plain == 0) continue;
    EXPECT_EQ(served->body.size(), f.plain);
    EXPECT_TRUE(served->body.starts_with("wOF2"));
    const std::size_t rule = style.find("url(" + std::string(f.path) + ")");
    ASSERT_NE(rule, std::string::npos);
    // Goes back from the font's URL to the start of its own rule; the block then runs to the next
    // closing brace, so a neighbouring face cannot supply a missing part.
    const std::size_t face = style.rfind("@font-face", rule);
    ASSERT_NE(face, std::string::npos);
    const std::string block = style.substr(face, style.find('}', rule) - face);
    for (const char* part : {"font-family: 'Inter Variable';", "font-style: normal;",
                             "font-display: swap;", "font-weight: 100 900;", "unicode-range: U+"}) {
      EXPECT_NE(block.find(part), std::string::npos) << part;
    }
  }
}

TEST(Brotli, RefusesDamagedAndTrailingBytes) {
  const AssetFile* file = embedded_assets().find("/index.html");
  ASSERT_NE(file, nullptr);
  std::vector<std::uint8_t> bytes(file->stored.begin(), file->stored.end());
  // Without its last three bytes the decoder still asks for input when none is left.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 3);
  EXPECT_EQ(brotli_decompress(cut), std::nullopt);
  std::vector<std::uint8_t> extra = bytes;
  // The stream itself still ends well; it is refused because the count of consumed bytes is one
  // short of the buffer's size.
  extra.push_back(0x42);
  EXPECT_EQ(brotli_decompress(extra), std::nullopt);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(brotli_decompress(garbage), std::nullopt);
}

// A small table of our own: a page, a script, a font recognised by content and a file that
// does not decompress.
class ServingTable : public ::testing::Test {
 protected:
  // These vectors must be declared before files_, whose spans point into them: members are
  // initialised in order of declaration. Changing a vector's size later could leave its span
  // dangling.
  std::vector<std::uint8_t> page_ = compress("<!doctype html><div id=\"app\"></div>");
  std::vector<std::uint8_t> script_ = compress("export const x = 1;");
  // The length, 4 + 4 + 4 = 12, is given because the bytes contain zeros; a view made from the
  // plain C string would stop after "wOF2".
  std::vector<std::uint8_t> font_ = compress(std::string_view("wOF2\0\1\0\0font", 12));
  std::vector<std::uint8_t> broken_ = {0x1b, 0x03};
  AssetFile files_[4] = {{"/index.html", page_},
                         {"/assets/core-BUhCcD2K.js", script_},
                         {"/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", font_},
                         {"/broken.css", broken_}};
  // page_policy copies the text as it stands, so it need not be a real digest.
  HashSource hashes_[1] = {{HashSource::Kind::script, "'sha256-abc'"}};
  PageHashes pages_[1] = {{"/index.html", {}}};

  // The returned table only refers to the fixture's arrays and must not outlive the fixture.
  AssetTable table() const { return AssetTable(files_, hashes_, pages_); }
};

TEST_F(ServingTable, ServesByThePathRulesAndFallbacks) {
  const AssetTable t = table();
  const std::string policy = app_config().policy;
  struct Case {
    std::string_view request;
    std::string_view served;
    std::string_view type;
    bool with_policy;
  };
  // "//assets//./core-BUhCcD2K.js" loses one leading slash, splits into "", "assets", "", "." and
  // the file name, and keeps two of these. "/accounts/checking" fails as it stands, with ".html"
  // and with "/index.html" appended, and so ends at the index page.
  const Case cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/accounts/checking", "/index.html", "text/html", true},  // a route of the page
      {"/INDEX.HTML", "/index.html", "text/html", true},         // exact match fails first
      {"/assets/core-BUhCcD2K.js", "/assets/core-BUhCcD2K.js", "text/javascript", false},
      {"/assets/core-BUhCcD2K.js/", "/assets/core-BUhCcD2K.js", "text/javascript", false},
      {"/assets%2Fcore-BUhCcD2K.js", "/assets/core-BUhCcD2K.js", "text/javascript", false},
      {"/assets\\core-BUhCcD2K.js", "/assets/core-BUhCcD2K.js", "text/javascript", false},
      {"//assets//./core-BUhCcD2K.js", "/assets/core-BUhCcD2K.js", "text/javascript", false},
      {"/assets/inter-latin-wght-normal-Dx4kXJAl.woff2",
       "/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", "application/font-woff", false},
      {"/../../etc/passwd", "/index.html", "text/html", true},  // never the file system
      {"/broken.css", "/index.html", "text/html", true},        // undecodable counts as missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const auto served = serve_asset(t, c.request, policy);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, c.served);
    EXPECT_EQ(served->content_type, c.type);
    EXPECT_EQ(served->policy.has_value(), c.with_policy);
    EXPECT_EQ(served->body, *t.get(c.served));
  }
}

TEST_F(ServingTable, PagePolicyAddsScriptSrcWithTheHashes) {
  const auto served = serve_asset(table(), "/", app_config().policy);
  ASSERT_TRUE(served && served->policy);
  // The configured policy has no "script-src", so a new one goes at the end with "'self'" first.
  // The table has no style hashes, which leaves "style-src" unchanged.
  EXPECT_EQ(*served->policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost; script-src 'self' 'sha256-abc'");
}

TEST(EmbeddedAssets, ThePageGoesOutUnderThePolicyWithEveryScriptHash) {
  const std::string configured = app_config().policy;
  const auto served = serve_asset(embedded_assets(), "/", configured);
  ASSERT_TRUE(served && served->policy);
  // Plain appending matches only while the configured policy has no "script-src" and is already
  // spaced as page_policy writes it: one space between words, "; " between directives and no final
  // ";".
  std::string expected = configured + "; script-src 'self'";
  for (const HashSource& h : embedded_assets().script_hashes()) {
    expected += ' ';
    expected += h.text;
  }
  EXPECT_EQ(*served->policy, expected);
  EXPECT_EQ(embedded_assets().script_hashes().size(), 4u);
}

TEST(PagePolicy, ExtendsExistingDirectivesAndAddsSelfOnlyWhenMissing) {
  // The style hash stands between two script hashes, so the result shows that the kinds are
  // separated and that order within a kind is kept.
  const HashSource hashes[] = {{HashSource::Kind::script, "'sha256-a'"},
                               {HashSource::Kind::style, "'sha256-s'"},
                               {HashSource::Kind::script, "'sha256-b'"}};
  // "script-src" gains no second "'self'", while "style-src" gets one behind "https:", since
  // additions follow the sources already there. The double space after ";" shrinks to one.
  EXPECT_EQ(page_policy("script-src 'self' blob:;  style-src https:", hashes),
            "script-src 'self' blob: 'sha256-a' 'sha256-b'; style-src https: 'self' 'sha256-s'");
  // Without hashes neither directive is created, and "default-src" goes on governing scripts and
  // styles.
  EXPECT_EQ(page_policy("default-src 'self'", {}), "default-src 'self'");
}

TEST(NoPageIndex, MissingEverywhereIsRefused) {
  // With no files even the last candidate, "/index.html", fails, which is the one way serve_asset
  // returns nothing.
  const AssetTable empty({}, {}, {});
  EXPECT_EQ(serve_asset(empty, "/", ""), std::nullopt);
}

TEST(ContentType, ByExtensionThenContentThenFallback) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view path;
    std::string_view bytes;
    std::string_view type;
  };
  // Rows with empty bytes must be settled by extension alone. "xx" matches no known signature, so
  // those rows reach the checks after sniffing, down to the text/html fallback for "/odd.xyz".
  // "/font.dat" shows content deciding where the extension is unknown.
  const Case cases[] = {
      {"/a.CSS", "", "text/css"},
      {"/a.less", "", "text/css"},
      {"/a.csv", "", "text/csv"},
      {"/a.mjs", "", "text/javascript"},
      {"/a.json", "", "application/json"},
      {"/a.jsonld", "", "application/ld+json"},
      {"/a.svg", "", "image/svg+xml"},
      {"/a.txt", "", "text/plain"},
      {"/font.woff2", "wOF2\0\1"sv, "application/font-woff"},
      {"/font.dat", "wOF2\0\1"sv, "application/font-woff"},
      {"/icon.ico", "xx", "image/vnd.microsoft.icon"},
      {"/clip.mp4", "xx", "video/mp4"},
      {"/doc.rtf", "xx", "application/rtf"},
      {"/blob", "xx", "application/octet-stream"},
      {"/blob.bin", "xx", "application/octet-stream"},
      {"/odd.xyz", "xx", "text/html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
  }
}

}  // namespace
}  // namespace vantry_desktop_lib
