/*
 * Chooses between the window and a server that answers MCP requests line by line, and runs the
 * server. The server finds the data folder, checks that the database exists and opens it; when a
 * step fails it still serves, giving the reason as its answer in place of the data. Both cases
 * share one loop that reads a line, hands it to a handler, then writes and flushes the reply.
 * Input and output sit behind small interfaces, so the same loop runs over streams or file
 * descriptors. An error text travels up as a value and becomes the exit status only at the end.
 */
#include "desktop/app_main.h"

#include <errno.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <istream>
#include <ostream>
#include <system_error>
#include <vector>

#include "desktop/config.h"
#include "desktop/db_key_store.h"
#include "desktop/keychain.h"
#include "desktop/program_start.h"
#include "desktop/shell.h"
#include "fin_app/app.h"
#include "fin_app/assistant/mcp.h"
#include "fin_core/text.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;

// Gives, for example, "Broken pipe (os error 32)".
std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  // A variable that is set but empty comes back as an empty string, not as none; the caller
  // decides what that means.
  const char* value = std::getenv(name);
  if (value == nullptr || !fin_core::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// White space in the Unicode sense (a line of no-break or ideographic spaces is blank too).
bool is_blank(std::string_view line) {
  return fin_core::text::trim(line).empty();
}

using LineHandler = std::function<std::optional<std::string>(std::string_view line)>;

// Runs until the input ends, which gives none, or until a read, write or flush fails, which gives
// the error's text. A line that the handler has no answer for does not end it.
std::optional<std::string> serve_lines(LineInput& in, LineOutput& out, const LineHandler& handler) {
  while (true) {
    auto read = in.read_line();
    if (!read) return std::move(read.error());
    if (!*read) return std::nullopt;
    std::string& line = **read;
    // The check comes before the handler sees the line. Replies to earlier lines are already
    // flushed by then, so the client keeps them.
    if (!fin_core::text::is_valid_utf8(line))
      return std::string("stream did not contain valid UTF-8");
    // A carriage return goes only together with the line feed after it: "x\r\n" becomes "x", but a
    // last line "x\r" without a line feed keeps its "\r".
    if (line.ends_with('\n')) {
      line.pop_back();
      if (line.ends_with('\r')) line.pop_back();
    }
    if (is_blank(line)) continue;
    std::optional<std::string> reply = handler(line);
    // Some messages, such as notifications, get no reply; writing even an empty line for them
    // would break the one-line-per-reply output.
    if (!reply) continue;
    reply->push_back('\n');
    if (auto written = out.write(*reply); !written) return std::move(written.error());
    // Needed after every reply: FdLineOutput only collects text in write, and a client that waits
    // for this answer before it sends more would wait for ever.
    if (auto flushed = out.flush(); !flushed) return std::move(flushed.error());
  }
}

}  // namespace

RunMode choose_mode(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (arg == "--mcp") return RunMode::headless;
  }
  return RunMode::window;
}

std::optional<fs::path> data_dir_for_platform(std::string_view os, std::string_view identifier) {
  if (os == "windows") {
    const auto appdata = env_text("APPDATA");
    if (!appdata) return std::nullopt;
    return fs::path(*appdata) / identifier;
  }
  if (os == "macos") {
    const auto home = env_text("HOME");
    if (!home) return std::nullopt;
    return fs::path(*home) / "Library/Application Support" / identifier;
  }
  // Unset, not valid UTF-8 and empty all fall through to HOME. An empty value must not be used, as
  // it would give a path relative to the working directory.
  if (const auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    return fs::path(*xdg) / identifier;
  }
  const auto home = env_text("HOME");
  if (!home) return std::nullopt;
  return fs::path(*home) / ".local/share" / identifier;
}

// --- Line input and output ----------------------------------------------------------------------

std::expected<std::optional<std::string>, std::string> StreamLineInput::read_line() {
  std::string line;
  std::getline(in_, line);
  if (in_.bad()) return std::unexpected(std::string("read error on the input stream"));
  // A blank line also leaves the string empty, but there getline has taken a line feed and does
  // not fail, so the two stay apart.
  if (in_.fail() && line.empty()) return std::optional<std::string>();  // the end
  // getline drops the line feed and reaches the end of the stream only when it found none. "a\nb"
  // therefore gives "a\n" and then "b".
  if (!in_.eof()) line.push_back('\n');
  return std::optional<std::string>(std::move(line));
}

std::expected<void, std::string> StreamLineOutput::write(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out_) return std::unexpected(std::string("failed to write whole buffer"));
  return {};
}

std::expected<void, std::string> StreamLineOutput::flush() {
  out_.flush();
  if (!out_) return std::unexpected(std::string("failed to flush the output stream"));
  return {};
}

std::expected<std::optional<std::string>, std::string> FdLineInput::read_line() {
  while (true) {
    // Only the bytes read since the last look can hold the line feed: a long line is scanned
    // once, not once per block.
    if (const std::size_t lf = buffer_.find('\n', scanned_); lf != std::string::npos) {
      // The line keeps its line feed. What follows it stays in the buffer for the next call and
      // has not been scanned, hence the reset to 0.
      std::string line = buffer_.substr(0, lf + 1);
      buffer_.erase(0, lf + 1);
      scanned_ = 0;
      return std::optional<std::string>(std::move(line));
    }
    scanned_ = buffer_.size();
    if (at_end_) {
      if (buffer_.empty()) return std::optional<std::string>();
      scanned_ = 0;
      // Hands out the last line without a line feed once and empties the buffer, so the next call
      // reports the end.
      return std::optional<std::string>(std::exchange(buffer_, {}));
    }
    char block[4096];
    const ssize_t n = ::read(fd_, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) {
      // Only notes the end and goes round again, so that bytes still in the buffer are handed out
      // first. The descriptor is not read again after this.
      at_end_ = true;
    } else {
      buffer_.append(block, static_cast<std::size_t>(n));
    }
  }
}

std::expected<void, std::string> FdLineOutput::write(std::string_view text) {
  // Cannot report a failure of the descriptor; that comes from flush.
  pending_.append(text);
  return {};
}

std::expected<void, std::string> FdLineOutput::flush() {
  std::size_t done = 0;
  // The system may take only part of the text: if it takes 4 of 10 bytes, the next call starts at
  // byte 4 with 6 to go.
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      // Drops the text after a failure, so that a later flush does not send the part already
      // written a second time. The error code is saved first because later calls may change errno.
      pending_.clear();
      return std::unexpected(os_error(code));
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
  return {};
}

// --- The MCP server ----------------------------------------------------------------------------

std::optional<std::string> mcp_stdio_loop(LineInput& in, LineOutput& out, fin_app::App& app) {
  return serve_lines(
      in, out, [&app](std::string_view line) { return fin_app::mcp::handle_line(app, line); });
}

std::optional<std::string> mcp_stdio_error_loop(LineInput& in, LineOutput& out,
                                                std::string_view message) {
  // The message is held as a view, so its text must live until the loop returns. A temporary in
  // the caller's call expression does.
  return serve_lines(in, out, [message](std::string_view line) {
    return fin_app::mcp::handle_line_unavailable(message, line);
  });
}

// A start-up problem is not a failed run: the client gets the message as its answer and the status
// is still 0 when the input ends. Only an input or output error gives 1.
int run_headless(LineInput& in, LineOutput& out, std::ostream& err, fin_db::DbKeyStore& keys) {
  const auto finish = [&err](const std::optional<std::string>& failure) {
    if (!failure) return 0;
    err << "vantry --mcp: " << *failure << '\n';
    err.flush();
    return 1;
  };
  const auto folder = data_dir_for_platform(kPlatform, kIdentifier);
  if (!folder) return finish(mcp_stdio_error_loop(in, out, kNoDataFolderMessage));
  const fs::path db_path = *folder / "vantry.db";
  std::error_code ec;
  const fs::file_status status = fs::status(db_path, ec);
  // Checked before opening, so that a run without a database does not go on to create one.
  if (ec || !fs::exists(status)) return finish(mcp_stdio_error_loop(in, out, kNoDataMessage));
  // The books as the window prepares them (its stored library folder and settings included),
  // without the window's log.
  auto books = open_books(*folder, keys, BooksOptions{.today = std::nullopt, .start_log = false});
  if (!books) {
    return finish(
        mcp_stdio_error_loop(in, out, fmt::format("{}{}", kOpenFailedPrefix, books.error())));
  }
  std::optional<std::string> failure;
  {
    // The App takes over the books and ends with this block, before the failure is reported.
    fin_app::App app(std::move(*books));
    failure = mcp_stdio_loop(in, out, app);
  }  // the store closes with the App
  return finish(failure);
}

// --- Entry --------------------------------------------------------------------------------------

int app_main(int argc, char** argv) {
  return app_main(argc, argv, WindowOptions{});
}

int app_main(int argc, char** argv, WindowOptions options) {
  std::vector<std::string_view> args(argv, argv + argc);
  if (choose_mode(args) == RunMode::headless) {
    // A reader that goes away must end the server with its message, not kill it unheard.
    ::signal(SIGPIPE, SIG_IGN);
    FdLineInput in(STDIN_FILENO);
    FdLineOutput out(STDOUT_FILENO);
    KeychainDbKeyStore keys(system_keychain());
    return run_headless(in, out, std::cerr, keys);
  }
  return run_window(argc, argv, std::move(options));
}

}  // namespace vantry_desktop_lib
