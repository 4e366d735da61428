/*
 * Leaves a trace of a fatal error or failed start that the user can find afterwards. After
 * install_crash_hook, an uncaught exception enters at on_terminate and a deliberate error at
 * fatal_here; both go through fin_core::fatal to crash_hook. That writes the text to the log, the
 * file and standard error, then passes the bare description to the handler kept in g_previous.
 */
#include "desktop/crash.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>

#include "fin_core/fatal.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

std::atomic<fin_core::FatalHandler> g_previous{nullptr};

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
  std::string what = "an exception that nobody caught";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrowing gives the stored exception its type back; one not derived from std::exception
      // keeps the general text set above.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = fmt::format("uncaught exception: {}", e.what());
    } catch (...) {
    }
  }
  fin_core::fatal(what);
}

}  // namespace

std::optional<std::filesystem::path> startup_error_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home) / kStartupErrorFile;
}

void write_startup_error(std::string_view message) noexcept {
  // The log has a try of its own, so that a throw there cannot keep the message from the file and
  // standard error.
  try {
    if (fin_log::enabled(fin_log::Level::error)) fin_log::error("vantry_desktop_lib", message);
  } catch (...) {
  }
  write_startup_error_file(message);
}

void write_startup_error_file(std::string_view message) noexcept {
  try {
    // Faults of tasks on several threads share the one temporary name.
    static std::mutex file_mutex;
    std::lock_guard lock(file_mutex);
    if (const auto path = startup_error_path()) {
      // A temporary name first, so the file never holds half a message.
      std::filesystem::path temp = *path;
      // Process 4711 writes to "Vantry-startup-error.txt.4711.tmp", so two running processes don't
      // share a temporary file.
      temp += fmt::format(".{}.tmp", ::getpid());
      bool written = false;
      {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << message << '\n';
        // Buffered write errors show in the stream state only after the flush, so it comes before
        // the check.
        out.flush();
        written = static_cast<bool>(out);
      }
      std::error_code ec;
      if (written) std::filesystem::rename(temp, *path, ec);
      if (!written || ec) std::filesystem::remove(temp, ec);
    }
  } catch (...) {
    // Recording the failure must never become a second one.
  }
  // Outside the try, so the line still appears when there is no home folder or the file failed.
  write_stderr(message);
}

std::string fatal_description(const std::source_location& where, std::string_view message) {
  std::string out =
      fmt::format("panicked at {}:{}:{}:", where.file_name(), where.line(), where.column());
  if (!message.empty()) {
    out += '\n';
    out += message;
  }
  return out;
}

std::string crash_text(std::string_view description) {
  return fmt::format("Vantry crashed: {}", description);
}

void fatal_here(std::string_view message, std::source_location where) {
  fin_core::fatal(fatal_description(where, message));
}

void crash_hook(std::string_view description) {
  write_startup_error(crash_text(description));
  if (const fin_core::FatalHandler previous = g_previous.load()) previous(description);
}

void install_crash_hook() {
  const fin_core::FatalHandler previous = fin_core::set_fatal_handler(&crash_hook);
  // A second install gets crash_hook itself back; storing that would make crash_hook call itself
  // without end.
  if (previous != &crash_hook) g_previous.store(previous);
  std::set_terminate(&on_terminate);
}

}  // namespace vantry_desktop_lib
