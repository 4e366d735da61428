// Filing in batches: PDFs split into their documents, the Inbox pass, scanned pages and the
// stored scanner choice.

#include "fin_app/filing/inbox.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/library.h"
#include "fin_app/filing/vault.h"
#include "fin_app/filing/vault_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_ingest/pdf_test_support.h"
#include "fin_ingest/scan_pdf.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using Bytes = std::vector<std::uint8_t>;
using fin_core::testing::TestFolder;
using fin_ingest::testing::bytes_of;
using fin_ingest::testing::text_pdf;
using fin_ingest::testing::text_pdf_pages;

// Builds a PDF of pictures without text, one page for each mark. A test can make the same picture
// again from its mark to compare it.
Bytes scanned_pdf(std::initializer_list<std::uint8_t> marks) {
  std::vector<Bytes> pictures;
  for (const std::uint8_t mark : marks) pictures.push_back(tiny_jpeg(mark));
  return fin_ingest::scan_pdf::jpegs_to_pdf(pictures).value();
}

// Gives each test its own library folder. The fixed local time does not affect the age of Inbox
// files, which is measured against the system clock.
class InboxTest : public AppTest {
 protected:
  void SetUp() override {
    app.with_library_folder(library.path());
    app.set_local_now([] { return std::string("2026-03-01 09:00"); });
  }

  std::vector<FiledDocument> file(std::string_view name, const Bytes& bytes) {
    auto filed = app.file_documents(name, bytes);
    // The streamed part runs only when the check fails, so error() is not called on a result that
    // holds a value.
    EXPECT_TRUE(filed.has_value()) << filed.error();
    return filed ? *filed : std::vector<FiledDocument>{};
  }
  // Expects both layers to be present: no error, and an Inbox that could be scanned. Otherwise the
  // test is marked failed and an empty result lets it run on.
  InboxScanResult pass() {
    auto result = app.scan_inbox();
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result && result->has_value());
    return result && *result ? **result : InboxScanResult{};
  }
  fs::path inbox() const { return library.path() / "Inbox"; }

  TestFolder library;
};

TEST_F(InboxTest, APdfOfSeveralDocumentsIsFiledInParts) {
  // Pages 1-2 a letter, pages 3-5 a bill, told apart by their page marks.
  const Bytes statements = text_pdf_pages({
      {"Dear neighbour,", "the garden meeting is on Tuesday.", "Page 1 of 2"},
      {"Regards", "Page 2 of 2"},
      {"City Power", "Statement date: 2026-03-01", "Payment Due Date: 2026-03-20",
       "Amount Due: $84.10", "Page 1 of 3"},
      {"Usage details", "Page 2 of 3"},
      {"Thank you", "Page 3 of 3"},
  });
  const auto parts = file("statements.pdf", statements);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].original, "statements part 1.pdf");
  // The letter is the range from 0 to 2 and the bill the range from 2 to 5, shown as page numbers
  // starting at 1.
  EXPECT_EQ(parts[0].pages, "pages 1-2 of 5");
  EXPECT_EQ(parts[1].original, "statements part 2.pdf");
  EXPECT_EQ(parts[1].pages, "pages 3-5 of 5");
  EXPECT_EQ(parts[1].kind, "Bill");
  // The part's name is the one the library gave it, not the name it was cut under.
  EXPECT_EQ(parts[1].name, "2026-03-01 City Power bill.pdf");
  // The letter counts as well: filing by this path is not limited to bills.
  EXPECT_EQ(app.vault_list("").value().size(), 2u);

  // One document: filed whole, without a pages text.
  const auto whole = file("note", text_pdf({"A note to self", "buy stamps"}));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].original, "note");
  EXPECT_FALSE(whole[0].pages.has_value());
}

TEST_F(InboxTest, BlankPagesAreReadBeforeSplitting) {
  // Without a recognizer two blank scanned pages are one document.
  const auto whole = file("blank.pdf", scanned_pdf({1, 2}));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_FALSE(whole[0].pages.has_value());

  // Read as two one-page documents, the pages come apart, each numbered.
  auto recognizer = std::make_shared<FakeRecognizer>("Page 1 of 1");
  app.set_text_recognizer(recognizer);
  const auto parts = file("two.pdf", scanned_pdf({3, 4}));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].original, "two part 1.pdf");
  EXPECT_EQ(parts[0].pages, "page 1 of 2");
  EXPECT_EQ(parts[1].pages, "page 2 of 2");
  // The recognizer is handed the picture exactly as it was put into the PDF.
  EXPECT_EQ(recognizer->seen.front(), tiny_jpeg(3));
}

TEST_F(InboxTest, APassTakesTwentyFilesByNameAndLeavesTheRest) {
  fs::create_directories(inbox());
  for (int i = 0; i < 25; ++i) {
    // The two-digit numbers make byte order match number order; otherwise "note 10" would come
    // before "note 2".
    put_file(inbox() / fmt::format("note {:02}.txt", i), fmt::format("Shopping list {}", i));
  }
  // The last argument is the age in seconds: 2 is below the minimum of 5, and -30 lies in the
  // future. Both names sort before "note", so taking either would change the first filed name.
  put_file(inbox() / "fresh.txt", "just copied", 2);
  put_file(inbox() / "future.txt", "clock ahead", -30);
  for (const char* never : {".hidden.pdf", "~lock.pdf", "report.docx"}) {
    put_file(inbox() / never, "not for filing");
  }
  // A folder with a fitting extension has to be skipped, because it is not a regular file.
  fs::create_directories(inbox() / "sub.pdf");

  const InboxScanResult first = pass();
  // 25 files qualify, so a pass of 20 leaves five waiting.
  EXPECT_TRUE(first.more);
  EXPECT_TRUE(first.failed.empty());
  ASSERT_EQ(first.filed.size(), 20u);
  EXPECT_EQ(first.filed.front().original, "note 00.txt");
  EXPECT_EQ(first.filed.back().original, "note 19.txt");
  EXPECT_FALSE(fs::exists(inbox() / "note 19.txt"));
  EXPECT_TRUE(fs::exists(inbox() / "note 20.txt"));

  const InboxScanResult second = pass();
  EXPECT_FALSE(second.more);
  ASSERT_EQ(second.filed.size(), 5u);
  EXPECT_EQ(second.filed.front().original, "note 20.txt");
  for (const char* left : {"fresh.txt", "future.txt", ".hidden.pdf", "~lock.pdf", "report.docx"}) {
    EXPECT_TRUE(fs::exists(inbox() / left)) << left;
  }
  // Both passes are in the log under "Inbox".
  const auto log = app.filing_log().value();
  // One entry for each of the 25 filed notes. Files that were passed over leave no trace in the
  // log.
  ASSERT_EQ(log.size(), 25u);
  EXPECT_EQ(log.front().source, "Inbox");
  // A pass that finds nothing to take is still a normal result, not a missing one.
  EXPECT_EQ(pass().filed.size(), 0u);
}

TEST_F(InboxTest, FailedFilesAreMovedAsideWithoutReplacingEarlierOnes) {
  fs::create_directories(inbox());
  // Without bytes it does not count as a PDF, so it is handed on whole and refused there for being
  // empty.
  put_file(inbox() / "empty.pdf", "");
  put_file(inbox() / "list.txt", "Shopping list");
  const InboxScanResult first = pass();
  ASSERT_EQ(first.failed.size(), 1u);
  EXPECT_EQ(first.failed[0],
            std::make_pair(std::string("empty.pdf"), std::string("That file is empty.")));
  // The failure of "empty.pdf", which comes first by name, does not stop "list.txt" from being
  // filed in the same pass.
  EXPECT_EQ(first.filed.size(), 1u);
  const fs::path aside = inbox() / "Couldn't file";
  EXPECT_TRUE(fs::exists(aside / "empty.pdf"));
  EXPECT_FALSE(fs::exists(inbox() / "empty.pdf"));

  // A second failure of the same name goes beside the first, which is kept as it was.
  std::ofstream(aside / "empty.pdf") << "the user's own copy";
  put_file(inbox() / "empty.pdf", "");
  EXPECT_EQ(pass().failed.size(), 1u);
  std::ifstream kept(aside / "empty.pdf");
  // Both failed files were empty, so the text written into the first is what shows that it was not
  // replaced.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own copy");
  EXPECT_TRUE(fs::exists(aside / "empty (2).pdf"));

  const auto log = app.filing_log().value();
  ASSERT_FALSE(log.empty());
  // A failed file is logged with the same message that the pass returns.
  EXPECT_EQ(log.front().error, "That file is empty.");
}

// The limit is checked on the file's size: a sparse file of 64 GB is refused at once, where
// reading it first would take the memory of the machine.
TEST_F(InboxTest, FilesOverTheLimitAreRefusedByTheirSize) {
  fs::create_directories(inbox());
  const struct {
    const char* name;
    // The sizes are 2 to the power 36 bytes, which is 64 GB, and one byte more than the limit, to
    // pin down the boundary.
    std::uintmax_t size;
  } cases[] = {{"huge.pdf", std::uintmax_t{1} << 36}, {"over.pdf", kMaxDocumentBytes + 1}};
  for (const auto& c : cases) {
    { std::ofstream(inbox() / c.name) << ""; }
    fs::resize_file(inbox() / c.name, c.size);
    // Must follow resize_file, which sets the modification time to now; the file would then be too
    // young for the pass.
    age(inbox() / c.name, 60);
  }
  const InboxScanResult result = pass();
  EXPECT_TRUE(result.filed.empty());
  ASSERT_EQ(result.failed.size(), 2u);
  for (const auto& c : cases) {
    EXPECT_TRUE(std::ranges::count(result.failed,
                                   std::make_pair(std::string(c.name),
                                                  std::string("That file is over 25 MB."))) == 1)
        << c.name;
    // The size after the move shows that the file was set aside whole.
    EXPECT_EQ(fs::file_size(inbox() / "Couldn't file" / c.name), c.size);
  }
}

TEST_F(InboxTest, NoLibraryFolderOrAnUnlistableInbox) {
  app.with_library_folder(std::nullopt);
  // Without a library folder there is no Inbox path at all, and the scan reports that as no value
  // and not as an error.
  EXPECT_FALSE(app.inbox_folder().has_value());
  auto none = app.scan_inbox();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // A file where the Inbox should be: it can't be made, so there is nothing to scan.
  app.with_library_folder(library.path());
  std::ofstream(inbox()) << "in the way";
  auto blocked = app.scan_inbox();
  ASSERT_TRUE(blocked.has_value());
  EXPECT_FALSE(blocked->has_value());

  // Called directly because a scan creates the Inbox before listing it, so a missing folder can't
  // be reached that way.
  auto listed = inbox_files(library.path() / "missing", 0, 0);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), "No such file or directory");
}

TEST_F(InboxTest, ScannedPagesAreNamedFromTheStamp) {
  struct Case {
    const char* stamp;
    const char* base;
  };
  // The cases cover a dropped colon, nothing left to keep, spaces trimmed after the cut, and the
  // limit of 20, which ends the alphabet at "t".
  const Case cases[] = {
      {"2025-04-05 10:30", "Scan 2025-04-05 1030"},
      {"", "Scan"},
      {"?!.:", "Scan"},
      {"  x  ", "Scan x"},
      {"abcdefghijklmnopqrstuvwxyz", "Scan abcdefghijklmnopqrst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(scan_base_name(c.stamp), c.base);
  }

  // Three pictures bound into one PDF, then the PDF page.
  const std::vector<Bytes> pages = {tiny_jpeg(1), text_pdf({"A note to self", "buy stamps"}),
                                    tiny_jpeg(2), tiny_jpeg(3)};
  auto filed = app.file_scanned_pages(pages, "");
  ASSERT_TRUE(filed.has_value()) << filed.error();
  // The PDF was the second page handed in but is filed last, since the pictures are bound and
  // filed first.
  ASSERT_EQ(filed->size(), 2u);
  EXPECT_EQ((*filed)[0].original, "Scan.pdf");
  EXPECT_EQ((*filed)[1].original, "Scan 2.pdf");

  // The stamp is usable here, so the error comes from the missing pages alone.
  auto empty = app.file_scanned_pages({}, "x");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Take at least one page.");
}

TEST_F(InboxTest, WatchedDocumentsAndTheScannerChoice) {
  const Bytes letter = text_pdf({"Dear neighbour,", "the garden meeting is on Tuesday."});
  auto skipped = app.file_watched_document("letter.pdf", letter, true);
  ASSERT_TRUE(skipped.has_value());
  // No value without an error: the letter was looked at and not taken, as it is not financial.
  EXPECT_FALSE(skipped->has_value());
  auto taken = app.file_watched_document("letter.pdf", letter, false);
  ASSERT_TRUE(taken.has_value() && taken->has_value());
  // The same bytes are taken once the financial limit is off, so the earlier skip left nothing
  // behind that blocks them.
  EXPECT_EQ((*taken)->size(), 1u);

  EXPECT_FALSE(app.scanner_choice().has_value());
  // The spaces at both ends show whether the text comes back exactly as it was saved.
  const std::string choice = R"( {"scanner":{"name":"Desk"},"options":{"dpi":300}} )";
  ASSERT_TRUE(app.save_scanner_choice(choice).has_value());
  EXPECT_EQ(app.scanner_choice(), choice);
  // A bare word, a second value after the first, and no text at all are each refused as JSON.
  for (const char* bad : {"scanner", "{\"a\":1} 2", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(app.save_scanner_choice(bad).has_value());
  }
  // Refused texts leave the earlier choice in place, because the check comes before the write.
  EXPECT_EQ(app.scanner_choice(), choice);
}

}  // namespace
}  // namespace fin_app
