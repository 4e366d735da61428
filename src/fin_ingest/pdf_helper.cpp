/*
 * Runs one operation on one input in a child process and turns the way the child ends into a reply
 * or a Failure. run() first refuses bytes that are already remembered, then copies the settings,
 * stores the input in a memory file, spawns the child and collects its output until end of file or
 * the wall deadline. It reaps the child and judges its status after that, since output alone
 * doesn't show success. Settings and remembered keys share one mutex-guarded state; Writer and
 * Reader are the two halves of the reply format and don't touch it.
 */
#include "fin_ingest/pdf_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

extern char** environ;

namespace fin_ingest::pdf_helper {
namespace {

// The helper's exit status when it ran out of memory (its new-handler's).
constexpr int kLimitExit = 3;

// The mutex guards the other members and is not recursive: calling program(), limits() or
// ran_out_of_time() while holding it would deadlock.
struct State {
  std::mutex mutex;
  std::optional<std::filesystem::path> program;
  Limits limits;
  // Files that ran into a limit, by size and hash of their bytes.
  std::set<std::pair<std::size_t, std::size_t>> out_of_time;
};

// Built on first use, so set_program can be called during another source's static initialisation,
// as pdf_helper_setup.cpp does.
State& state() {
  static State s;
  return s;
}

std::pair<std::size_t, std::size_t> key_of(std::span<const std::uint8_t> bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return {bytes.size(), std::hash<std::string_view>{}(view)};
}

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so one owner closes it and a
// second reset() does nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A write may take only part of the bytes, so the loop goes on from done; a zero return counts as
// failure, or it could spin forever.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The input is handed over as an in-memory file on the helper's standard input, so that no
// writer has to keep a pipe fed while the reply is read.
std::optional<Fd> input_file(std::span<const std::uint8_t> bytes) {
  Fd fd(::memfd_create("vantry-pdf-input", MFD_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  // The helper's descriptor shares this file offset. Without the seek back to 0 it would start at
  // the end and read an empty input.
  if (!write_all(fd.get(), bytes) || ::lseek(fd.get(), 0, SEEK_SET) != 0) return std::nullopt;
  return std::optional<Fd>(std::move(fd));
}

// The -1 for a failed wait reads as neither exited nor signalled, so run() reports it as failed.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::filesystem::path program() {
  {
    std::lock_guard lock(state().mutex);
    if (state().program) return *state().program;
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::path(kProgramName);
  return self.parent_path() / kProgramName;
}

void set_program(std::filesystem::path path) {
  std::lock_guard lock(state().mutex);
  state().program = std::move(path);
}

Limits limits() {
  std::lock_guard lock(state().mutex);
  return state().limits;
}

void set_limits(Limits limits) {
  std::lock_guard lock(state().mutex);
  state().limits = limits;
}

bool ran_out_of_time(std::span<const std::uint8_t> bytes) {
  const auto key = key_of(bytes);
  std::lock_guard lock(state().mutex);
  return state().out_of_time.contains(key);
}

std::expected<std::string, Failure> run(std::string_view operation,
                                        const std::vector<std::string>& arguments,
                                        std::span<const std::uint8_t> bytes) {
  if (ran_out_of_time(bytes)) return std::unexpected(Failure::out_of_time);
  const auto key = key_of(bytes);
  const std::string path = program().string();
  const Limits bounds = limits();

  auto input = input_file(bytes);
  if (!input) return std::unexpected(Failure::failed);
  int pipe_ends[2];
  // Close-on-exec keeps the write end out of children started by other threads; a copy held there
  // would delay this reply's end of file.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(Failure::failed);
  Fd out_read(pipe_ends[0]);
  Fd out_write(pipe_ends[1]);

  std::vector<std::string> words = {path,
                                    "--cpu",
                                    std::to_string(bounds.cpu_seconds),
                                    "--memory",
                                    std::to_string(bounds.memory_bytes),
                                    std::string(operation)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 0 and 1 don't inherit close-on-exec, so just these two stay open in the
  // helper.
  posix_spawn_file_actions_adddup2(&actions, input->get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  // The helper keeps the default signal handling, whatever this process blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  // Ignored and blocked signals survive an exec; a SIGXCPU inherited that way would not end the
  // helper at its soft CPU limit.
  posix_spawnattr_setsigdefault(&attributes, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(Failure::missing);
  // While this process holds a write end, read() never reports end of file, and a good reply would
  // wait until the deadline and count as a limit.
  out_write.reset();
  input->reset();

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(bounds.wall_seconds);
  std::string reply;
  bool killed = false;
  char buffer[65536];
  for (;;) {
    // Rounds down to whole milliseconds, so less than 1 ms left counts as expired. With 60 wall
    // seconds the first poll waits at most 60000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd watch{out_read.get(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready == 0) continue;
    const ssize_t got = ::read(out_read.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  const int status = wait_for(pid);

  // Besides the wall deadline, this covers memory (exit 3) and CPU: with 20 seconds, SIGXCPU comes
  // at 20 and SIGKILL at 21.
  const bool limited =
      killed || (WIFEXITED(status) && WEXITSTATUS(status) == kLimitExit) ||
      (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL));
  if (limited) {
    std::lock_guard lock(state().mutex);
    state().out_of_time.insert(key);
    return std::unexpected(Failure::out_of_time);
  }
  // Output from a helper that ended badly is dropped, even if some of it arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(Failure::failed);
  return reply;
}

// Lowest byte first: 258 is written as 02 01 and six zero bytes.
void Writer::number(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void Writer::bytes(std::string_view value) {
  number(value.size());
  out_.append(value);
}

// Gives 0 on failure, which is also a valid value, so callers must check ok() or done().
std::uint64_t Reader::number() {
  if (!ok_ || in_.size() < 8) {
    ok_ = false;
    return 0;
  }
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    // Without the unsigned char step, a byte of 0xff could be sign-extended and set all the higher
    // bits.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[i])) << (8 * i);
  }
  in_.remove_prefix(8);
  return value;
}

std::string Reader::bytes() {
  const std::uint64_t size = number();
  // Compared in 64 bits before any cut, so a length of ~0 is refused instead of wrapping or being
  // clipped by substr.
  if (!ok_ || size > in_.size()) {
    ok_ = false;
    return {};
  }
  std::string out(in_.substr(0, size));
  in_.remove_prefix(size);
  return out;
}

}  // namespace fin_ingest::pdf_helper
