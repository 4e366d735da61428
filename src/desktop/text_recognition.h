#pragma once

// The text recognizer the window program installs in the App: tesseract reading the words of
// one page image, on a fresh thread per call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fin_app/filing/library.h"

namespace vantry_desktop_lib {

// What a fault in the recognition thread (or an image too big to take) gives.
inline constexpr std::string_view kRecognitionStopped = "Text recognition stopped unexpectedly.";

class TesseractOcr final : public fin_app::TextRecognizer {
 public:
  // The one recognizer of the process; it holds no data, every call stands alone.
  [[nodiscard]] static std::shared_ptr<fin_app::TextRecognizer> create();

  // PNG, JPEG, TIFF, BMP, GIF or WebP bytes; the text whole ("" for a page without words), or a
  // message for the user.
  [[nodiscard]] std::expected<std::string, std::string> recognize(
      std::span<const std::uint8_t> image) const override;
};

// Where tesseract's language files are: TESSDATA_PREFIX (the folder itself, or holding
// "tessdata"), else the system's.
[[nodiscard]] std::filesystem::path tessdata_folder();

// The tesseract languages ("deu+eng") for the user's languages — LANGUAGE's list, then the
// first of LC_ALL, LC_MESSAGES and LANG; "C", "POSIX" or nothing set mean English — keeping
// those whose data is installed in the folder; an error when none is.
[[nodiscard]] std::expected<std::string, std::string> recognition_languages(
    const std::function<std::optional<std::string>(const char*)>& getenv,
    const std::filesystem::path& tessdata);

}  // namespace vantry_desktop_lib
