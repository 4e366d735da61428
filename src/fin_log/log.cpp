/*
 * Turns log records into sanitised single lines and appends them to one rotating file shared by
 * the process. init opens the file and installs a Logger in g_logger; log, log_tail, log_folder
 * and client_log load that pointer and give up while it is null. Logger::log and client_log
 * compare the level with g_max_level before they call write_record, which makes no such check
 * itself. Formatting runs outside the Logger's mutex, and the file is written and read under it.
 */
#include "fin_log/log.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "fin_log/sanitize.h"

namespace fin_log {
namespace {

// Applied after masking and without counting the ellipsis, so a cut message ends up 601 characters
// long.
constexpr std::size_t kMaxMessageChars = 600;

// Set once by init and never freed: the file stays open until the process ends.
std::atomic<Logger*> g_logger{nullptr};
// 0 while the log is off; else the value of the least severe Level written.
std::atomic<int> g_max_level{0};

constexpr std::string_view os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string format_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, so millis - day can't be negative. At
  // 09:15:02.042 the remainder is 33,302,042 ms, which hh_mm_ss splits into the four parts printed
  // below.
  const auto millis = floor<milliseconds>(time);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss clock{millis - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

// Counts Unicode scalar values; the text is valid UTF-8 (the sanitiser made it so).
void cut_to_chars(std::string& text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte of the form 10xxxxxx continues a character and isn't counted, so i stands on a first
    // byte when the cut is made and no character is split. A text of exactly max_chars ends before
    // the cut can happen.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      text.resize(i);
      text += "\u2026";
      return;
    }
    ++chars;
  }
}

// One record is one line, whatever its text held.
void flatten_line_breaks(std::string& text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
}

Level level_for_verbosity(unsigned verbosity) {
  if (verbosity == 0) return Level::info;
  if (verbosity == 1) return Level::debug;
  return Level::trace;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  return "INFO";
}

// folder_ is declared before file_ in the class, so the folder is read before the file is moved
// from. Reordering the members would break that.
Logger::Logger(RotatingFile file, Clock clock)
    : folder_(file.folder()), clock_(std::move(clock)), file_(std::move(file)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

bool Logger::enabled(Level level) const {
  // A lower value is more severe, and error is 1, so a maximum of 0 lets nothing through. Relaxed
  // order is enough because the number guards no other data.
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void Logger::log(const Record& record) noexcept {
  if (!enabled(record.level)) return;
  write_record(*this, record.level, record.target, record.message);
}

std::string Logger::tail(std::uint64_t lines) {
  const std::lock_guard lock(mutex_);
  return read_tail(file_, lines);
}

void write_record(Logger& logger, Level level, std::string_view target,
                  std::string_view message) noexcept {
  try {
    std::string text = sanitize::sanitize(message);
    cut_to_chars(text, kMaxMessageChars);
    // The clock is called before the mutex is taken, so it must bear calls from several threads at
    // once, and lines of different threads can land slightly out of time order.
    const std::string time = format_time(logger.clock_());
    std::string clean_target = sanitize::sanitize(target);
    flatten_line_breaks(text);
    flatten_line_breaks(clean_target);
    const std::string line =
        fmt::format("{} {:<5} {} {}", time, level_name(level), clean_target, text);
    const std::lock_guard lock(logger.mutex_);
    // A failed write loses this record only; the next one tries again.
    (void)logger.file_.write_line(line);
  } catch (...) {
    // Out of memory or a broken lock: the record is dropped, the caller goes on.
  }
}

std::expected<void, std::string> init(const std::filesystem::path& folder, unsigned verbosity) {
  try {
    auto file = RotatingFile::open(folder, "vantry", 1'000'000, 5);
    if (!file) return std::unexpected(file.error().message());
    auto logger = std::make_unique<Logger>(std::move(*file));
    // The exchange succeeds only while g_logger is null. release then gives up ownership, or the
    // unique_ptr would destroy a Logger that other threads may already be using.
    Logger* installed = nullptr;
    // The first log stays; a later one closes its file again when it goes out of scope here.
    if (g_logger.compare_exchange_strong(installed, logger.get(), std::memory_order_acq_rel)) {
      (void)logger.release();
    }
    // Must come before the start line, which a maximum of 0 would drop. It also runs on a second
    // call, so the newer verbosity then governs the first log.
    set_max_level(level_for_verbosity(verbosity));
    info("fin_log", fmt::format("log started (vantry 0.1.0, {})", os_name()));
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<std::filesystem::path> log_folder() {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return std::nullopt;
  return logger->folder();
}

std::string log_tail(std::uint64_t lines) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return {};
  try {
    return logger->tail(lines);
  } catch (...) {
    return {};
  }
}

void client_log(std::string_view level, std::string_view source, std::string_view message) {
  Level mapped = Level::info;
  if (level == "error") {
    mapped = Level::error;
  } else if (level == "warn") {
    mapped = Level::warn;
  } else if (level == "debug") {
    mapped = Level::debug;
  }
  Logger* logger = g_logger.load(std::memory_order_acquire);
  // This path doesn't go through Logger::log, so the level is checked here, before the target
  // string is built.
  if (logger == nullptr || !logger->enabled(mapped)) return;
  try {
    write_record(*logger, mapped, fmt::format("ui:{}", source), message);
  } catch (...) {
  }
}

void set_max_level(Level level) {
  g_max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

std::optional<Level> max_level() {
  const int level = g_max_level.load(std::memory_order_relaxed);
  // 0 is no Level, so it has to be caught before the cast.
  if (level == 0) return std::nullopt;
  return static_cast<Level>(level);
}

bool enabled(Level level) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->enabled(level);
}

void log(Level level, std::string_view target, std::string_view message) noexcept {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  logger->log({level, target, message});
}

}  // namespace fin_log
