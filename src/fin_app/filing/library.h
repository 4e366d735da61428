#pragma once

// The library folder (the user's browsable copy of filed documents and statements) and the
// text-recognition backend the App holds for page images.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fin_ingest::library {
struct StatementOriginal;
}  // namespace fin_ingest::library

namespace fin_app {

struct LibraryFolder {
  std::filesystem::path path;
  // Set when the folder is the user's choice from the setting "library_folder".
  bool from_setting = false;

  bool operator==(const LibraryFolder&) const = default;
};

// Reads the text of one picture (PNG, TIFF, JPEG ... bytes, no type tag). Each call runs one
// recognition and waits for it; shared by reference count, so it may outlive the App's use.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // The recognised text, or a message for the user.
  [[nodiscard]] virtual std::expected<std::string, std::string> recognize(
      std::span<const std::uint8_t> image) const = 0;
};

// The path as text (what is not valid UTF-8 becomes U+FFFD) with every "\" turned into "/".
[[nodiscard]] std::string path_text_slashes(const std::filesystem::path& path);
// The path as text, what is not valid UTF-8 becoming U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);
// The text with every character unsafe in a file name replaced by a space.
[[nodiscard]] std::string blank_unsafe_file_chars(std::string_view text);

namespace library {

// Where the library folder is when the user has not chosen one: "Vantry" in the documents
// folder, or in the data folder when there is no documents folder.
[[nodiscard]] std::filesystem::path default_folder(
    const std::optional<std::filesystem::path>& documents, const std::filesystem::path& data);
// The same function under the name the application shell gives it.
inline constexpr auto& default_library_folder = default_folder;

// Where earlier versions kept imported statement files: "Statements" in the data folder.
[[nodiscard]] std::filesystem::path earlier_statements_folder(const std::filesystem::path& data);

// Files the statement under its readable folder and name (see store in library_files.h).
[[nodiscard]] std::expected<std::string, std::string> store_statement(
    const std::filesystem::path& library_folder, std::span<const std::uint8_t> bytes,
    const fin_ingest::library::StatementOriginal& original);

}  // namespace library

}  // namespace fin_app
