#pragma once

// The model download: one catalogue entry fetched into the shared models folder as an
// unfinished ".partial" file, resumed where an earlier run stopped, guarded against a server
// that sends too much or stops sending, and given its final name only once its SHA-256 matches
// the catalogue. The task reports its outcome through the ModelDownload state alone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fin_ai/catalog.h"
#include "fin_ai/error.h"
#include "fin_ai/manager.h"

namespace fin_ai::download {

// The status and headers of the server's answer, as far as the download reads them.
struct Answer {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> declared_length;  // of the body that follows
};

// One piece of the body, or its end.
struct Piece {
  std::string bytes;
  bool end = false;
};

// One request under way. Each wait returns when something arrived or the limit passed (none
// then); an error is the client's own text. Dropping it abandons the request.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  [[nodiscard]] virtual std::expected<std::optional<Answer>, std::string> wait_answer(
      std::chrono::milliseconds limit) = 0;
  // Only after an answer with a status in 200 to 299.
  [[nodiscard]] virtual std::expected<std::optional<Piece>, std::string> next_piece(
      std::chrono::milliseconds limit) = 0;
};

// Starts GET requests; `range_from` sends "Range: bytes={n}-". The error is the client's text
// when the request can't be made.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  [[nodiscard]] virtual std::expected<std::unique_ptr<BodyStream>, std::string> get(
      const std::string& url, std::optional<std::uint64_t> range_from) = 0;
};

struct Limits {
  std::chrono::milliseconds answer{60'000};  // for the status and headers
  std::chrono::milliseconds stall{60'000};   // without any body bytes
  std::chrono::milliseconds poll{100};       // how often cancel is looked at while waiting
  std::uint64_t extra_bytes = 1'000'000;     // allowed beyond size + size / 20
};

// The most bytes accepted for a file of `size` bytes: size + size / 20 + extra.
[[nodiscard]] std::uint64_t byte_cap(std::uint64_t size, std::uint64_t extra = 1'000'000);

// "404 Not Found"; "<unknown status code>" in place of a phrase this table lacks.
[[nodiscard]] std::string status_text(std::uint16_t status);

// Two lower-case hexadecimal digits per byte.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);
// The file's SHA-256 as 64 lower-case hexadecimal digits, read through a 1 MiB buffer.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

// Runs the download of `entry` into `folder` to its end on the calling thread (which may
// block). Cancel is looked at while waiting on the network; at the end the failure (unless
// cancelled) is written to `error`, the unfinished file is discarded when asked, and `running`
// turns false, in that order.
void download_task(manager::ModelDownload& state, const catalog::ModelEntry& entry,
                   const std::filesystem::path& folder, Fetcher& fetcher,
                   const Limits& limits = {});

}  // namespace fin_ai::download
