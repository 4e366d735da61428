#pragma once

// The start-up error file and the fatal-error handler of window mode. A user whose program
// closes at once finds the reason in "Vantry-startup-error.txt" in their home folder.

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vantry_desktop_lib {

inline constexpr std::string_view kStartupErrorFile = "Vantry-startup-error.txt";

// The file in HOME, else USERPROFILE; none when neither is set.
[[nodiscard]] std::optional<std::filesystem::path> startup_error_path();

// Records a start-up failure or a fatal error: an error record (when the log runs), the file
// (replaced whole; a failure to write it is ignored) and a line on standard error. Never fails.
void write_startup_error(std::string_view message) noexcept;
// The same without the error record: the file and the line on standard error only.
void write_startup_error_file(std::string_view message) noexcept;

// Where a fatal error was raised, and its message after a line feed when it has one:
// "panicked at src/x.cpp:12:7:\nthe message".
[[nodiscard]] std::string fatal_description(const std::source_location& where,
                                            std::string_view message);

// "Vantry crashed: {description}"
[[nodiscard]] std::string crash_text(std::string_view description);

// Ends the process through the installed fatal-error handler with the place of the call.
[[noreturn]] void fatal_here(std::string_view message,
                             std::source_location where = std::source_location::current());

// The fatal-error handler of window mode: writes the crash text with write_startup_error, then
// hands the error to the handler that was installed before it.
void crash_hook(std::string_view description);

// Installs crash_hook for every thread (fatal errors and exceptions nobody caught), keeping the
// handler that was there before.
void install_crash_hook();

}  // namespace vantry_desktop_lib
