#pragma once

// Scanners attached to this computer. SANE's own command-line frontend (`scanimage`) does the
// talking, out of our process so that a faulty driver cannot bring the program down: two shell
// scripts carried in the program list the devices and scan pages into a private folder as JPEG
// files, and print lines that are read back here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_scanner/scanner.h"

namespace fin_scanner {

// A variable handed to a script in addition to the inherited environment (it replaces an
// inherited one of the same name).
struct EnvPair {
  std::string name;
  std::string value;

  friend bool operator==(const EnvPair&, const EnvPair&) = default;
};

// The scan script's last status line.
struct WiaStatus {
  enum class Kind { Finished, Stopped, Failed };

  Kind kind = Kind::Failed;
  std::uint64_t pages = 0;  // Finished only
  std::string code;         // Stopped and Failed

  friend bool operator==(const WiaStatus&, const WiaStatus&) = default;
};

// The two scripts, run by /bin/sh.
[[nodiscard]] std::string_view wia_list_script();
[[nodiscard]] std::string_view wia_scan_script();

// Runs the script text with /bin/sh from a private folder of its own, standard input empty;
// the script's standard output as UTF-8 (invalid bytes read as U+FFFD), or the system's error
// text when the script could not be written or started. Exit status and standard error are not
// looked at.
[[nodiscard]] std::expected<std::string, std::string> run_wia_script(
    std::string_view script, const std::vector<EnvPair>& env);

// The attached scanners, in the order SANE lists them; Other with the runner's error text.
[[nodiscard]] std::expected<std::vector<Scanner>, ScanError> wia_devices();
// One list line "id TAB name TAB capability bits" (1 feeder, 2 glass, 4 both sides).
[[nodiscard]] std::optional<Scanner> parse_wia_devices(std::string_view line);

// The seven variables the scan script reads.
[[nodiscard]] std::vector<EnvPair> wia_environment(std::string_view device_id,
                                                   const std::filesystem::path& page_folder,
                                                   const Scanner& scanner,
                                                   const ScanOptions& options);
// Scans from the device (the scanner's id without "wia:") into a fresh private folder, reads the
// pages back and removes the folder whatever the outcome.
[[nodiscard]] std::expected<ScannedPages, ScanError> wia_scan(std::string_view device_id,
                                                              const Scanner& scanner,
                                                              const ScanOptions& options);
// The bytes of the folder's ".jpg" files in path order; what cannot be read is left out.
[[nodiscard]] std::vector<std::string> read_wia_pages(const std::filesystem::path& folder);
[[nodiscard]] WiaStatus wia_status(std::string_view output);
[[nodiscard]] ScanError wia_error(std::string_view code);

}  // namespace fin_scanner
