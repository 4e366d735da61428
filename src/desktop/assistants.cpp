#include "desktop/assistants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "fin_core/text.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib::assistants {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0600;
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kNotRegularFile = "Not a regular file";

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

// A variable that names a folder: set and not empty.
std::optional<std::string> folder_variable(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The same, and absolute: a relative HOME or XDG_CONFIG_HOME would put another program's
// settings under whatever folder this program happens to run in.
std::optional<std::string> absolute_folder_variable(const EnvLookup& env, std::string_view name) {
  auto value = folder_variable(env, name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return value;
}

// The folder names under LOCALAPPDATA\Packages that are valid UTF-8; none listed when the
// variable is unset or the folder cannot be read.
std::vector<std::string> package_folders(const EnvLookup& env) {
  std::vector<std::string> names;
  auto local = folder_variable(env, "LOCALAPPDATA");
  if (!local) return names;
  std::error_code ec;
  fs::directory_iterator it(fs::path(*local) / "Packages", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (fin_core::text::is_valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

// The settings file's text and permission bits.
struct ReadFile {
  std::string text;
  mode_t mode = kNewFileMode;
};

// None when the file does not exist; any other failure is the system's message. Only a regular
// file is read, and the open never waits: a FIFO in the file's place would hold a blocking open
// until some writer came, so it is refused as a folder is.
std::expected<std::optional<ReadFile>, std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<ReadFile>{};
    return std::unexpected(os_error(errno));
  }
  auto give_up = [fd](std::string reason) -> std::expected<std::optional<ReadFile>, std::string> {
    ::close(fd);
    return std::unexpected(std::move(reason));
  };
  ReadFile file;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return give_up(os_error(errno));
  if (S_ISDIR(info.st_mode)) return give_up(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return give_up(std::string(kNotRegularFile));
  file.mode = info.st_mode & 0777;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(os_error(errno));
    }
    file.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<ReadFile>(std::move(file));
}

// A file this user may run: an executable regular file, links followed.
bool runnable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The file a chain of symbolic links ends at; the path itself when it is no link.
fs::path through_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Replaces the file with the text in one step: a temporary file in the same folder, written,
// flushed and renamed over it, so a crash or a full disk leaves the old file whole.
std::expected<void, int> replace_file(const fs::path& path, std::string_view text, mode_t mode) {
  std::string temporary =
      (path.parent_path() / fmt::format(".{}.XXXXXX", path.filename().string())).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  auto give_up = [&](int error) -> std::expected<void, int> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  if (::fchmod(fd, mode) != 0) return give_up(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::optional<std::string> settings_text(const fs::path& path) {
  auto file = read_file(path);
  if (!file || !*file) return std::nullopt;
  return std::move((*file)->text);
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !fin_core::text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  };
}

std::optional<fs::path> claude_config_path(std::string_view platform,
                                           const std::vector<std::string>& package_folders,
                                           const EnvLookup& env) {
  const fs::path file{std::string(kClaudeSettingsFile)};
  if (platform == "windows") {
    std::vector<std::string> candidates;
    for (const std::string& name : package_folders) {
      if (name.size() >= 7 && name.starts_with("Claude_")) candidates.push_back(name);
    }
    std::ranges::sort(candidates);
    if (auto local = folder_variable(env, "LOCALAPPDATA"); local && !candidates.empty()) {
      return fs::path(*local) / "Packages" / candidates.front() / "LocalCache" / "Roaming" /
             "Claude" / file;
    }
    if (auto roaming = folder_variable(env, "APPDATA")) {
      return fs::path(*roaming) / "Claude" / file;
    }
    return std::nullopt;
  }
  if (platform == "macos") {
    auto home = absolute_folder_variable(env, "HOME");
    if (!home) return std::nullopt;
    return fs::path(*home) / "Library" / "Application Support" / "Claude" / file;
  }
  if (auto config = absolute_folder_variable(env, "XDG_CONFIG_HOME")) {
    return fs::path(*config) / "Claude" / file;
  }
  if (auto home = absolute_folder_variable(env, "HOME")) {
    return fs::path(*home) / ".config" / "Claude" / file;
  }
  return std::nullopt;
}

std::string_view running_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::optional<fs::path> claude_config_entry(const EnvLookup& env) {
  const std::string_view platform = running_platform();
  const std::vector<std::string> folders =
      platform == "windows" ? package_folders(env) : std::vector<std::string>{};
  return claude_config_path(platform, folders, env);
}

std::optional<fs::path> claude_config_entry() {
  return claude_config_entry(process_environment());
}

std::string path_text(const fs::path& path) {
  return fin_core::text::to_valid_utf8(path.native());
}

std::string program_path_from_link(std::string_view link) {
  if (link.ends_with(kDeletedSuffix)) link.remove_suffix(kDeletedSuffix.size());
  return fin_core::text::to_valid_utf8(link);
}

std::expected<std::string, std::string> program_path() {
  std::error_code ec;
  const fs::path link = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return program_path_from_link(link.native());
}

std::expected<std::string, std::string> mcp_server_program(const fs::path& running,
                                                           const fs::path& installed_folder) {
  const fs::path beside = running.parent_path() / kServerProgram;
  const fs::path installed = installed_folder / kServerProgram;
  for (const fs::path& candidate : {beside, installed}) {
    if (runnable(candidate)) return path_text(candidate);
  }
  return std::unexpected(fmt::format(
      "Vantry could not find the program that assistants start: there is no {} in {} or in {}.",
      kServerProgram, path_text(running.parent_path()), path_text(installed_folder)));
}

std::expected<std::string, std::string> mcp_server_program() {
  auto running = program_path();
  if (!running) return std::unexpected(std::move(running.error()));
  return mcp_server_program(fs::path(*running), fs::path(VANTRY_INSTALLED_BINDIR));
}

Surroundings this_computer() {
  return Surroundings{process_environment(), [] { return mcp_server_program(); }};
}

std::expected<AssistantsPage, std::string> assistants_page_reply(
    fin_app::mcp_suggest::AssistantAccess access, const Surroundings& around) {
  auto program = around.program();
  if (!program) return std::unexpected(std::move(program.error()));
  std::optional<std::string> settings_path;
  std::optional<std::string> text;
  if (auto path = claude_config_entry(around.env)) {
    text = settings_text(*path);
    settings_path = path_text(*path);
  }
  AssistantsPage page;
  page.access = std::move(access);
  page.setup = fin_app::mcp::claude_setup(*program, settings_path, text);
  return page;
}

std::expected<void, std::string> add_to_claude_desktop(const Surroundings& around) {
  const auto path = claude_config_entry(around.env);
  if (!path) return std::unexpected(std::string(kNoSettingsPlace));
  auto program = around.program();
  if (!program) return std::unexpected(std::move(program.error()));

  // Only a missing file means no old settings: one that cannot be read is left alone rather
  // than replaced with an entry of ours alone.
  auto old = read_file(*path);
  if (!old) {
    return std::unexpected(fmt::format("Could not read {}: {}", path_text(*path), old.error()));
  }
  auto merged = fin_app::mcp::add_to_claude_desktop(
      *old ? std::optional<std::string_view>((*old)->text) : std::nullopt, *program);
  if (!merged) return std::unexpected(std::move(merged.error()));

  const fs::path folder = path->parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Could not create {}: {}", path_text(folder), os_error(ec.value())));
  }
  // Other servers' entries can hold secrets: never wider than the file they come from.
  const mode_t mode = *old ? (*old)->mode : kNewFileMode;
  if (*old) {
    fs::path copy = *path;
    copy.replace_extension(kBackupExtension.substr(1));
    if (auto kept = replace_file(copy, (*old)->text, mode); !kept) {
      return std::unexpected(
          fmt::format("Could not keep a copy of the old settings: {}", os_error(kept.error())));
    }
  }
  if (auto written = replace_file(through_links(*path), *merged, mode); !written) {
    return std::unexpected(
        fmt::format("Could not write {}: {}", path_text(*path), os_error(written.error())));
  }
  fin_log::info("assistants", kAddedRecord);
  return {};
}

}  // namespace vantry_desktop_lib::assistants
