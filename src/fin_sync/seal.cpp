/*
 * Seals batches of changes into signed, encrypted files and opens them again, either whole in
 * memory or in parts for files too large to hold. A sealed file is magic, nonce, ciphertext, tag
 * and then a signature over what precedes it. Opening goes the other way: the signature is checked
 * first with the device's key, then the text is decrypted with the household's key, and last the
 * contents are compared with the household, device and number the caller expects. For files on
 * disk, verify_batch_file must come first; the SignedFile it returns keeps a digest for each part,
 * so later reads can tell whether the bytes are still those that were signed. Refused signatures
 * are remembered across calls in one process-wide list.
 */
#include "fin_sync/seal.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "fin_core/fatal.h"
#include "fin_json/record.h"
#include "fin_sync/folder.h"
#include "fin_sync/records_json.h"

namespace fin_sync::seal {

namespace {

constexpr std::string_view kBatchMagic = folder::kChangeFileMagic;
// Header 28, tag 16 and signature 64 make 108, which is a file with an empty plaintext. Checking
// against it first keeps the later subtractions of these sizes from wrapping below zero.
constexpr std::size_t kSmallestFile =
    pair::kHeaderBytes + pair::kTagBytes + pair::kSignatureBytes;  // 108

// A view, not a copy: the text must outlive the span. A temporary is fine only within the call
// expression it is passed to, which is why the longer-lived uses below keep the string in a named
// variable.
[[nodiscard]] std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The associated data of a change file: what it binds besides its contents.
[[nodiscard]] std::string sync_text(std::string_view household, std::string_view device,
                                    std::uint64_t seq) {
  // For household h1, device d1 and number 7 this is the label followed by "|h1|d1|7". Sealing and
  // opening must build the same bytes, so changing the order, the separator or the label makes
  // existing files fail to open.
  std::string text(pair::kSyncLabel);
  text.push_back('|');
  text.append(household);
  text.push_back('|');
  text.append(device);
  text.push_back('|');
  text.append(std::to_string(seq));
  return text;
}

// Null means the real steady clock; set_refusal_clock puts another in its place.
testing::RefusalClock refusal_clock = nullptr;

[[nodiscard]] std::chrono::steady_clock::time_point refusal_now() {
  return refusal_clock != nullptr ? refusal_clock() : std::chrono::steady_clock::now();
}

// Files refused for their signature, as they stood (their identity and the key they were checked
// against), so that a large forgery is read once and not at every pass. A file can change
// without a trace in what names it (written through a shared mapping), so a refusal is
// remembered for a day only: then the file is read again. Bounded: the oldest go.
class RefusedFiles {
 public:
  [[nodiscard]] bool contains(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = since_.find(key);
    if (found == since_.end()) return false;
    // The comparison is strict: a refusal exactly kRefusalKept old already counts as forgotten,
    // and the file is read again.
    if (refusal_now() - found->second < kRefusalKept) return true;
    // Forgotten; its place in the order goes when its turn comes.
    since_.erase(found);
    return false;
  }
  void add(std::string key) {
    const std::lock_guard lock(mutex_);
    // A key still in the map only gets a fresh time. It has a place in the order already, so a
    // second one is added only when the key is new to the map.
    const bool added = since_.insert_or_assign(key, refusal_now()).second;
    if (!added) return;
    order_.push_back(std::move(key));
    while (order_.size() > kKept) {
      // A key refused again after it was forgotten stands twice in the order: only its last
      // place removes it.
      const auto& oldest = order_.front();
      // With A refused, forgotten and refused again, the order holds A twice; dropping the first
      // place must leave A in the map, since its later place still stands for it. The erase comes
      // before pop_front because oldest refers to the front element. The count walks at most 257
      // keys.
      if (std::count(order_.begin(), order_.end(), oldest) == 1) since_.erase(oldest);
      order_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kKept = 256;
  std::mutex mutex_;
  // Each key here has at least one place in order_, so the bound on order_ bounds this map too.
  // Both are touched only with mutex_ held.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> since_;
  std::deque<std::string> order_;
};

RefusedFiles& refused_files() {
  // Built at first use and shared by all callers in the process; the list isn't kept on disk, so a
  // restart reads refused files once more.
  static RefusedFiles files;
  return files;
}

// An unkeyed BLAKE2b hash. It proves nothing about who wrote the bytes; its worth comes from being
// taken over the same bytes the signature was checked on.
[[nodiscard]] SignedFile::Digest digest_of(std::span<const std::uint8_t> bytes) {
  SignedFile::Digest digest{};
  crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
  return digest;
}

[[nodiscard]] FileRefusal refusal(SealError error) {
  return FileRefusal{error};
}

[[nodiscard]] FileRefusal refusal(folder::IoError error) {
  return FileRefusal{std::move(error)};
}

}  // namespace

// A refusal is either a SealError, with a fixed text, or an IoError, which brings its own message.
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
  // Reached only by a value outside the four named cases.
  return "not a Vantry change file";
}

HouseholdKey new_household_key() {
  // libsodium has to be initialised before its random generator is used, so this stays ahead of
  // randombytes_buf.
  detail::start_sodium();
  HouseholdKey key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

// Turns "h1" into "h1#snapshot". Passed as the household when sealing, it changes the associated
// data, so such a file can't be opened under the plain household name, even with the same key,
// device and number.
std::string snapshot_household(std::string_view household) {
  return std::string(household) + "#snapshot";
}

Bytes seal_batch(const Batch& batch, const HouseholdKey& household_key, const SigningKey& signer) {
  const std::string text = fin_json::json_to_text(batch);
  Bytes out =
      pair::seal(kBatchMagic, household_key,
                 bytes_of(sync_text(batch.household, batch.device, batch.seq)), bytes_of(text));
  // The signature covers the sealed bytes, not the plaintext, so it can be checked without the
  // household key and before anything is decrypted.
  const Signature signature = signer.sign(out);
  out.insert(out.end(), signature.begin(), signature.end());
  return out;
}

// The whole-file counterpart of verify_batch_file and read_signed_batch, for bytes already in
// memory. It works through the same checks in the same order, so the errors mean the same on both
// paths.
std::expected<Batch, SealError> open_batch(std::span<const std::uint8_t> file,
                                           std::string_view household, std::string_view device,
                                           std::uint64_t number, const HouseholdKey& household_key,
                                           const PublicKey& device_key) {
  // The size test must come first: std::equal reads as many bytes of the file as the magic has,
  // without knowing where the file ends.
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
  // Decryption fails for another key, but also when household, device or number differ from those
  // sealed in. A file numbered 7 that is opened as 8 therefore gives WrongKey, not Mismatch.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &length, nullptr, sealed.data(),
                                                 sealed.size(), bytes_of(associated).data(),
                                                 associated.size(), nonce.data(),
                                                 household_key.data()) != 0) {
    return std::unexpected(SealError::WrongKey);
  }
  auto batch = Batch::from_slice(plaintext);
  if (!batch) return std::unexpected(SealError::Mismatch);
  // The tag proves only that the associated data fits. The text carries its own household, device
  // and number, written separately by the sealer, and these have to agree as well.
  if (batch->household != household || batch->device != device || batch->seq != number) {
    return std::unexpected(SealError::Mismatch);
  }
  return std::move(*batch);
}

SignedFile::SignedFile(folder::HouseholdFile file, std::vector<Digest> digests)
    : file_(std::move(file)), digests_(std::move(digests)) {}

SignedFile::~SignedFile() = default;

// Copies bytes of the signed body into out, checking each part it touches against the digest taken
// during verification. On an error out may be partly filled with unchecked bytes and must be
// discarded. Although const, it changes the cached part, so one SignedFile must not be read from
// two threads at once.
folder::IoResult<void> SignedFile::read_at(std::uint64_t offset,
                                           std::span<std::uint8_t> out) const {
  const std::uint64_t end = body();
  // Written as a subtraction because offset plus size could overflow; the first test makes sure
  // end - offset doesn't wrap.
  if (offset > end || out.size() > end - offset) {
    return std::unexpected(folder::changed_while_read());
  }
  for (std::size_t done = 0; done < out.size();) {
    const std::uint64_t at = offset + done;
    const auto index = static_cast<std::size_t>(at / kPart);
    if (index >= digests_.size()) return std::unexpected(folder::changed_while_read());
    const std::uint64_t start = std::uint64_t{index} * kPart;
    // The last part may be short. With a body of 2.5 parts, part 2 starts at 2 * kPart and is half
    // a part long, and its digest covers just that half.
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPart, end - start));
    const auto within = static_cast<std::size_t>(at - start);
    const std::size_t take = std::min(length - within, out.size() - done);
    // A whole part goes straight into the caller's buffer and is checked there, without a second
    // copy. Anything less needs the full part to compute its digest, so it goes through part_.
    if (within == 0 && take == length) {
      const auto piece = out.subspan(done, take);
      if (auto read = file_.read_at(start, piece); !read) return read;
      if (digest_of(piece) != digests_[index]) {
        return std::unexpected(folder::changed_while_read());
      }
    } else {
      if (part_index_ != index) {
        // Reset before part_ is overwritten: if the read or the digest check then fails, the next
        // call must not take the leftover bytes for a checked part.
        part_index_.reset();
        try {
          part_.resize(length);
        } catch (const std::bad_alloc&) {
          const auto code = std::make_error_code(std::errc::not_enough_memory);
          return std::unexpected(folder::IoError{code, code.message()});
        }
        if (auto read = file_.read_at(start, part_); !read) return read;
        if (digest_of(part_) != digests_[index]) {
          return std::unexpected(folder::changed_while_read());
        }
        part_index_ = index;
      }
      std::memcpy(out.data() + done, part_.data() + within, take);
    }
    done += take;
  }
  return {};
}

// Reads the file once from start to end, feeding the signature check and the part digests from the
// same buffer, so the digests describe exactly the bytes the signature was held against. Takes
// over the file, and hands it on inside the SignedFile when the signature holds.
std::expected<SignedFile, FileRefusal> verify_batch_file(folder::HouseholdFile file,
                                                         const PublicKey& device_key) {
  // The magic was checked when the file was opened as a change file or snapshot.
  if (file.size() < kSmallestFile) return std::unexpected(refusal(SealError::NotChangeFile));
  // The key is part of the entry, so a file refused against one device key is still checked
  // against another.
  const std::string seen = file.identity() + "|" + pair::hex(device_key);
  if (refused_files().contains(seen)) return std::unexpected(refusal(SealError::BadSignature));
  const std::uint64_t body = file.size() - pair::kSignatureBytes;
  Signature signature{};
  // The signature is stored last but read first, because Ed25519 hashes part of the signature
  // ahead of the message.
  if (auto read = file.read_at(body, signature); !read) {
    return std::unexpected(refusal(std::move(read).error()));
  }
  SignatureCheck check(signature, device_key);
  std::vector<SignedFile::Digest> digests;
  // Rounds up: a body of 2.5 parts needs three digests.
  digests.reserve(static_cast<std::size_t>((body + SignedFile::kPart - 1) / SignedFile::kPart));
  Bytes part(static_cast<std::size_t>(std::min<std::uint64_t>(SignedFile::kPart, body)));
  for (std::uint64_t done = 0; done < body;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), body - done));
    const auto piece = std::span(part).first(size);
    if (auto read = file.read_at(done, piece); !read) {
      return std::unexpected(refusal(std::move(read).error()));
    }
    check.add(piece);
    digests.push_back(digest_of(piece));
    done += size;
  }
  if (!check.holds()) {
    // Only a failed signature is remembered. Read errors return earlier without an entry, so the
    // next pass tries the file again.
    refused_files().add(seen);
    return std::unexpected(refusal(SealError::BadSignature));
  }
  return SignedFile(std::move(file), std::move(digests));
}

// Collects the ops from read_signed_batch into a single Batch, so memory grows with the file.
// Running out of memory is reported as an IoError instead of being thrown.
std::expected<Batch, FileRefusal> open_signed_batch(const SignedFile& signed_file,
                                                    std::string_view household,
                                                    std::string_view device, std::uint64_t number,
                                                    const HouseholdKey& household_key) {
  try {
    std::vector<Op> ops;
    auto head = read_signed_batch(signed_file, household, device, number, household_key,
                                  [&](Op&& op) -> std::expected<void, std::string> {
                                    ops.push_back(std::move(op));
                                    return {};
                                  });
    // The refusal is taken without a test. A sink that returned an error would leave it empty,
    // since such errors travel as text, so a sink added here that can fail needs its own branch.
    if (!head) return std::unexpected(std::move(*head.error().refusal));
    Batch batch =
        Batch::new_(std::move(head->household), std::move(head->device), head->seq, std::move(ops));
    // The four values given to new_ don't include these, so they are carried over from the head to
    // keep what the file said.
    batch.schema = head->schema;
    batch.read = std::move(head->read);
    batch.skipped = head->skipped;
    batch.setting_parts = head->setting_parts;
    return batch;
  } catch (const std::bad_alloc&) {
    const auto code = std::make_error_code(std::errc::not_enough_memory);
    return std::unexpected(refusal(folder::IoError{code, code.message()}));
  }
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

// --- Batches in parts -------------------------------------------------------------------------

namespace {

// The parts a batch is sealed and read in.
constexpr std::size_t kStreamPart = std::size_t{1} << 20;

}  // namespace

struct BatchSealer::State {
  // A reference: the draft must outlive the sealer.
  folder::SnapshotDraft& out;
  pair::SealedParts sealed;
  PartsSigner signer;
  BatchTextParts parts;
  std::string text;  // plaintext not sealed yet
  Bytes cipher;

  State(folder::SnapshotDraft& draft, const HouseholdKey& key, const pair::Nonce& nonce,
        std::span<const std::uint8_t> associated, const SigningKey& signing)
      : out(draft), sealed(key, nonce, associated), signer(signing) {}
};

BatchSealer::BatchSealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
BatchSealer::~BatchSealer() = default;

// Writes and signs the header at once, then puts the opening of the batch text in the buffer. The
// nonce in the header has to be the one the cipher was started with, because readers take it from
// there.
folder::IoResult<std::unique_ptr<BatchSealer>> BatchSealer::start(
    folder::SnapshotDraft& out, std::string_view household, std::string_view device,
    std::uint64_t seq, const HouseholdKey& household_key, const SigningKey& signer) {
  const pair::Nonce nonce = pair::testing::next_nonce();
  const std::string associated = sync_text(household, device, seq);
  auto state = std::make_unique<State>(out, household_key, nonce, bytes_of(associated), signer);
  Bytes header(kBatchMagic.begin(), kBatchMagic.end());
  header.insert(header.end(), nonce.begin(), nonce.end());
  if (auto wrote = out.write(header); !wrote) return std::unexpected(std::move(wrote).error());
  state->signer.add_first(header);
  state->text = BatchTextParts::head(1, household, device, seq);
  // An op is appended before the size is tested, so the text can run past kStreamPart; the extra
  // room spares most such cases a reallocation.
  state->text.reserve(kStreamPart + 4096);
  return std::unique_ptr<BatchSealer>(new BatchSealer(std::move(state)));
}

// Encrypts the buffered text, writes it and adds it to the signature's first pass. Without all it
// waits for 1,048,576 bytes: at 1,048,570 nothing happens, and one more op of 200 bytes sends all
// 1,048,770 together. Readers split the file elsewhere, so these edges carry no meaning. The text
// is cleared before the write, so a failed write can't be repeated with the same sealer.
folder::IoResult<void> BatchSealer::flush(bool all) {
  auto& st = *state_;
  if (!all && st.text.size() < kStreamPart) return {};
  st.cipher.resize(st.text.size());
  st.sealed.encrypt(bytes_of(st.text), st.cipher);
  st.text.clear();
  if (auto wrote = st.out.write(st.cipher); !wrote) return wrote;
  st.signer.add_first(st.cipher);
  return {};
}

folder::IoResult<void> BatchSealer::add(const Op& op) {
  state_->parts.add(op, state_->text);
  return flush(false);
}

std::uint64_t BatchSealer::count() const {
  return state_->parts.count();
}

// Ends the batch and must be the last call. The order is fixed: the tag exists only once all text
// is encrypted, and the signature only once the tag is written.
folder::IoResult<void> BatchSealer::finish(const std::map<std::string, std::uint64_t>& read,
                                           std::uint32_t setting_parts) {
  auto& st = *state_;
  st.text.append(BatchTextParts::tail(read, setting_parts));
  if (auto flushed = flush(true); !flushed) return flushed;
  const auto tag = st.sealed.tag();
  if (auto wrote = st.out.write(tag); !wrote) return wrote;
  st.signer.add_first(tag);
  // The signature hashes the message twice: read back what was written.
  Bytes part(static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPart, st.out.size())));
  // Taken before the signature is appended, so the second pass covers header, ciphertext and tag,
  // the same bytes as the first.
  const std::uint64_t message = st.out.size();
  for (std::uint64_t done = 0; done < message;) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), message - done));
    const auto piece = std::span(part).first(size);
    if (auto got = st.out.read_at(done, piece); !got) return got;
    st.signer.add_second(piece);
    done += size;
  }
  const Signature signature = st.signer.finish();
  return st.out.write(signature);
}

namespace {

// Reads the sealed part of a verified file in parts, each part handed to `each` (offset within
// the sealed part, bytes), the tag last and apart. The parts end where the file's checked parts
// do, so that each is read once.
template <class Each>
std::expected<pair::SealedParts::Tag, FileRefusal> read_sealed(const SignedFile& signed_file,
                                                               Each&& each) {
  const std::uint64_t cipher = signed_file.sealed_size() - pair::kTagBytes;
  Bytes part(static_cast<std::size_t>(std::min<std::uint64_t>(SignedFile::kPart, cipher)));
  for (std::uint64_t done = 0; done < cipher;) {
    const std::uint64_t at = SignedFile::kSealedOffset + done;
    // With a 28-byte header the first piece is kPart - 28 bytes long; the next starts on a part
    // boundary and can be read whole. Part 0 is already cached from reading the nonce, and a last
    // piece cut short by the tag leaves its part cached for the tag.
    const std::uint64_t part_end = (at / SignedFile::kPart + 1) * SignedFile::kPart;
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(part_end - at, cipher - done));
    const auto piece = std::span(part).first(size);
    if (auto read = signed_file.read_at(at, piece); !read) {
      return std::unexpected(refusal(std::move(read).error()));
    }
    // The tag is still read after a stop, but it no longer matches what was absorbed, so the
    // caller must look at its own reason for stopping first.
    if (!each(piece)) break;
    done += size;
  }
  pair::SealedParts::Tag tag{};
  if (auto read = signed_file.read_at(SignedFile::kSealedOffset + cipher, tag); !read) {
    return std::unexpected(refusal(std::move(read).error()));
  }
  return tag;
}

std::expected<pair::Nonce, FileRefusal> nonce_of(const SignedFile& signed_file) {
  pair::Nonce nonce{};
  if (auto read = signed_file.read_at(SignedFile::kNonceOffset, nonce); !read) {
    return std::unexpected(refusal(std::move(read).error()));
  }
  return nonce;
}

}  // namespace

// Decrypts and parses piece by piece, handing ops to the sink as they come. The tag is compared
// only after the last piece, so whatever the sink received stays provisional until a head is
// returned. A stop holds either a refusal or the sink's own error text.
std::expected<BatchHead, BatchStreamStop> read_signed_batch(
    const SignedFile& signed_file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key, const BatchTextReader::Sink& sink,
    const BatchTextReader::OversizedSink& oversized, const ChangeChecks& checks) {
  const auto refused = [](FileRefusal why) {
    return std::unexpected(BatchStreamStop{std::move(why), {}});
  };
  const auto nonce = nonce_of(signed_file);
  if (!nonce) return refused(nonce.error());
  const std::string associated = sync_text(household, device, number);
  pair::SealedParts sealed(household_key, *nonce, bytes_of(associated));
  BatchTextReader reader(sink, oversized, BatchTextReader::kLargestValue, checks);
  bool readable = true;
  std::optional<std::string> sink_error;
  auto tag = read_sealed(signed_file, [&](std::span<std::uint8_t> piece) {
    if (!readable) {
      // Only the tag is left to tell a wrong key from contents that don't read.
      sealed.absorb(piece);
      return true;
    }
    sealed.decrypt(piece, piece);
    auto fed = reader.feed(piece);
    if (!fed && fed.error().by_sink) {
      sink_error = std::move(fed.error().text);
      return false;
    }
    // With a wrong key the text is garbage and parsing soon fails, yet that alone could also be a
    // bad text under the right key. The remaining ciphertext is absorbed so the tag can decide: no
    // match gives WrongKey, a match gives Mismatch.
    if (!fed) readable = false;
    return true;
  });
  if (!tag) return refused(tag.error());
  // Tested before the tag, because a stopped read leaves the tag computation incomplete and would
  // be reported as WrongKey.
  if (sink_error) return std::unexpected(BatchStreamStop{std::nullopt, std::move(*sink_error)});
  if (!sealed.matches(*tag)) return refused(refusal(SealError::WrongKey));
  if (!readable) return refused(refusal(SealError::Mismatch));
  auto head = reader.finish();
  if (!head && head.error().by_sink) {
    return std::unexpected(BatchStreamStop{std::nullopt, std::move(head.error().text)});
  }
  if (!head) return refused(refusal(SealError::Mismatch));
  if (head->household != household || head->device != device || head->seq != number) {
    return refused(refusal(SealError::Mismatch));
  }
  return std::move(*head);
}

// Tells whether the key, household, device and number fit the file without decrypting or parsing
// it. Success says nothing about the text, which read_signed_batch may still refuse as Mismatch.
std::expected<void, FileRefusal> check_sealed_tag(const SignedFile& signed_file,
                                                  std::string_view household,
                                                  std::string_view device, std::uint64_t number,
                                                  const HouseholdKey& household_key) {
  const auto nonce = nonce_of(signed_file);
  if (!nonce) return std::unexpected(nonce.error());
  const std::string associated = sync_text(household, device, number);
  pair::SealedParts sealed(household_key, *nonce, bytes_of(associated));
  auto tag = read_sealed(signed_file, [&](std::span<std::uint8_t> piece) {
    sealed.absorb(piece);
    return true;
  });
  if (!tag) return std::unexpected(tag.error());
  if (!sealed.matches(*tag)) return std::unexpected(refusal(SealError::WrongKey));
  return {};
}

std::expected<BatchHead, FileRefusal> open_batch_file_head(
    folder::HouseholdFile file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key, const PublicKey& device_key) {
  auto signed_file = verify_batch_file(std::move(file), device_key);
  if (!signed_file) return std::unexpected(std::move(signed_file).error());
  // The ops are dropped as they arrive, so they don't pile up in memory, but the whole file is
  // still read, decrypted and parsed before the head is returned.
  auto head = read_signed_batch(*signed_file, household, device, number, household_key,
                                [](Op&&) -> std::expected<void, std::string> { return {}; });
  if (!head) return std::unexpected(std::move(*head.error().refusal));
  return std::move(*head);
}

namespace testing {

// Seals the text as given, unlike seal_batch, so a file can have a valid signature and tag while
// its text doesn't parse or names another device.
Bytes seal_batch_text(std::string_view text, std::string_view household, std::string_view device,
                      std::uint64_t seq, const HouseholdKey& household_key,
                      const SigningKey& signer) {
  Bytes out = pair::seal(kBatchMagic, household_key, bytes_of(sync_text(household, device, seq)),
                         bytes_of(text));
  const Signature signature = signer.sign(out);
  out.insert(out.end(), signature.begin(), signature.end());
  return out;
}

// Returns the clock that was set before, so the caller can put it back; null restores the steady
// clock.
RefusalClock set_refusal_clock(RefusalClock clock) {
  const RefusalClock previous = refusal_clock;
  refusal_clock = clock;
  return previous;
}

}  // namespace testing

}  // namespace fin_sync::seal
