/*
 * Checks which library folder the app uses, given a stored setting and an optional default, and
 * that a text recognizer handed to the app is the one it gives back. Each call of
 * with_library_folder reads the setting anew, so the tests store a value first and call it
 * afterwards.
 */
#include "fin_app/filing/library.h"

#include <gtest/gtest.h>

#include <memory>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"

namespace fin_app {
namespace {

using namespace test_support;
using std::filesystem::path;

TEST_F(AppTest, WithLibraryFolder) {
  const LibraryFolder fallback{"/home/ann/Documents/Vantry", false};
  // A missing stored value means that no setting was ever written, which is a different case from
  // an empty text.
  struct Case {
    std::optional<std::string> stored;
    std::optional<LibraryFolder> in_use;
  };
  const std::vector<Case> cases = {
      {std::nullopt, fallback},
      {"", fallback},
      {" \t\u3000", fallback},  // blank, also in Unicode white space
      {"/srv/books", LibraryFolder{"/srv/books", true}},
      {" /srv/books ", LibraryFolder{" /srv/books ", true}},  // taken as stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    // The cases share one app and one settings table, so the case without a stored value has to
    // stay first, before a row exists.
    if (c.stored) put_setting("library_folder", *c.stored);
    App& same = app.with_library_folder(path("/home/ann/Documents/Vantry"));
    EXPECT_EQ(&same, &app);
    EXPECT_EQ(app.default_library_folder(), fallback);
    EXPECT_EQ(app.library_folder(), c.in_use);
  }
}

TEST_F(AppTest, WithLibraryFolderWithoutDefault) {
  app.with_library_folder(std::nullopt);
  EXPECT_EQ(app.library_folder(), std::nullopt);
  EXPECT_EQ(app.default_library_folder(), std::nullopt);
  put_setting("library_folder", "/srv/books");
  app.with_library_folder(std::nullopt);
  EXPECT_EQ(app.library_folder(), (LibraryFolder{"/srv/books", true}));
  EXPECT_EQ(app.default_library_folder(), std::nullopt);
}

// An unreadable setting is treated like a missing one: the default is used and the call reports no
// failure.
TEST_F(AppTest, WithLibraryFolderAfterAStoreFailureKeepsTheDefault) {
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  app.with_library_folder(path("/home/ann/Vantry"));
  EXPECT_EQ(app.library_folder(), (LibraryFolder{"/home/ann/Vantry", false}));
}

// Answers with one "x" per image byte, so three bytes give "xxx" and the test can tell that the
// image arrived whole.
class FixedRecognizer : public TextRecognizer {
 public:
  std::expected<std::string, std::string> recognize(
      std::span<const std::uint8_t> image) const override {
    return std::string(image.size(), 'x');
  }
};

TEST_F(AppTest, SetTextRecognizer) {
  auto recognizer = std::make_shared<FixedRecognizer>();
  app.set_text_recognizer(recognizer);
  ASSERT_EQ(app.text_recognizer(), recognizer);
  const std::uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(app.text_recognizer()->recognize(bytes),
            (std::expected<std::string, std::string>("xxx")));
}

}  // namespace
}  // namespace fin_app
