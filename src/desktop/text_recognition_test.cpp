#include "desktop/text_recognition.h"

#include <sys/mman.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantry_desktop_lib {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<std::uint8_t> testdata(const char* name) {
  std::ifstream in(fs::path(VANTRY_TESTDATA) / "ocr" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TesseractOcr, ReadsPrintedWordsAndABlankPageAsEmptyText) {
  auto ocr = TesseractOcr::create();
  auto words = ocr->recognize(testdata("words.png"));
  ASSERT_TRUE(words.has_value()) << words.error();
  EXPECT_THAT(*words, HasSubstr("Grocery receipt"));
  EXPECT_THAT(*words, HasSubstr("Total 42.17 paid"));

  auto blank = ocr->recognize(testdata("blank.png"));
  ASSERT_TRUE(blank.has_value()) << blank.error();
  EXPECT_EQ(*blank, "");
}

TEST(TesseractOcr, BytesThatAreNoPictureGiveAnErrorOfTheirOwn) {
  auto ocr = TesseractOcr::create();
  // The fixed seed gives the same noise on each run.
  std::mt19937 random(68);
  std::vector<std::uint8_t> noise(4096);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> cut = testdata("words.png");
  cut.resize(200);  // a PNG head without its picture
  // The empty and the three-byte cases stop at the twelve-byte minimum. The last one is a 14-byte
  // grey PGM picture, long enough to be sniffed but of a format that readable_format leaves out.
  const std::vector<std::uint8_t> cases[] = {
      noise,
      {},
      {0x89, 'P', 'N'},
      cut,
      {'P', '5', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0}};
  for (const auto& bytes : cases) {
    auto text = ocr->recognize(bytes);
    ASSERT_FALSE(text.has_value()) << bytes.size() << " bytes";
    // The message for an exception would mean that the thread threw; bad input has to come back as
    // an ordinary error.
    EXPECT_NE(text.error(), kRecognitionStopped);
    EXPECT_FALSE(text.error().empty());
  }
}

TEST(TesseractOcr, FourGibibytesOrMoreStopWithoutBeingCopied) {
  // Address space only: the pages are never touched.
  const std::size_t size = std::size_t{1} << 32;
  // 1 << 32 is the smallest size that recognize refuses. The mapping reserves addresses without
  // memory behind them, so the test is cheap as long as the size check comes before the copy.
  void* memory =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto text = TesseractOcr::create()->recognize({static_cast<const std::uint8_t*>(memory), size});
  ::munmap(memory, size);
  // The mapping is already gone here, so a failing assertion does not leave it behind.
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), kRecognitionStopped);
}

TEST(TesseractOcr, TwoCallsAtOnceBothFinish) {
  auto ocr = TesseractOcr::create();
  const auto words = testdata("words.png");
  const auto blank = testdata("blank.png");
  std::expected<std::string, std::string> first, second;
  // Both threads use the same recognizer object, and each writes a result of its own that is read
  // after the joins.
  std::thread a([&] { first = ocr->recognize(words); });
  std::thread b([&] { second = ocr->recognize(blank); });
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_THAT(*first, HasSubstr("Grocery receipt"));
  EXPECT_EQ(*second, "");
}

TEST(RecognitionLanguages, UserLanguagesMappedToInstalledData) {
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path tessdata =
      fs::path(::testing::TempDir()) / ("tessdata-" + std::to_string(getpid()));
  fs::create_directories(tessdata);
  for (const char* name : {"eng", "deu", "chi_tra"}) {
    // The content does not matter, since the lookup asks just whether a regular file of that name
    // exists.
    std::ofstream(tessdata / (std::string(name) + ".traineddata")) << "x";
  }
  using Env = std::map<std::string, std::string>;
  // In the row with LANGUAGE and LANG the wanted names are fra, deu, eng and deu again: fra has no
  // file and the second deu is a duplicate, which leaves "deu+eng". In the last row the cut at the
  // first '.' leaves an empty name, which is skipped.
  const std::pair<Env, std::string> found[] = {
      {{}, "eng"},
      {{{"LANG", "C.UTF-8"}}, "eng"},
      {{{"LANG", "POSIX"}}, "eng"},
      {{{"LANG", "de_DE.UTF-8@euro"}}, "deu"},
      {{{"LANGUAGE", "fr:de_AT:en_GB"}, {"LANG", "de_DE.UTF-8"}}, "deu+eng"},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, "eng"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}}, "deu"},
      {{{"LANG", "zh_TW.UTF-8"}}, "chi_tra"},
      {{{"LANGUAGE", "../../etc/passwd:en"}}, "eng"},
  };
  for (const auto& [env, want] : found) {
    auto languages = recognition_languages(
        [&env](const char* name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        tessdata);
    ASSERT_TRUE(languages.has_value()) << want << ": " << languages.error();
    EXPECT_EQ(*languages, want);
  }
  // English is installed here, yet a user who asked for French alone gets the error and not
  // English.
  auto none = recognition_languages(
      [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "LANG") return "fr_FR.UTF-8";
        return std::nullopt;
      },
      tessdata);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No text recognition language is installed for your languages (fra).");
  fs::remove_all(tessdata);
}

}  // namespace
}  // namespace vantry_desktop_lib
