/*
 * Runs whole installs against an HTTPS server on this machine, with keys and signatures made on
 * the spot and an opener that records what it is given. The fixture serves one package at a sized,
 * a chunked and a missing address; a test offers a release by writing it into Found and then calls
 * install, as after an update check. Most of the checks look at what is left behind: the events,
 * the Updates folder, the opened addresses and the offer itself. The chunked route can be held
 * halfway, which makes the test of two installs independent of timing.
 */
#include "desktop/update_install.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/commands/test_app_handle.h"
#include "desktop/http.h"
#include "desktop/opener.h"
#include "desktop/opener_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_json/value.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib::updates {
namespace {

std::string base64(std::string_view bytes) {
  // The length libsodium gives counts the terminating zero, which is removed again below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::string raw(const unsigned char* data, std::size_t size) {
  // The size is passed along because keys and signatures may hold zero bytes.
  return {reinterpret_cast<const char*>(data), size};
}

// Where the test server offers the package, by the file name its signature names.
const std::string kSized = "/sized/vantry_2.0.0_amd64.deb";
// The last part of these addresses has to equal the name in kTrusted, since check_trusted_comment
// compares the two.
const std::string kChunked = "/chunked/vantry_2.0.0_amd64.deb";
const std::string kMissing = "/missing/vantry_2.0.0_amd64.deb";
// It has no version field, so the version is looked for in the file name.
const std::string kTrusted = "timestamp:1\tfile:vantry_2.0.0_amd64.deb";

// A key pair made here, in minisign's forms.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES]{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES]{};
  // Eight bytes, as the signature layout demands. It is the same for each TestKey, so two keys
  // differ in their key material alone.
  std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  TestKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  [[nodiscard]] std::string public_file() const {
    // Base64 is applied twice: once to the key line (two letters, the id and the 32-byte key, 42
    // bytes) and once to the whole file.
    return base64("untrusted comment: minisign public key\n" +
                  base64("Ed" + id + raw(pk, sizeof pk)) + "\n");
  }
  [[nodiscard]] std::string detached(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    // crypto_sign_detached signs the message as it stands; sign hashes it first where the
    // algorithm asks for that.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk);
    return raw(sig, sizeof sig);
  }
  // The base64 of a signature file for `data`; `signed_id` and `comment` as a forger might change
  // them after signing.
  [[nodiscard]] std::string sign(std::string_view data, std::string_view algorithm,
                                 std::string_view trusted = kTrusted,
                                 std::optional<std::string> signed_id = std::nullopt,
                                 std::optional<std::string> comment = std::nullopt) const {
    std::string message(data);
    // For "ED" the 64-byte hash takes the place of the data as the signed message, as
    // verify_signature expects.
    if (algorithm == "ED") {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message = raw(hash, sizeof hash);
    }
    const std::string sig = detached(message);
    // Signed over trusted even when comment is given. The file then shows a text that the global
    // signature does not cover, which is how the tampered case is made.
    const std::string global = detached(sig + std::string(trusted));
    // signed_id is put in after the signing too. The signature does not cover the id, so it stays
    // valid and just the comparison of ids can refuse it.
    return base64(
        fmt::format("untrusted comment: signature from minisign secret key\n{}\n"
                    "trusted comment: {}\n{}\n",
                    base64(std::string(algorithm) + signed_id.value_or(id) + sig),
                    comment.value_or(std::string(trusted)), base64(global)));
  }
};

using testing::RecordingOpener;

std::string package_bytes() {
  std::string out;
  // The i / 251 term shifts the pattern as it goes on, so that a piece lost, repeated or out of
  // place changes the content. Byte 0 is 0 and byte 251 is (1757 + 1) & 0xff = 222.
  for (int i = 0; i < 300'000; ++i) out += static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_log_started();
    // The certificate comes first, since both the server and the client's ca_file are made from
    // it.
    tls_ = vantry_testing::make_loopback_certificate(folder_.path());
    ASSERT_TRUE(tls_) << "the openssl command could not make a certificate";
    server_ = std::make_unique<vantry_testing::LoopbackServer>(*tls_);
    auto& routes = server_->routes();
    // With a Content-Length, in pieces.
    routes.Get(kSized, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          package_.size(), "application/octet-stream",
          [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The library calls again with the next offset until the announced length is sent.
            // 300,000 bytes in steps of at most 16,384 take at least 19 calls, so progress is
            // reported in more than one piece.
            sink.write(package_.data() + offset, std::min<std::size_t>(length, 16'384));
            return true;
          });
    });
    // Chunked, without a length; held after its first piece while `hold_` is set.
    routes.Get(kChunked, [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            // The first call has offset 0 and is not held, so the client has data to receive
            // before the wait begins.
            if (offset > 0) {
              std::unique_lock lock(mutex_);
              // The flag is set on each later call, whether the route is held or not; a test that
              // waits for it sets hold_ first.
              started_ = true;
              changed_.notify_all();
              changed_.wait(lock, [this] { return !hold_; });
            }
            // Without a length the handler itself has to say when the body ends: after 15 pieces
            // of 20,000 bytes the offset is 300,000.
            if (offset >= package_.size()) {
              sink.done();
              return true;
            }
            const std::size_t n = std::min<std::size_t>(package_.size() - offset, 20'000);
            sink.write(package_.data() + offset, n);
            return true;
          });
    });
    routes.Get(kMissing, [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    // The client is told to accept the certificate made above, and a proxy set on the machine must
    // not come between it and the loopback address.
    client_ = std::make_unique<http::CurlClient>(
        http::ClientSettings{.ca_file = tls_->certificate, .ignore_proxy = true});
    config_ =
        BuildConfig{server_->base() + "/vantry", key_.public_file(), "https://d.example", "deb"};
    handle_.folder = folder_.path() / "data";
    // install_update looks the shared state up through the app handle, so it has to be there
    // before the first install.
    handle_.managed.manage(std::make_shared<Found>());
  }
  // A handler still waiting in the chunked route has to be let go before the server is destroyed.
  void TearDown() override { release_hold(); }

  void offer(std::string_view path, std::string signature) {
    Found& found = *handle_.managed.get<Found>();
    // The same mutex install_update takes when it copies the release.
    const std::lock_guard lock(found.mutex);
    found.release = Release{.version = "2.0.0",
                            .notes = std::nullopt,
                            .date = std::nullopt,
                            .url = server_->base() + std::string(path),
                            .signature = std::move(signature),
                            .json = fin_json::Value()};
  }
  bool still_offered() {
    Found& found = *handle_.managed.get<Found>();
    const std::lock_guard lock(found.mutex);
    return found.release.has_value();
  }
  std::expected<void, std::string> install() {
    return install_update(handle_, config_, *client_, opener_);
  }
  [[nodiscard]] std::filesystem::path package_path() const {
    // The name is built from the offered version, not from the file name in the address.
    return handle_.folder / "Updates" / "vantry-2.0.0.deb";
  }
  [[nodiscard]] bool nothing_written() const {
    const auto folder = handle_.folder / "Updates";
    // A folder that exists but is empty also passes, while a leftover ".part" file does not.
    return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
  }
  void release_hold() {
    const std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

  fin_core::testing::TestFolder folder_;
  // What the server's handlers reach: declared before the server, so it stops first.
  std::string package_ = package_bytes();
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both flags are read and written under mutex_, by the test on one side and the server's handler
  // on the other.
  bool hold_ = false;
  bool started_ = false;
  std::optional<vantry_testing::TlsFiles> tls_;
  std::unique_ptr<vantry_testing::LoopbackServer> server_;
  std::unique_ptr<http::CurlClient> client_;
  BuildConfig config_;
  TestKey key_;
  RecordingOpener opener_;
  testing::TestAppHandle handle_;
};

TEST_F(UpdateInstall, DownloadsVerifiesStoresAndHandsTheFileOver) {
  struct Case {
    std::string_view path;
    std::string_view algorithm;
    bool sized;
  };
  // Both ways to sign meet both ways to send, so neither depends on whether the length is known.
  for (const Case c : {Case{kSized, "Ed", true}, Case{kChunked, "ED", false},
                       Case{kSized, "ED", true}, Case{kChunked, "Ed", false}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.path, c.algorithm));
    // The handle keeps its events through all four rounds, so this marks where the events of the
    // present round begin.
    const auto before = handle_.events().size();
    opener_.opened.clear();
    offer(c.path, key_.sign(package_, c.algorithm));
    ASSERT_TRUE(install()) << install().error();

    const auto events = handle_.events();
    ASSERT_GT(events.size(), before + 1) << "one event per piece";
    std::uint64_t last = 0;
    for (auto e = events.begin() + static_cast<std::ptrdiff_t>(before); e != events.end(); ++e) {
      EXPECT_EQ(e->event, "update-progress");
      const std::string expected_total =
          c.sized ? fmt::format(R"("total":{})", package_.size()) : R"("total":null)";
      EXPECT_NE(e->payload.find(expected_total), std::string::npos) << e->payload;
      const auto at = e->payload.find(R"("downloaded":)");
      ASSERT_NE(at, std::string::npos);
      // 13 is the length of "downloaded": with its quotes and colon; stoull then stops at the
      // first character that is not a digit.
      const std::uint64_t downloaded = std::stoull(e->payload.substr(at + 13));
      // The event carries the sum so far and not the size of the piece, so it must not go down and
      // has to end at the package size.
      EXPECT_GE(downloaded, last);
      last = downloaded;
    }
    EXPECT_EQ(last, package_.size());

    std::ifstream in(package_path(), std::ios::binary);
    std::stringstream stored;
    stored << in.rdbuf();
    EXPECT_EQ(stored.str(), package_);
    ASSERT_EQ(opener_.opened.size(), 1U);
    EXPECT_EQ(opener_.opened[0], "file://" + std::filesystem::absolute(package_path()).string());
    // The rounds share one version, so later ones replace the same file and the count stays at
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(package_path().parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";
    // Even a successful install keeps the offer, as the package installer may still be cancelled
    // by the user.
    EXPECT_TRUE(still_offered());
  }
}

TEST_F(UpdateInstall, RefusesWhatTheKeyDidNotSign) {
  std::string flipped = package_;
  // The server goes on sending package_ unchanged. It is the signature that is made for the
  // altered copy, one bit away from what arrives.
  flipped[1234] = static_cast<char>(flipped[1234] ^ 0x01);
  const std::string good = key_.sign(package_, "Ed");
  // It has the id of key_ but other key material, so it passes the comparison of ids and must fail
  // at the signature itself.
  const TestKey stranger;
  // The first five cases are signatures that verify_signature has to refuse. The next four are
  // valid ones that check_trusted_comment has to refuse: a name that differs from the address, a
  // version field of 1.9.0 against 2.0.0, and no file field.
  const std::pair<std::string_view, std::string> cases[] = {
      {"flipped byte, Ed", key_.sign(flipped, "Ed")},
      {"flipped byte, ED", key_.sign(flipped, "ED")},
      {"another key id",
       key_.sign(package_, "Ed", "t", std::string("\x09\x09\x09\x09\x09\x09\x09\x09"))},
      {"another key with our id", stranger.sign(package_, "ED")},
      {"tampered trusted comment",
       key_.sign(package_, "ED", kTrusted, std::nullopt, std::string("file:evil.deb"))},
      // Genuine signatures, but of another file or version than the feed offers.
      {"an older package", key_.sign(package_, "ED", "timestamp:1\tfile:vantry_1.9.0_amd64.deb")},
      {"another file name", key_.sign(package_, "Ed", "timestamp:1\tfile:vantry_2.0.0_i386.deb")},
      {"another version named",
       key_.sign(package_, "ED", "file:vantry_2.0.0_amd64.deb\tversion:1.9.0")},
      {"no file named", key_.sign(package_, "ED", "timestamp:1")},
      {"trailing garbage", good + "!!garbage"},
      {"no signature", ""},
  };
  for (const auto& [name, signature] : cases) {
    SCOPED_TRACE(name);
    offer(kSized, signature);
    const auto outcome = install();
    ASSERT_FALSE(outcome);
    // The prefix shows that the refusal came before store_package, whose errors begin with "could
    // not be installed".
    EXPECT_TRUE(outcome.error().starts_with("The update could not be downloaded: "))
        << outcome.error();
    EXPECT_TRUE(nothing_written());
    EXPECT_TRUE(opener_.opened.empty());
    EXPECT_TRUE(still_offered());
  }
  // A version field that agrees, beside the file name.
  offer(kSized,
        key_.sign(package_, "ED", "timestamp:1\tfile:vantry_2.0.0_amd64.deb\tversion:2.0.0"));
  // The accepted case comes last, since it writes the package and would spoil the nothing_written
  // checks above.
  EXPECT_TRUE(install()) << install().error();

  const auto records = testing::log_records();
  EXPECT_NE(
      std::find_if(
          records.begin(), records.end(),
          [](const std::string& r) {
            return r.find("update download failed: the signature was made with another key") !=
                   std::string::npos;
          }),
      records.end());
}

TEST_F(UpdateInstall, FailuresBeforeAndAfterTheDownload) {
  // SetUp registers a Found without a release, so this is the state before an update check has
  // found one.
  EXPECT_EQ(install().error(), "No update is waiting. Check for updates first.");

  offer(kMissing, key_.sign(package_, "Ed"));
  EXPECT_EQ(install().error(),
            "The update could not be downloaded: Download request failed with status: 404");
  // The 404 reply has a body, "not here", which must not be stored as a package.
  EXPECT_TRUE(nothing_written());

  offer(kSized, key_.sign(package_, "Ed"));
  // The download and both checks succeed here, so the error carries the install prefix and comes
  // after the package was stored.
  opener_.fail = true;
  EXPECT_EQ(install().error(),
            "The update could not be installed: xdg-open could not be started: test");
  EXPECT_TRUE(still_offered());
  opener_.fail = false;
  // This works because the failed try cleared the mark and left the release in Found.
  EXPECT_TRUE(install()) << "a failed install can be tried again";
}

TEST_F(UpdateInstall, ASecondInstallDuringADownloadIsRefused) {
  offer(kChunked, key_.sign(package_, "Ed"));
  {
    // Set before the install starts, or the download could run through before the route is held.
    const std::lock_guard lock(mutex_);
    hold_ = true;
  }
  auto first = std::async(std::launch::async, [this] { return install(); });
  {
    std::unique_lock lock(mutex_);
    // Once the handler reports its second call, the first install has surely set its mark and is
    // still waiting for data, so the next call is bound to meet it.
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [this] { return started_; }));
  }
  EXPECT_EQ(install().error(), "An update is already being downloaded.");
  // The hold must end before get, which waits for the first install to finish.
  release_hold();
  EXPECT_TRUE(first.get());
  // hold_ is false by now, so the chunked route runs through without a stop.
  EXPECT_TRUE(install()) << "the mark is cleared when the download ends";
}

TEST(Opener, FileAddressesEscapeWhatIsNotPlain) {
  // Slashes stay as they are because they separate the folders; the space becomes %20 and the plus
  // sign %2B, while dots and hyphens are plain.
  EXPECT_EQ(file_url("/home/a b/Updates/vantry-2.0.0+x.deb"),
            "file:///home/a%20b/Updates/vantry-2.0.0%2Bx.deb");
}

}  // namespace
}  // namespace vantry_desktop_lib::updates
