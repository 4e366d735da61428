/*
 * Turns the bytes of one picture into text with tesseract, or into a message the user can read.
 * recognize copies the picture and starts a thread for it; that thread checks the format, decodes
 * the picture, works out the language list from the environment and the installed data, and runs
 * an engine of its own. The list is built from locale names, which are mapped to tesseract names,
 * filtered and looked up as files. Calls share no state but leptonica's message level, which is
 * set once for the process.
 */
#include "desktop/text_recognition.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vantry_desktop_lib {
namespace fs = std::filesystem;

namespace {

// Locale language codes and the names of tesseract's language files.
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {"af", "afr"}, {"ar", "ara"}, {"bg", "bul"}, {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"},
    {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"es", "spa"}, {"et", "est"},
    {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"}, {"gl", "glg"},
    {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"id", "ind"}, {"is", "isl"},
    {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"}, {"ms", "msa"},
    {"nb", "nor"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"},
    {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"},
    {"sv", "swe"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"},
};

// "de_DE.UTF-8@euro" -> "deu"; "zh_TW" -> "chi_tra"; a three-letter code stays as it is.
std::string tesseract_language(std::string_view locale) {
  // The encoding and modifier go first, so that "C.UTF-8" is compared as "C" and becomes English.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return "eng";
  const std::string_view language = locale.substr(0, locale.find('_'));
  // Chinese is split by territory and not by language: zh_HK gives chi_tra, while a bare zh or
  // zh_CN gives chi_sim.
  if (language == "zh") {
    const bool traditional = locale == "zh_TW" || locale == "zh_HK" || locale == "zh_MO";
    return traditional ? "chi_tra" : "chi_sim";
  }
  for (const auto& [code, name] : kLanguages) {
    if (code == language) return std::string(name);
  }
  // A code outside the table passes unchanged, whatever its text; recognition_languages filters it
  // with is_plain_name before it reaches a path.
  return std::string(language);
}

// These names become part of a file path and of a list joined with '+', so '/', '.' and '+' must
// not get through. The underscore is needed for chi_sim and chi_tra.
bool is_plain_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

void quiet_leptonica() {
  static std::once_flag once;
  // The level is global to the process and recognitions may run at the same time, hence the
  // call_once.
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

struct PixDeleter {
  // pixDestroy wants the address of a pointer, which it sets to null; here that is the local copy.
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

bool readable_format(l_int32 format) {
  switch (format) {
    case IFF_PNG:
    case IFF_JFIF_JPEG:
    case IFF_BMP:
    case IFF_GIF:
    case IFF_WEBP:
      return true;
    default:
      // TIFF has one format code per compression, so leptonica's macro tests them together.
      return L_FORMAT_IS_TIFF(format);
  }
}

// One recognition, on the recognition thread; the text or a message for the user.
std::expected<std::string, std::string> tesseract_text(const std::vector<std::uint8_t>& bytes) {
  quiet_leptonica();
  l_int32 format = IFF_UNKNOWN;
  // The format sniffing reads twelve bytes whatever the length.
  if (bytes.size() < 12 || findFileFormatBuffer(bytes.data(), &format) != 0 ||
      !readable_format(format)) {
    return std::unexpected(std::string(
        "The picture is not in a format text can be read from (PNG, JPEG, TIFF, BMP, GIF or "
        "WebP)."));
  }
  std::unique_ptr<Pix, PixDeleter> pix(pixReadMem(bytes.data(), bytes.size()));
  // A sound header is enough for the sniffing, so a cut or damaged picture can get this far and
  // fail here.
  if (!pix)
    return std::unexpected(std::string("The picture could not be read; it may be damaged."));
  // A picture that states no resolution gets 300 dpi on both axes, before the engine receives it.
  if (pixGetXRes(pix.get()) <= 0 || pixGetYRes(pix.get()) <= 0) {
    pixSetResolution(pix.get(), 300, 300);
  }

  const fs::path tessdata = tessdata_folder();
  auto languages = recognition_languages(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // Building a std::string from a null pointer is undefined, so an unset variable has to be
        // told apart here.
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      tessdata);
  if (!languages) return std::unexpected(std::move(languages.error()));

  tesseract::TessBaseAPI engine;
  // Set before Init, so that what the engine prints while loading goes there too.
  engine.SetVariable("debug_file", "/dev/null");
  if (engine.Init(tessdata.string().c_str(), languages->c_str(), tesseract::OEM_DEFAULT) != 0) {
    return std::unexpected(
        fmt::format("Text recognition could not start for the languages {}.", *languages));
  }
  engine.SetImage(pix.get());
  // The engine returns an array from new[] that the caller owns, so it outlives End. Null means
  // failure; a blank page gives an empty string and counts as success.
  std::unique_ptr<char[]> text(engine.GetUTF8Text());
  engine.End();
  if (!text) return std::unexpected(std::string("Text recognition failed on this picture."));
  return std::string(text.get());
}

}  // namespace

fs::path tessdata_folder() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
    std::error_code failed;
    const fs::path folder(prefix);
    // With TESSDATA_PREFIX=/opt/t, /opt/t/tessdata wins if it is a folder, else /opt/t is returned
    // without a check that it exists.
    if (fs::is_directory(folder / "tessdata", failed)) return folder / "tessdata";
    return folder;
  }
  return "/usr/share/tesseract-ocr/5/tessdata";
}

std::expected<std::string, std::string> recognition_languages(
    const std::function<std::optional<std::string>(const char*)>& getenv,
    const fs::path& tessdata) {
  std::vector<std::string> wanted;
  const auto add = [&](std::string_view locale) {
    if (!locale.empty()) wanted.push_back(tesseract_language(locale));
  };
  if (auto list = getenv("LANGUAGE")) {
    std::string_view rest = *list;
    // "fr:de_AT:en_GB" adds fra, deu and eng in that order; empty entries, as in "fr::en", are
    // dropped by add.
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = getenv(name);
    // A variable set to nothing counts as unset, so an empty LC_ALL lets LC_MESSAGES decide.
    if (value && !value->empty()) {
      add(*value);
      break;
    }
  }
  // English stands in when no language was asked for, not when the wanted ones lack data.
  if (wanted.empty()) wanted.emplace_back("eng");

  std::string installed;
  std::vector<std::string> seen;
  for (const std::string& name : wanted) {
    // Duplicates are found after the mapping: de_AT and de_DE are both deu. Names without data
    // still go into seen, for the error message.
    if (!is_plain_name(name) || std::ranges::find(seen, name) != seen.end()) continue;
    seen.push_back(name);
    std::error_code failed;
    if (!fs::is_regular_file(tessdata / (name + ".traineddata"), failed)) continue;
    if (!installed.empty()) installed += '+';
    installed += name;
  }
  if (installed.empty()) {
    std::string names;
    for (const std::string& name : seen) names += (names.empty() ? "" : ", ") + name;
    return std::unexpected(
        fmt::format("No text recognition language is installed for your languages ({}).", names));
  }
  return installed;
}

std::shared_ptr<fin_app::TextRecognizer> TesseractOcr::create() {
  quiet_leptonica();
  return std::make_shared<TesseractOcr>();
}

std::expected<std::string, std::string> TesseractOcr::recognize(
    std::span<const std::uint8_t> image) const {
  // The size is checked before the copy: no picture that large is a page.
  if (image.size() >= (std::uint64_t{1} << 32)) {
    return std::unexpected(std::string(kRecognitionStopped));
  }
  std::vector<std::uint8_t> bytes(image.begin(), image.end());
  // An empty optional means the thread ended by an exception; a filled one holds the text or the
  // user's message.
  std::optional<std::expected<std::string, std::string>> result;
  // A thread per call keeps one engine to one thread; whatever goes wrong inside stays there.
  std::thread worker([&result, bytes = std::move(bytes)] {
    // An exception that left the thread's function would end the whole program.
    try {
      result = tesseract_text(bytes);
    } catch (...) {
      result.reset();
    }
  });
  // The thread writes to result by reference, so it must have ended before result is read or goes
  // out of scope.
  worker.join();
  if (!result) return std::unexpected(std::string(kRecognitionStopped));
  return std::move(*result);
}

}  // namespace vantry_desktop_lib
