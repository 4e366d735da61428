#include "desktop/opener.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vantry_desktop_lib {

std::expected<void, std::string> start_detached(std::string_view program,
                                                std::vector<std::string> arguments) {
  std::string name(program);
  std::vector<char*> argv;
  argv.push_back(name.data());
  // argv points into `name` and `arguments`, so neither may change before the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Returns the error number itself instead of setting errno.
  const int failed = posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ);
  if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  // Not waited for by the caller; a thread of its own collects it so no zombie is left.
  std::thread([pid] {
    int status = 0;
    // Only an interruption by a signal repeats the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<void, std::string> XdgOpener::open(std::string_view target) {
  if (auto started = start_detached("xdg-open", {std::string(target)}); !started) {
    return std::unexpected(fmt::format("xdg-open could not be started: {}", started.error()));
  }
  return {};
}

std::expected<void, std::string> open_in_explorer(Opener& opener, std::string_view target) {
  if (auto opened = opener.open(target); !opened) {
    return std::unexpected(fmt::format("Couldn't open your browser: {}", opened.error()));
  }
  return {};
}

std::expected<void, std::string> open_in_explorer(std::string_view target) {
  if (auto started = start_detached("xdg-open", {std::string(target)}); !started) {
    return std::unexpected(fmt::format("Couldn't open your browser: {}", started.error()));
  }
  return {};
}

std::string file_url(std::string_view absolute_path) {
  std::string out = "file://";
  for (const char c : absolute_path) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

}  // namespace vantry_desktop_lib
