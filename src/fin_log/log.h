#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fin_log/rotating_file.h"

// The program's one log. Every module writes through the process-wide functions at the bottom
// (fin_log::info("fin_db", fmt::format(...)) and the like), naming its module path as target.
// Until fin_log::init has run (and always in the headless --mcp program) they drop every record
// silently. Logging never fails its caller and never throws.
namespace fin_log {

// From most to least severe.
enum class Level : std::uint8_t { error = 1, warn, info, debug, trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view level_name(Level level);

struct Record {
  Level level = Level::info;
  std::string_view target;
  std::string_view message;  // already formatted
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The rotating file behind its mutex, and the folder it lives in. The mutex covers only the file
// work: sanitising and formatting a record happen before it is taken.
class Logger {
 public:
  // An empty clock means the system clock; tests pass a fixed one.
  explicit Logger(RotatingFile file, Clock clock = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // True when the level is within the process-wide maximum level.
  [[nodiscard]] bool enabled(Level level) const;
  // Drops records beyond the maximum level, writes the others.
  void log(const Record& record) noexcept;
  void flush() {}

  // read_tail of the current set of files, under the mutex, so a tail never sees a rotation
  // half done.
  [[nodiscard]] std::string tail(std::uint64_t lines);

 private:
  friend void write_record(Logger& logger, Level level, std::string_view target,
                           std::string_view message) noexcept;

  std::filesystem::path folder_;
  Clock clock_;
  std::mutex mutex_;
  RotatingFile file_;
};

// Writes one line: "{time} {level:<5} {target} {message}" with the UTC time to the millisecond
// ("2026-03-01T09:15:02.042Z"); target and message sanitised, the message cut to 600 characters
// and "…", carriage returns and line feeds turned into spaces. A record that cannot be written is
// lost; the caller never hears of it.
void write_record(Logger& logger, Level level, std::string_view target,
                  std::string_view message) noexcept;

// Starts the log in folder ("Logs" of the data folder): "vantry.log" rotated at 1,000,000 bytes
// into vantry.1.log ... vantry.5.log. verbosity 0 writes up to info, 1 up to debug, 2 up to
// trace. On failure, the operating system's message; the program goes on without a log. A second
// call keeps the first log and only writes its start line again.
[[nodiscard]] std::expected<void, std::string> init(const std::filesystem::path& folder,
                                                    unsigned verbosity);

// The folder of the log files; none when the log was not started.
[[nodiscard]] std::optional<std::filesystem::path> log_folder();
// The last lines of the log, oldest first; empty when the log was not started.
[[nodiscard]] std::string log_tail(std::uint64_t lines);
// A line from the page: level "error", "warn" or "debug" (exactly), anything else is info; the
// target is "ui:{source}".
void client_log(std::string_view level, std::string_view source, std::string_view message);

// --- Process-wide facade ---------------------------------------------------------------------
// The maximum level is set when the log starts; until then nothing is enabled.
void set_max_level(Level level);
[[nodiscard]] std::optional<Level> max_level();
// True when the log is started and the level is within the maximum level: a caller whose
// message is costly to build asks first.
[[nodiscard]] bool enabled(Level level);

void log(Level level, std::string_view target, std::string_view message) noexcept;
inline void error(std::string_view target, std::string_view message) noexcept {
  log(Level::error, target, message);
}
inline void warn(std::string_view target, std::string_view message) noexcept {
  log(Level::warn, target, message);
}
inline void info(std::string_view target, std::string_view message) noexcept {
  log(Level::info, target, message);
}
inline void debug(std::string_view target, std::string_view message) noexcept {
  log(Level::debug, target, message);
}
inline void trace(std::string_view target, std::string_view message) noexcept {
  log(Level::trace, target, message);
}

}  // namespace fin_log
