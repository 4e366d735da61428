// The signed feedback request with the install key kept in the real Secret Service. Run only
// through scripts/with-keyring, which gives it a private session bus and a keyring of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "desktop/feedback.h"
#include "desktop/keychain.h"
#include "desktop/service_test_support.h"

namespace vantry_desktop_lib {
namespace {

TEST(FeedbackLive, SignedWithTheKeyOfTheKeychain) {
  const char* private_keyring = std::getenv("VANTRY_PRIVATE_KEYRING");
  if (private_keyring == nullptr || std::string_view(private_keyring) != "1") {
    GTEST_SKIP() << "needs the private keyring of scripts/with-keyring";
  }
  testing::ServiceStandIn service("/v1/feedback");
  testing::TestServiceLink test(service.base());
  test.link.keychain = &system_keychain();
  const feedback::FeedbackInput input{4, "Works here.", std::nullopt, std::nullopt, false};
  ASSERT_TRUE(feedback::send_feedback_form(test.link, "1.2.0", input).has_value());
  ASSERT_TRUE(feedback::send_feedback_form(test.link, "1.2.0", input).has_value());

  const auto received = service.received();
  ASSERT_EQ(received.size(), 2U);
  EXPECT_TRUE(received[0].signature_checks);
  EXPECT_TRUE(received[1].signature_checks);
  // The key made on the first request was kept: both carry its install id.
  const auto stored = feedback::feedback_install_key(system_keychain()).value();
  EXPECT_EQ(received[0].install, stored.install_id());
  EXPECT_EQ(received[1].install, stored.install_id());
}

}  // namespace
}  // namespace vantry_desktop_lib
