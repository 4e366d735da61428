#pragma once

// The library folder (the user's browsable copy of filed documents and statements) and the
// text-recognition backend the App holds for page images.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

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

namespace library {

// Where the library folder is when the user has not chosen one: "Vantry" in the documents
// folder, or in the data folder when there is no documents folder.
[[nodiscard]] std::filesystem::path default_folder(
    const std::optional<std::filesystem::path>& documents, const std::filesystem::path& data);
// The same function under the name the application shell gives it.
inline constexpr auto& default_library_folder = default_folder;

}  // namespace library

}  // namespace fin_app
