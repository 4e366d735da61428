#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fin_core/days.h"

// The library folder's layout and file names: one folder per kind of document, then per issuer
// for statements and bills, then per year, with names that begin with the document's date. Pure
// functions: the callers make the folders and write the files.
namespace fin_ingest::library {

enum class LibraryKind : std::uint8_t { Statement, Bill, Receipt, Paystub, Tax, Other };

struct LibraryDoc {
  LibraryKind kind = LibraryKind::Other;
  std::string tax_form{};  // the form's label ("W-2") when kind is Tax
  std::string who{};       // the issuer: account, biller, merchant, employer or payer
  std::string what{};      // a second name, such as the service of a bill
  std::string source_name{};
  std::string extension{};  // with or without leading dots, any case
  std::optional<std::string> last4{};
  std::optional<std::int32_t> tax_year{};
  std::optional<fin_core::Day> date{};
};

struct StatementOriginal {
  std::string institution{};
  std::string account{};  // the kind of account in words: Checking, Credit card ...
  std::string extension{};
  std::optional<std::string> last4{};
  fin_core::Day date{};  // the end of the statement's period
};

// Paths relative to the library folder with "/" between components; a path is taken when it
// equals one of these ignoring ASCII case.
using TakenNames = std::set<std::string>;

// The longest a cleaned name part may be, in bytes; longer ones are cut at a character boundary.
inline constexpr std::size_t kMaxNamePartBytes = 100;

// The text with every unsafe character (see clean_name) replaced by a space.
[[nodiscard]] std::string blank_unsafe(std::string_view text);

// Unsafe characters (quote, * / : < > ? \ |, controls) become spaces, words of dots only go,
// words are joined by one space and dots are taken off both ends. May be empty.
[[nodiscard]] std::string clean_name(std::string_view text);
// "Statements/{issuer}/{year}", "Bills/{issuer}/{year}", "Receipts/{year}", ...; "Other" for an
// empty issuer, "Undated" without a year.
[[nodiscard]] std::string folder_for(const LibraryDoc& doc);
// "2025-04-02 City Power Electric bill 5678.pdf" and the like.
[[nodiscard]] std::string file_name_for(const LibraryDoc& doc);
[[nodiscard]] std::string statement_folder(const StatementOriginal& original);
[[nodiscard]] std::string statement_file_name(const StatementOriginal& original);
// The path itself when it is free, else its stem with " (2)", " (3)" ... before the extension.
[[nodiscard]] std::string unused_path(std::string_view path, const TakenNames& taken);

}  // namespace fin_ingest::library
