#pragma once

// The two ways into scanning that the rest of the program uses: every scanner this computer can
// reach, and one scan routed by the scanner's id. No state between calls, no lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "fin_scanner/scanner.h"

namespace fin_scanner {

using AttachedLister = std::function<std::expected<std::vector<Scanner>, ScanError>()>;
using Discoverer = std::function<std::vector<Scanner>(std::uint64_t timeout_ms)>;
// One scanning path: what follows the id's prefix, the scanner and the options.
using ScanRoute = std::function<std::expected<ScannedPages, ScanError>(
    std::string_view rest, const Scanner& scanner, const ScanOptions& options)>;

// The attached scanners (none when listing them fails), then the network scanners found within
// the timeout that repeat no id, sorted by fully lower-cased name (byte order, stable).
[[nodiscard]] std::vector<Scanner> list_scanners(std::uint64_t timeout_ms);
[[nodiscard]] std::vector<Scanner> list_scanners(std::uint64_t timeout_ms,
                                                 const AttachedLister& attached,
                                                 const Discoverer& discover);

// "escl:" + base URL to the eSCL client, "wia:" + device id to the attached-scanner path (both
// prefixes case-sensitive); any other id is UnknownScanner and touches no device.
[[nodiscard]] std::expected<ScannedPages, ScanError> scan(const Scanner& scanner,
                                                          const ScanOptions& options);
[[nodiscard]] std::expected<ScannedPages, ScanError> scan(const Scanner& scanner,
                                                          const ScanOptions& options,
                                                          const ScanRoute& escl,
                                                          const ScanRoute& wia);

}  // namespace fin_scanner
