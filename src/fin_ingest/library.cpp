/*
 * Builds relative folder paths and file names for filed documents from their fields, without
 * touching the disk. Names such as the issuer go through clean_name, which blanks unsafe
 * characters and drops words made of dots, so a slash in a name cannot add a path component; join
 * then puts the parts together. A folder and a file name joined by a slash can go to unused_path,
 * which adds a number when the path is already taken. Nothing is remembered between calls, so a
 * path just handed out must be added to the taken set before the next call.
 */
#include "fin_ingest/library.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "fin_core/text.h"

namespace fin_ingest::library {
namespace {

namespace text = fin_core::text;

// Tests a whole code point, not a byte: 0x7F to 0x9F overlaps the UTF-8 continuation bytes, so a
// bytewise test would break letters such as É (C3 89).
bool unsafe(char32_t c) {
  return c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' ||
         c == U'\\' || c == U'|' || c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The tax year wins over the date's year. With neither, the result is empty, which folder_for
// turns into "Undated" and join leaves out of a file name.
std::string year_text(std::optional<std::int32_t> tax_year, std::optional<fin_core::Day> date) {
  if (tax_year) return std::to_string(*tax_year);
  if (date) return std::to_string(static_cast<int>(date->year()));
  return {};
}

// Leading dots go and ASCII letters are lowered, so ".PDF" gives "pdf"; an empty extension or one
// of dots alone also gives "pdf". The result has no leading dot, so callers add it.
std::string extension_text(std::string_view extension) {
  const auto first = extension.find_first_not_of('.');
  std::string out = first == std::string_view::npos
                        ? std::string()
                        : text::ascii_lowercase(extension.substr(first));
  return out.empty() ? "pdf" : out;
}

// True when a contains b in any case, as "Seattle Water" contains "water". The test is one-way: a
// longer b that contains a is not a repeat.
bool repeated(std::string_view a, std::string_view b) {
  return !b.empty() && text::to_lower(a).find(text::to_lower(b)) != std::string::npos;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    // Skipping empty parts keeps a missing date or name from leaving a leading or doubled space.
    if (part.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += part;
  }
  return out;
}

std::string key_of(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// The key must already use forward slashes, since only the stored names are converted here. The
// set is ordered by exact bytes, so a match that ignores case needs a scan rather than a lookup.
bool is_taken(const std::string& key, const TakenNames& taken) {
  const std::string folded = text::ascii_lowercase(key);
  return std::any_of(taken.begin(), taken.end(), [&](const std::string& name) {
    return text::ascii_lowercase(key_of(name)) == folded;
  });
}

// The stem and the suffix (".ext" or empty); a leading dot does not start an extension.
std::pair<std::string, std::string> split_extension(std::string_view file_name) {
  // The last dot counts: "a.tar.gz" splits into "a.tar" and ".gz".
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(file_name), ""};
  return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot))};
}

}  // namespace

std::string blank_unsafe(std::string_view text) {
  std::u32string safe;
  for (char32_t c : text::decode_utf8(text)) safe.push_back(unsafe(c) ? U' ' : c);
  return text::encode_utf8(safe);
}

std::string clean_name(std::string_view name) {
  std::vector<std::string> words;
  const std::string safe_text = blank_unsafe(name);
  for (std::string_view word : text::collect_words_not_dots(safe_text)) words.emplace_back(word);
  std::string joined = join(words);
  // A file name may hold 255 bytes; a part of it is kept well below that so that a long
  // merchant or source name cannot make every filing fail.
  if (joined.size() > kMaxNamePartBytes) {
    // The loop steps back over continuation bytes. With a two-byte letter at bytes 99 and 100, cut
    // moves from 100 to 99 and the whole letter goes instead of half of it.
    std::size_t cut = kMaxNamePartBytes;
    while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) --cut;
    joined.resize(cut);
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  }
  // Dots are stripped after the cut because cutting can leave one at the end.
  const auto first = joined.find_first_not_of('.');
  if (first == std::string::npos) return {};
  return joined.substr(first, joined.find_last_not_of('.') - first + 1);
}

std::string folder_for(const LibraryDoc& doc) {
  // Only a Tax document is filed by tax_year; a bill dated 2025 that also carries tax year 2024
  // goes under 2025.
  std::string year =
      year_text(doc.kind == LibraryKind::Tax ? doc.tax_year : std::nullopt, doc.date);
  if (year.empty()) year = "Undated";
  std::string issuer = clean_name(doc.who);
  if (issuer.empty()) issuer = "Other";
  switch (doc.kind) {
    case LibraryKind::Statement:
      return fmt::format("Statements/{}/{}", issuer, year);
    case LibraryKind::Bill:
      return fmt::format("Bills/{}/{}", issuer, year);
    case LibraryKind::Receipt:
      return "Receipts/" + year;
    case LibraryKind::Paystub:
      return "Paystubs/" + year;
    case LibraryKind::Tax:
      return "Tax/" + year;
    case LibraryKind::Other:
      break;
  }
  return "Other/" + year;
}

std::string file_name_for(const LibraryDoc& doc) {
  const std::string a = clean_name(doc.who);
  const std::string b = clean_name(doc.what);
  const std::string date = doc.date ? fin_core::format_day(*doc.date) : std::string();
  const std::string source = clean_name(doc.source_name);
  const auto dot = source.rfind('.');
  const std::string stem = dot != std::string::npos && dot != 0 ? source.substr(0, dot) : source;

  std::vector<std::string> parts;
  if (doc.kind == LibraryKind::Tax) {
    parts = {year_text(doc.tax_year, doc.date), a, doc.tax_form};
  } else if (doc.kind == LibraryKind::Other && a.empty()) {
    parts = {date, stem.empty() ? "document" : stem};
  } else {
    // Indexed by the value of LibraryKind, so the order must follow the enum. The Tax slot is
    // blank because the first branch handles that kind.
    constexpr std::string_view kWords[] = {"statement", "bill", "receipt",
                                           "paystub",   "",     "document"};
    parts = {date, a, repeated(a, b) ? std::string() : b,
             std::string(kWords[static_cast<std::size_t>(doc.kind)])};
    // The digits are left out when who already holds them, as in "First Bank Checking 1234".
    if (doc.last4 && doc.who.find(*doc.last4) == std::string::npos) {
      parts.push_back(clean_name(*doc.last4));
    }
    // Without an issuer, the source file's stem helps tell documents apart: "power.pdf" gives
    // "bill (power)".
    if (a.empty() && !stem.empty()) parts.push_back("(" + stem + ")");
  }
  return join(parts) + "." + extension_text(doc.extension);
}

std::string statement_folder(const StatementOriginal& original) {
  std::string issuer = clean_name(original.institution);
  if (issuer.empty()) issuer = "Other";
  return fmt::format("Statements/{}/{}", issuer, static_cast<int>(original.date.year()));
}

std::string statement_file_name(const StatementOriginal& original) {
  const std::string a = clean_name(original.institution);
  const std::string b = clean_name(original.account);
  std::vector<std::string> parts = {fin_core::format_day(original.date), a,
                                    repeated(a, b) ? std::string() : b};
  // Here last4 is added without looking for it in the institution or account, unlike in
  // file_name_for.
  if (original.last4) parts.push_back(clean_name(*original.last4));
  parts.emplace_back("statement");
  return join(parts) + "." + extension_text(original.extension);
}

std::string unused_path(std::string_view path, const TakenNames& taken) {
  const std::string key = key_of(path);
  // A free path comes back exactly as given, backslashes included; a numbered one is built from
  // key and so has forward slashes.
  if (!is_taken(key, taken)) return std::string(path);
  const auto slash = key.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
  // Splitting just the last component keeps a dot in a folder name from being read as the start of
  // an extension.
  const auto [stem, suffix] = split_extension(
      slash == std::string::npos ? std::string_view(key) : std::string_view(key).substr(slash + 1));
  // Numbers start at 2, the plain path counting as the first. The set is finite, so some number is
  // free and the loop ends.
  for (std::size_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}{} ({}){}", folder, stem, n, suffix);
    if (!is_taken(candidate, taken)) return candidate;
  }
}

}  // namespace fin_ingest::library
