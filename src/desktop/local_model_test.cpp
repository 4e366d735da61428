// The model on this computer as the program runs it: the start of the local model on a data
// folder of the test's own, downloads through the real HTTP client from a loopback server, and
// the model commands through the program's entry.

#include "desktop/local_model.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/commands/registry.h"
#include "desktop/commands/tasks.h"
#include "desktop/commands/test_app_handle.h"
#include "desktop/program_handle.h"
#include "fin_ai/download.h"
#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/shared_app.h"
#include "fin_core/test_folder.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
using fin_ai::catalog::ModelEntry;
using fin_ai::manager::ModelDownload;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using namespace std::chrono_literals;

// A file server on 127.0.0.1 that serves one body, honouring "Range: bytes=N-" or not, and can
// pause, refuse or send too much. It keeps the Range header of each request.
class FileServer {
 public:
  // With the defaults the server sends its whole body or the asked part of it, with its length
  // declared. A Mode can set several fields at once, and answer() looks at them in a fixed order:
  // the first pause, then redirects, then status, then the range. A redirect that is still due
  // therefore comes before a bare status.
  struct Mode {
    bool honour_range = true;
    std::uint16_t status = 0;  // above 0: answer only this status
    std::chrono::milliseconds pause_before_answer{0};
    std::chrono::milliseconds pause_after_first_piece{0};
    // Bytes given to each send. It also decides how much the client has when
    // pause_after_first_piece begins: with piece = 1000 exactly 1000 bytes are out.
    std::size_t piece = 256;
    std::string extra;  // sent after the body, with no length declared
    int redirects = 0;  // hops to the file store ("?hop=1", "?hop=2", ...) before the body
  };

  // The port is left at zero, so the system picks a free one and getsockname reads it back for
  // url(). The thread starts last because serve() uses the listener; body_ does not change after
  // this, so the thread reads it without the lock.
  explicit FileServer(std::string body) : body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FileServer() {
    // The flag goes up before the join, and the listener is closed only after it, so serve() never
    // polls a closed descriptor. Both the poll timeout and pause() look at the flag, so even a
    // pause of 20 seconds ends soon.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  // Works from the next request on: answer() copies the mode once the head is read, so an answer
  // under way keeps the mode it began with.
  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = std::move(mode);
  }
  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/model.gguf";
  }
  // One entry for each request in the order of arrival, empty when it had no Range header.
  // Redirect hops and refused requests count too, since answer() records the range before it
  // decides what to send.
  [[nodiscard]] std::vector<std::string> ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }

 private:
  // False when the server stops or the client went away meanwhile.
  bool pause(int fd, std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_) return false;
      char probe = 0;
      // MSG_PEEK leaves any waiting bytes in place, and MSG_DONTWAIT gives -1 when there are none,
      // so 0 comes only when the client has closed its side. Without this check a cancelled
      // download would hold the only server thread for the rest of the pause, and the next request
      // would wait.
      if (::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; a SIGPIPE would end the whole test process.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One connection is answered at a time on this thread, so the ranges are recorded in a definite
  // order and a paused answer holds back later requests.
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The wait is limited to 20 ms so that the loop sees stopping_ even when no client comes.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }

  void answer(int fd) {
    std::string head;
    char buffer[1024];
    // The head may arrive in several reads, so it is gathered up to the blank line. The requests
    // are plain GETs, so nothing is read after it.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string range;
    // Header names may come in any case, so the name is looked up in a lowered copy. Lowering
    // keeps the length, so the position found there also fits head, from which the value is taken
    // unchanged.
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("\r\nrange: "); at != std::string::npos) {
      // The 9 skips the line break, the name, the colon and the space, which leaves a value such
      // as "bytes=1000-".
      const auto start = at + 9;
      range = head.substr(start, head.find("\r\n", start) - start);
    }
    Mode mode;
    {
      // The lock covers only the record and the copy. Held through a pause, it would block
      // set_mode() and ranges() on the test's thread.
      std::lock_guard lock(mutex_);
      ranges_.push_back(range);
      mode = mode_;
    }
    if (!pause(fd, mode.pause_before_answer)) return;
    if (mode.redirects > 0) {
      // The hop number counts only when it stands in the request line; without one the request is
      // hop 0. With redirects = 2, hop 0 is sent to hop 1, hop 1 to hop 2, and hop 2 gets the
      // body, so the client follows exactly two redirects.
      const auto hop_at = head.find("?hop=");
      const int hop = hop_at == std::string::npos || hop_at > head.find("\r\n")
                          ? 0
                          : std::stoi(head.substr(hop_at + 5));
      if (hop < mode.redirects) {
        send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /model.gguf?hop=" + std::to_string(hop + 1) +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
    }
    if (mode.status != 0) {
      send_all(fd, "HTTP/1.1 " + std::to_string(mode.status) +
                       " Whatever\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::size_t from = 0;
    // stoul stops at the dash, so "bytes=1000-" gives 1000. When ranges are not honoured, from
    // stays 0 and the whole body goes out with status 200, which is how the client can tell that
    // its range was ignored.
    if (mode.honour_range && range.starts_with("bytes=")) from = std::stoul(range.substr(6));
    // A start at the end of the body has nothing left to send: with 1500 bytes, "bytes=1500-" is
    // answered 416 while "bytes=1499-" would get one byte.
    if (mode.honour_range && !range.empty() && from >= body_.size()) {
      send_all(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const std::string_view rest = std::string_view(body_).substr(from);
    std::string reply = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    // With extra bytes the length is left out and the end of the connection ends the body. A
    // declared length would make the client stop there, and it would never see the surplus.
    if (mode.extra.empty()) {
      reply += "Content-Length: " + std::to_string(rest.size()) + "\r\n";
    }
    reply += "Connection: close\r\n\r\n";
    if (!send_all(fd, reply)) return;
    const std::string all = std::string(rest) + mode.extra;
    for (std::size_t at = 0; at < all.size(); at += mode.piece) {
      if (!send_all(fd, std::string_view(all).substr(at, mode.piece))) return;
      // Only the first piece is followed by a pause; the remaining pieces go out without a wait. A
      // body no longer than one piece is already complete when the pause starts.
      if (at == 0 && !pause(fd, mode.pause_after_first_piece)) return;
    }
  }

  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Guards mode_ and ranges_, which the test's thread and the server thread share. It is mutable
  // so that the const ranges() can lock it.
  mutable std::mutex mutex_;
  Mode mode_;
  std::vector<std::string> ranges_;
  std::thread thread_;
};

FileServer::Mode ignoring_range() {
  FileServer::Mode mode;
  mode.honour_range = false;
  return mode;
}
FileServer::Mode answering(std::uint16_t status) {
  FileServer::Mode mode;
  mode.status = status;
  return mode;
}
FileServer::Mode sending_extra(std::string extra) {
  FileServer::Mode mode;
  mode.extra = std::move(extra);
  return mode;
}
FileServer::Mode redirecting(int hops) {
  FileServer::Mode mode;
  mode.redirects = hops;
  return mode;
}
FileServer::Mode answering_after(std::chrono::milliseconds pause) {
  FileServer::Mode mode;
  mode.pause_before_answer = pause;
  return mode;
}
// For a pause in the middle of the body, piece must be smaller than the body: of 1500 bytes the
// default lets 256 through first.
FileServer::Mode pausing(std::chrono::milliseconds pause, std::size_t piece = 256) {
  FileServer::Mode mode;
  mode.pause_after_first_piece = pause;
  mode.piece = piece;
  return mode;
}

// Uses the program's own to_hex, so the text has the form that the sha256 of a model entry is
// compared in.
std::string sha256_of(std::string_view bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return fin_ai::download::to_hex(digest);
}

std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  // Since 7 and 26 share no factor, the letters go through all 26 before they repeat: a, h, o, v,
  // c and so on. A body joined at a wrong offset thus differs: byte 1000 is 'g', while a body
  // begun again there would put an 'a'.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
  return body;
}

// The threads of model workers now running in this process.
int worker_threads() {
  int count = 0;
  // Linux lists each thread of the process as a folder here, with its name in comm. Tests compare
  // the count with one taken at their start, so workers that were already running do not matter.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps at most 15 characters of a thread name, and this text has 15, so it also matches
    // a longer name that was cut to it.
    if (name == "vantry-model-wo") ++count;
  }
  return count;
}

// Waits up to about three seconds, in steps of 10 ms. The condition is asked once more at the end,
// even after it was true, so it must be cheap to repeat and must stay true once reached.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

// The shared models folder under an XDG data folder of the test's own.
class ModelFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_log_started();
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv that follows may make the pointer from getenv invalid.
    if (old != nullptr) saved_ = old;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    shared = std::make_shared<fin_app::SharedApp>(
        fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
    ASSERT_TRUE(handle.managed.manage(shared));
    // Only the path is set; the folder is not created. Tests that need files in it create it
    // themselves, and the download tests rely on the download to make it.
    models = data / "studio.hollowmere/models";
  }
  void TearDown() override {
    // An unset variable and an empty one are different, so a variable that was unset before is
    // removed again and not set to an empty text.
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  // The caller gets a share in the model, so a test that keeps the result also keeps a replaced
  // model and its worker alive.
  std::shared_ptr<fin_app::TextModel> local_model() { return shared->lock()->local_model(); }

  TestFolder data;
  fs::path models;
  std::shared_ptr<fin_app::SharedApp> shared;
  testing::TestAppHandle handle;

 private:
  std::optional<std::string> saved_;
};

TEST_F(ModelFolderTest, NoFittingModelOrNoFileStartsNothing) {
  EXPECT_EQ(models_folder(handle), models);
  const int before = worker_threads();
  // 4 is below what the smallest catalogue model needs, so the start ends before any file matters.
  start_local_model_for(handle, 4);
  EXPECT_EQ(local_model(), nullptr);
  start_local_model_for(handle, 8);  // the 4B model fits, but its file is not there
  EXPECT_EQ(local_model(), nullptr);
  fs::create_directories(models);
  // A file of the catalogue is present, but it is not the one chosen for 8, and the start does not
  // fall back to it.
  write_file(models / "qwen3-8b-instruct-q4_k_m.gguf", "another model of the catalogue");
  start_local_model_for(handle, 8);
  EXPECT_EQ(local_model(), nullptr);
  EXPECT_EQ(worker_threads(), before);
}

TEST_F(ModelFolderTest, APresentFileGivesAModelThatReadsItOnlyAtTheFirstTask) {
  fs::create_directories(models);
  write_file(models / "qwen3-4b-instruct-q4_k_m.gguf", "not really a model");
  const int before = worker_threads();
  start_local_model_for(handle, 8);
  std::shared_ptr<fin_app::TextModel> first = local_model();
  ASSERT_NE(first, nullptr);
  // The worker runs from the start on, although the file holds no model: its content plays no part
  // until a task comes.
  EXPECT_TRUE(eventually([&] { return worker_threads() == before + 1; }));
  EXPECT_EQ(read_file(models / ".users/vantry.json"), R"(["qwen3-4b-instruct-q4_k_m.gguf"])");

  // Task names are matched with their case, so "Explain" is refused where "explain" below is
  // known.
  EXPECT_EQ(first->run_task("Explain", "x").error(), "unknown model task Explain");
  // The file is opened by the first job, and it is no model.
  auto reply = first->run_task("explain", "Say hello.");
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().empty());

  // A second start replaces the worker; the old one stops once nothing holds it.
  start_local_model_for(handle, 8);
  // The comparison is sound because first is still held: the new model cannot have been given the
  // old one's address.
  EXPECT_NE(local_model(), first);
  // Two workers for now: the app holds the new model and first holds the old one.
  EXPECT_TRUE(eventually([&] { return worker_threads() == before + 2; }));
  first.reset();
  EXPECT_TRUE(eventually([&] { return worker_threads() == before + 1; }));
  // This drops the last share in the new model, so its worker ends as well and the count is back
  // where it began.
  shared->lock()->set_local_model(nullptr);
  EXPECT_TRUE(eventually([&] { return worker_threads() == before; }));
}

TEST_F(ModelFolderTest, SetUpMovesOldModelsAndRegistersTheirUse) {
  const fs::path own = data / "com.cobaltwren.vantry";
  fs::create_directories(own / "models");
  write_file(own / "models/old.gguf", "old model");
  prepare_local_models(handle, own);
  // The set-up also puts the download state among the managed states, where the model commands
  // look for it.
  EXPECT_NE(handle.managed.get<ModelDownload>(), nullptr);
  EXPECT_EQ(read_file(models / "old.gguf"), "old model");
  EXPECT_FALSE(fs::exists(own / "models/old.gguf"));
  EXPECT_EQ(read_file(models / ".users/vantry.json"), R"(["old.gguf"])");
}

// --- Downloads through the real client ----------------------------------------------------------

class DownloadTest : public ModelFolderTest {
 protected:
  // Size and hash come from the body passed in, not from what the server sends, so a server that
  // sends something else shows up as a mismatch. The URL holds the server's port, so the server
  // must live as long as the entry is used.
  ModelEntry entry_for(const std::string& body, const FileServer& server) {
    return ModelEntry{.id = "tiny",
                      .role = fin_ai::catalog::Role::general,
                      .name = "Tiny",
                      .file = "tiny.gguf",
                      .size_bytes = body.size(),
                      .license = "MIT",
                      .min_ram_gb = 1,
                      .is_default = true,
                      .url = server.url(),
                      .sha256 = sha256_of(body)};
  }
  // One download to its end on this thread.
  void download(const ModelEntry& entry, const fin_ai::download::Limits& limits = {}) {
    // begin_download must accept the state before the fetch runs. A failed ASSERT leaves only this
    // method, and the calling test goes on.
    ASSERT_TRUE(fin_ai::manager::begin_download(state, entry));
    fetch(entry, limits);
  }
  // Kept apart from begin_download so that a test can claim the state on its own thread and run
  // the transfer on another, which the cancel test does.
  void fetch(const ModelEntry& entry, const fin_ai::download::Limits& limits = {}) {
    // Redirects to plain http are allowed here because the loopback server has no TLS; the
    // redirect test also runs a fetcher with default settings. Proxies are ignored so that one set
    // in the environment cannot take the loopback requests.
    HttpFetcher fetcher(
        std::make_shared<http::CurlClient>(
            http::ClientSettings{.ca_file = {}, .ignore_proxy = true}),
        {.max_redirects = 5, .redirect_https_only = false, .connect_limit = 30'000ms});
    run_model_download(handle, state, entry, models, fetcher, limits);
  }
  fs::path partial() const { return models / "tiny.gguf.partial"; }
  fs::path final_file() const { return models / "tiny.gguf"; }

  // One state serves every download of a test, so a later success with an empty error also shows
  // that a new download clears the error of the last one.
  ModelDownload state;
};

TEST_F(DownloadTest, ResumesWithRangeAndStartsOverWhenTheServerIgnoresIt) {
  const std::string body = body_of(1500);
  FileServer server(body);
  const ModelEntry entry = entry_for(body, server);
  fs::create_directories(models);
  write_file(partial(), body.substr(0, 1000));
  download(entry);
  EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=1000-"});
  EXPECT_EQ(state.total, 1500U);
  // The kept part counts as well: 1000 bytes from the partial and 500 from the server.
  EXPECT_EQ(state.downloaded, 1500U);
  EXPECT_EQ(state.error(), "");
  EXPECT_FALSE(state.running);
  EXPECT_EQ(read_file(final_file()), body);
  EXPECT_FALSE(fs::exists(partial()));

  fs::remove(final_file());
  // Wrong bytes on purpose: the right file can only come out if the partial is thrown away and not
  // appended to.
  write_file(partial(), std::string(1000, 'x'));
  server.set_mode(ignoring_range());
  download(entry);
  // The last request still had the range, so the full answer was used as it came. Had it been
  // appended, the hash would have failed and a further request without a range would stand last.
  EXPECT_EQ(server.ranges().back(), "bytes=1000-");
  EXPECT_EQ(state.downloaded, 1500U);
  EXPECT_EQ(read_file(final_file()), body);
}

TEST_F(DownloadTest, ACompletePartialAnswered416IsInstalledWithoutABody) {
  const std::string body = body_of(1500);
  FileServer server(body);
  fs::create_directories(models);
  write_file(partial(), body);
  download(entry_for(body, server));
  EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=1500-"});
  // The counter stays at 0 because no body arrived; the 416 leads to a check of the partial, which
  // already holds the full file.
  EXPECT_EQ(state.downloaded, 0U);
  EXPECT_EQ(read_file(final_file()), body);
}

TEST_F(DownloadTest, AResumedMismatchIsFetchedOnceMoreWithoutRange) {
  const std::string body = body_of(1500);
  FileServer server(body);
  fs::create_directories(models);
  // 1000 wrong bytes and the 500 right ones from the server add up to the expected 1500, so the
  // size fits and only the hash shows the fault.
  write_file(partial(), std::string(1000, 'x'));
  download(entry_for(body, server));
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=1000-", ""}));
  EXPECT_EQ(state.error(), "");
  EXPECT_EQ(read_file(final_file()), body);
}

TEST_F(DownloadTest, FollowsAtMostFiveRedirectsAndOnlyToHttpsInTheProgram) {
  const std::string body = body_of(1500);
  FileServer server(body);
  // Five redirects mean six requests, the last of which gets the body. This is the limit; six
  // redirects below go over it.
  server.set_mode(redirecting(5));
  download(entry_for(body, server));
  EXPECT_EQ(state.error(), "");
  EXPECT_EQ(read_file(final_file()), body);

  fs::remove_all(models);
  server.set_mode(redirecting(6));
  download(entry_for(body, server));
  EXPECT_NE(state.error().find("download failed: "), std::string::npos);
  // Without its first letter the word matches whether or not the message writes it with a capital.
  EXPECT_NE(state.error().find("edirect"), std::string::npos) << state.error();
  EXPECT_FALSE(fs::exists(final_file()));

  // The program's own settings: a hop to a plain http address is refused.
  fs::remove_all(models);
  server.set_mode(redirecting(1));
  const ModelEntry entry = entry_for(body, server);
  ASSERT_TRUE(fin_ai::manager::begin_download(state, entry));
  HttpFetcher program_fetcher(
      std::make_shared<http::CurlClient>(http::ClientSettings{.ca_file = {}, .ignore_proxy = true}),
      {});
  run_model_download(handle, state, entry, models, program_fetcher);
  EXPECT_TRUE(state.error().starts_with("download failed: ")) << state.error();
  // The error must name the scheme, which shows that the hop failed for being plain http and not
  // for the number of redirects, as one is within the limit.
  EXPECT_NE(state.error().find("\"http\""), std::string::npos) << state.error();
  EXPECT_FALSE(fs::exists(final_file()));
}

// A redirect naming the file store and another server, in either order, fails the download
// and neither is asked for the file.
TEST_F(DownloadTest, ARedirectNamingTwoAddressesFailsTheDownload) {
  const std::string body = body_of(1500);
  FileServer store(body);
  vantry_testing::RawLoopbackServer elsewhere("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const std::string away = elsewhere.base() + "/model.gguf";
  const std::string here = store.url();
  vantry_testing::LoopbackServer hub;
  hub.routes().Get(R"(/(away|here)-first/model\.gguf)",
                   [&](const httplib::Request& req, httplib::Response& res) {
                     vantry_testing::redirect_to_both(req, res, 302, away, here);
                   });
  // Both orders are needed: a client that took just the first or just the last address would
  // otherwise go unnoticed in one of them.
  for (const char* order : {"away-first", "here-first"}) {
    SCOPED_TRACE(order);
    fs::remove_all(models);
    ModelEntry entry = entry_for(body, store);
    entry.url = hub.base() + "/" + order + "/model.gguf";
    download(entry);
    EXPECT_TRUE(state.error().starts_with("download failed: ")) << state.error();
    EXPECT_NE(state.error().find("more than one address"), std::string::npos) << state.error();
    EXPECT_FALSE(fs::exists(final_file()));
  }
  // Checked after both rounds: neither server got any request, so the choice was refused before a
  // connection to either was used.
  EXPECT_EQ(store.ranges(), std::vector<std::string>{});
  EXPECT_EQ(elsewhere.requests(), std::vector<std::string>{});
}

TEST_F(DownloadTest, FailuresAreRecordedAndKeepOrDropThePartialAsTheyShould) {
  const std::string body = body_of(1500);
  struct Case {
    std::string name;
    FileServer::Mode mode;
    fin_ai::download::Limits limits;
    std::string error;
    // False covers two outcomes: the partial was deleted after a failure, or it became the final
    // file after a success.
    bool partial_kept;
  };
  const fin_ai::download::Limits normal{};
  const fin_ai::download::Limits short_limits{
      .answer = 300ms, .stall = 1000ms, .poll = 100ms, .extra_bytes = 0};
  // The limits decide each outcome. An answer after 1500 ms is past the 300 ms allowed; 1500 bytes
  // and 200 more exceed a size with no extra bytes allowed; a pause of 600 ms is within the stall
  // limit of 1000 ms and 1600 ms is beyond it.
  const std::vector<Case> cases{
      {"not found", answering(404), normal, "download failed: server answered 404 Not Found", true},
      {"too long", sending_extra(std::string(200, '!')), short_limits,
       "invalid input: tiny.gguf: the download is larger than expected, so it was stopped", false},
      {"no answer", answering_after(1500ms), short_limits,
       "download failed: the server did not answer", true},
      {"a pause just below the stall limit", pausing(600ms), short_limits, "", false},
      {"a pause at the stall limit", pausing(1600ms), short_limits,
       "download failed: the server stopped sending for 1 seconds", true},
  };
  for (const Case& c : cases) {
    FileServer server(body);
    server.set_mode(c.mode);
    // A partial kept by the case before would turn this download into a resume.
    fs::remove_all(models);
    download(entry_for(body, server), c.limits);
    EXPECT_EQ(state.error(), c.error) << c.name;
    EXPECT_FALSE(state.running) << c.name;
    EXPECT_EQ(fs::exists(partial()), c.partial_kept) << c.name;
    EXPECT_EQ(fs::exists(final_file()), c.error.empty()) << c.name;
  }
}

TEST_F(DownloadTest, CancelKeepsThePartialForAResumeAndDiscardDeletesIt) {
  const std::string body = body_of(3000);
  FileServer server(body);
  const ModelEntry entry = entry_for(body, server);
  for (const bool discard : {false, true}) {
    fs::remove_all(models);
    // The body is 3000 bytes and the first piece 1000, so the download stands at exactly 1000 for
    // 20 seconds, long enough to cancel it at a known point.
    server.set_mode(pausing(20'000ms, 1000));
    ASSERT_TRUE(fin_ai::manager::begin_download(state, entry));
    std::thread task([&] { fetch(entry); });
    ASSERT_TRUE(eventually([&] { return state.downloaded == 1000U; }));
    const auto asked = std::chrono::steady_clock::now();
    if (discard) {
      fin_ai::manager::cancel_and_discard(state);
    } else {
      fin_ai::manager::cancel_download(state);
    }
    ASSERT_TRUE(eventually([&] { return !state.running; }));
    // The server would stay silent for 20 seconds, so an end within one second shows that the
    // cancel does not wait for more bytes.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1000ms);
    task.join();
    // A cancel asked for by the user is not recorded as an error.
    EXPECT_EQ(state.error(), "");
    EXPECT_EQ(fs::exists(partial()), !discard);
  }
  // A cancelled download resumes from the partial it kept.
  server.set_mode(pausing(20'000ms, 1000));
  ASSERT_TRUE(fin_ai::manager::begin_download(state, entry));
  std::thread task([&] { fetch(entry); });
  ASSERT_TRUE(eventually([&] { return state.downloaded == 1000U; }));
  fin_ai::manager::cancel_download(state);
  task.join();
  ASSERT_EQ(fs::file_size(partial()), 1000U);
  server.set_mode(FileServer::Mode{});
  download(entry);
  EXPECT_EQ(server.ranges().back(), "bytes=1000-");
  EXPECT_EQ(read_file(final_file()), body);
}

TEST(ModelDownloadAtExit, ARunningDownloadIsCancelledSoTheProgramCanEnd) {
  ProgramHandle program;
  auto state = std::make_shared<ModelDownload>();
  // The state must be managed, since that is where finish_work can find it to ask for the cancel.
  ASSERT_TRUE(program.states().manage(state));
  state->running = true;
  std::atomic<bool> started{false};
  // A stand-in for the download task: it ends only when asked to.
  spawn_detached(program, "start_model_download", [state, &started](AppHandle&) {
    started = true;
    while (!state->cancel) std::this_thread::sleep_for(5ms);
    state->running = false;
  });
  // Without this wait finish_work could come before the task has begun, and the test would not
  // cover a running one.
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  program.finish_work();
  EXPECT_TRUE(state->cancel);
  // The task clears running only after it has seen the cancel, so false here shows that
  // finish_work also waited for it to end.
  EXPECT_FALSE(state->running);
}

// --- The commands --------------------------------------------------------------------------------

class ModelCommandsTest : public ModelFolderTest {
 protected:
  // Counts the answers first and then waits for one more, so commands must run one after another.
  // If none comes, the empty Answer makes the caller's comparison fail.
  Answer run(std::string name, std::string_view payload) {
    const std::size_t before = answers.entries().size();
    EXPECT_TRUE(invoke_entry_logged(handlers, handle, answers.message(std::move(name), payload)));
    const auto entries = answers.wait_for(before + 1);
    return entries.size() > before ? entries.back().answer : Answer{};
  }
  testing::AnswerLog answers;
  CommandHandlers handlers = program_command_handlers();
};

TEST_F(ModelCommandsTest, AnswersWithoutADownload) {
  const std::string not_managed =
      "\"state not managed for field `state` on command `model_progress`. You must call "
      "`.manage()` before using this command\"";
  EXPECT_EQ(run("model_progress", "{}").json, not_managed);

  auto state = std::make_shared<ModelDownload>();
  ASSERT_TRUE(handle.managed.manage(state));
  EXPECT_EQ(run("model_progress", "{}").json,
            R"({"running":false,"downloadedMb":0,"totalMb":0,"error":""})");
  EXPECT_EQ(run("start_model_download", R"({"id":"nope"})").json, "\"Unknown model.\"");
  EXPECT_EQ(run("remove_model", R"({"id":"nope"})").json, "\"Unknown model.\"");

  // A second start while one runs is refused and leaves the running one as it is.
  state->running = true;
  // The progress gives megabytes of a million bytes, so this total reads as 7 below. It is still
  // there after the refused start, which shows that the running state was not reset.
  state->total = 7'000'000;
  EXPECT_EQ(run("start_model_download", R"({"id":"qwen3-4b-instruct-q4km"})").json,
            "\"A download is already running.\"");
  EXPECT_EQ(run("model_progress", "{}").json,
            R"({"running":true,"downloadedMb":0,"totalMb":7,"error":""})");
  EXPECT_EQ(run("cancel_model_download", R"({"discard":null})").json, "null");
  EXPECT_TRUE(state->cancel);
  // A null discard counts as no, so the cancel keeps the partial.
  EXPECT_FALSE(state->discard);
  state->running = false;

  fs::create_directories(models);
  write_file(models / "qwen3-4b-instruct-q4_k_m.gguf.partial", "half");
  // No download runs any more, but the state still knows the path, and a cancel with discard
  // deletes the file all the same.
  state->set_partial(models / "qwen3-4b-instruct-q4_k_m.gguf.partial");
  EXPECT_EQ(run("cancel_model_download", R"({"discard":true})").json, "null");
  EXPECT_FALSE(fs::exists(models / "qwen3-4b-instruct-q4_k_m.gguf.partial"));

  const Answer status = run("model_status", "{}");
  // The answer depends on the memory of the computer that runs the test. Where a model fits, only
  // the start of its file name is compared, as the choice grows with the memory.
  if (fin_ai::manager::total_ram_gb() >= 8) {
    EXPECT_NE(status.json.find("\"installed\":false,\"path\":\"" + models.string() + "/qwen3-"),
              std::string::npos)
        << status.json;
  } else {
    EXPECT_EQ(status.json,
              "\"This computer does not have enough memory for the built-in "
              "models.\"");
  }

  // Removing a model that is there deletes it and starts the local model again (none now).
  write_file(models / "qwen3-4b-instruct-q4_k_m.gguf", "model");
  EXPECT_EQ(run("remove_model", R"({"id":"qwen3-4b-instruct-q4km"})").json, "null");
  EXPECT_FALSE(fs::exists(models / "qwen3-4b-instruct-q4_k_m.gguf"));
  EXPECT_EQ(local_model(), nullptr);
}

}  // namespace
}  // namespace vantry_desktop_lib
