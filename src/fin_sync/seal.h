#pragma once

// Change files and snapshots: a batch sealed under the household key, bound to its household,
// device and number, and signed by the device that wrote it.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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
// in memory. Its bytes are read again through read_at (the sealed part in parts, or whole by
// open_signed_batch), and each read gives exactly the bytes the signature was checked over: the
// check took a digest of every part of the file as it read it, and a part read again that gives
// another digest is refused ("changed while it was read") before anything of it is used. So a
// file changed in place without a trace in its size or times (written through a shared mapping,
// say) is refused, never read as something its writer didn't sign.
class SignedFile {
 public:
  static constexpr std::uint64_t kNonceOffset = pair::kMagicBytes;
  static constexpr std::uint64_t kSealedOffset = pair::kHeaderBytes;
  // The parts the file is checked in and read again in; a part's digest is 32 bytes, so a file
  // of 16 GiB keeps half a megabyte of them.
  static constexpr std::size_t kPart = std::size_t{1} << 20;
  using Digest = std::array<std::uint8_t, 32>;

  SignedFile(SignedFile&&) noexcept = default;
  SignedFile& operator=(SignedFile&&) noexcept = default;
  SignedFile(const SignedFile&) = delete;
  SignedFile& operator=(const SignedFile&) = delete;
  ~SignedFile();

  [[nodiscard]] std::uint64_t size() const { return file_.size(); }
  // The bytes from kSealedOffset up to the signature.
  [[nodiscard]] std::uint64_t sealed_size() const {
    return file_.size() - kSealedOffset - pair::kSignatureBytes;
  }
  // Exactly out.size() bytes from `offset`, all before the signature, as the check read them; a
  // read that ends elsewhere, or finds other bytes, is refused. A read that covers a part whole
  // costs its bytes once; one that doesn't reads the part whole (kept for the next such read).
  [[nodiscard]] folder::IoResult<void> read_at(std::uint64_t offset,
                                               std::span<std::uint8_t> out) const;

 private:
  friend std::expected<SignedFile, FileRefusal> verify_batch_file(folder::HouseholdFile file,
                                                                  const PublicKey& device_key);
  SignedFile(folder::HouseholdFile file, std::vector<Digest> digests);
  [[nodiscard]] std::uint64_t body() const { return file_.size() - pair::kSignatureBytes; }

  folder::HouseholdFile file_;
  std::vector<Digest> digests_;  // of the parts of the body, in order
  // The last part read whole for a read that didn't cover it.
  mutable Bytes part_;
  mutable std::optional<std::size_t> part_index_;
};

// The first two checks of open_batch, made over the file read in parts: a forged file costs
// the time to read it and no memory, whatever its size. A file refused for its signature is
// remembered as it stands (folder::HouseholdFile::identity) and refused again unread, for a day
// at most: a file changed without a trace in its size or times is then read again, as is every
// file after the program starts.
[[nodiscard]] std::expected<SignedFile, FileRefusal> verify_batch_file(folder::HouseholdFile file,
                                                                       const PublicKey& device_key);
// The other checks of open_batch, the contents read in parts (each change kept as it is read,
// the text never whole in memory); the file is read only now that it is known to be the
// device's.
[[nodiscard]] std::expected<Batch, FileRefusal> open_signed_batch(
    const SignedFile& file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key);
// Both.
[[nodiscard]] std::expected<Batch, FileRefusal> open_batch_file(
    folder::HouseholdFile file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key, const PublicKey& device_key);

// How long a refusal for a signature is remembered.
inline constexpr std::chrono::hours kRefusalKept{24};

// A change file or snapshot sealed and signed as seal_batch seals it, written in parts into a
// draft as its changes come one by one: the memory it takes is that of a part, whatever the size
// of the batch. The bytes are seal_batch's for the same batch and nonce.
class BatchSealer {
 public:
  [[nodiscard]] static folder::IoResult<std::unique_ptr<BatchSealer>> start(
      folder::SnapshotDraft& out, std::string_view household, std::string_view device,
      std::uint64_t seq, const HouseholdKey& household_key, const SigningKey& signer);
  ~BatchSealer();
  BatchSealer(const BatchSealer&) = delete;
  BatchSealer& operator=(const BatchSealer&) = delete;

  [[nodiscard]] folder::IoResult<void> add(const Op& op);
  // The read map (and whether the settings travel in parts), the tag and the signature; the
  // draft is then whole, to be finished.
  [[nodiscard]] folder::IoResult<void> finish(const std::map<std::string, std::uint64_t>& read,
                                              std::uint32_t setting_parts = 0);
  [[nodiscard]] std::uint64_t count() const;

 private:
  struct State;
  explicit BatchSealer(std::unique_ptr<State> state);
  [[nodiscard]] folder::IoResult<void> flush(bool all);
  std::unique_ptr<State> state_;
};

// Why reading a verified file in parts stopped: a defect of the file (or its read failing), or
// the sink's refusal of a change (its text).
struct BatchStreamStop {
  std::optional<FileRefusal> refusal;
  std::string sink_error;
};

// The checks of open_signed_batch made over the sealed part read in parts, each change handed to
// the sink as soon as it is read, nothing of the file kept. The changes come before the tag can
// be checked: a caller keeps nothing of them unless this succeeds (one transaction, rolled back
// otherwise). A tag that fails is WrongKey, whether or not the text read; contents that don't
// read as a Batch, or name another household, device or number, are Mismatch. With an
// `oversized` sink a change too long to hold is handed to it instead of failing the read
// (BatchTextReader); with `checks` so is a change that doesn't read or can't be kept.
[[nodiscard]] std::expected<BatchHead, BatchStreamStop> read_signed_batch(
    const SignedFile& file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key, const BatchTextReader::Sink& sink,
    const BatchTextReader::OversizedSink& oversized = {}, const ChangeChecks& checks = {});

// Whether the sealed part's tag holds under the key with the expected household text, device and
// number bound in, checked in parts without decrypting anything: WrongKey when it doesn't.
[[nodiscard]] std::expected<void, FileRefusal> check_sealed_tag(const SignedFile& file,
                                                                std::string_view household,
                                                                std::string_view device,
                                                                std::uint64_t number,
                                                                const HouseholdKey& household_key);

// The whole of open_batch_file, the contents read in parts and the changes passed over: what the
// file holds besides them. Memory stays that of a part whatever the file's size.
[[nodiscard]] std::expected<BatchHead, FileRefusal> open_batch_file_head(
    folder::HouseholdFile file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key, const PublicKey& device_key);

namespace testing {
// A change file of whatever text, sealed and signed as seal_batch seals a batch's: what a
// partner's broken build could write.
[[nodiscard]] Bytes seal_batch_text(std::string_view text, std::string_view household,
                                    std::string_view device, std::uint64_t seq,
                                    const HouseholdKey& household_key, const SigningKey& signer);
// Replaces the clock that tells how long ago a refusal was remembered (nullptr puts the steady
// clock back); returns the previous one.
using RefusalClock = std::chrono::steady_clock::time_point (*)();
RefusalClock set_refusal_clock(RefusalClock clock);
}  // namespace testing

}  // namespace fin_sync::seal
