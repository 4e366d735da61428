/*
 * Tests reading text out of files and the vault built on top of it. The first tests call the free
 * functions with small byte sequences and fake recognizers, whose fixed answers show which path a
 * file took. The rest run against an app with a database: they add documents, then check the
 * returned summaries, the stored text and the JSON form, and go on to searching, deleting,
 * exporting and reading again. Stored documents take their day from the fixture's fixed date, so
 * expected days can be written out.
 */
#include "fin_app/filing/vault.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/vault_json.h"
#include "fin_app/filing/vault_test_support.h"
#include "fin_db/documents.h"
#include "fin_ingest/pdf_test_support.h"
#include "fin_ingest/scan_pdf.h"

namespace fin_app {
namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;
using fin_ingest::testing::bytes_of;
using fin_ingest::testing::text_pdf;

// The classifier should find a W-2 of 2024 with one field, Wages. Two amounts follow the label and
// the first counts: 52,000.00 is expected as 5,200,000 cents, and 6,100.25 must not appear.
constexpr std::string_view kW2Text =
    "Form W-2 Wage and Tax Statement 2024\n"
    "Wages, tips, other compensation 52,000.00 6,100.25\n";

// The error text, or a mark that the call succeeded.
template <class T>
std::string refusal(const std::expected<T, std::string>& result) {
  // error() may only be read when there is no value, so success is turned into a text that no
  // refusal uses and shows up as an ordinary mismatch.
  return result ? std::string("<succeeded>") : result.error();
}

// Builds a PDF of pictures only, with no text layer, which forces the recognition path. The page
// number goes into each JPEG, so pages can be told apart.
Bytes scanned_pdf(std::size_t pages) {
  std::vector<Bytes> jpegs;
  for (std::size_t i = 0; i < pages; ++i) jpegs.push_back(tiny_jpeg(static_cast<std::uint8_t>(i)));
  return fin_ingest::scan_pdf::jpegs_to_pdf(jpegs).value();
}

// "BM", the file header with the pixel offset, the info header's size and the rest of it zero,
// then four pixel bytes.
Bytes bitmap(std::uint32_t info_size, std::uint32_t pixel_offset) {
  // Ten bytes are laid down first so that the pixel offset lands at byte 10 and the info header's
  // size at byte 14, where is_bitmap reads them.
  Bytes out = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
  for (const std::uint32_t word : {pixel_offset, info_size}) {
    // Lowest byte first, as the format stores its numbers: 54 becomes 36 00 00 00 in hex.
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  // The total includes the 18 bytes already written; bitmap(40, 54) comes to 14 + 40 + 4 = 58
  // bytes.
  out.resize(14 + info_size + 4, 0);
  return out;
}

TEST(DocumentText, ChosenByTheFirstBytes) {
  // "SEEN" appears in none of the inputs, so finding it in a result proves that the recognizer was
  // used. The second fake fails on every picture.
  const FakeRecognizer reads(std::string("SEEN"));
  const FakeRecognizer fails(std::nullopt);
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  struct Case {
    std::string name;
    Bytes bytes;
    const TextRecognizer* recognizer;
    std::string text;
  };
  // Near misses stand beside the real formats. bitmap(41, 55) has a consistent offset, so only its
  // unknown size rules it out; bitmap(40, 20) has a known size but pixels before byte 54. The HEIF
  // samples use \x18 for the box length because zero bytes there would turn the cases expected as
  // text into empty results. Their literals are split before "ftyp" since f is a hex digit and
  // would otherwise be read as part of the escape.
  const Case cases[] = {
      {"UTF-8 text as itself", bytes_of("Café total 4.50\n"), &reads, "Café total 4.50\n"},
      {"a NUL byte", Bytes{'a', 0, 'b'}, &reads, ""},
      {"not UTF-8", Bytes{'a', 0xC3, 'b'}, &reads, ""},
      {"text PDF", text_pdf({"Corner Bakery receipt", "Total 12.50"}), &reads,
       "Corner Bakery receipt\nTotal 12.50\n"},
      {"scanned PDF recognised", scanned_pdf(1), &reads, "SEEN"},
      {"scanned PDF, two pages", scanned_pdf(2), &reads, "SEEN\nSEEN"},
      {"scanned PDF without a recognizer", scanned_pdf(1), nullptr, ""},
      {"scanned PDF, recognition failing", scanned_pdf(1), &fails, ""},
      {"damaged PDF", bytes_of("%PDF-1.4 nothing more"), &reads, ""},
      {"PNG", png, &reads, "SEEN"},
      {"PNG without a recognizer", png, nullptr, ""},
      {"JPEG", tiny_jpeg(0), &reads, "SEEN"},
      {"TIFF little-endian", Bytes{'I', 'I', 0x2A, 0x00, 1}, &reads, "SEEN"},
      {"TIFF big-endian", Bytes{'M', 'M', 0x00, 0x2A, 1}, &reads, "SEEN"},
      {"GIF", bytes_of("GIF89a"), &reads, "SEEN"},
      {"BMP", bitmap(40, 54), &reads, "SEEN"},
      {"BMP with the oldest header", bitmap(12, 26), &reads, "SEEN"},
      // Text that starts with "BM" is text; a header of no known size is no picture (and its
      // zero bytes make it no text either).
      {"text starting BM", bytes_of("BMW service 120.00\n"), &reads, "BMW service 120.00\n"},
      {"BM alone", bytes_of("BM"), &reads, "BM"},
      {"BMP header of an unknown size", bitmap(41, 55), &reads, ""},
      {"BMP pixels inside its header", bitmap(40, 20), &reads, ""},
      {"JPEG start of three bytes", Bytes{0xFF, 0xD8, 0xFF}, &reads, "SEEN"},
      {"HEIF",
       bytes_of("\x18\x18\x18\x18"
                "ftypmif1rest"),
       &reads, "SEEN"},
      {"ftyp of another brand is text",
       bytes_of("\x18\x18\x18\x18"
                "ftypisomrest"),
       &reads,
       "\x18\x18\x18\x18"
       "ftypisomrest"},
      {"HEIF of the least length",
       bytes_of("\x18\x18\x18\x18"
                "ftypheic"),
       &reads, "SEEN"},
      {"HEIF cut short is text",
       bytes_of("\x18\x18\x18\x18"
                "ftyphei"),
       &reads,
       "\x18\x18\x18\x18"
       "ftyphei"},
      {"GIF without its version digit is text", bytes_of("GIF"), &reads, "GIF"},
      {"empty", Bytes{}, &reads, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document_text(c.bytes, c.recognizer), c.text) << c.name;
  }
}

// The recognizer answers with the image's first byte, so the joined text shows both order and
// omissions: the failing 'x' leaves neither text nor an empty line between a and b.
TEST(DocumentText, PagesRecognisedInOrderSkippingFailures) {
  class ByFirstByte : public TextRecognizer {
   public:
    std::expected<std::string, std::string> recognize(
        std::span<const std::uint8_t> image) const override {
      if (image.front() == 'x') return std::unexpected(std::string("unreadable"));
      return std::string(1, static_cast<char>(image.front()));
    }
  } recognizer;
  EXPECT_EQ(recognize_pages({{'a'}, {'x'}, {'b'}, {'c'}}, recognizer), "a\nb\nc");
  // When every page fails no separator remains either, so the caller sees the same empty text as
  // for no pages at all.
  EXPECT_EQ(recognize_pages({{'x'}, {'x'}}, recognizer), "");
  EXPECT_TRUE(recognise_images({{'x'}}, recognizer).empty());
  EXPECT_EQ(recognize_pages({}, recognizer), "");
}

class VaultTest : public AppTest {
 protected:
  // Goes through add_to_vault so that a test can force a kind; without one the classifier decides,
  // as in vault_add. After a failure it returns a default summary with id 0, and the test carries
  // on with the failure recorded.
  DocSummary add(std::string_view name, const Bytes& bytes,
                 std::optional<std::string_view> kind = std::nullopt) {
    auto added = app.add_to_vault(name, bytes, kind);
    EXPECT_TRUE(added.has_value()) << added.error();
    return added.value_or(DocSummary{});
  }
  std::vector<std::string> listed_names(std::string_view query) {
    std::vector<std::string> names;
    // Kept in a named variable because the loop refers to the vector inside it; looping over the
    // value of a temporary result could leave that reference dangling.
    const auto listed = app.vault_list(query);
    for (const DocSummary& d : listed.value()) names.push_back(d.name);
    return names;
  }
  std::string body_of(std::int64_t id) {
    return fin_db::documents::body(app.db(), id).value().value_or("<none>");
  }
};

TEST_F(VaultTest, RefusesBlankNamesEmptyFilesAndFilesOver25MB) {
  // One buffer, a byte longer than allowed, serves both sides of the limit: whole it is refused,
  // and its first kMaxDocumentBytes are accepted below.
  const SparseBytes sparse(kMaxDocumentBytes + 1);
  const std::span<const std::uint8_t> big = sparse.bytes();
  ASSERT_EQ(big.size(), kMaxDocumentBytes + 1);

  EXPECT_EQ(refusal(app.vault_add(" \t ", bytes_of("text"))), "Give the document a name.");
  // Both the name and the content are missing here; the message shows that the name is checked
  // first.
  EXPECT_EQ(refusal(app.vault_add("", Bytes{})), "Give the document a name.");
  EXPECT_EQ(refusal(app.vault_add("empty.txt", Bytes{})), "That file is empty.");
  EXPECT_EQ(refusal(app.vault_add("big.bin", big)), "That file is over 25 MB.");
  // A refused file must leave no row behind.
  EXPECT_TRUE(app.vault_list("").value().empty());

  // The blanks around the name also show that the trimmed form is what gets stored.
  const auto at_limit = app.vault_add("  limit.bin  ", big.first(kMaxDocumentBytes));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->name, "limit.bin");
  EXPECT_EQ(at_limit->size, static_cast<std::int64_t>(kMaxDocumentBytes));
  EXPECT_EQ(at_limit->kind, "Document");  // zeros hold NUL bytes: no text
  EXPECT_FALSE(at_limit->has_text);
}

TEST_F(VaultTest, StoresTheReadingWithTheDocument) {
  const DocSummary w2 = add("w2.txt", bytes_of(kW2Text));
  // The id is copied from the result because the database assigns it; every other member is
  // compared with a fixed value.
  EXPECT_EQ(w2, (DocSummary{.id = w2.id,
                            .name = "w2.txt",
                            .kind = "W-2",
                            .year = 2024,
                            .added = "2026-03-15",
                            .size = static_cast<std::int64_t>(kW2Text.size()),
                            .fields = {{"Wages", 5'200'000}},
                            .has_text = true}));
  EXPECT_EQ(body_of(w2.id), kW2Text);
  // Pins the order of the keys and the compact form, with cents written as a plain number.
  EXPECT_EQ(fin_json::json_to_text(w2),
            R"({"id":)" + std::to_string(w2.id) +
                R"(,"name":"w2.txt","kind":"W-2","year":2024,"added":"2026-03-15",)"
                R"("size":)" +
                std::to_string(kW2Text.size()) +
                R"(,"fields":[{"label":"Wages","cents":5200000}],"hasText":true})");

  // A caller's kind wins over the classifier's; the fields are still the classifier's.
  const DocSummary forced = add("receipt.txt", bytes_of(kW2Text), "Receipt");
  EXPECT_EQ(forced.kind, "Receipt");
  EXPECT_EQ(forced.fields, w2.fields);

  // The readable part spells W-2, but the NUL rules out the whole file as text, so the classifier
  // has nothing to recognise and the year stays empty.
  const DocSummary nul = add("nul.bin", Bytes{'W', '-', '2', 0});
  EXPECT_EQ(nul.kind, "Document");
  EXPECT_FALSE(nul.has_text);
  EXPECT_EQ(body_of(nul.id), "");
  EXPECT_NE(fin_json::json_to_text(nul).find(R"("year":null,)"), std::string::npos);

  const auto exported = app.vault_export(w2.id);
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(exported->name, "w2.txt");
  // The export must return the original bytes, not the text read from them.
  EXPECT_EQ(exported->content, bytes_of(kW2Text));
}

// Follows two documents without text through three stages: no recognizer, one that sees only
// blanks, and one that reads a W-2. The plain text file is there to show that readable documents
// are left alone.
TEST_F(VaultTest, ScannedDocumentsAreReadAgainOnceTextCanBeRecognised) {
  const Bytes scan = scanned_pdf(1);
  const DocSummary stored = add("scan.pdf", scan);
  EXPECT_EQ(stored.kind, "Document");
  EXPECT_FALSE(stored.has_text);
  // A picture the receipt folder stored under its own kind.
  const DocSummary photo = add("photo.jpg", tiny_jpeg(9), "Receipt");
  EXPECT_EQ(photo.kind, "Receipt");
  const DocSummary readable = add("notes.txt", bytes_of("plain notes"));

  EXPECT_EQ(app.vault_read_again().value(), 0u);  // no recognizer yet

  // The test keeps its own pointer to the fake so that it can look at the images passed to it
  // after the app has used it.
  auto blank = std::make_shared<FakeRecognizer>(std::string(" \n\t "));
  app.set_text_recognizer(blank);
  // Blank text does not count as a reading, so nothing is updated and both documents stay eligible
  // for the next recognizer.
  EXPECT_EQ(app.vault_read_again().value(), 0u);
  EXPECT_EQ(blank->seen.size(), 2u);  // the two without text, never the readable one
  EXPECT_EQ(body_of(stored.id), "");

  auto reads = std::make_shared<FakeRecognizer>(std::string(kW2Text));
  app.set_text_recognizer(reads);
  EXPECT_EQ(app.vault_read_again().value(), 2u);
  // The photo comes first because it was added later. For the scan, the recognizer receives the
  // JPEG taken out of the page and not the PDF around it.
  EXPECT_EQ(reads->seen, (std::vector<Bytes>{tiny_jpeg(9), tiny_jpeg(0)}));  // newest first
  // Both rows now hold text and are no longer picked.
  EXPECT_EQ(app.vault_read_again().value(), 0u);

  const auto listed = app.vault_list("").value();
  ASSERT_EQ(listed.size(), 3u);
  for (const DocSummary& d : listed) {
    if (d.id == readable.id) continue;
    EXPECT_EQ(d.kind, "W-2") << d.name;  // the receipt's kind replaced by the reading
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.fields, (std::vector<DocField>{{"Wages", 5'200'000}}));
    EXPECT_TRUE(d.has_text);
    EXPECT_EQ(body_of(d.id), kW2Text);
  }
  EXPECT_EQ(listed.back().added, "2026-03-15");
}

// All three documents share one day, so their order in a listing comes from when they were added.
// The names and texts are chosen so that each query can match only through the column it is meant
// to test.
TEST_F(VaultTest, ListsSearchesAndDeletes) {
  const DocSummary sale = add("50 off.txt", bytes_of("coupon"));
  const DocSummary fifty = add("notes.txt", bytes_of("paid 50% now"));
  const DocSummary other = add("Other.TXT", bytes_of("nothing"));
  // Same day: the later one first.
  EXPECT_EQ(listed_names(""), (std::vector<std::string>{"Other.TXT", "notes.txt", "50 off.txt"}));
  // "50 off.txt" has no percent sign in its name or text and is still found, and "%" alone lists
  // everything, so the sign is not searched for literally.
  EXPECT_EQ(listed_names("50%"), (std::vector<std::string>{"notes.txt", "50 off.txt"}));
  EXPECT_EQ(listed_names("%"), listed_names(""));
  // Blanks around the query are ignored, and so is the difference between upper and lower case.
  EXPECT_EQ(listed_names(" other.txt "), (std::vector<std::string>{"Other.TXT"}));
  EXPECT_EQ(listed_names("Document"), listed_names(""));                     // the kind
  EXPECT_EQ(listed_names("PAID"), (std::vector<std::string>{"notes.txt"}));  // the text
  EXPECT_TRUE(listed_names("n_tes").empty());                                // "_" is no wildcard

  // An earlier day lists after later ones; a stored field list that does not read is empty.
  fin_db::documents::NewDocument old{.name = "old.pdf",
                                     .kind = "Bill",
                                     .year = std::nullopt,
                                     .added = "2025-01-01",
                                     .fields = "[{\"label\":",
                                     .body = "",
                                     .content = {1}};
  // Inserted directly because adding through the app would give it today's date and a well-formed
  // field list, and this row needs neither.
  ASSERT_TRUE(fin_db::documents::insert(app.db(), old).has_value());
  const auto listed = app.vault_list("").value();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed.back().name, "old.pdf");
  // The broken list costs only the fields; the document itself is still listed.
  EXPECT_TRUE(listed.back().fields.empty());

  ASSERT_TRUE(app.vault_delete(fifty.id).has_value());
  // The second deletion finds no row and is refused, as is exporting the same id.
  EXPECT_EQ(refusal(app.vault_delete(fifty.id)), "That document isn't in the vault.");
  EXPECT_EQ(refusal(app.vault_export(fifty.id)), "That document isn't in the vault.");
  // The deleted document also matched this query through its text, so only the other name may
  // remain.
  EXPECT_EQ(listed_names("50"), (std::vector<std::string>{"50 off.txt"}));
  EXPECT_NE(sale.id, other.id);
}

}  // namespace
}  // namespace fin_app
