/*
 * Fetches one model file so that its final name appears only after the content has matched the
 * catalogue's digest. download_task builds a Run, which accepts or removes an existing final file
 * and then makes at most two attempts. An attempt asks the Fetcher for the bytes still needed,
 * waits for the headers, streams the body into the partial file, hashes it and renames it. A lost
 * connection, a stall or a cancel leaves the partial file for a later run to resume, while a wrong
 * digest or too many bytes deletes it. The shared state brings cancel in and carries progress and
 * the outcome out.
 */
#include "fin_ai/download.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <utility>
#include <vector>

#include "fin_core/hex.h"

namespace fin_ai::download {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Error failed(std::string_view detail) {
  return Error::other(fmt::format("download failed: {}", detail));
}

Error io_error(const std::error_code& ec) {
  return Error::io(ec.message());
}

// The system's text of the last failed open, read or write of a stream.
Error last_io_error() {
  // Reads errno, so it has to run right after the failing stream operation, before another call
  // can overwrite it.
  return Error::io(std::error_code(errno, std::generic_category()).message());
}

// Changes A to Z only, whatever the locale. Digests are compared as text and to_hex writes lower
// case, so a catalogue digest starting "BA78" must become "ba78".
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// `expected` must already be lower-case. An unreadable file is an error and not `false`, because
// callers delete the file on `false`.
Result<bool> digest_matches(const fs::path& path, const std::string& expected) {
  auto digest = sha256_file(path);
  if (!digest) return std::unexpected(digest.error());
  return *digest == expected;
}

// A file that is already gone counts as removed, because fs::remove reports no error for it.
Result<void> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

Error mismatch(const catalog::ModelEntry& entry) {
  return Error::invalid_input(
      fmt::format("{}: checksum does not match, file discarded", entry.file));
}

// What one attempt came to.
enum class Attempt : std::uint8_t { installed, retry };

// Carries one download from start to end. It borrows the state, entry, folder, fetcher and limits
// by reference, so they must outlive it.
class Run {
 public:
  Run(manager::ModelDownload& state, const catalog::ModelEntry& entry, const fs::path& folder,
      Fetcher& fetcher, const Limits& limits)
      : state_(state),
        entry_(entry),
        folder_(folder),
        fetcher_(fetcher),
        limits_(limits),
        partial_(folder / (entry.file + ".partial")),
        final_(folder / entry.file) {}

  Result<void> run() {
    state_.set_partial(partial_);
    if (!entry_.url || !entry_.sha256) {
      return std::unexpected(
          Error::invalid_input(fmt::format("model {} is not published yet", entry_.id)));
    }
    expected_ = lower(*entry_.sha256);
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (fs::exists(fs::symlink_status(final_, ec))) {
      auto same = digest_matches(final_, expected_);
      if (!same) return std::unexpected(same.error());
      if (*same) return {};
      if (auto removed = remove_file(final_); !removed) return removed;
    }
    // The second attempt follows only on `retry` and starts from byte 0. The loop runs out without
    // returning only if that attempt is also answered 416 with a file that does not match.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto outcome = run_attempt(attempt);
      if (!outcome) return std::unexpected(outcome.error());
      if (*outcome == Attempt::installed) return {};
    }
    return std::unexpected(mismatch(entry_));
  }

 private:
  Result<Attempt> run_attempt(int attempt) {
    std::uint64_t offset = 0;
    if (attempt == 0) {
      std::error_code ec;
      // For a missing file `ec` is set and `size` is the largest integer, so `ec` must be looked
      // at before the size is used.
      const auto size = fs::file_size(partial_, ec);
      if (!ec) offset = size;
    }
    {
      // The touch: the unfinished file exists from the first request on.
      std::ofstream touch(partial_, std::ios::binary | std::ios::app);
      // Append mode creates a missing file but leaves existing bytes alone, so the offset read
      // above still holds. The block closes the handle before the file is hashed, renamed or
      // reopened.
      if (!touch) return std::unexpected(last_io_error());
    }
    auto stream = fetcher_.get(*entry_.url, offset > 0 ? std::optional(offset) : std::nullopt);
    if (!stream) return std::unexpected(failed(stream.error()));
    auto answer = wait_for_answer(**stream);
    if (!answer) return std::unexpected(answer.error());

    // The offset lies at or past the end of the server's file, so the partial file may be
    // complete: with 20 of 20 bytes on disk the range starts at byte 20. The hash decides between
    // installing it and starting over.
    if (answer->status == 416) {
      auto same = digest_matches(partial_, expected_);
      if (!same) return std::unexpected(same.error());
      if (*same) {
        if (auto renamed = rename_file(partial_, final_); !renamed) {
          return std::unexpected(renamed.error());
        }
        return Attempt::installed;
      }
      if (auto removed = remove_file(partial_); !removed) return std::unexpected(removed.error());
      return Attempt::retry;
    }
    if (answer->status < 200 || answer->status > 299) {
      return std::unexpected(
          failed(fmt::format("server answered {}", status_text(answer->status))));
    }
    // A 200 to a range request brings the whole file, so the old bytes can't be kept: with 4 bytes
    // on disk, `start` is 0 and receive truncates the file instead of appending.
    const bool resuming = answer->status == 206 && offset > 0;
    const std::uint64_t start = resuming ? offset : 0;
    // The declared length covers only the body that follows, so 10 bytes on disk and 10 declared
    // make 20. The sum serves the progress display alone; neither the cap nor the hash check uses
    // it.
    const std::uint64_t expected_total =
        answer->declared_length ? start + *answer->declared_length : entry_.size_bytes;

    if (auto received = receive(**stream, start, expected_total, resuming); !received) {
      return std::unexpected(received.error());
    }
    stream->reset();  // the request is over

    auto same = digest_matches(partial_, expected_);
    if (!same) return std::unexpected(same.error());
    if (*same) {
      if (auto renamed = rename_file(partial_, final_); !renamed) {
        return std::unexpected(renamed.error());
      }
      return Attempt::installed;
    }
    // Deleted before the choice between retry and failure, so no later attempt or run resumes from
    // bytes known to be wrong.
    if (auto removed = remove_file(partial_); !removed) return std::unexpected(removed.error());
    // A resumed file may have been spliced from two versions: one more try from the start.
    if (resuming) return Attempt::retry;
    return std::unexpected(mismatch(entry_));
  }

  // Waits in slices of at most `poll`, so with the default limits a cancel is looked at about
  // every 100 ms although the whole wait may last 60 s.
  Result<Answer> wait_for_answer(BodyStream& stream) {
    const auto deadline = Clock::now() + limits_.answer;
    while (true) {
      if (state_.cancel) return std::unexpected(Error::cancelled());
      const auto now = Clock::now();
      if (now >= deadline) return std::unexpected(failed("the server did not answer"));
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
      // Rounding down to whole milliseconds can turn 0.4 ms left into 0; the floor of 1 ms keeps
      // the loop from spinning without a wait.
      auto answer = stream.wait_answer(std::max(milliseconds(1), std::min(limits_.poll, left)));
      if (!answer) return std::unexpected(failed(answer.error()));
      if (*answer) return **answer;
    }
  }

  Result<void> receive(BodyStream& stream, std::uint64_t start, std::uint64_t expected_total,
                       bool resuming) {
    std::ofstream out(partial_, std::ios::binary | (resuming ? std::ios::app : std::ios::trunc));
    if (!out) return std::unexpected(last_io_error());
    const std::uint64_t cap = byte_cap(entry_.size_bytes, limits_.extra_bytes);
    // Starts at the resumed length, so the cap applies to the whole file and not just to this
    // body.
    std::uint64_t written = start;
    auto last_arrival = Clock::now();
    while (true) {
      if (state_.cancel) {
        out.close();
        return std::unexpected(Error::cancelled());
      }
      const auto since = Clock::now() - last_arrival;
      // Measured from the last piece and not from the start, so a slow but steady transfer may
      // take as long as it needs.
      if (since >= limits_.stall) {
        out.close();
        const auto seconds = std::llround(static_cast<double>(limits_.stall.count()) / 1000.0);
        return std::unexpected(
            failed(fmt::format("the server stopped sending for {} seconds", seconds)));
      }
      const auto left = std::chrono::duration_cast<milliseconds>(limits_.stall - since);
      auto piece = stream.next_piece(std::max(milliseconds(1), std::min(limits_.poll, left)));
      if (!piece) {
        out.close();
        return std::unexpected(failed(piece.error()));
      }
      if (!*piece) continue;
      // Closing flushes the buffer, so a full disk may show only now; a check made before the
      // close would miss it.
      if ((*piece)->end) {
        out.close();
        if (out.fail()) return std::unexpected(last_io_error());
        return {};
      }
      const std::string& bytes = (*piece)->bytes;
      // Tested before the write, so the file never grows past the cap. It is deleted because a
      // later run would otherwise resume from an oversized download.
      if (written + bytes.size() > cap) {
        out.close();
        if (auto removed = remove_file(partial_); !removed) return removed;
        return std::unexpected(Error::invalid_input(fmt::format(
            "{}: the download is larger than expected, so it was stopped", entry_.file)));
      }
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) return std::unexpected(last_io_error());
      written += bytes.size();
      state_.downloaded = written;
      // Never below the bytes written, so progress can't pass 100 percent when the server sends
      // more than it declared.
      state_.total = std::max(expected_total, written);
      last_arrival = Clock::now();
    }
  }

  manager::ModelDownload& state_;
  const catalog::ModelEntry& entry_;
  const fs::path& folder_;
  Fetcher& fetcher_;
  const Limits& limits_;
  fs::path partial_;
  fs::path final_;
  std::string expected_;
};

}  // namespace

// The division rounds down: for 2,497,280,256 bytes it gives 124,864,012, and with 1,000,000 extra
// the cap is 2,623,144,268.
std::uint64_t byte_cap(std::uint64_t size, std::uint64_t extra) {
  return size + size / 20 + extra;
}

std::string status_text(std::uint16_t status) {
  // The size must be kept equal to the number of rows: too small does not compile, and too large
  // adds empty rows with code 0, which would then match status 0.
  static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 41> kPhrases{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  }};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  fin_core::push_hex(bytes, text);
  return text;
}

Result<std::string> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(last_io_error());
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  std::vector<char> buffer(1'048'576);
  // The last read usually fails at the end of the file with fewer bytes than asked for. gcount
  // still reports them, so they are hashed before the loop tests the stream again. An empty file
  // gives the digest of no bytes.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  // Reaching the end sets eof and fail but not bad, so a normal end is not taken for a read error.
  if (in.bad()) return std::unexpected(last_io_error());
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&sha, digest.data());
  return to_hex(digest);
}

void download_task(manager::ModelDownload& state, const catalog::ModelEntry& entry,
                   const fs::path& folder, Fetcher& fetcher, const Limits& limits) {
  auto outcome = Run(state, entry, folder, fetcher, limits).run();
  if (!outcome && !state.cancel) state.set_error(outcome.error().text());
  if (state.discard) manager::discard_partial(state);
  // Cleared last, so whoever waits for it to turn false finds the error text and the files already
  // settled.
  state.running = false;
}

}  // namespace fin_ai::download
