#include "fin_core/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "fin_core/wipe_watch.h"

namespace fin_core {
namespace {

constexpr std::string_view kKey =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(SecretText, IsWipedWhenItGoesOrTakesAnotherValue) {
  {
    const testing::WipeWatch watch;
    { const SecretText key(kKey); }
    EXPECT_TRUE(watch.saw(kKey));
  }
  const testing::WipeWatch watch;
  SecretText token(std::string("access-sandbox-de3ce8ef-33f8-452c-a685-8671031fc0f6"));
  token = "a shorter one";
  EXPECT_TRUE(watch.saw("access-sandbox-de3ce8ef-33f8-452c-a685-8671031fc0f6"));
  EXPECT_EQ(token, "a shorter one");

  // A string handed over is wiped where it was; the moved-from secret is empty.
  std::string given(kKey);
  SecretText taken(std::move(given));
  EXPECT_TRUE(given.empty());
  SecretText moved(std::move(taken));
  EXPECT_TRUE(taken.empty());  // NOLINT: the moved-from state is the point
  EXPECT_EQ(moved, kKey);
  const SecretText copy = moved;
  EXPECT_EQ(copy.view(), kKey);
}

// Without any hook: the bytes where a short secret and a key lived are zero once they are gone.
TEST(Secrets, TheirStorageHoldsNothingAfterThem) {
  alignas(SecretText) unsigned char text_place[sizeof(SecretText)];
  auto* text = new (text_place) SecretText("pin 4711");
  text->~SecretText();
  EXPECT_EQ(std::search(std::begin(text_place), std::end(text_place), "4711", "4711" + 4),
            std::end(text_place));

  alignas(SecretBytes<32>) unsigned char key_place[sizeof(SecretBytes<32>)];
  auto* key = new (key_place) SecretBytes<32>{};
  key->fill(0xA5);
  key->~SecretBytes<32>();
  EXPECT_TRUE(std::ranges::all_of(key_place, [](unsigned char b) { return b == 0; }));
}

}  // namespace
}  // namespace fin_core
