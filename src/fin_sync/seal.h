#pragma once

// Change files and snapshots: a batch sealed under the household key, bound to its household,
// device and number, and signed by the device that wrote it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "fin_sync/folder.h"
#include "fin_sync/pair.h"
#include "fin_sync/records.h"

namespace fin_sync::seal {

enum class SealError : std::uint8_t {
  NotChangeFile,  // "not a Vantry change file"
  BadSignature,   // "signature doesn't match the partner's device"
  WrongKey,       // "can't be opened with this household's key"
  Mismatch,       // "contents don't match the file's name"
};

[[nodiscard]] std::string_view seal_error_text(SealError error);

[[nodiscard]] HouseholdKey new_household_key();

// The household text a snapshot batch carries and binds: the id followed by "#snapshot".
[[nodiscard]] std::string snapshot_household(std::string_view household);

[[nodiscard]] Bytes seal_batch(const Batch& batch, const HouseholdKey& household_key,
                               const SigningKey& signer);
// Checks, in order: the form, the signature of the device, the key with the expected household
// text, device and number bound in, the contents, and that they name what was expected.
[[nodiscard]] std::expected<Batch, SealError> open_batch(
    std::span<const std::uint8_t> file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key, const PublicKey& device_key);

// Why a change file or snapshot of the folder didn't open: a defect of the file, or its read
// failing (the file is not the one it was when the read began, for one).
struct FileRefusal {
  std::variant<SealError, folder::IoError> why;

  [[nodiscard]] std::string text() const;
  bool operator==(const FileRefusal&) const = default;
};

// A change file or snapshot of the folder whose signature holds, of which nothing has been kept
// in memory. Its sealed part (ciphertext and tag) can be read in parts through file(), each read
// refused once the file is no longer the one verified; or opened whole (open_signed_batch).
class SignedFile {
 public:
  static constexpr std::uint64_t kNonceOffset = pair::kMagicBytes;
  static constexpr std::uint64_t kSealedOffset = pair::kHeaderBytes;

  [[nodiscard]] const folder::HouseholdFile& file() const { return file_; }
  // The bytes from kSealedOffset up to the signature.
  [[nodiscard]] std::uint64_t sealed_size() const {
    return file_.size() - kSealedOffset - pair::kSignatureBytes;
  }

 private:
  friend std::expected<SignedFile, FileRefusal> verify_batch_file(folder::HouseholdFile file,
                                                                  const PublicKey& device_key);
  explicit SignedFile(folder::HouseholdFile file) : file_(std::move(file)) {}

  folder::HouseholdFile file_;
};

// The first two checks of open_batch, made over the file read in parts: a forged file costs
// the time to read it and no memory, whatever its size. A file refused for its signature is
// remembered as it stands (folder::HouseholdFile::identity) and refused again unread.
[[nodiscard]] std::expected<SignedFile, FileRefusal> verify_batch_file(folder::HouseholdFile file,
                                                                       const PublicKey& device_key);
// The other checks of open_batch; the file is read whole only now that it is known to be the
// device's.
[[nodiscard]] std::expected<Batch, FileRefusal> open_signed_batch(
    const SignedFile& file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key);
// Both.
[[nodiscard]] std::expected<Batch, FileRefusal> open_batch_file(
    folder::HouseholdFile file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key, const PublicKey& device_key);

}  // namespace fin_sync::seal
