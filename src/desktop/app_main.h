#pragma once

// The process entry: an argument exactly "--mcp" serves the MCP protocol over standard input
// and output with no window (and no GTK, log or crash handler); anything else opens the window.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fin_app {
class App;
}
namespace fin_db {
class DbKeyStore;
}

namespace vantry_desktop_lib {

struct WindowOptions;

enum class RunMode : std::uint8_t { window, headless };

// Looks at every argument, the program path included: the first that is exactly "--mcp"
// selects the headless mode. "--MCP", "--mcp=1" and "-mcp" do not.
[[nodiscard]] RunMode choose_mode(std::span<const std::string_view> args);

// The data folder of the program on the named operating system: "windows" (APPDATA), "macos"
// (HOME/Library/Application Support) or any other (XDG_DATA_HOME, else HOME/.local/share),
// joined with the identifier. None when a variable it needs is unset or not valid UTF-8. Does
// not look at the file system.
[[nodiscard]] std::optional<std::filesystem::path> data_dir_for_platform(
    std::string_view os, std::string_view identifier);

// The platform word this build resolves its data folder with: the window and the MCP server
// must always open the same database.
inline constexpr std::string_view kPlatform = "linux";

// --- Line input and output of the MCP server ---------------------------------------------------

class LineInput {
 public:
  virtual ~LineInput() = default;
  // The next line with its line feed (none on the last line without one); none at the end of
  // the input; the read error's text.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read_line() = 0;
};

class LineOutput {
 public:
  virtual ~LineOutput() = default;
  [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view text) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> flush() = 0;
};

class StreamLineInput final : public LineInput {
 public:
  explicit StreamLineInput(std::istream& in) : in_(in) {}
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_line() override;

 private:
  std::istream& in_;
};

class StreamLineOutput final : public LineOutput {
 public:
  explicit StreamLineOutput(std::ostream& out) : out_(out) {}
  [[nodiscard]] std::expected<void, std::string> write(std::string_view text) override;
  [[nodiscard]] std::expected<void, std::string> flush() override;

 private:
  std::ostream& out_;
};

// A file descriptor (standard input and output of the process); errors carry the system's text.
class FdLineInput final : public LineInput {
 public:
  explicit FdLineInput(int fd) : fd_(fd) {}
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_line() override;

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // the bytes of buffer_ known to hold no line feed
  bool at_end_ = false;
};

class FdLineOutput final : public LineOutput {
 public:
  explicit FdLineOutput(int fd) : fd_(fd) {}
  [[nodiscard]] std::expected<void, std::string> write(std::string_view text) override;
  [[nodiscard]] std::expected<void, std::string> flush() override;

 private:
  int fd_;
  std::string pending_;
};

// The read-answer loops: each non-blank line (its "\n" or "\r\n" removed) goes to the handler
// and each reply is written with one "\n" and flushed. Nothing at the end of the input; the text
// of the read (including input that is not valid UTF-8), write or flush error that ended it.
[[nodiscard]] std::optional<std::string> mcp_stdio_loop(LineInput& in, LineOutput& out,
                                                        fin_app::App& app);
[[nodiscard]] std::optional<std::string> mcp_stdio_error_loop(LineInput& in, LineOutput& out,
                                                              std::string_view message);

inline constexpr std::string_view kNoDataFolderMessage =
    "Vantry could not find its data folder on this computer.";
inline constexpr std::string_view kNoDataMessage =
    "Vantry has no data yet. Open the Vantry app once and import a statement first.";
inline constexpr std::string_view kOpenFailedPrefix = "Vantry could not open its database: ";

// The headless mode over the given streams and key store: exit status 0 at the end of the
// input, 1 (with "vantry --mcp: {error}" on err) when the input or output failed.
[[nodiscard]] int run_headless(LineInput& in, LineOutput& out, std::ostream& err,
                               fin_db::DbKeyStore& keys);

// The process entry. Headless mode returns its exit status; window mode returns when the
// window program ends.
[[nodiscard]] int app_main(int argc, char** argv);
[[nodiscard]] int app_main(int argc, char** argv, WindowOptions options);

}  // namespace vantry_desktop_lib
