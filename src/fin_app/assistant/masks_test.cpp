#include "fin_app/assistant/masks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace fin_app {
namespace {

TEST(Masks, EveryVariantOverOneTable) {
  struct Case {
    std::string_view text;
    std::string_view numbers;   // mask_numbers
    std::string_view estimate;  // mask_estimate_text
    std::string_view cloud;     // mask_numbers_for_cloud
    std::string_view last4;     // mask_numbers_keep_last4
    std::string_view prompt;    // mask_prompt_text
  };
  const std::vector<Case> cases = {
      {"", "", "", "", "", ""},
      {"Card 4111 1111 1111 1111 paid", "Card # paid", "Card # paid", "Card [number] paid",
       "Card \u20261111 paid", "Card # paid"},
      {"Card 4111-1111-1111-1111", "Card #", "Card #", "Card [number]", "Card \u20261111",
       "Card #"},
      // One run is no grouped number; only the second pass masks it.
      {"Order 123456", "Order 123456", "Order 123456", "Order 123456", "Order \u20263456",
       "Order #"},
      {"Ref 1234567890", "Ref 1234567890", "Ref #", "Ref 1234567890", "Ref \u20267890", "Ref #"},
      // After "$" a run is an amount; the date's runs are all short.
      {"Paid $12345 on 2024-05-01", "Paid $12345 on 2024-05-01", "Paid $12345 on 2024-05-01",
       "Paid $12345 on 2024-05-01", "Paid $\u20262345 on 2024-05-01", "Paid $# on 2024-05-01"},
      {"$4111 1111 1111 1111", "$4111 #", "$4111 #", "$4111 [number]", "$4111 \u20261111",
       "$4111 #"},
      // A group running into "." and a digit ends the number before it.
      {"1234.5678.9012.3456", "1234.5678.9012.3456", "1234.5678.9012.3456", "1234.5678.9012.3456",
       "1234.5678.9012.3456", "1234.5678.9012.3456"},
      {"4111 1111 1111 1111.50", "# 1111.50", "# 1111.50", "[number] 1111.50", "\u20261111 1111.50",
       "# 1111.50"},
      // The short last run ends the scan and is copied after the mask.
      {"1234 5678 9012 34", "# 34", "# 34", "[number] 34", "\u20269012 34", "# 34"},
      {"Call 555-123-4567", "Call 555-123-4567", "Call 555-123-4567", "Call 555-123-4567",
       "Call 555-123-4567", "Call 555-123-4567"},
      {"1234 5678", "1234 5678", "1234 5678", "1234 5678", "1234 5678", "1234 5678"},
      {"12 345678901234", "12 345678901234", "12 #", "12 345678901234", "12 \u20261234", "12 #"},
      // Other scripts' digits are text.
      {"\u0664\u0661\u0661\u0661\u0661\u0661", "\u0664\u0661\u0661\u0661\u0661\u0661",
       "\u0664\u0661\u0661\u0661\u0661\u0661", "\u0664\u0661\u0661\u0661\u0661\u0661",
       "\u0664\u0661\u0661\u0661\u0661\u0661", "\u0664\u0661\u0661\u0661\u0661\u0661"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_numbers(c.text), c.numbers) << c.text;
    EXPECT_EQ(mask_estimate_text(c.text), c.estimate) << c.text;
    EXPECT_EQ(mask_numbers_for_cloud(c.text), c.cloud) << c.text;
    EXPECT_EQ(mask_numbers_keep_last4(c.text), c.last4) << c.text;
    EXPECT_EQ(mask_prompt_text(c.text), c.prompt) << c.text;
  }
}

TEST(Masks, PromptTextIsOneTrimmedLineOfSixtyCharacters) {
  const std::string text = "\r\n Caf\u00e9 4111 1111 1111 1111 " + std::string(60, 'x') + "\r\n";
  const std::string masked = mask_prompt_text(text);
  EXPECT_EQ(masked, "Caf\u00e9 # " + std::string(53, 'x'));  // 60 characters, 61 bytes
  EXPECT_EQ(mask_prompt_text("a\r\nb\nc\rd 123456"), "a  b c d #");
  // The other variants keep line breaks.
  EXPECT_EQ(mask_numbers("a\r\nb 4111 1111 1111 1111\n"), "a\r\nb #\n");
}

}  // namespace
}  // namespace fin_app
