#pragma once

// Scanning from a network scanner over eSCL: HTTP requests and XML documents. One blocking call
// on the caller's thread per scan; nothing lasts from one call to the next.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_scanner/scanner.h"

namespace fin_scanner::escl {

// The time limits and pauses of one scan. `now` and `sleep` are seams so tests can run the
// retry windows on a fake clock.
struct Timing {
  std::chrono::milliseconds request_limit{120'000};
  std::chrono::milliseconds connect_limit{5'000};
  std::chrono::seconds create_window{30};
  std::chrono::milliseconds create_pause{1'000};
  std::chrono::seconds page_window{30};
  std::chrono::milliseconds page_pause{500};
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::string body;
  // Set when the status and headers arrived but the body could not be read whole.
  std::optional<std::string> body_error;

  // The first header of that name, compared ignoring ASCII case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// The most a scanner's reply may hold: a capabilities or status document, and a scanned page.
inline constexpr std::size_t kDocumentLimit = std::size_t{1} << 20;
inline constexpr std::size_t kPageLimit = std::size_t{64} << 20;
// The body_error of a reply cut off at its limit.
inline constexpr std::string_view kTooLargeMessage = "the scanner sent more than it may";

// A blocking HTTP/1.1 client on one libcurl handle, reused for every request of a scan. It takes
// no proxy (neither set nor from the environment), follows no redirect, speaks only http and
// https, and accepts any server certificate: scanners serve self-signed ones.
class HttpClient {
 public:
  enum class Method { get, post, del };

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // A send error (no connection, time-out before the response head) is the client's text.
  // `content_type` and `body` are used by POST only. A reply body longer than `body_limit` is
  // not kept: the transfer stops and body_error says so.
  [[nodiscard]] std::expected<Response, std::string> send(Method method, const std::string& url,
                                                          std::string_view content_type = {},
                                                          std::string_view body = {},
                                                          std::size_t body_limit = kPageLimit);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  friend std::expected<HttpClient, std::string> http_client(std::chrono::milliseconds,
                                                            std::chrono::milliseconds);
  std::unique_ptr<Handle> handle_;
};

// The builder's error text when libcurl cannot make a handle.
[[nodiscard]] std::expected<HttpClient, std::string> http_client(
    std::chrono::milliseconds request_limit,
    std::chrono::milliseconds connect_limit = std::chrono::milliseconds(5'000));

struct Capabilities {
  std::vector<std::uint32_t> resolutions{};                           // ascending, no repeats
  std::optional<std::pair<std::uint32_t, std::uint32_t>> max_size{};  // width, height
  bool adf = false;
  bool adf_duplex = false;
  bool jpeg = false;
  bool pdf = false;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The trimmed, non-empty texts of every element with this local name, in document order.
// A plain text scan, not an XML parser: entities are not decoded.
[[nodiscard]] std::vector<std::string_view> element_text(std::string_view document,
                                                         std::string_view name);
[[nodiscard]] bool has_element(std::string_view document, std::string_view name);

[[nodiscard]] Capabilities parse_capabilities(std::string_view document);
// Any failure is Offline, but a document over kDocumentLimit, which is refused as such.
[[nodiscard]] std::expected<Capabilities, ScanError> get_capabilities(HttpClient& client,
                                                                      std::string_view base_url);
// Busy, NoPaper, Jam or CoverOpen; none when the scanner reports no problem or cannot say.
[[nodiscard]] std::optional<ScanError> scanner_status(HttpClient& client,
                                                      std::string_view base_url);

// `dpi` already clamped to 150..600.
[[nodiscard]] std::string scan_settings_xml(const Capabilities& capabilities, bool feeder,
                                            bool duplex, bool color, std::uint32_t dpi);

// `base_url`: what follows "escl:" in the scanner id.
[[nodiscard]] std::expected<ScannedPages, ScanError> scan(std::string_view base_url,
                                                          const Scanner& scanner,
                                                          const ScanOptions& options);
[[nodiscard]] std::expected<ScannedPages, ScanError> scan(std::string_view base_url,
                                                          const Scanner& scanner,
                                                          const ScanOptions& options,
                                                          const Timing& timing);

}  // namespace fin_scanner::escl
