/*
 * Runs the membership operations between computers, each an App over its own database, that meet
 * only in a temporary shared folder. Most tests pair two of them with pair_up, then accept, sync,
 * remove or leave, and check the replies, the stored settings and the files left in the folder.
 * Others feed damaged invites and stored records to the readers and check the exact text of each
 * refusal. The last two check that the household key and the signing seed are wiped from memory
 * after use, and under the address sanitizer every freed heap block is searched for them as well.
 */
#include "fin_app/sync/household_sync.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime answers these (its allocator's own interface).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
// Gives 0 for a block the sanitizer's allocator didn't hand out; its size must not be asked for
// then.
int __sanitizer_get_ownership(const volatile void* block);
}
#endif

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/sync/household_sync_json.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_core/wipe_watch.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_sync/folder.h"
#include "fin_sync/pair.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using test_support::app_over;
using test_support::kToday;
using test_support::prepared_db;

// Counts through sys_days, so the date rolls over at a month's end: 30 January plus 7 days is 6
// February.
fin_core::Day plus_days(fin_core::Day day, int days) {
  return fin_core::Day{std::chrono::sys_days(day) + std::chrono::days{days}};
}

// A failed read and a key that isn't stored both come out as none, so a test that dereferences the
// result relies on the key being there.
std::optional<std::string> setting(App& app, std::string_view key) {
  return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
}

// GoogleTest builds a new fixture for each test, so a and b start outside any household every time
// and share nothing but the folder.
class HouseholdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    shared = fs::temp_directory_path() /
             fmt::format("vantry-household-{}-{}", ::getpid(),
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder under the same name.
    fs::remove_all(shared);
    fs::create_directories(shared);
  }
  void TearDown() override { fs::remove_all(shared); }

  // A starts in the shared folder, B joins with the code; the invite, and B's phrase.
  std::pair<HouseholdInvite, std::string> pair_up(App& inviter, App& joiner) {
    // Only the joiner knows its partner after this. The inviter still has to accept the answer, so
    // a test that needs both sides paired calls accept_household_partner next.
    auto invite = inviter.start_household(shared.string(), kToday);
    EXPECT_TRUE(invite.has_value()) << invite.error();
    auto joined = joiner.join_household(shared.string(), invite->code, kToday);
    EXPECT_TRUE(joined.has_value()) << joined.error();
    return {*invite, joined ? joined->phrase : ""};
  }

  fs::path shared;
  App a = app_over(prepared_db());
  App b = app_over(prepared_db());
};

// The invite file stays through the join and goes only when the inviter accepts, and an accepted
// partner no longer shows as pending.
TEST_F(HouseholdTest, PairingShowsEqualPhrasesAndAcceptingRemovesTheInvite) {
  const auto [invite, phrase] = pair_up(a, b);
  EXPECT_TRUE(fs::exists(fs::path(invite.folder) / "invite.qvi"));

  const auto pending = a.household_pending().value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].device, *setting(b, "sync.device"));
  // The inviter works out its phrase from the answer in the folder. It must equal the one the
  // joiner was shown, as that is what the two people can compare.
  EXPECT_EQ(pending[0].phrase, phrase);

  ASSERT_TRUE(a.accept_household_partner(pending[0].device).has_value());
  EXPECT_FALSE(fs::exists(fs::path(invite.folder) / "invite.qvi"));
  EXPECT_TRUE(a.household_pending().value().empty());

  const auto status_a = a.household_status().value();
  const auto status_b = b.household_status().value();
  EXPECT_TRUE(status_a.paired);
  EXPECT_EQ(status_a.phrase, phrase);
  EXPECT_EQ(status_b.phrase, phrase);
  EXPECT_EQ(status_a.partners, std::vector<std::string>{*setting(b, "sync.device")});
  EXPECT_EQ(status_b.folder, invite.folder);

  // The keys a pass works with agree on both sides.
  const auto keys_a = a.household_secrets().value().value();
  const auto keys_b = b.household_secrets().value().value();
  EXPECT_EQ(keys_a.household_key, keys_b.household_key);
  // The partner's key is stored as text on A's side and comes back as the public half of B's own
  // signing key.
  EXPECT_EQ(keys_a.partners.at(*setting(b, "sync.device")), keys_b.signer.public_key());

  // No key or seed reaches a reply.
  const auto secrets = a.load_household_secrets().value().value();
  const auto reply = fin_json::json_to_text(status_a) + fin_json::json_to_text(invite);
  EXPECT_EQ(reply.find(secrets.key.view()), std::string::npos);
  EXPECT_EQ(reply.find(secrets.signer.view()), std::string::npos);
}

// kInviteSeconds is 691,200, and 691,200 / 86,400 is 8 days. The end is exclusive: 7 days after
// its date the invite still opens, on day 8 it is refused.
TEST_F(HouseholdTest, TheInviteOpensForEightDaysFromItsDateAndInFutureDates) {
  const auto invite = a.start_household(shared.string(), kToday).value();
  struct Case {
    int days;
    bool opens;
  };
  for (const auto [days, opens] : {Case{8, false}, Case{30, false}, Case{7, true}}) {
    // A computer that has joined refuses to join again, so each case needs a new one.
    App joiner = app_over(prepared_db());
    auto joined = joiner.join_household(shared.string(), invite.code, plus_days(kToday, days));
    EXPECT_EQ(joined.has_value(), opens) << days;
    if (!opens) {
      EXPECT_EQ(joined.error(), "This invite has expired. Ask your partner for a new code.");
    }
  }
  // Made "tomorrow" by a clock running ahead.
  App ahead = app_over(prepared_db());
  // A subfolder of its own keeps this invite apart from the one A made above. Nothing creates the
  // folder beforehand, so starting a household has to.
  const auto later = ahead.start_household((shared / "ahead").string(), plus_days(kToday, 1));
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(b.join_household((shared / "ahead").string(), later->code, kToday).has_value());
}

TEST_F(HouseholdTest, TheInviteIsFoundFromEachOfTheThreeFolders) {
  const auto invite = a.start_household(shared.string(), kToday).value();
  const fs::path household(invite.folder);
  // Three computers join with one code in turn, since joining doesn't use the invite up.
  for (const auto& chosen : {shared, shared / "Vantry Household", household}) {
    App joiner = app_over(prepared_db());
    auto joined = joiner.join_household(chosen.string(), invite.code, kToday);
    ASSERT_TRUE(joined.has_value()) << chosen << ": " << joined.error();
    // The record must hold the household folder itself, not the folder the user picked.
    EXPECT_EQ(joiner.load_household_secrets().value()->folder, household.string());
  }
}

TEST_F(HouseholdTest, JoiningRefusesBadCodesWrongFoldersAndItsOwnInvite) {
  // There is no invite in the folder yet, so this reply also shows that the code's length is
  // checked before the folder is searched.
  EXPECT_EQ(b.join_household(shared.string(), "ABCDE-FGHJK", kToday).error(),
            "That code isn't right: it has 26 letters and numbers.");
  // Well formed but belonging to no invite: it gets past the length check and reaches the search.
  // The reply then depends on the folder, first with no invite there and later with one that it
  // doesn't open.
  const auto some_code = fin_sync::pair::code_text(fin_sync::pair::new_secret());
  EXPECT_EQ(b.join_household(shared.string(), some_code, kToday).error(),
            "No invite here yet. Choose the folder your partner chose (it holds \"Vantry "
            "Household\").");

  const auto first = a.start_household(shared.string(), kToday).value();
  EXPECT_EQ(b.join_household(shared.string(), some_code, kToday).error(),
            "That code doesn't open the invite in this folder. Check it with your partner.");
  // The code is right here, yet membership is checked first.
  EXPECT_EQ(a.join_household(shared.string(), first.code, kToday).error(),
            "This computer is already in a household.");
  EXPECT_EQ(a.start_household(shared.string(), kToday).error(),
            "This computer is already in a household.");

  // A second household in the same shared folder: each code opens only its own invite.
  App other = app_over(prepared_db());
  const auto second = other.start_household(shared.string(), kToday).value();
  // Two invites now lie under the same shared folder, and the joiner has to try its code on both
  // instead of stopping at the first that doesn't open.
  ASSERT_TRUE(b.join_household(shared.string(), second.code, kToday).has_value());
  EXPECT_EQ(b.load_household_secrets().value()->folder, second.folder);

  // A new invite voids the code of the one before.
  const auto renewed = a.new_household_invite(kToday).value();
  App late = app_over(prepared_db());
  // The household folder is chosen directly, so that only the renewed invite can be found and the
  // old code is tried against that one.
  EXPECT_EQ(late.join_household(first.folder, first.code, kToday).error(),
            "That code doesn't open the invite in this folder. Check it with your partner.");
  EXPECT_TRUE(late.join_household(first.folder, renewed.code, kToday).has_value());
}

TEST_F(HouseholdTest, AnInviteNamingABadDeviceOrHouseholdIsDamaged) {
  const auto secret = fin_sync::pair::new_secret();
  const auto key = fin_sync::pair::hex(fin_sync::pair::random_bytes(32));
  const auto device_key =
      fin_sync::pair::hex(fin_sync::signing_key_from_seed(fin_sync::Seed{7}).public_key());
  // Each case spoils one field and keeps the others good: a device id that would climb out of the
  // folder when used as a folder name, a household id with a path in it that still has 16
  // characters, a key two digits short, a text of 64 digits that is no public key, and a date in
  // another form.
  const fin_sync::Invite cases[] = {
      {"0123456789abcdef", key, "../../evil", device_key, "2026-03-15"},
      {"../0123456789abc", key, "00112233aabbccdd", device_key, "2026-03-15"},
      {"0123456789abcdef", key.substr(2), "00112233aabbccdd", device_key, "2026-03-15"},
      {"0123456789abcdef", key, "00112233aabbccdd", std::string(64, 'f'), "2026-03-15"},
      {"0123456789abcdef", key, "00112233aabbccdd", device_key, "15/03/2026"},
  };
  for (const auto& invite : cases) {
    // Sealed with the same secret the joiner types, so the invite opens and only the check of its
    // contents can refuse it.
    const auto sealed = fin_sync::pair::seal_invite(invite, secret);
    {
      // The inner block closes the stream, so the whole file is on disk before the join reads it.
      // Each case overwrites the file of the one before.
      std::ofstream out(shared / "invite.qvi", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(sealed.data()), std::ssize(sealed));
    }
    auto joined = b.join_household(shared.string(), fin_sync::pair::code_text(secret), kToday);
    ASSERT_FALSE(joined.has_value()) << invite.device;
    EXPECT_EQ(joined.error(), "The invite is damaged.");
  }
  // A refused join must not leave a half-made membership behind.
  EXPECT_FALSE(b.load_household_secrets().value().has_value());
}

TEST_F(HouseholdTest, PendingLeavesOutPartnersUnansweredAndMismatchedFolders) {
  const auto [invite, phrase] = pair_up(a, b);
  const fs::path folder(invite.folder);
  const auto b_id = *setting(b, "sync.device");
  // A folder without an answer, and B's answer copied under another device's name.
  fs::create_directories(folder / "devices" / "aaaa");
  fs::create_directories(folder / "devices" / "bbbb");
  // An answer is bound to the device that wrote it, so a copy in another device's folder must not
  // pass as that device's answer.
  fs::copy_file(folder / "devices" / b_id / "join.qvj", folder / "devices" / "bbbb" / "join.qvj");
  const auto pending = a.household_pending().value();
  // Neither stray folder makes the list fail; they are just left out. Accepting one of them by
  // name is what gives the reason.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].device, b_id);
  EXPECT_EQ(a.accept_household_partner("aaaa").error(), "That device hasn't answered the invite.");
  EXPECT_EQ(a.accept_household_partner("bbbb").error(), "That answer is damaged.");
  // An id that isn't a plain folder name gets the same reply as a device without an answer.
  EXPECT_EQ(a.accept_household_partner("../x").error(), "That device hasn't answered the invite.");
}

// Reading outside a household succeeds with empty results, while the operations that change the
// membership fail with a text.
TEST_F(HouseholdTest, OutsideAHouseholdEachOperationSaysSo) {
  EXPECT_EQ(a.household_status().value(), HouseholdStatus{});
  EXPECT_TRUE(a.household_pending().value().empty());
  EXPECT_FALSE(a.household_secrets().value().has_value());
  EXPECT_EQ(a.new_household_invite(kToday).error(), "This computer isn't in a household yet.");
  EXPECT_EQ(a.accept_household_partner("ab").error(), "This computer isn't in a household yet.");
  EXPECT_EQ(a.remove_household_partner("ab").error(), "This computer isn't in a household.");

  const auto invite = a.start_household(shared.string(), kToday).value();
  const auto alone = a.household_status().value();
  // The starter is in a household but not paired: the folder is known, and there is no phrase
  // until there is a partner to compare it with.
  EXPECT_FALSE(alone.paired);
  EXPECT_EQ(alone.folder, invite.folder);
  EXPECT_FALSE(alone.phrase.has_value());
  EXPECT_FALSE(alone.last.has_value());
  EXPECT_EQ(a.remove_household_partner("ab").error(), "That device isn't in this household.");
}

TEST_F(HouseholdTest, DamagedStoredKeysAreReported) {
  const auto start = a.start_household(shared.string(), kToday);
  ASSERT_TRUE(start.has_value());
  const auto good = a.load_household_secrets().value().value();
  struct Case {
    Secrets secrets;
    std::string error;
  };
  // Each copy spoils one text and leaves the other two good, so the error names the part that
  // failed.
  auto bad_key = good;
  bad_key.key = "00ff";
  auto bad_seed = good;
  bad_seed.signer = "zz";
  auto bad_partner = good;
  bad_partner.partners["ab"] = std::string(64, '0');
  for (const auto& [secrets, error] : {Case{bad_key, "The household key is damaged."},
                                       Case{bad_seed, "This computer's household key is damaged."},
                                       Case{bad_partner, "A partner's key is damaged."}}) {
    // Saving takes the texts as they are; the damage shows only when they are turned into keys,
    // for the status as well as for a pass.
    ASSERT_TRUE(a.save_household_secrets(secrets).has_value());
    EXPECT_EQ(a.household_status().error(), error);
    EXPECT_EQ(a.household_secrets().error(), error);
  }
  // An unreadable record means no household.
  test_support::put_setting(a, "sync.household", "{\"household\":1}");
  // The text is valid JSON, but household is a number and the other required fields are missing.
  // The load itself still succeeds, with none.
  EXPECT_FALSE(a.load_household_secrets().value().has_value());
}

TEST_F(HouseholdTest, StatusReportsTheLastPassAndPartnersWhoseFolderIsGone) {
  const auto [invite, phrase] = pair_up(a, b);
  const auto a_id = *setting(a, "sync.device");
  const LastSync last{1'780'000'000'000, 3, 2, 1, {"000004.qvh: damaged"}, std::nullopt};
  test_support::put_setting(b, "sync.last", fin_json::json_to_text(last));
  // B counts A as a partner from the join alone, so A's missing folder is reported though A never
  // accepted B.
  fs::remove_all(fs::path(invite.folder) / "devices" / a_id);
  const auto status = b.household_status().value();
  EXPECT_EQ(status.last, last);
  EXPECT_EQ(status.partners_gone, std::vector<std::string>{a_id});
  // Pins the field names, their order and the null written for an error that isn't there.
  EXPECT_EQ(fin_json::json_to_text(status.last),
            R"({"atMs":1780000000000,"sent":3,"received":2,"conflicts":1,)"
            R"("problems":["000004.qvh: damaged"],"error":null})");
  test_support::put_setting(b, "sync.last", "not json");
  // An unreadable outcome is dropped and the rest of the status still comes through.
  EXPECT_FALSE(b.household_status().value().last.has_value());
}

TEST_F(HouseholdTest, RemovingThePartnerRekeysAndRepublishes) {
  const auto [invite, phrase] = pair_up(a, b);
  const auto b_id = *setting(b, "sync.device");
  ASSERT_TRUE(a.accept_household_partner(b_id).has_value());
  const fs::path folder(invite.folder);
  const auto a_id = *setting(a, "sync.device");
  const auto keys = a.household_secrets().value().value();
  // The files run up to 3 while the stored counter says 2. After the removal the counter and the
  // snapshot must both stand at 3, with no batch file left.
  for (const std::uint64_t n : {1, 2, 3}) {
    ASSERT_TRUE(fin_sync::folder::write_batch_file(folder, a_id, n, std::vector<std::uint8_t>{1})
                    .has_value());
  }
  test_support::put_setting(a, "sync.seq", "2");

  ASSERT_TRUE(a.remove_household_partner(b_id).has_value());
  const auto after = a.household_secrets().value().value();
  // The removed partner still has the old household key, so a removal that kept it would shut
  // nobody out.
  EXPECT_NE(after.household_key, keys.household_key);
  EXPECT_TRUE(after.partners.empty());
  EXPECT_EQ(setting(a, "sync.seq"), "3");
  EXPECT_EQ(setting(a, fmt::format("sync.read_by.{}", b_id)), "");
  EXPECT_TRUE(fin_sync::folder::batch_numbers(folder, a_id).value().empty());
  const auto snapshot = fin_sync::folder::latest_snapshot(folder, a_id).value();
  ASSERT_TRUE(snapshot.has_value());
  // The first of the pair is the snapshot's number, which has to match sync.seq above.
  EXPECT_EQ(snapshot->first, 3u);
  EXPECT_FALSE(fs::exists(folder / "devices" / b_id));
  EXPECT_FALSE(a.household_status().value().paired);
}

TEST_F(HouseholdTest, RemovalIsRefusedWhileOtherPartnersRemain) {
  const auto invite = a.start_household(shared.string(), kToday).value();
  // Both computers join before either is accepted, because accepting removes the invite.
  ASSERT_TRUE(b.join_household(shared.string(), invite.code, kToday).has_value());
  App c = app_over(prepared_db());
  ASSERT_TRUE(c.join_household(shared.string(), invite.code, kToday).has_value());
  const auto pending = a.household_pending().value();
  ASSERT_EQ(pending.size(), 2u);
  for (const auto& p : pending) {
    // The second acceptance works from an answer already in the folder and must not need the
    // invite, which the first one removed.
    ASSERT_TRUE(a.accept_household_partner(p.device).has_value());
  }
  const auto before = a.load_household_secrets().value().value();
  ASSERT_EQ(before.partners.size(), 2u);
  EXPECT_EQ(a.remove_household_partner(*setting(b, "sync.device")).error(),
            "Other computers are still in this household. To remove one, have each computer "
            "leave and pair again.");
  // The whole record is compared, keys included: a refused removal must not have changed the key
  // or dropped a partner before it stopped.
  EXPECT_EQ(a.load_household_secrets().value().value(), before);
}

TEST_F(HouseholdTest, LeavingRemovesOnlyOwnFolderAndCanBeRepeated) {
  const auto [invite, phrase] = pair_up(a, b);
  const fs::path folder(invite.folder);
  const auto b_id = *setting(b, "sync.device");
  const auto a_id = *setting(a, "sync.device");
  // A link in place of B's folder: leaving removes the link, never what it points to.
  const fs::path elsewhere = shared / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "keep";
  // B's real folder is moved aside so that the link can take its name.
  fs::rename(folder / "devices" / b_id, shared / "moved");
  fs::create_directory_symlink(elsewhere, folder / "devices" / b_id);

  ASSERT_TRUE(b.leave_household().has_value());
  // symlink_status looks at the link itself. A plain exists would follow it and could miss a link
  // left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "devices" / b_id)));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  EXPECT_TRUE(fs::exists(folder / "devices" / a_id));
  EXPECT_TRUE(fs::exists(folder / "invite.qvi"));
  EXPECT_FALSE(b.load_household_secrets().value().has_value());
  // The device id goes together with the membership.
  EXPECT_FALSE(setting(b, "sync.device").has_value());

  // Leaving when already outside succeeds and touches nothing in the folder.
  ASSERT_TRUE(b.leave_household().has_value());
  EXPECT_TRUE(fs::exists(folder / "devices" / a_id));
  EXPECT_EQ(b.household_status().value(), HouseholdStatus{});
}

TEST_F(HouseholdTest, EachPassKeepsItsOutcomeForTheStatus) {
  constexpr std::uint64_t kNow = 1'780'000'000'000;
  // Outside a household nothing runs and nothing is kept.
  EXPECT_EQ(a.household_sync_now(kNow).value(), std::nullopt);
  EXPECT_EQ(setting(a, "sync.last"), std::nullopt);

  const auto [invite, phrase] = pair_up(a, b);
  const auto b_id = *setting(b, "sync.device");
  ASSERT_TRUE(a.accept_household_partner(b_id).has_value());
  // Gives the pass something to send; without a change the count below could be zero.
  ASSERT_TRUE(a.add_manual_account("Joint checking", "checking", 0).has_value());

  const auto sent = a.household_sync_now(kNow).value().value();
  EXPECT_GT(sent.sent, 0u);
  // A's own pass read nothing from B, so received and conflicts stay at 0.
  EXPECT_EQ(a.household_status().value().last, (LastSync{kNow, sent.sent, 0, 0, {}, {}}));

  // B hasn't accepted anything and needs no such step: it knows A from the invite.
  const auto received = b.household_sync_now(kNow + 1).value().value();
  EXPECT_EQ(received.files_read, 1u);
  EXPECT_GT(received.merge.applied, 0u);
  // The stored received count is the number of merged changes, not the number of files read.
  EXPECT_EQ(b.household_status().value().last,
            (LastSync{kNow + 1, received.sent, received.merge.applied, received.merge.conflicts,
                      received.problems, std::nullopt}));

  // A pass that can't write its file fails; its text is kept, with no counts.
  const fs::path own = fs::path(invite.folder) / "devices" / *setting(a, "sync.device");
  // A plain file in place of the folder makes the write fail whatever rights the test runs with,
  // which taking away permissions would not do for root.
  fs::rename(own, shared / "moved");
  std::ofstream(own) << "not a folder";
  // Without a new change the pass might have nothing to write and so nothing to fail on.
  ASSERT_TRUE(a.add_manual_account("Savings", "savings", 0).has_value());
  const auto failed = a.household_sync_now(kNow + 2);
  ASSERT_FALSE(failed.has_value());
  // Only the start is compared, as the rest depends on the reason of the failure.
  EXPECT_TRUE(failed.error().starts_with("Couldn't write to the household folder: "))
      << failed.error();
  // The failed pass replaces the outcome of the good one, time included, so the status doesn't go
  // on showing old counts.
  EXPECT_EQ(a.household_status().value().last, (LastSync{kNow + 2, 0, 0, 0, {}, failed.error()}));
  // No key or seed in what was kept.
  const auto secrets = a.load_household_secrets().value().value();
  const auto kept = setting(a, "sync.last").value();
  EXPECT_EQ(kept.find(secrets.key.view()), std::string::npos);
  EXPECT_EQ(kept.find(secrets.signer.view()), std::string::npos);
}

TEST(HouseholdRecords, TheStoredRecordsReadTheirObjectAndArrayForms) {
  struct Case {
    const char* text;
    std::optional<LastSync> read;  // none: refused
  };
  // In the object form a missing problems list is fine but null is not, error may be either,
  // unknown fields are skipped, and counts must be whole and not negative. In the array form the
  // place decides: [5,1,2,3] gives atMs 5, sent 1, received 2 and conflicts 3. Fields that may be
  // missing can be cut from the end, but [5,1,2] lacks conflicts and is refused.
  const Case cases[] = {
      {R"({"atMs":1,"sent":0,"received":0,"conflicts":0})", LastSync{1, 0, 0, 0, {}, {}}},
      {R"({"atMs":1,"sent":2,"received":3,"conflicts":4,"error":null,"extra":[1]})",
       LastSync{1, 2, 3, 4, {}, {}}},
      {R"({"atMs":1,"sent":0,"received":0,"conflicts":0,"problems":null})", std::nullopt},
      {R"({"atMs":1,"sent":-1,"received":0,"conflicts":0})", std::nullopt},
      {R"({"atMs":1.5,"sent":0,"received":0,"conflicts":0})", std::nullopt},
      {R"({"sent":0,"received":0,"conflicts":0})", std::nullopt},
      {"[5,1,2,3]", LastSync{5, 1, 2, 3, {}, {}}},
      {R"([5,1,2,3,["x"],"stopped"])", LastSync{5, 1, 2, 3, {"x"}, "stopped"}},
      {"[5,1,2,3,[],null]", LastSync{5, 1, 2, 3, {}, {}}},
      {"[5,1,2]", std::nullopt},
  };
  for (const auto& c : cases) {
    // On a mismatch the text of the case is printed, since the loop goes on to the others.
    const auto read = LastSync::read_json(c.text);
    EXPECT_EQ(read.has_value(), c.read.has_value()) << c.text;
    if (read && c.read) {
      EXPECT_EQ(*read, *c.read) << c.text;
    }
  }

  const auto secrets = Secrets::read_json(
      R"({"household":"0123456789abcdef","key":"abc","signer":"def","version":2,)"
      R"("partners":{"b1":"one","b1":"two"},"folder":"/shared/h"})");
  ASSERT_TRUE(secrets.has_value()) << secrets.error();
  // Of two partners with the same id the later one counts, so b1 ends as "two".
  EXPECT_EQ(secrets->partners, (std::map<std::string, std::string>{{"b1", "two"}}));
  // Reading takes any text as a key, even one of three letters; its form is checked only when a
  // key is made from it.
  EXPECT_EQ(secrets->key, "abc");
  // The folder is missing here, and it is required.
  EXPECT_FALSE(Secrets::read_json(R"({"household":"h","key":"k","signer":"s","partners":{}})"));
  EXPECT_TRUE(Secrets::read_json(R"(["h","k","s",{},"/f"])"));
  // Partners must be an object, and an empty array doesn't stand in for an empty one.
  EXPECT_FALSE(Secrets::read_json(R"({"household":"h","key":"k","signer":"s","partners":[],)"
                                  R"("folder":"/f"})"));
}

// What an operation reads of the membership is wiped when it goes: the stored record's text, the
// key and seed texts in it, and the key and seed made from them.
TEST_F(HouseholdTest, TheHouseholdKeyAndTheSeedAreWipedWhenTheyGo) {
  pair_up(a, b);
  const std::string record = setting(a, "sync.household").value();
  const auto texts = fin_json::json_read_value(record).value();
  const std::string key_text(texts.find("key")->as_string());
  const std::string seed_text(texts.find("signer")->as_string());
  // The stored text has two digits for each byte, while the keys made from it hold the bytes
  // themselves, so both forms have to be looked for.
  const auto raw = [](std::string_view hex) {
    const auto bytes = fin_sync::pair::unhex(hex).value();
    return std::string(bytes.begin(), bytes.end());
  };

  // Started after the expected values are taken, so the reads that fetched them are not what is
  // being watched.
  const fin_core::testing::WipeWatch watch;
  {
    // The inner block ends the life of the keys before the watch is asked; until then their own
    // buffers aren't wiped.
    const auto keys = a.household_secrets();
    ASSERT_TRUE(keys && *keys);
  }
  EXPECT_TRUE(watch.saw(record));
  EXPECT_TRUE(watch.saw(key_text));
  EXPECT_TRUE(watch.saw(seed_text));
  EXPECT_TRUE(watch.saw(raw(key_text)));
  EXPECT_TRUE(watch.saw(raw(seed_text)));
}

// The roads that read the membership again and again (the status, the waiting list, every
// later pass) hold its text, the key and the seed only in buffers wiped when they go.
#if defined(__SANITIZE_ADDRESS__)
// Looks into every heap block as it is freed, for texts that must have been wiped before: the
// allocator's free hook sees the block while it still holds what was written in it.
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(std::vector<std::string> secrets) {
    // The runtime keeps a hook for good (it has no way to take one out): it is put in once and
    // looks only while a watch is on.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(&allocated, &look);
    EXPECT_EQ(installed, 1);
    // The move frees the texts kept from an earlier watch. That happens while on_ is still false,
    // so the watch doesn't count its own strings.
    secrets_ = std::move(secrets);
    found_ = 0;
    // Set last, so the hook never looks at the list while it is being replaced.
    on_ = true;
  }
  ~FreedBlockWatch() { on_ = false; }
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

  // How many freed blocks still held one of the texts.
  [[nodiscard]] int found() const { return found_.load(); }

 private:
  // The runtime takes both hooks in one call, and nothing needs doing when a block is handed out.
  static void allocated(const volatile void*, std::size_t) {}
  // Runs inside every free of the process while installed, so it must not allocate or free itself;
  // the view and the search only read the block.
  static void look(const volatile void* block) {
    if (!on_ || block == nullptr || __sanitizer_get_ownership(block) == 0) return;
    // The view covers the block's full size and doesn't stop at a zero byte, so a text behind
    // other data is found too.
    const std::string_view held(static_cast<const char*>(const_cast<const void*>(block)),
                                __sanitizer_get_allocated_size(block));
    for (const std::string& secret : secrets_) {
      // Counts once for each text, so a block holding both the key and the seed adds 2.
      if (held.find(secret) != std::string_view::npos) ++found_;
    }
  }
  // The hook is a plain function without an object to refer to, so its state is static and only
  // one watch can be on at a time.
  static inline std::vector<std::string> secrets_;
  // Atomic because a block may be freed on another thread.
  static inline std::atomic<int> found_{0};
  static inline std::atomic<bool> on_{false};
};

#endif

TEST_F(HouseholdTest, LaterReadsOfTheMembershipWipeWhatTheyRead) {
  pair_up(a, b);
  ASSERT_TRUE(a.accept_household_partner(*setting(b, "sync.device")).has_value());
  const std::string record = setting(a, "sync.household").value();
  // These copies are never wiped, but they live until the test ends, after the last watch is off,
  // so none of them is counted as a leak.
  const auto texts = fin_json::json_read_value(record).value();
  const std::string key_text(texts.find("key")->as_string());
  const std::string seed_text(texts.find("signer")->as_string());
  constexpr std::uint64_t kNow = 1'780'000'000'000;
  // The first pass runs unwatched, so that the one in the list is a later pass over a membership
  // already in use.
  ASSERT_TRUE(a.household_sync_now(kNow).has_value());
  const std::vector<std::pair<std::string, std::function<bool()>>> roads{
      {"status", [&] { return a.household_status().has_value(); }},
      {"pending", [&] { return a.household_pending().has_value(); }},
      {"a second pass", [&] { return a.household_sync_now(kNow + 60'000).has_value(); }},
  };
  const std::vector<std::string> secrets{key_text, seed_text};
  for (const auto& [what, road] : roads) {
    SCOPED_TRACE(what);
    // A new watch for each road, so that wipes made on one road can't stand in for those missing
    // on the next.
    const fin_core::testing::WipeWatch watch;
#if defined(__SANITIZE_ADDRESS__)
    // A copy left unwiped is seen only by looking into every block freed meanwhile.
    const FreedBlockWatch freed(secrets);
#endif
    ASSERT_TRUE(road());
    EXPECT_TRUE(watch.saw(record));
    EXPECT_TRUE(watch.saw(key_text));
    EXPECT_TRUE(watch.saw(seed_text));
#if defined(__SANITIZE_ADDRESS__)
    // Seeing a wipe proves only that one buffer was cleared; this shows that no other copy was
    // given back with the text still in it.
    EXPECT_EQ(freed.found(), 0);
#endif
  }
}

}  // namespace
}  // namespace fin_app
