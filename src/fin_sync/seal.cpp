#include "fin_sync/seal.h"

#include <sodium.h>

#include <algorithm>
#include <string>

#include "fin_json/record.h"
#include "fin_sync/folder.h"
#include "fin_sync/records_json.h"

namespace fin_sync::seal {

namespace {

constexpr std::string_view kBatchMagic = folder::kChangeFileMagic;
constexpr std::size_t kSmallestFile =
    pair::kHeaderBytes + pair::kTagBytes + pair::kSignatureBytes;  // 108

[[nodiscard]] std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The associated data of a change file: what it binds besides its contents.
[[nodiscard]] std::string sync_text(std::string_view household, std::string_view device,
                                    std::uint64_t seq) {
  std::string text(pair::kSyncLabel);
  text.push_back('|');
  text.append(household);
  text.push_back('|');
  text.append(device);
  text.push_back('|');
  text.append(std::to_string(seq));
  return text;
}

}  // namespace

std::string_view seal_error_text(SealError error) {
  switch (error) {
    case SealError::NotChangeFile:
      return "not a Vantry change file";
    case SealError::BadSignature:
      return "signature doesn't match the partner's device";
    case SealError::WrongKey:
      return "can't be opened with this household's key";
    case SealError::Mismatch:
      return "contents don't match the file's name";
  }
  return "not a Vantry change file";
}

HouseholdKey new_household_key() {
  detail::start_sodium();
  HouseholdKey key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

std::string snapshot_household(std::string_view household) {
  return std::string(household) + "#snapshot";
}

Bytes seal_batch(const Batch& batch, const HouseholdKey& household_key, const SigningKey& signer) {
  const std::string text = fin_json::json_to_text(batch);
  Bytes out =
      pair::seal(kBatchMagic, household_key,
                 bytes_of(sync_text(batch.household, batch.device, batch.seq)), bytes_of(text));
  const Signature signature = signer.sign(out);
  out.insert(out.end(), signature.begin(), signature.end());
  return out;
}

std::expected<Batch, SealError> open_batch(std::span<const std::uint8_t> file,
                                           std::string_view household, std::string_view device,
                                           std::uint64_t number, const HouseholdKey& household_key,
                                           const PublicKey& device_key) {
  if (file.size() < kSmallestFile ||
      !std::equal(kBatchMagic.begin(), kBatchMagic.end(), file.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::unexpected(SealError::NotChangeFile);
  }
  detail::start_sodium();
  const auto body = file.first(file.size() - pair::kSignatureBytes);
  const auto signature = file.last(pair::kSignatureBytes);
  if (crypto_sign_verify_detached(signature.data(), body.data(), body.size(), device_key.data()) !=
      0) {
    return std::unexpected(SealError::BadSignature);
  }
  const auto nonce = body.subspan(pair::kMagicBytes, pair::kHeaderBytes - pair::kMagicBytes);
  const auto sealed = body.subspan(pair::kHeaderBytes);
  const std::string associated = sync_text(household, device, number);
  Bytes plaintext(sealed.size() - pair::kTagBytes);
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &length, nullptr, sealed.data(),
                                                 sealed.size(), bytes_of(associated).data(),
                                                 associated.size(), nonce.data(),
                                                 household_key.data()) != 0) {
    return std::unexpected(SealError::WrongKey);
  }
  auto batch = Batch::from_slice(plaintext);
  if (!batch) return std::unexpected(SealError::Mismatch);
  if (batch->household != household || batch->device != device || batch->seq != number) {
    return std::unexpected(SealError::Mismatch);
  }
  return std::move(*batch);
}

}  // namespace fin_sync::seal
