/*
 * Checks the library's naming rules by comparing exact strings, with no files on disk. Tables of
 * cases cover clean_name and the folder and file name of each document kind, while the statement
 * and unused_path tests make their calls one by one. The expected strings are the layout itself,
 * so a change to word order, spacing or fallback words shows up here.
 */
#include "fin_ingest/library.h"

#include <gtest/gtest.h>

#include "fin_ingest/test_support.h"

namespace fin_ingest::library {
namespace {

using fin_ingest::testing::day;

// Covers the steps of clean_name together: in "../../etc/passwd" the slashes become spaces, the
// ".." words drop out and "etc passwd" is left. Dots inside the text stay, as in "St. Louis",
// while "...hidden" is not a word of dots only and just loses its leading ones.
TEST(LibraryNames, CleanName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Acme, Inc.", "Acme, Inc"},      {"A/B  Co", "A B Co"},   {"St. Louis", "St. Louis"},
      {"Acme Inc.", "Acme Inc"},        {". .. ...", ""},        {"../../etc/passwd", "etc passwd"},
      {"..\\..\\boot.ini", "boot.ini"}, {"\"*:<>?|", ""},        {"tab\there\x01\x7f", "tab here"},
      {"C\xc2\x85ut", "C ut"},  // U+0085 is a control of the second range
      {"Café  Noir", "Café Noir"},      {"...hidden", "hidden"}, {"", ""},
  };
  for (const auto& [name, cleaned] : cases) {
    EXPECT_EQ(clean_name(name), cleaned) << name;
  }
}

// Checks folder_for and file_name_for on the same document, since both clean who but fall back
// differently: an empty issuer is "Other" in the folder and is simply missing from the file name.
TEST(LibraryNames, FiledDocuments) {
  struct Case {
    LibraryDoc doc;
    std::string_view folder, file;
  };
  // Fields not named in a case keep their defaults, so a case without .date tests the undated
  // form: folder "Undated", and a file name that starts with the next part that is not empty.
  const Case cases[] = {
      {{.kind = LibraryKind::Receipt,
        .who = "Corner Market",
        .source_name = "IMG_0042.JPG",
        .extension = "JPG",
        .date = day(2025, 4, 5)},
       "Receipts/2025",
       "2025-04-05 Corner Market receipt.jpg"},
      {{.kind = LibraryKind::Bill,
        .who = "City Power",
        .what = "Electric",
        .source_name = "x.pdf",
        .extension = "pdf",
        .last4 = "5678",
        .date = day(2025, 4, 2)},
       "Bills/City Power/2025",
       "2025-04-02 City Power Electric bill 5678.pdf"},
      {{.kind = LibraryKind::Bill,
        .source_name = "power.pdf",
        .extension = ".PDF",
        .date = day(2025, 4, 2)},
       "Bills/Other/2025",
       "2025-04-02 bill (power).pdf"},
      {{.kind = LibraryKind::Bill,
        .who = "Seattle Water",
        .what = "water",
        .extension = "",
        .date = day(2025, 4, 2)},
       "Bills/Seattle Water/2025",
       "2025-04-02 Seattle Water bill.pdf"},  // service repeated
      {{.kind = LibraryKind::Statement,
        .who = "First Bank Checking 1234",
        .source_name = "s.pdf",
        .extension = "pdf",
        .last4 = "1234",
        .date = day(2025, 3, 31)},
       "Statements/First Bank Checking 1234/2025",
       "2025-03-31 First Bank Checking 1234 statement.pdf"},
      {{.kind = LibraryKind::Tax,
        .tax_form = "W-2",
        .who = "Acme",
        .extension = "pdf",
        .tax_year = 2024},
       "Tax/2024",
       "2024 Acme W-2.pdf"},
      {{.kind = LibraryKind::Tax, .tax_form = "1099-INT", .who = "Bank", .extension = "pdf"},
       "Tax/Undated",
       "Bank 1099-INT.pdf"},
      {{.kind = LibraryKind::Other, .source_name = "notes.txt", .extension = "txt"},
       "Other/Undated",
       "notes.txt"},
      {{.kind = LibraryKind::Other, .source_name = ".txt", .extension = ""},
       "Other/Undated",
       "txt.pdf"},  // the leading dot is cleaned away, leaving the stem
      {{.kind = LibraryKind::Other,
        .who = "Clinic",
        .source_name = "scan.png",
        .extension = "png",
        .date = day(2025, 1, 2)},
       "Other/2025",
       "2025-01-02 Clinic document.png"},
      {{.kind = LibraryKind::Paystub, .who = "../Acme/..", .extension = "pdf"},
       "Paystubs/Undated",
       "Acme paystub.pdf"},
      {{.kind = LibraryKind::Bill, .who = "/../..", .source_name = "../../x", .extension = "pdf"},
       "Bills/Other/Undated",
       "bill (x).pdf"},
  };
  // The trace names the case by its expected file, since the two checks do not say which row
  // failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(folder_for(c.doc), c.folder);
    EXPECT_EQ(file_name_for(c.doc), c.file);
  }
}

// One object is changed step by step, so each expectation depends on the assignments above it;
// last4 stays unset after the reset.
TEST(LibraryNames, StatementFiles) {
  StatementOriginal original{.institution = "First Bank",
                             .account = "Checking",
                             .extension = "PDF",
                             .last4 = "1234",
                             .date = day(2025, 3, 31)};
  EXPECT_EQ(statement_folder(original), "Statements/First Bank/2025");
  EXPECT_EQ(statement_file_name(original), "2025-03-31 First Bank Checking 1234 statement.pdf");
  // The account equals the institution apart from case, so it is dropped as a repeat, and without
  // last4 no digits follow.
  original.account = "first bank";
  original.last4.reset();
  EXPECT_EQ(statement_file_name(original), "2025-03-31 First Bank statement.pdf");
  // The repeat check looks for the account inside the institution, not the reverse, so this longer
  // account is kept whole and the bank's name appears twice.
  original.account = "First Bank Checking";
  EXPECT_EQ(statement_file_name(original),
            "2025-03-31 First Bank First Bank Checking statement.pdf");
  // Both colons are unsafe and become spaces, so the cleaned name is empty and the folder falls
  // back to "Other".
  original.institution = "::";
  EXPECT_EQ(statement_folder(original), "Statements/Other/2025");
}

// Covers matching against taken paths, which ignores ASCII case and the kind of slash, and where
// the number is placed.
TEST(LibraryNames, UnusedPath) {
  // The second entry has backslashes but still takes number 2, so the first expectation below ends
  // in (3).
  const TakenNames taken = {"Receipts/2025/2025-04-05 Corner Market receipt.jpg",
                            "Receipts\\2025\\2025-04-05 Corner Market receipt (2).jpg",
                            "Bills/bill.PDF", "Other/scan", "Other/É.pdf"};
  EXPECT_EQ(unused_path("Receipts/2025/2025-04-05 Corner Market receipt.jpg", taken),
            "Receipts/2025/2025-04-05 Corner Market receipt (3).jpg");
  // The clash is with "Bills/bill.PDF", yet the result keeps the spelling of the requested path,
  // not that of the taken one.
  EXPECT_EQ(unused_path("Bills/Bill.pdf", taken), "Bills/Bill (2).pdf");
  // With no extension the number goes at the very end.
  EXPECT_EQ(unused_path("Other/scan", taken), "Other/scan (2)");
  EXPECT_EQ(unused_path("Other/é.pdf", taken), "Other/é.pdf");  // only ASCII case folds
  EXPECT_EQ(unused_path("Other/new.pdf", taken), "Other/new.pdf");
}

}  // namespace
}  // namespace fin_ingest::library
