/*
 * Exercises the sealing, signing and opening of change files and snapshots by checking each
 * shorter or streamed path against a reference: bytes in memory, a one-call libsodium result, or a
 * hash on disk. Early tests seal one small batch, damage or rename it, and expect the error of the
 * first check that fails. Later ones build a batch of 20000 changes, which spans several parts,
 * and write and read it piecewise. The last tests alter a file under an open mapping after its
 * signature was checked. Read observers and the refusal clock are process-wide hooks, so a test
 * that sets one puts the previous one back.
 */
#include "fin_sync/seal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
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

// The frozen change_file vector hashes the sealed form of this batch, so altering a field, the
// stamp or the read map here makes that test fail. The payee is UTF-8 with a two-byte last letter,
// so text outside ASCII passes through sealing as well.
Batch change_file_1() {
  Batch batch = Batch::new_(std::string(kHousehold), std::string(kDeviceA), 1,
                            {Op::set("txn", "t:00ff", "payee", "Corner Caf\xc3\xa9",
                                     Hlc{1767225600000, 0, std::string(kDeviceA)})});
  batch.read[std::string(kDeviceB)] = 0;
  return batch;
}

// The defaults describe the place where change_file_1 belongs: device A, number 1, the test
// household. A caller overrides one of them to present good bytes under a wrong name, while the
// device key stays that of A, so the signature check still passes.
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
  // Magic, nonce, text, tag and signature, in that order. The ciphertext is as long as the JSON
  // text, with no padding, so an empty text would give the smallest file, 4 + 24 + 16 + 64 = 108
  // bytes.
  EXPECT_EQ(file.size(), 4 + 24 + fin_json::json_to_text(batch).size() + 16 + 64);
  EXPECT_EQ(open_as_a(file), batch);

  Batch snapshot = batch;
  snapshot.household = snapshot_household(kHousehold);
  EXPECT_EQ(snapshot.household, "0123456789abcdef#snapshot");
  const Bytes snapshot_file = seal_batch(snapshot, household_key(), device_key(1));
  EXPECT_EQ(open_as_a(snapshot_file, snapshot.household), snapshot);
  // A snapshot never opens as the change file of its number, nor the reverse.
  EXPECT_EQ(open_as_a(snapshot_file).error(), SealError::WrongKey);
  // The signature covers the file's bytes and not its name, so it holds here. The household text
  // bound into the tag is what differs, hence WrongKey rather than Mismatch.
  EXPECT_EQ(open_as_a(file, snapshot.household).error(), SealError::WrongKey);
}

// The expected errors follow the order of the checks in open_batch. A byte that several checks
// depend on is reported by the earliest: a changed ciphertext byte would fail the tag too, but the
// signature is checked first.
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
  // The offsets follow the layout: the nonce fills bytes 4 to 27, the ciphertext starts at 28, and
  // the tag lies 80 to 65 bytes from the end, so size - 70 falls inside it.
  for (const auto& [at, error] : regions) {
    EXPECT_EQ(open_as_a(flipped(at)).error(), error) << at;
  }
  // One byte under the 108 that magic, nonce, tag and signature need by themselves, so the form is
  // refused before a signature is looked for.
  EXPECT_EQ(open_as_a(std::span(file).first(107)).error(), SealError::NotChangeFile);
  Bytes invite_magic = file;
  std::copy_n("QVI1", 4, invite_magic.begin());
  EXPECT_EQ(open_as_a(invite_magic).error(), SealError::NotChangeFile);

  // A's file checked as B's: B's key; a good file under another number's name, in another
  // device's folder or in another household: the bound text; another household key.
  EXPECT_EQ(open_batch(file, kHousehold, kDeviceB, 1, household_key(), device_key(2).public_key())
                .error(),
            SealError::BadSignature);
  // Number 2 is expected while the file was sealed with 1 in its bound text. The signature passes
  // and the tag fails, so the contents, which say 1, are not compared at all.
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

// Reaching the last check takes a file whose signature and tag both hold. seal_batch binds what
// the batch itself says, so a disagreement between name and contents has to be assembled by hand.
TEST(ChangeFile, ContentsMustMatchTheName) {
  // Sealed and signed by hand under the text bound for number 1 of A.
  const auto sealed = [](std::string_view text) {
    // The bound text is label, household, device and number joined by bars, exactly as open_batch
    // expects it for change file 1 of A. If it differed by one character, the cases below would
    // give WrongKey instead of Mismatch.
    const std::string bound =
        std::string(pair::kSyncLabel) + "|0123456789abcdef|" + std::string(kDeviceA) + "|1";
    Bytes out = pair::seal("QVH1", household_key(), bytes_of(bound), bytes_of(text));
    // The signature is taken over everything pair::seal returned, magic, nonce, ciphertext and
    // tag, and then appended. Signing has to come after sealing for that reason.
    const Signature signature = device_key(1).sign(out);
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
  };
  // The control case: a matching batch sealed by hand opens, which shows that the Mismatch results
  // below come from the contents and not from the way the file was put together.
  EXPECT_EQ(open_as_a(sealed(fin_json::json_to_text(change_file_1()))), change_file_1());
  EXPECT_EQ(open_as_a(sealed("not json")).error(), SealError::Mismatch);
  // Each function changes one of the three fields that must agree with the expected name. The
  // bound text stays the same, so the tag holds and the comparison of that field alone decides.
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
  // The case's description serves as the file's name too, so the names must differ. The number
  // checked comes from c.number, not from the path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = folder.path() / c.what;
    fin_core::testing::write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
    auto opened = folder::HouseholdFile::open(path, folder::FileKind::change_file);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    // The open file is moved in, so each case opens its own.
    const auto from_folder = open_batch_file(std::move(*opened), kHousehold, kDeviceA, c.number,
                                             household_key(), device_key(1).public_key());
    const auto in_memory = open_as_a(c.bytes, kHousehold, c.number);
    if (in_memory) {
      EXPECT_EQ(from_folder, *in_memory);
    } else {
      ASSERT_FALSE(from_folder.has_value());
      // A SealError from memory is wrapped in a FileRefusal for the comparison. A read failure
      // would hold an IoError in the variant instead and compare unequal.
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
    // Blank lines and lines starting with # are skipped; each other line is name, size and hash
    // separated by blanks.
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string name, size, hash;
    fields >> name >> size >> hash;
    frozen[name] = {size, hash};
  }
  // One entry for each name looked up below: word_list, invite_key, invite, join and change_file.
  // The lookups use operator[], which makes an empty entry for a name that isn't there, so a
  // renamed vector shows up as a failed hash comparison.
  ASSERT_EQ(frozen.size(), 5u);
  // With `sized` false the size column is left uncompared, as for the word list; the hash is
  // compared in either case.
  const auto check = [&](const std::string& name, std::span<const std::uint8_t> bytes, bool sized) {
    SCOPED_TRACE(name);
    if (sized) {
      EXPECT_EQ(std::to_string(bytes.size()), frozen[name].first);
    }
    EXPECT_EQ(sha256_hex(bytes), frozen[name].second);
  };

  std::string list;
  // Each word is followed by a newline, the last one included. The order of the words enters the
  // hash, so reordering the list fails as surely as changing a word.
  for (const std::string_view word : pair::words()) list.append(word).push_back('\n');
  check("word_list", bytes_of(list), false);

  pair::Secret secret{};
  // The secret's first byte is 0. It has to be turned into a string through its iterators, as done
  // below, because building it from a C string would stop at that byte.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  const std::string keyed =
      std::string(pair::kInviteKeyLabel) + "|" + std::string(secret.begin(), secret.end());
  std::array<std::uint8_t, 32> invite_key{};
  crypto_hash_sha256(invite_key.data(), bytes_of(keyed).data(), keyed.size());
  // The invite key is itself a SHA-256 digest, frozen as it stands.
  EXPECT_EQ(pair::hex(invite_key), frozen["invite_key"].second);

  const SigningKey a = device_key(1);
  const SigningKey b = device_key(2);
  // These stop the test: with other device keys the safety words, the invite, the join and the
  // change file would all differ, and their failures would hide the cause.
  ASSERT_EQ(pair::hex(a.public_key()),
            "8a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c");
  ASSERT_EQ(pair::hex(b.public_key()),
            "8139770ea87d175f56a35466c34c7ecccb8d8a91b4ee37a25df60f5b8fc9b394");
  const std::vector<std::pair<std::string, PublicKey>> devices = {
      {std::string(kDeviceA), a.public_key()}, {std::string(kDeviceB), b.public_key()}};
  EXPECT_EQ(pair::safety_words(kHousehold, household_key(), devices),
            "fiddle cattle acorn nectar curtain guitar");

  // Sealing needs a nonce that repeats from run to run, or no hash of a sealed file could be
  // frozen. This object has to be alive during the three seals below.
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
  // A hash can match for bytes that nothing opens, so the frozen file is opened as well.
  EXPECT_EQ(open_as_a(change_file), change_file_1());
}

// --- In parts ---------------------------------------------------------------------------------

Bytes noise(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  // The + 1 gives seed 0 a starting value of 1; from 0 the shifts and XORs below would yield zeros
  // for ever. From 1 the first round gives 0x42021, whose low byte 0x21 is the first byte out.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& byte : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Feeds `bytes` to `take` in parts of `part` bytes (the last one shorter).
template <class Take>
void in_parts(std::span<const std::uint8_t> bytes, std::size_t part, Take&& take) {
  // 200 bytes in parts of 64 give calls of 64, 64, 64 and 8. Empty input gives no call at all, so
  // the size 0 cases below test a tag or signature made without any data. `part` must not be 0, or
  // the loop wouldn't advance.
  for (std::size_t at = 0; at < bytes.size(); at += part) {
    take(bytes.subspan(at, std::min(part, bytes.size() - at)));
  }
}

// The one-call libsodium result is the reference. Sizes 63, 64 and 65 lie around the cipher's
// 64-byte block, and parts of 1 and 7 make pieces start inside a block, where a keystream position
// kept wrongly between calls would show.
TEST(SealedParts, GiveTheWholeSealInAnyParts) {
  const auto key = household_key();
  pair::Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(3 * i);
  const auto associated = bytes_of("vantry-household-sync-1|h|d|7");
  for (const std::size_t size : {0, 1, 63, 64, 65, 200, 4099}) {
    const Bytes plain = noise(size, static_cast<std::uint32_t>(size));
    Bytes whole(size + pair::kTagBytes);
    unsigned long long length = 0;
    // The combined form writes the ciphertext and then the 16-byte tag into the same buffer, which
    // is why `whole` is sized size + kTagBytes and the tag is taken from its end.
    crypto_aead_xchacha20poly1305_ietf_encrypt(whole.data(), &length, plain.data(), plain.size(),
                                               associated.data(), associated.size(), nullptr,
                                               nonce.data(), key.data());
    const auto tag = std::span<const std::uint8_t>(whole).last(pair::kTagBytes);
    for (const std::size_t part : {1, 7, 64, 1000}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes in parts of " << part);
      // A SealedParts carries its keystream position and running tag from piece to piece, so each
      // pass over the data starts with a new one.
      pair::SealedParts sealing(key, nonce, associated);
      Bytes cipher;
      in_parts(plain, part, [&](std::span<const std::uint8_t> piece) {
        Bytes out(piece.size());
        sealing.encrypt(piece, out);
        cipher.insert(cipher.end(), out.begin(), out.end());
      });
      const auto made = sealing.tag();
      cipher.insert(cipher.end(), made.begin(), made.end());
      EXPECT_EQ(cipher, whole);

      // Decrypted in place, part by part, with the tag checked at the end.
      pair::SealedParts opening(key, nonce, associated);
      Bytes back(whole.begin(), whole.end() - pair::kTagBytes);
      for (std::size_t at = 0; at < back.size(); at += part) {
        const auto piece = std::span(back).subspan(at, std::min(part, back.size() - at));
        // Input and output are the same bytes here. The tag is computed over ciphertext, so
        // decrypt has to take a piece into the tag before overwriting it; otherwise the match
        // below would fail even though the text came back right.
        opening.decrypt(piece, piece);
      }
      EXPECT_EQ(back, plain);
      EXPECT_TRUE(opening.matches(tag));

      // The tag alone, nothing decrypted; one byte changed fails it.
      pair::SealedParts checking(key, nonce, associated);
      in_parts(std::span<const std::uint8_t>(whole).first(size), part,
               [&](std::span<const std::uint8_t> piece) { checking.absorb(piece); });
      EXPECT_TRUE(checking.matches(tag));
      // An empty ciphertext has no byte to change, and size / 2 would index an empty buffer.
      if (size > 0) {
        Bytes changed(whole.begin(), whole.end() - pair::kTagBytes);
        changed[size / 2] ^= 0x20;
        pair::SealedParts refusing(key, nonce, associated);
        in_parts(changed, part,
                 [&](std::span<const std::uint8_t> piece) { refusing.absorb(piece); });
        EXPECT_FALSE(refusing.matches(tag));
      }
    }
  }
}

// Ed25519 signatures are deterministic, so signing in parts must give the same bytes as signing
// whole, not merely a valid signature. The scheme hashes the message twice, the second time
// together with a value derived from the first pass.
TEST(PartsSigner, SignsAsTheMessageSignedWhole) {
  const SigningKey key = device_key(7);
  for (const std::size_t size : {0, 1, 100, 70000}) {
    const Bytes message = noise(size, 99);
    const Signature whole = key.sign(message);
    for (const std::size_t part : {1, 33, 4096}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes in parts of " << part);
      PartsSigner signer(key);
      // The first pass has to cover the whole message before the second begins, and both must see
      // the same bytes, or the finished signature won't verify. The caller must therefore be able
      // to produce its data twice.
      in_parts(message, part, [&](std::span<const std::uint8_t> p) { signer.add_first(p); });
      in_parts(message, part, [&](std::span<const std::uint8_t> p) { signer.add_second(p); });
      const Signature made = signer.finish();
      EXPECT_EQ(made, whole);
      EXPECT_EQ(crypto_sign_verify_detached(made.data(), message.data(), message.size(),
                                            key.public_key().data()),
                0);
    }
  }
}

// A snapshot of many changes, some of every form a value takes.
Batch large_snapshot(std::size_t changes) {
  // Six consecutive changes share one record id. Change 13, for example, belongs to record 2 (13 /
  // 6), takes case 1 (13 % 6) and sets cents to -13, stamped 13 ms after the first change with
  // counter 1.
  Batch batch = Batch::new_(snapshot_household(kHousehold), std::string(kDeviceA), 12, {});
  for (std::size_t i = 0; i < changes; ++i) {
    const std::string gid = fmt::format("t:{:032x}", i / 6);
    const Hlc stamp{1767225600000 + i, static_cast<std::uint32_t>(i % 3), std::string(kDeviceA)};
    switch (i % 6) {
      case 0:
        batch.ops.push_back(
            Op::set("txn", gid, "payee", fmt::format("Caf\xc3\xa9 \"{}\"\n", i), stamp));
        break;
      case 1:
        batch.ops.push_back(Op::set("txn", gid, "cents", fin_json::Value(-std::int64_t(i)), stamp));
        break;
      case 2:
        batch.ops.push_back(Op::set(
            "txn", gid, "splits",
            fin_json::json_read_value(R"([{"cents":-5,"category":"A"},{"cents":3}])").value(),
            stamp));
        break;
      // A null value, and the one form here that carries a base stamp, so the optional part of a
      // change's text is written and read back too.
      case 3:
        batch.ops.push_back(Op::set("txn", gid, "memo", fin_json::Value(), stamp)
                                .with_base(Hlc{5, 1, std::string(kDeviceB)}));
        break;
      case 4:
        // Reached for i = 4, 10, 16 and so on, where i % 4 alternates between 0 and 2, so both
        // true and false occur.
        batch.ops.push_back(Op::set("txn", gid, "private", fin_json::Value(i % 4 == 0), stamp));
        break;
      default:
        batch.ops.push_back(Op::delete_("txn", gid, stamp));
    }
  }
  batch.read[std::string(kDeviceB)] = 41;
  batch.read["c3c3c3c3c3c3c3c3"] = 0;
  return batch;
}

Bytes read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The largest part read from a household file since the last reset.
std::size_t largest_read = 0;
// The maximum lives outside the function and is not reset here; a test sets it to 0 before the
// reads it wants to measure.
void note_read(const std::filesystem::path&, std::uint64_t, std::size_t bytes) {
  largest_read = std::max(largest_read, bytes);
}

// The steps have a fixed order: create the draft, start the sealer on it, add the changes in batch
// order, finish the sealer, then finish the draft. The fixed nonce makes the sealer and seal_batch
// comparable byte for byte.
TEST(SnapshotInParts, WrittenAsSealBatchWritesIt) {
  const fin_core::testing::TestFolder folder;
  const CountingNonce nonce;
  // No changes leaves just the head and the read map to write; 20000 go past one part, so the
  // sealer has to flush in between. All rounds use number 12, so each ends at the same file name.
  for (const std::size_t changes : {0, 5, 20000}) {
    SCOPED_TRACE(::testing::Message() << changes << " changes");
    const Batch batch = large_snapshot(changes);
    auto draft = folder::SnapshotDraft::create(folder.path(), kDeviceA, batch.seq);
    ASSERT_TRUE(draft.has_value()) << draft.error().message;
    auto sealer = BatchSealer::start(*draft, batch.household, batch.device, batch.seq,
                                     household_key(), device_key(1));
    ASSERT_TRUE(sealer.has_value());
    for (const auto& op : batch.ops) ASSERT_TRUE((*sealer)->add(op));
    // This writes the end of the text, the tag and the signature. The draft's own finish comes
    // after it, since only then is there a whole file to put in place.
    ASSERT_TRUE((*sealer)->finish(batch.read));
    ASSERT_TRUE(draft->finish());
    const Bytes written =
        read_whole(folder.path() / "devices" / kDeviceA / folder::snapshot_file_name(batch.seq));
    const Bytes whole = seal_batch(batch, household_key(), device_key(1));
    EXPECT_EQ(written.size(), whole.size());
    // Compared as a bool, so that a difference in the large case doesn't print megabytes of bytes.
    EXPECT_TRUE(written == whole);
    EXPECT_EQ(open_batch(written, batch.household, kDeviceA, batch.seq, household_key(),
                         device_key(1).public_key()),
              batch);
  }
  // Only the finished snapshot is left in the folder; a draft dropped unfinished leaves nothing.
  {
    // The inner scope destroys this unfinished draft before the folder is listed. Its number 13
    // would give a second name in the listing if anything were left under it.
    auto draft = folder::SnapshotDraft::create(folder.path(), kDeviceA, 13);
    ASSERT_TRUE(draft.has_value());
    ASSERT_TRUE(draft->write(bytes_of("QVH1")));
  }
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder.path() / "devices" / kDeviceA)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{folder::snapshot_file_name(12)});
}

TEST(SnapshotInParts, ReadInPartsAsOpenBatchReadsIt) {
  const fin_core::testing::TestFolder folder;
  const Batch batch = large_snapshot(20000);
  const Bytes file = seal_batch(batch, household_key(), device_key(1));
  // The bound on read sizes further down means something only for a file larger than a part; a
  // small one would meet it even if read in one go.
  ASSERT_GT(file.size(), std::size_t{2} << 20);
  const auto path = folder.path() / "snap";
  fin_core::testing::write_file(path, std::string(file.begin(), file.end()));
  // Each call opens the path and checks the signature again, so the result holds digests of
  // whatever bytes are there at that moment.
  const auto verified = [&] {
    auto opened = folder::HouseholdFile::open(path, folder::FileKind::snapshot);
    EXPECT_TRUE(opened.has_value());
    auto checked = verify_batch_file(std::move(*opened), device_key(1).public_key());
    EXPECT_TRUE(checked.has_value());
    return std::move(*checked);
  };

  // Installed before the file is verified, so the reads of the signature check count toward the
  // maximum as well as those of the batch.
  const auto previous = folder::testing::set_read_observer(&note_read);
  largest_read = 0;
  const SignedFile signed_file = verified();
  std::vector<Op> ops;
  const auto head = read_signed_batch(signed_file, batch.household, kDeviceA, 12, household_key(),
                                      [&](Op&& op) -> std::expected<void, std::string> {
                                        ops.push_back(std::move(op));
                                        return {};
                                      });
  // Put back before the ASSERT that follows, which would leave the test on failure with the
  // observer still installed.
  folder::testing::set_read_observer(previous);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(ops, batch.ops);
  // The last field is the number of changes passed to the sink, 20000 here; the changes themselves
  // are not part of the head.
  EXPECT_EQ(*head, (BatchHead{1, batch.household, batch.device, 12, batch.read, batch.ops.size()}));
  EXPECT_LE(largest_read, std::size_t{1} << 20);
  // Without a sink the changes are counted only.
  const auto counted =
      read_signed_batch(signed_file, batch.household, kDeviceA, 12, household_key(), {});
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(*counted, *head);
  EXPECT_TRUE(check_sealed_tag(signed_file, batch.household, kDeviceA, 12, household_key()));

  // What open_signed_batch refuses, this refuses alike; the sink's own failure is its own.
  const auto refusal_of = [&](std::string_view household, std::uint64_t number,
                              const HouseholdKey& key) -> std::optional<SealError> {
    const auto read =
        read_signed_batch(signed_file, household, kDeviceA, number, key,
                          [](Op&&) -> std::expected<void, std::string> { return {}; });
    if (read) return std::nullopt;
    // std::get throws if the refusal holds an IoError, so a failed read can't pass for one of the
    // seal errors expected below.
    return std::get<SealError>(read.error().refusal->why);
  };
  EXPECT_EQ(refusal_of(batch.household, 13, household_key()), SealError::WrongKey);
  EXPECT_EQ(refusal_of(kHousehold, 12, household_key()), SealError::WrongKey);
  EXPECT_EQ(refusal_of(batch.household, 12, household_key(0x22)), SealError::WrongKey);
  EXPECT_EQ(check_sealed_tag(signed_file, batch.household, kDeviceA, 13, household_key()).error(),
            FileRefusal{SealError::WrongKey});
  // The sink accepts 699 changes and refuses the 700th, long before the end of the file where the
  // tag can be checked. The stop then carries the sink's text and no refusal, which lets a caller
  // tell its own failure from a defect of the file.
  const auto stopped =
      read_signed_batch(signed_file, batch.household, kDeviceA, 12, household_key(),
                        [n = 0](Op&&) mutable -> std::expected<void, std::string> {
                          if (++n == 700) return std::unexpected(std::string("the store is full"));
                          return {};
                        });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_FALSE(stopped.error().refusal.has_value());
  EXPECT_EQ(stopped.error().sink_error, "the store is full");

  // Contents sealed and signed as they should be, but not a batch of that name: Mismatch.
  for (const std::string& text : {fin_json::json_to_text(change_file_1()),
                                  std::string("{\"schema\":1,"), std::string("[]")}) {
    // The bound text matches what the read expects, so the tag holds and the contents decide. They
    // are a batch of another household text and number, an object that breaks off, and an array
    // where an object is needed.
    Bytes other = pair::seal(folder::kChangeFileMagic, household_key(),
                             bytes_of("vantry-household-sync-1|0123456789abcdef#snapshot|"
                                      "a1a1a1a1a1a1a1a1|12"),
                             bytes_of(text));
    const auto signature = device_key(1).sign(other);
    other.insert(other.end(), signature.begin(), signature.end());
    // This replaces the contents at the path used above, so signed_file must not be read from here
    // on; verified() takes digests of the new bytes.
    fin_core::testing::write_file(path, std::string(other.begin(), other.end()));
    const SignedFile again = verified();
    const auto read =
        read_signed_batch(again, batch.household, kDeviceA, 12, household_key(),
                          [](Op&&) -> std::expected<void, std::string> { return {}; });
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(*read.error().refusal, FileRefusal{SealError::Mismatch}) << text;
  }
}

// --- What is read again is what was checked -------------------------------------------------

// A file written through a shared mapping: once its pages are dirty, writes to them change none
// of its times, its size or its inode, so nothing but its bytes tells the file changed.
class Mapped {
 public:
  // The file must exist and not be empty, since a mapping of length 0 fails. The size is taken
  // once, so the file must keep that size while mapped.
  explicit Mapped(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)),
        size_(static_cast<std::size_t>(std::filesystem::file_size(path))) {
    bytes_ = static_cast<std::uint8_t*>(
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    // Each page written once now, so that the writes of the test change none of the file's
    // times. Through a volatile pointer: a plain byte written with what it holds is an
    // assignment an optimising compiler leaves out, and the first swap would then move the
    // times.
    volatile std::uint8_t* const touched = bytes_;
    for (std::size_t at = 0; at < size_; at += 4096) touched[at] = touched[at];
  }
  ~Mapped() {
    ::munmap(bytes_, size_);
    ::close(fd_);
  }
  // A copy would unmap the same memory and close the same descriptor a second time.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  // The caller keeps at + bytes.size() within the mapped size. The change is seen by later reads
  // of the file at once, without a write call.
  void put(std::size_t at, std::span<const std::uint8_t> bytes) {
    std::memcpy(bytes_ + at, bytes.data(), bytes.size());
  }

 private:
  int fd_;
  std::size_t size_;
  std::uint8_t* bytes_ = nullptr;
};

// The batch with every payee that reads `from` reading `to` (of the same length), sealed under
// the same nonce: what someone holding the household key, but not the device's key, can put
// in place of the bytes the signature holds over.
Bytes forged(const Batch& batch, std::string_view from, std::string_view to) {
  Batch other = batch;
  // Values are matched whatever their field. The type is tested first because the batch also holds
  // numbers, lists, booleans and nulls.
  for (auto& op : other.ops) {
    if (op.value.is_string() && op.value.as_string() == from) op.value = std::string(to);
  }
  // The nonce is the same as for the signed file, hence the same keystream: with texts of equal
  // length the ciphertexts differ just where the texts do, and the tag and signature differ after
  // them.
  const CountingNonce nonce;
  return seal_batch(other, household_key(), device_key(1));
}

TEST(SignedFile, ReadsAgainOnlyTheBytesItsCheckRead) {
  const fin_core::testing::TestFolder folder;
  Batch batch = large_snapshot(20000);
  // One payee near the start, one in the last part of the file.
  batch.ops.front().value = "Signed payee";
  // Index 19994 is a "splits" change (19994 % 6 = 2) whose list is replaced by this string; forged
  // looks at the value and not at the field, so it finds it all the same.
  batch.ops[batch.ops.size() - 6].value = "Signed payee";
  const Bytes file = [&] {
    const CountingNonce nonce;
    return seal_batch(batch, household_key(), device_key(1));
  }();
  const Bytes other = forged(batch, "Signed payee", "Forged payee");
  // Equal sizes let bytes of one file be put at the same offset in the other.
  ASSERT_EQ(other.size(), file.size());
  ASSERT_GT(file.size(), 2 * SignedFile::kPart);
  const auto path = folder.path() / "snap";
  fin_core::testing::write_file(path, std::string(file.begin(), file.end()));
  // Mapped before the path is first opened for checking, so the writes its constructor makes to
  // each page can't count as a change during a check.
  Mapped mapped(path);
  // Everything the signature covers: magic, nonce, ciphertext and tag. The swaps stop here and
  // leave the original signature in place.
  const std::uint64_t body = file.size() - 64;

  // Every way the verified file is read again, each after the bytes were swapped.
  struct Case {
    std::string what;
    std::function<std::optional<FileRefusal>(const SignedFile&)> read;
  };
  const auto payees = [](const std::vector<Op>& ops) {
    return std::count_if(ops.begin(), ops.end(), [](const Op& op) {
      return op.value.is_string() && op.value.as_string() == "Forged payee";
    });
  };
  // Each case returns nothing when the read succeeds and the refusal otherwise, so one loop can
  // test both the swapped and the restored bytes.
  const std::vector<Case> cases{
      {"whole",
       [&](const SignedFile& f) -> std::optional<FileRefusal> {
         auto read = open_signed_batch(f, batch.household, kDeviceA, 12, household_key());
         if (read) {
           EXPECT_EQ(payees(read->ops), 0);
           return std::nullopt;
         }
         return read.error();
       }},
      {"in parts",
       [&](const SignedFile& f) -> std::optional<FileRefusal> {
         std::vector<Op> ops;
         auto read = read_signed_batch(f, batch.household, kDeviceA, 12, household_key(),
                                       [&](Op&& op) -> std::expected<void, std::string> {
                                         ops.push_back(std::move(op));
                                         return {};
                                       });
         // Checked whether or not the read succeeded: changes from earlier parts may have reached
         // the sink before a later part was refused, and none of them may come from swapped bytes.
         EXPECT_EQ(payees(ops), 0);
         if (read) return std::nullopt;
         return *read.error().refusal;
       }},
      {"its tag",
       [&](const SignedFile& f) -> std::optional<FileRefusal> {
         auto read = check_sealed_tag(f, batch.household, kDeviceA, 12, household_key());
         if (read) return std::nullopt;
         return read.error();
       }},
  };
  // The bytes that differ: from the first payee's part on, or only the last part's.
  std::size_t first = 0;
  while (other[first] == file[first]) ++first;
  ASSERT_LT(first, SignedFile::kPart);
  // The last part's start is rounded down from body - 1, so that a body of exact parts gives its
  // last full part and not an empty one past the end: for 3145728 bytes, 3145727 / 1048576 is 2
  // and the start is 2097152.
  const std::vector<std::pair<std::string, std::size_t>> swaps{
      {"from the first payee on", first},
      {"the last part only",
       static_cast<std::size_t>((body - 1) / SignedFile::kPart * SignedFile::kPart)}};
  for (const auto& [where, from] : swaps) {
    for (const auto& c : cases) {
      SCOPED_TRACE(where + ", " + c.what);
      // A new SignedFile for each case starts with no part kept in memory, so the swapped bytes
      // have to be read from the file.
      auto opened = folder::HouseholdFile::open(path, folder::FileKind::snapshot);
      ASSERT_TRUE(opened.has_value());
      auto verified = verify_batch_file(std::move(*opened), device_key(1).public_key());
      ASSERT_TRUE(verified.has_value());
      // The swap comes after the signature check and before the second read, the interval the part
      // digests are there to cover.
      mapped.put(from, std::span(other).subspan(from, body - from));
      const auto refused = c.read(*verified);
      ASSERT_TRUE(refused.has_value());
      // The refusal is that of a changed file and not WrongKey: the part's digest is compared
      // before its bytes go into the tag or the text.
      EXPECT_EQ(*refused, FileRefusal{folder::changed_while_read()});
      // The signed bytes back: the same check reads as signed.
      mapped.put(from, std::span(file).subspan(from, body - from));
      // The same SignedFile is used again, so a refusal must leave no swapped part behind in it.
      EXPECT_EQ(c.read(*verified), std::nullopt);
    }
  }
}

int body_reads = 0;
// Both the read of the magic and that of the body's first part start at offset 0, so a full check
// of a small file counts 2 and a check that stops after the magic counts 1.
void count_body_reads(const std::filesystem::path&, std::uint64_t offset, std::size_t) {
  if (offset == 0) ++body_reads;
}

TEST(SignedFile, ARefusalIsRememberedForADayOnly) {
  const fin_core::testing::TestFolder folder;
  const Bytes file = seal_batch(change_file_1(), household_key(), device_key(1));
  const auto path = folder.path() / "000001.qvh";
  fin_core::testing::write_file(path, std::string(file.begin(), file.end()));
  Mapped mapped(path);
  const auto verify = [&] {
    auto opened = folder::HouseholdFile::open(path, folder::FileKind::change_file);
    EXPECT_TRUE(opened.has_value());
    return verify_batch_file(std::move(*opened), device_key(1).public_key());
  };
  // Static, so that the lambda below can use it without a capture; a lambda that captures doesn't
  // convert to the plain function pointer RefusalClock is.
  static std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // Set before the first refusal, because the time remembered with it must come from the same
  // clock that later measures its age.
  const auto previous_clock = testing::set_refusal_clock([] { return now; });
  const auto previous_observer = folder::testing::set_read_observer(&count_body_reads);

  const std::uint8_t flipped = file[40] ^ 0x01;
  mapped.put(40, std::span(&flipped, 1));
  EXPECT_EQ(verify().error(), FileRefusal{SealError::BadSignature});
  // Good again, its times untouched: refused unread as long as the refusal is remembered.
  mapped.put(40, std::span(file).subspan(40, 1));
  body_reads = 0;
  // 23 hours and 59 minutes after the refusal, just inside the 24 it is kept. The two minutes
  // added further down bring it to 24 hours and 1 minute.
  now += kRefusalKept - std::chrono::minutes(1);
  EXPECT_EQ(verify().error(), FileRefusal{SealError::BadSignature});
  EXPECT_EQ(body_reads, 1);  // the magic only
  now += std::chrono::minutes(2);
  EXPECT_TRUE(verify().has_value());
  // One from the remembered refusal, plus two from this full check: the magic and the body's first
  // part.
  EXPECT_EQ(body_reads, 3);

  // The test uses EXPECT throughout and no ASSERT, so a failed check above doesn't skip these two
  // lines and leave the hooks set for later tests.
  folder::testing::set_read_observer(previous_observer);
  testing::set_refusal_clock(previous_clock);
}

}  // namespace
}  // namespace fin_sync::seal
