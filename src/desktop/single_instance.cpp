/*
 * Sorts the launches of an application into one primary and later ones, using GApplication's
 * "command-line" signal backed by an flock on a file. install_single_instance attaches a
 * heap-allocated State to the application, and on_command_line receives that State for each
 * launch. A remote launch goes to the second_launch hook; the primary's own launch takes the lock,
 * then activates. The lock is kept in State, so it lasts until the application object drops its
 * data.
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace vantry_desktop_lib {

struct InstanceLockAccess {
  static InstanceLock make(int fd) { return InstanceLock(fd); }
};

// Leaves -1 in the source, so exactly one of the two objects closes the descriptor.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<InstanceLock, LockFailure> lock_instance(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // An flock belongs to the open file description; O_CLOEXEC keeps an exec'd child from inheriting
  // it and prolonging the lock.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(LockFailure::unusable);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(error == EWOULDBLOCK ? LockFailure::held_elsewhere
                                                : LockFailure::unusable);
  }
  return InstanceLockAccess::make(fd);
}

namespace {

struct State {
  SingleInstanceHooks hooks;
  InstanceLock lock;
};

void free_state(gpointer data) {
  delete static_cast<State*>(data);
}

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  return out;
}

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (state->hooks.second_launch) {
      state->hooks.second_launch(arguments_of(command_line),
                                 cwd ? std::filesystem::path(cwd) : std::filesystem::path());
    }
    // This becomes the exit status of the launch that handed over its arguments.
    return 0;
  }
  // The held() check matters: locking the file again through a new descriptor would conflict with
  // this process's own lock.
  if (!state->hooks.lock_file.empty() && !state->lock.held()) {
    auto lock = lock_instance(state->hooks.lock_file);
    if (!lock && lock.error() == LockFailure::held_elsewhere) {
      if (state->hooks.refused) {
        state->hooks.refused(kAlreadyRunning);
      } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(kAlreadyRunning.size()),
                     kAlreadyRunning.data());
      }
      return 1;
    }
    // A lock file that can't be made is no second instance: set-up reports a data folder it
    // can't use.
    if (lock) state->lock = std::move(*lock);
  }
  g_application_activate(app);
  return 0;
}

}  // namespace

void install_single_instance(GApplication* app, SingleInstanceHooks hooks) {
  g_application_set_flags(app, static_cast<GApplicationFlags>(g_application_get_flags(app) |
                                                              G_APPLICATION_HANDLES_COMMAND_LINE));
  auto* state = new State{std::move(hooks), {}};
  // The application owns the State from here and calls free_state when it is finalized, which also
  // closes the lock.
  g_object_set_data_full(G_OBJECT(app), "vantry-single-instance", state, free_state);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), state);
}

}  // namespace vantry_desktop_lib
