#include "fin_sync/seal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fin_core/test_folder.h"
#include "fin_json/record.h"
#include "fin_sync/records_json.h"
#include "fin_sync/sync_test_keys.h"

namespace fin_sync::seal {
namespace {

using namespace fin_sync::test_keys;

Batch change_file_1() {
  Batch batch = Batch::new_(std::string(kHousehold), std::string(kDeviceA), 1,
                            {Op::set("txn", "t:00ff", "payee", "Corner Caf\xc3\xa9",
                                     Hlc{1767225600000, 0, std::string(kDeviceA)})});
  batch.read[std::string(kDeviceB)] = 0;
  return batch;
}

std::expected<Batch, SealError> open_as_a(std::span<const std::uint8_t> file,
                                          std::string_view household = kHousehold,
                                          std::uint64_t number = 1) {
  return open_batch(file, household, kDeviceA, number, household_key(), device_key(1).public_key());
}

TEST(SealError, Texts) {
  EXPECT_EQ(seal_error_text(SealError::NotChangeFile), "not a Vantry change file");
  EXPECT_EQ(seal_error_text(SealError::BadSignature),
            "signature doesn't match the partner's device");
  EXPECT_EQ(seal_error_text(SealError::WrongKey), "can't be opened with this household's key");
  EXPECT_EQ(seal_error_text(SealError::Mismatch), "contents don't match the file's name");
}

TEST(ChangeFile, OpensWhereItWasWritten) {
  const Batch batch = change_file_1();
  const Bytes file = seal_batch(batch, household_key(), device_key(1));
  EXPECT_EQ(file.size(), 4 + 24 + fin_json::json_to_text(batch).size() + 16 + 64);
  EXPECT_EQ(open_as_a(file), batch);

  Batch snapshot = batch;
  snapshot.household = snapshot_household(kHousehold);
  EXPECT_EQ(snapshot.household, "0123456789abcdef#snapshot");
  const Bytes snapshot_file = seal_batch(snapshot, household_key(), device_key(1));
  EXPECT_EQ(open_as_a(snapshot_file, snapshot.household), snapshot);
  // A snapshot never opens as the change file of its number, nor the reverse.
  EXPECT_EQ(open_as_a(snapshot_file).error(), SealError::WrongKey);
  EXPECT_EQ(open_as_a(file, snapshot.household).error(), SealError::WrongKey);
}

TEST(ChangeFile, EachDefectItsError) {
  const Bytes file = seal_batch(change_file_1(), household_key(), device_key(1));
  const auto flipped = [&](std::size_t at) {
    Bytes copy = file;
    copy[at] ^= 0x01;
    return copy;
  };
  // The signature covers every byte before it.
  const std::vector<std::pair<std::size_t, SealError>> regions = {
      {0, SealError::NotChangeFile},                // magic
      {10, SealError::BadSignature},                // nonce
      {40, SealError::BadSignature},                // ciphertext
      {file.size() - 70, SealError::BadSignature},  // tag
      {file.size() - 1, SealError::BadSignature},   // signature
  };
  for (const auto& [at, error] : regions) {
    EXPECT_EQ(open_as_a(flipped(at)).error(), error) << at;
  }
  EXPECT_EQ(open_as_a(std::span(file).first(107)).error(), SealError::NotChangeFile);
  Bytes invite_magic = file;
  std::copy_n("QVI1", 4, invite_magic.begin());
  EXPECT_EQ(open_as_a(invite_magic).error(), SealError::NotChangeFile);

  // A's file checked as B's: B's key; a good file under another number's name, in another
  // device's folder or in another household: the bound text; another household key.
  EXPECT_EQ(open_batch(file, kHousehold, kDeviceB, 1, household_key(), device_key(2).public_key())
                .error(),
            SealError::BadSignature);
  EXPECT_EQ(open_as_a(file, kHousehold, 2).error(), SealError::WrongKey);
  EXPECT_EQ(open_batch(file, kHousehold, kDeviceB, 1, household_key(), device_key(1).public_key())
                .error(),
            SealError::WrongKey);
  EXPECT_EQ(open_as_a(file, "fedcba9876543210").error(), SealError::WrongKey);
  EXPECT_EQ(
      open_batch(file, kHousehold, kDeviceA, 1, household_key(0x22), device_key(1).public_key())
          .error(),
      SealError::WrongKey);
}

TEST(ChangeFile, ContentsMustMatchTheName) {
  // Sealed and signed by hand under the text bound for number 1 of A.
  const auto sealed = [](std::string_view text) {
    const std::string bound =
        std::string(pair::kSyncLabel) + "|0123456789abcdef|" + std::string(kDeviceA) + "|1";
    Bytes out = pair::seal("QVH1", household_key(), bytes_of(bound), bytes_of(text));
    const Signature signature = device_key(1).sign(out);
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
  };
  EXPECT_EQ(open_as_a(sealed(fin_json::json_to_text(change_file_1()))), change_file_1());
  EXPECT_EQ(open_as_a(sealed("not json")).error(), SealError::Mismatch);
  for (const auto& change : std::vector<void (*)(Batch&)>{
           [](Batch& b) { b.seq = 2; }, [](Batch& b) { b.device = "b2b2b2b2b2b2b2b2"; },
           [](Batch& b) { b.household = "0123456789abcdef#snapshot"; }}) {
    Batch other = change_file_1();
    change(other);
    EXPECT_EQ(open_as_a(sealed(fin_json::json_to_text(other))).error(), SealError::Mismatch);
  }
}

// Opened from the folder, a file gives what its bytes give in memory, error for error.
TEST(ChangeFile, OpensFromTheFolderAsFromMemory) {
  const fin_core::testing::TestFolder folder;
  const Bytes file = seal_batch(change_file_1(), household_key(), device_key(1));
  Bytes flipped = file;
  flipped[40] ^= 0x01;
  struct Case {
    std::string what;
    std::span<const std::uint8_t> bytes;
    std::uint64_t number;
  };
  const std::vector<Case> cases{
      {"the file", file, 1},
      {"a byte changed", flipped, 1},
      {"under another number", file, 2},
      {"cut to 107 bytes", std::span(file).first(107), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = folder.path() / c.what;
    fin_core::testing::write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
    auto opened = folder::HouseholdFile::open(path, folder::FileKind::change_file);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    const auto from_folder = open_batch_file(std::move(*opened), kHousehold, kDeviceA, c.number,
                                             household_key(), device_key(1).public_key());
    const auto in_memory = open_as_a(c.bytes, kHousehold, c.number);
    if (in_memory) {
      EXPECT_EQ(from_folder, *in_memory);
    } else {
      ASSERT_FALSE(from_folder.has_value());
      EXPECT_EQ(from_folder.error(), FileRefusal{in_memory.error()});
    }
  }
}

// The outputs every computer of a household must agree on, byte for byte.
TEST(FrozenVectors, MatchByteForByte) {
  std::map<std::string, std::pair<std::string, std::string>> frozen;  // name -> size, hash
  std::ifstream in(std::string(VANTRY_TESTDATA) + "/sealed_vectors.txt");
  ASSERT_TRUE(in) << "sealed_vectors.txt";
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string name, size, hash;
    fields >> name >> size >> hash;
    frozen[name] = {size, hash};
  }
  ASSERT_EQ(frozen.size(), 5u);
  const auto check = [&](const std::string& name, std::span<const std::uint8_t> bytes, bool sized) {
    SCOPED_TRACE(name);
    if (sized) {
      EXPECT_EQ(std::to_string(bytes.size()), frozen[name].first);
    }
    EXPECT_EQ(sha256_hex(bytes), frozen[name].second);
  };

  std::string list;
  for (const std::string_view word : pair::words()) list.append(word).push_back('\n');
  check("word_list", bytes_of(list), false);

  pair::Secret secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  const std::string keyed =
      std::string(pair::kInviteKeyLabel) + "|" + std::string(secret.begin(), secret.end());
  std::array<std::uint8_t, 32> invite_key{};
  crypto_hash_sha256(invite_key.data(), bytes_of(keyed).data(), keyed.size());
  // The invite key is itself a SHA-256 digest, frozen as it stands.
  EXPECT_EQ(pair::hex(invite_key), frozen["invite_key"].second);

  const SigningKey a = device_key(1);
  const SigningKey b = device_key(2);
  ASSERT_EQ(pair::hex(a.public_key()),
            "8a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c");
  ASSERT_EQ(pair::hex(b.public_key()),
            "8139770ea87d175f56a35466c34c7ecccb8d8a91b4ee37a25df60f5b8fc9b394");
  const std::vector<std::pair<std::string, PublicKey>> devices = {
      {std::string(kDeviceA), a.public_key()}, {std::string(kDeviceB), b.public_key()}};
  EXPECT_EQ(pair::safety_words(kHousehold, household_key(), devices),
            "fiddle cattle acorn nectar curtain guitar");

  const CountingNonce nonce;
  const Invite invite{std::string(kHousehold), pair::hex(household_key()), std::string(kDeviceA),
                      pair::hex(a.public_key()), "2026-01-05"};
  const Bytes invite_file = pair::seal_invite(invite, secret);
  check("invite", invite_file, true);
  EXPECT_EQ(pair::open_invite(invite_file, secret), invite);

  const Join join{std::string(kHousehold), std::string(kDeviceB), pair::hex(b.public_key())};
  const Bytes join_file = pair::seal_join(join, household_key(), b);
  check("join", join_file, true);
  EXPECT_TRUE(pair::open_join(join_file, kHousehold, household_key()).has_value());

  const Bytes change_file = seal_batch(change_file_1(), household_key(), a);
  check("change_file", change_file, true);
  EXPECT_EQ(open_as_a(change_file), change_file_1());
}

}  // namespace
}  // namespace fin_sync::seal
