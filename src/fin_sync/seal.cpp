#include "fin_sync/seal.h"

#include <sodium.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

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

// The parts a file is verified in.
constexpr std::size_t kVerifyPart = std::size_t{1} << 20;

// Files refused for their signature, as they stood (their identity and the key they were checked
// against), so that a large forgery is read once and not at every pass. Bounded: the oldest go.
class RefusedFiles {
 public:
  [[nodiscard]] bool contains(const std::string& key) {
    const std::lock_guard lock(mutex_);
    return keys_.contains(key);
  }
  void add(std::string key) {
    const std::lock_guard lock(mutex_);
    if (!keys_.insert(key).second) return;
    order_.push_back(std::move(key));
    if (order_.size() > kKept) {
      keys_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kKept = 256;
  std::mutex mutex_;
  std::unordered_set<std::string> keys_;
  std::deque<std::string> order_;
};

RefusedFiles& refused_files() {
  static RefusedFiles files;
  return files;
}

[[nodiscard]] FileRefusal refusal(SealError error) {
  return FileRefusal{error};
}

[[nodiscard]] FileRefusal refusal(folder::IoError error) {
  return FileRefusal{std::move(error)};
}

}  // namespace

std::string FileRefusal::text() const {
  if (const auto* seal = std::get_if<SealError>(&why)) return std::string(seal_error_text(*seal));
  return std::get<folder::IoError>(why).message;
}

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

std::expected<SignedFile, FileRefusal> verify_batch_file(folder::HouseholdFile file,
                                                         const PublicKey& device_key) {
  // The magic was checked when the file was opened as a change file or snapshot.
  if (file.size() < kSmallestFile) return std::unexpected(refusal(SealError::NotChangeFile));
  const std::string seen = file.identity() + "|" + pair::hex(device_key);
  if (refused_files().contains(seen)) return std::unexpected(refusal(SealError::BadSignature));
  const std::uint64_t body = file.size() - pair::kSignatureBytes;
  Signature signature{};
  if (auto read = file.read_at(body, signature); !read) {
    return std::unexpected(refusal(std::move(read).error()));
  }
  SignatureCheck check(signature, device_key);
  Bytes part(static_cast<std::size_t>(std::min<std::uint64_t>(kVerifyPart, body)));
  for (std::uint64_t done = 0; done < body;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), body - done));
    const auto piece = std::span(part).first(size);
    if (auto read = file.read_at(done, piece); !read) {
      return std::unexpected(refusal(std::move(read).error()));
    }
    check.add(piece);
    done += size;
  }
  if (!check.holds()) {
    refused_files().add(seen);
    return std::unexpected(refusal(SealError::BadSignature));
  }
  return SignedFile(std::move(file));
}

std::expected<Batch, FileRefusal> open_signed_batch(const SignedFile& signed_file,
                                                    std::string_view household,
                                                    std::string_view device, std::uint64_t number,
                                                    const HouseholdKey& household_key) {
  const auto& file = signed_file.file();
  pair::Nonce nonce{};
  if (auto read = file.read_at(SignedFile::kNonceOffset, nonce); !read) {
    return std::unexpected(refusal(std::move(read).error()));
  }
  Bytes sealed;
  try {
    sealed.resize(static_cast<std::size_t>(signed_file.sealed_size()));
  } catch (const std::bad_alloc&) {
    const auto code = std::make_error_code(std::errc::not_enough_memory);
    return std::unexpected(refusal(folder::IoError{code, code.message()}));
  }
  if (auto read = file.read_at(SignedFile::kSealedOffset, sealed); !read) {
    return std::unexpected(refusal(std::move(read).error()));
  }
  // Decrypted in place: one copy of the contents at a time.
  const std::string associated = sync_text(household, device, number);
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(sealed.data(), &length, nullptr, sealed.data(),
                                                 sealed.size(), bytes_of(associated).data(),
                                                 associated.size(), nonce.data(),
                                                 household_key.data()) != 0) {
    return std::unexpected(refusal(SealError::WrongKey));
  }
  sealed.resize(static_cast<std::size_t>(length));
  auto batch = Batch::from_slice(sealed);
  if (!batch) return std::unexpected(refusal(SealError::Mismatch));
  if (batch->household != household || batch->device != device || batch->seq != number) {
    return std::unexpected(refusal(SealError::Mismatch));
  }
  return std::move(*batch);
}

std::expected<Batch, FileRefusal> open_batch_file(folder::HouseholdFile file,
                                                  std::string_view household,
                                                  std::string_view device, std::uint64_t number,
                                                  const HouseholdKey& household_key,
                                                  const PublicKey& device_key) {
  auto signed_file = verify_batch_file(std::move(file), device_key);
  if (!signed_file) return std::unexpected(std::move(signed_file).error());
  return open_signed_batch(*signed_file, household, device, number, household_key);
}

}  // namespace fin_sync::seal
