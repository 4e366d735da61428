/*
 * Runs download_task against scripted server answers and real files in a temporary folder. A test
 * puts the files of an earlier run in place, calls begin_download on the state and lets the task
 * run to its end, then compares the requested ranges, the error text and the files left behind.
 * ScriptedFetcher hands out one Scripted answer per request, in order, and a ScriptedStream plays
 * it back, so the number of queued answers limits how many requests can succeed.
 */
#include "fin_ai/download.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <deque>
#include <string>
#include <vector>

#include "fin_core/test_folder.h"

namespace fin_ai::download {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using namespace std::chrono_literals;

std::string sha256_of(std::string_view bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return to_hex(digest);
}

// One scripted answer: the status, the declared length and the body's pieces.
struct Scripted {
  std::uint16_t status = 200;
  std::optional<std::uint64_t> declared;
  std::vector<std::string> pieces;
};

// Ignores the time limits and has something to return on each call, so the tests never wait. The
// end is reported once the pieces are used up, and again on any further call.
class ScriptedStream final : public BodyStream {
 public:
  explicit ScriptedStream(Scripted s) : s_(std::move(s)) {}
  std::expected<std::optional<Answer>, std::string> wait_answer(
      std::chrono::milliseconds) override {
    return Answer{s_.status, s_.declared};
  }
  std::expected<std::optional<Piece>, std::string> next_piece(std::chrono::milliseconds) override {
    if (next_ == s_.pieces.size()) return Piece{{}, true};
    return Piece{s_.pieces[next_++], false};
  }

 private:
  Scripted s_;
  std::size_t next_ = 0;
};

class ScriptedFetcher final : public Fetcher {
 public:
  std::deque<Scripted> script;
  std::vector<std::optional<std::uint64_t>> ranges;  // of each request made

  std::expected<std::unique_ptr<BodyStream>, std::string> get(
      const std::string&, std::optional<std::uint64_t> range_from) override {
    // Noted before the script is checked, so a request that fails is listed too: the "no
    // connection" row expects {4}.
    ranges.push_back(range_from);
    if (script.empty()) return std::unexpected(std::string("no route to host"));
    auto next = std::move(script.front());
    script.pop_front();
    return std::make_unique<ScriptedStream>(std::move(next));
  }
};

// The size and digest are taken from `bytes`, so the download accepts this content alone. The URL
// goes no further than the scripted fetcher, which ignores it.
catalog::ModelEntry entry_for(std::string_view bytes) {
  return catalog::ModelEntry{.id = "tiny",
                             .role = catalog::Role::general,
                             .name = "Tiny",
                             .file = "tiny.gguf",
                             .size_bytes = bytes.size(),
                             .license = "MIT",
                             .min_ram_gb = 1,
                             .is_default = true,
                             .url = "https://hub.example/tiny.gguf",
                             .sha256 = sha256_of(bytes)};
}

TEST(Download, HashesAndHexAndTheCap) {
  TestFolder folder;
  write_file(folder / "abc", "abc");
  // This is the well-known SHA-256 test value for "abc", so the check does not rest on this code's
  // own hashing.
  EXPECT_EQ(
      sha256_file(folder / "abc"),
      Result<std::string>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(sha256_file(folder / "missing").error().kind, Error::Kind::Io);
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{0x00, 0xAB, 0x0F}), "00ab0f");
  EXPECT_EQ(byte_cap(2'497'280'256), 2'623'144'268U);
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// One row: what is on disk, what the server answers and what must come out. `ranges` is compared
// whole, so it also fixes the number of requests.
struct Case {
  std::string name;
  std::string partial;  // already on disk; empty: none
  std::deque<Scripted> script;
  std::vector<std::optional<std::uint64_t>> ranges;
  std::string error;  // empty: installed
  bool partial_kept = false;
};

TEST(Download, AttemptsRangesAndChecks) {
  const std::string body = "0123456789abcdefghij";
  // As long as `body` and equal in its first ten bytes, so only the hash tells them apart.
  // Resuming "0123456789" with "ABCDEFGHIJ" produces exactly this text.
  const std::string bad = "0123456789ABCDEFGHIJ";
  const std::vector<Case> cases{
      {"fresh", "", {{200, 20, {"0123456789", "abcdefghij"}}}, {std::nullopt}, "", false},
      {"resumed", "0123456789", {{206, 10, {"abcdefghij"}}}, {10}, "", false},
      {"server ignores the range", "xxxx", {{200, 20, {body}}}, {4}, "", false},
      {"complete partial answered 416", body, {{416, {}, {}}}, {20}, "", false},
      {"resumed mismatch is fetched again from the start",
       "0123456789",
       {{206, 10, {"ABCDEFGHIJ"}}, {200, 20, {body}}},
       {10, std::nullopt},
       "",
       false},
      {"a fresh mismatch fails at once",
       "",
       {{200, 20, {bad}}},
       {std::nullopt},
       "invalid input: tiny.gguf: checksum does not match, file discarded",
       false},
      {"twice mismatched",
       "0123456789",
       {{206, 10, {"ABCDEFGHIJ"}}, {200, 20, {bad}}},
       {10, std::nullopt},
       "invalid input: tiny.gguf: checksum does not match, file discarded",
       false},
      {"not found",
       "",
       {{404, {}, {}}},
       {std::nullopt},
       "download failed: server answered 404 Not Found",
       true},
      {"no connection", "0123", {}, {4}, "download failed: no route to host", true},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    const auto entry = entry_for(body);
    if (!c.partial.empty()) write_file(folder / "tiny.gguf.partial", c.partial);
    manager::ModelDownload state;
    ASSERT_TRUE(manager::begin_download(state, entry));
    ScriptedFetcher fetcher;
    fetcher.script = c.script;
    download_task(state, entry, folder.path(), fetcher);
    EXPECT_FALSE(state.running) << c.name;
    EXPECT_EQ(fetcher.ranges, c.ranges) << c.name;
    EXPECT_EQ(state.error(), c.error) << c.name;
    EXPECT_EQ(fs::exists(folder / "tiny.gguf"), c.error.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(read_file(folder / "tiny.gguf"), body) << c.name;
    }
    // The partial file stays where no usable body arrived. Even "not found", which starts without
    // one, leaves an empty file, created before the request went out. Installing renames it away
    // and a wrong digest deletes it.
    EXPECT_EQ(fs::exists(folder / "tiny.gguf.partial"), c.partial_kept) << c.name;
  }
}

TEST(Download, ACorrectFinalFileNeedsNoRequestAndAWrongOneIsReplaced) {
  TestFolder folder;
  const std::string body = "model bytes";
  const auto entry = entry_for(body);
  manager::ModelDownload state;
  ScriptedFetcher fetcher;
  write_file(folder / "tiny.gguf", body);
  ASSERT_TRUE(manager::begin_download(state, entry));
  download_task(state, entry, folder.path(), fetcher);
  EXPECT_TRUE(fetcher.ranges.empty());
  EXPECT_EQ(state.error(), "");

  // Eleven bytes, like the right content, so the size would not show the difference; the hash
  // does, and the file is fetched anew.
  write_file(folder / "tiny.gguf", "stale bytes");
  fetcher.script.push_back({200, body.size(), {body}});
  ASSERT_TRUE(manager::begin_download(state, entry));
  download_task(state, entry, folder.path(), fetcher);
  EXPECT_EQ(fetcher.ranges.size(), 1U);
  EXPECT_EQ(read_file(folder / "tiny.gguf"), body);
}

TEST(Download, UnpublishedEntriesAndTheCap) {
  TestFolder folder;
  auto entry = entry_for("x");
  // The URL is still there, but run() needs both it and the digest, so it stops before any
  // request.
  entry.sha256.reset();
  manager::ModelDownload state;
  ScriptedFetcher fetcher;
  ASSERT_TRUE(manager::begin_download(state, entry));
  download_task(state, entry, folder.path(), fetcher);
  EXPECT_EQ(state.error(), "invalid input: model tiny is not published yet");
  EXPECT_TRUE(fetcher.ranges.empty());

  // Ten bytes expected, with no slack: 10 + 0 accepted, the eleventh stops it and deletes P.
  const std::string ten = "0123456789";
  entry = entry_for(ten);
  // Makes the cap 10 + 10 / 20 + 0 = 10, since the division rounds down to 0.
  const Limits tight{.answer = 60s, .stall = 60s, .poll = 100ms, .extra_bytes = 0};
  for (const auto& [pieces, ok] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"01234", "56789"}, true}, {{"01234", "56789", "!"}, false}}) {
    // The second row needs its own folder: the file installed by the first has the right digest
    // and would end the run before any request.
    TestFolder here;
    // No length is declared, which changes nothing for the cap, as that comes from the catalogue's
    // size.
    fetcher.script.push_back({200, std::nullopt, pieces});
    ASSERT_TRUE(manager::begin_download(state, entry));
    download_task(state, entry, here.path(), fetcher, tight);
    EXPECT_EQ(fs::exists(here / "tiny.gguf"), ok);
    EXPECT_FALSE(fs::exists(here / "tiny.gguf.partial"));
    // The state still held the "not published" error when the loop began, so the empty text in the
    // first row also shows that begin_download clears it.
    EXPECT_EQ(state.error(), ok ? ""
                                : "invalid input: tiny.gguf: the download is larger than "
                                  "expected, so it was stopped");
  }
}

}  // namespace
}  // namespace fin_ai::download
