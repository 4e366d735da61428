/*
 * Runs one scan over eSCL, with libcurl for HTTP and plain text searches for the XML replies.
 * scan() reads the capabilities, builds the settings, posts a job and fetches pages from the job's
 * address until the scanner has no more, pausing while it is busy. When a request is refused or no
 * page comes back, scanner_status() is asked for a closer reason before a general one is given.
 * One HttpClient serves the whole scan: its Handle keeps the curl handle and the response the
 * callbacks fill, so requests run one at a time.
 */
#include "fin_scanner/escl.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

#include "fin_core/text.h"

namespace fin_scanner::escl {
namespace {

using Kind = ScanError::Kind;
using Clock = std::chrono::steady_clock;

// A requested resolution is first brought into this range, 100 becoming 150 and 1200 becoming 600,
// and then matched to what the scanner lists.
constexpr std::uint32_t kMinDpi = 150;
constexpr std::uint32_t kMaxDpi = 600;
// In three-hundredths of an inch, the unit scan_settings_xml() names: 2550 by 3300 is 8.5 by 11
// inches.
constexpr std::uint32_t kMaxWidth = 2550;
constexpr std::uint32_t kMaxHeight = 3300;
constexpr std::size_t kMostFeederPages = 200;
constexpr std::size_t kMostHeaders = 100;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_http(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The whole text has to be digits after an optional "+": "+300" gives 300, while "", "+" and "300
// dpi" give none. The range is tested after each digit, so 4294967296 is refused and the 64-bit
// value cannot overflow however long the text is.
std::optional<std::uint32_t> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> largest(std::string_view document, std::string_view name) {
  std::optional<std::uint32_t> best;
  for (const auto text : element_text(document, name)) {
    if (const auto n = read_number(text); n && (!best || *n > *best)) best = n;
  }
  return best;
}

bool has_text(const std::vector<std::string_view>& texts, std::string_view wanted) {
  return std::ranges::find(texts, wanted) != texts.end();
}

// Paths are appended with a leading slash, so a slash left at the end would double.
std::string_view trim_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

bool visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Scheme and authority: everything before the first "/" after "://".
std::string_view origin(std::string_view base) {
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return base;
  const auto slash = base.find('/', scheme_end + 3);
  return slash == std::string_view::npos ? base : base.substr(0, slash);
}

// The scheme, host and port of an address, lower-cased, the port written out; none when the
// address has no "scheme://".
std::optional<std::string> normal_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string out;
  for (const char c : origin(url)) out.push_back(ascii_lower(c));
  const std::string_view authority = std::string_view(out).substr(scheme_end + 3);
  const bool bracketed = authority.starts_with('[');
  const auto colon = authority.rfind(':');
  // Colons inside brackets belong to an IPv6 address: "[::1]" has no port, "[::1]:80" has one, its
  // last colon standing after the bracket.
  const bool has_port =
      colon != std::string_view::npos && (!bracketed || authority.find(']') < colon);
  if (!has_port) {
    if (out.starts_with("http://")) out += ":80";
    if (out.starts_with("https://")) out += ":443";
  }
  return out;
}

std::optional<std::string> job_url(std::string_view base, const Response& created) {
  const auto location = created.header("Location");
  if (!location || !visible_ascii(*location)) return std::nullopt;
  const auto text = trim_slashes(*location);
  if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
  if (text.starts_with("/")) return std::string(origin(base)).append(text);
  return std::string(base).append("/").append(text);
}

// Time comes from Timing's own clock, so pauses and windows can be driven together by whoever
// supplies it. The reference means that the Timing has to outlive the stopwatch.
class Stopwatch {
 public:
  explicit Stopwatch(const Timing& timing) : timing_(timing), start_(timing.now()) {}
  void restart() { start_ = timing_.now(); }
  [[nodiscard]] bool within(std::chrono::seconds window) const {
    return std::chrono::duration_cast<std::chrono::seconds>(timing_.now() - start_) < window;
  }

 private:
  const Timing& timing_;
  Clock::time_point start_;
};

void pause(const Timing& timing, std::chrono::milliseconds how_long) {
  if (timing.sleep) {
    timing.sleep(how_long);
  } else {
    std::this_thread::sleep_for(how_long);
  }
}

}  // namespace

// --- HTTP --------------------------------------------------------------------------------------

std::optional<std::string_view> Response::header(std::string_view name) const {
  // The view points into this response and ends with it; of repeated headers the first counts.
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// What the callbacks need for one request. libcurl keeps this object's address and that of
// `error`, so it lives on the heap: moving an HttpClient moves the pointer and leaves the object
// in place.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  std::array<char, CURL_ERROR_SIZE> error{};
  Response response;
  bool head_done = false;  // a final (non-1xx) response head has arrived whole
  std::size_t body_limit = kPageLimit;
  bool too_large = false;  // the body went past body_limit

  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // libcurl calls this for each header line, the status line and the closing blank line included;
  // returning another count than it gave makes the transfer fail.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& handle = *static_cast<Handle*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // Each response head starts afresh: only the final response's headers count.
      handle.response.headers.clear();
      handle.head_done = false;
      long status = 0;
      curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
      handle.response.status = status;
    } else if (line == "\r\n" || line == "\n") {
      // The blank line ends a head, but a 1xx head is followed by another, so it does not count as
      // done.
      handle.head_done = handle.response.status >= 200;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      if (handle.response.headers.size() == kMostHeaders) return 0;  // stops the transfer
      handle.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(trim_http(line.substr(colon + 1))));
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& handle = *static_cast<Handle*>(self);
    const std::size_t n = size * count;
    // Compared by subtraction, which cannot wrap because the body is kept at or below the limit:
    // with a limit of 100 and 90 held, 10 bytes fit and 11 stop the transfer.
    if (n > handle.body_limit - handle.response.body.size()) {
      handle.too_large = true;
      return 0;  // stops the transfer
    }
    handle.response.body.append(data, n);
    return n;
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> http_client(std::chrono::milliseconds request_limit,
                                                   std::chrono::milliseconds connect_limit) {
  auto handle = std::make_unique<HttpClient::Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return std::unexpected("the HTTP client could not be made");
  CURL* curl = handle->curl;
  // 0 means "no limit" to libcurl.
  const auto at_least_1 = [](std::chrono::milliseconds ms) {
    return std::max<long>(1, ms.count());
  };
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    // After one failure the remaining options are skipped, and a single test at the end covers
    // them all. curl_easy_setopt is variadic, so each value has to arrive in the exact type the
    // option expects, hence the long constants.
    ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, handle->error.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, at_least_1(request_limit));
  set(CURLOPT_CONNECTTIMEOUT_MS, at_least_1(connect_limit));
  // No proxy at all: an empty proxy also keeps the *_proxy environment variables out.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  // Scanners serve self-signed certificates; this client alone accepts any.
  set(CURLOPT_SSL_VERIFYPEER, 0L);
  set(CURLOPT_SSL_VERIFYHOST, 0L);
  // The base URL comes from the page: nothing but http and https, and no redirects.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_HEADERFUNCTION, &HttpClient::Handle::on_header);
  set(CURLOPT_HEADERDATA, handle.get());
  set(CURLOPT_WRITEFUNCTION, &HttpClient::Handle::on_body);
  set(CURLOPT_WRITEDATA, handle.get());
  if (!ok) return std::unexpected("the HTTP client could not be set up");
  return HttpClient(std::move(handle));
}

std::expected<Response, std::string> HttpClient::send(Method method, const std::string& url,
                                                      std::string_view content_type,
                                                      std::string_view body,
                                                      std::size_t body_limit) {
  if (!starts_ignoring_case(url, "http://") && !starts_ignoring_case(url, "https://")) {
    return std::unexpected("only http and https addresses can be used");
  }
  Handle& h = *handle_;
  // The handle is reused, and on_body() appends, so leftovers of the previous request have to go
  // first.
  h.response = Response{};
  h.head_done = false;
  h.body_limit = body_limit;
  h.too_large = false;
  h.error[0] = '\0';
  CURL* curl = h.curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Options outlast a request: without this reset a GET after a POST would be sent as a POST, and
  // without the next a GET after a DELETE as a DELETE.
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist* headers = nullptr;
  std::string content_type_line;
  if (method == Method::post) {
    content_type_line = fmt::format("Content-Type: {}", content_type);
    headers = curl_slist_append(headers, content_type_line.c_str());
    // An empty "Expect:" keeps libcurl from adding the header itself and waiting for a 100 reply
    // before it sends the body.
    headers = curl_slist_append(headers, "Expect:");
    if (headers == nullptr) return std::unexpected("out of memory");
    // The size is given because a view need not end in a zero byte. libcurl does not copy the
    // body, so the view has to stay valid until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  } else if (method == Method::del) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  }
  const CURLcode code = curl_easy_perform(curl);
  // Detached before the list is freed, so the reused handle keeps no pointer to it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (code == CURLE_OK) return std::move(h.response);
  // Looked at before the general error, since libcurl knows this merely as a failed write; the
  // part that did arrive is dropped.
  if (h.too_large) {
    h.response.body.clear();
    h.response.body_error = std::string(kTooLargeMessage);
    return std::move(h.response);
  }
  std::string error = h.error[0] != '\0' ? std::string(h.error.data()) : curl_easy_strerror(code);
  // No complete final head means no response at all. A connection cut in the middle of a page
  // still gives a response, with its status and body_error set.
  if (!h.head_done) return std::unexpected(std::move(error));
  h.response.body_error = std::move(error);
  return std::move(h.response);
}

// --- Documents ---------------------------------------------------------------------------------

std::vector<std::string_view> element_text(std::string_view document, std::string_view name) {
  // The views point into `document`, which has to outlive them. Prefixes are ignored, so the name
  // "MaxWidth" finds the element pwg:MaxWidth.
  std::vector<std::string_view> texts;
  std::size_t at = 0;
  for (;;) {
    const auto open = document.find('<', at);
    if (open == std::string_view::npos) break;
    const auto close = document.find('>', open + 1);
    if (close == std::string_view::npos) break;
    const auto tag = document.substr(open + 1, close - open - 1);
    at = close + 1;
    if (tag.empty() || tag.front() == '/' || tag.front() == '?' || tag.front() == '!' ||
        tag.back() == '/') {
      continue;
    }
    const auto word_end = tag.find_first_of(" \t\r\n");
    const auto element = tag.substr(0, word_end);
    const auto colon = element.rfind(':');
    const auto local = colon == std::string_view::npos ? element : element.substr(colon + 1);
    if (local != name) continue;
    const auto next = document.find('<', at);
    if (next == std::string_view::npos) continue;
    // The text ends at the next tag of whatever kind, so an element that holds just child elements
    // trims to nothing and is left out; its children are met on later rounds.
    const auto text = fin_core::text::trim(document.substr(at, next - at));
    if (!text.empty()) texts.push_back(text);
  }
  return texts;
}

bool has_element(std::string_view document, std::string_view name) {
  // The character after the name is part of each probe, which keeps "Adf" from matching
  // "AdfDuplexInputCaps". Self-closed elements count here, unlike in element_text().
  const std::string n(name);
  for (const auto& probe :
       {":" + n + ">", ":" + n + " ", ":" + n + "/", "<" + n + ">", "<" + n + " ", "<" + n + "/"}) {
    if (document.find(probe) != std::string_view::npos) return true;
  }
  return false;
}

Capabilities parse_capabilities(std::string_view document) {
  Capabilities caps;
  for (const auto text : element_text(document, "XResolution")) {
    if (const auto n = read_number(text)) caps.resolutions.push_back(*n);
  }
  // Sorted both for unique(), which drops neighbours alone, and for the lower_bound() in
  // scan_settings_xml().
  std::ranges::sort(caps.resolutions);
  const auto repeats = std::ranges::unique(caps.resolutions);
  caps.resolutions.erase(repeats.begin(), repeats.end());
  const auto width = largest(document, "MaxWidth");
  const auto height = largest(document, "MaxHeight");
  if (width && height) caps.max_size = std::pair{*width, *height};
  caps.adf = has_element(document, "Adf");
  caps.adf_duplex = has_element(document, "AdfDuplexInputCaps") ||
                    has_text(element_text(document, "AdfOption"), "Duplex");
  auto formats = element_text(document, "DocumentFormat");
  const auto ext = element_text(document, "DocumentFormatExt");
  formats.insert(formats.end(), ext.begin(), ext.end());
  caps.jpeg = has_text(formats, "image/jpeg");
  caps.pdf = has_text(formats, "application/pdf");
  return caps;
}

std::string scan_settings_xml(const Capabilities& capabilities, bool feeder, bool duplex,
                              bool color, std::uint32_t dpi) {
  auto sent = dpi;
  if (!capabilities.resolutions.empty()) {
    const auto& r = capabilities.resolutions;
    // Picks the next resolution up, or the highest when none reaches the wish: with 100, 200 and
    // 300 listed, 150 sends 200 and 600 sends 300. The list has to be sorted.
    const auto it = std::ranges::lower_bound(r, dpi);
    sent = it == r.end() ? r.back() : *it;
  }
  std::uint32_t width = kMaxWidth;
  std::uint32_t height = kMaxHeight;
  if (capabilities.max_size) {
    width = std::min(capabilities.max_size->first, kMaxWidth);
    height = std::min(capabilities.max_size->second, kMaxHeight);
  }
  // JPEG unless the scanner lists PDF and no JPEG; with neither listed JPEG is asked for.
  const char* format = capabilities.pdf && !capabilities.jpeg ? "application/pdf" : "image/jpeg";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
      "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">\n"
      "  <pwg:Version>2.63</pwg:Version>\n"
      "  <pwg:ScanRegions>\n"
      "    <pwg:ScanRegion>\n"
      "      <pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>\n"
      "      <pwg:XOffset>0</pwg:XOffset>\n"
      "      <pwg:YOffset>0</pwg:YOffset>\n";
  xml += fmt::format("      <pwg:Width>{}</pwg:Width>\n", width);
  xml += fmt::format("      <pwg:Height>{}</pwg:Height>\n", height);
  xml += "    </pwg:ScanRegion>\n  </pwg:ScanRegions>\n";
  xml += fmt::format("  <pwg:InputSource>{}</pwg:InputSource>\n", feeder ? "Feeder" : "Platen");
  // A wish for duplex is dropped silently when the glass is used or the scanner names no duplex
  // feeder.
  if (feeder && duplex && capabilities.adf_duplex) xml += "  <scan:Duplex>true</scan:Duplex>\n";
  xml += fmt::format("  <scan:ColorMode>{}</scan:ColorMode>\n", color ? "RGB24" : "Grayscale8");
  xml += fmt::format(
      "  <scan:XResolution>{0}</scan:XResolution>\n"
      "  <scan:YResolution>{0}</scan:YResolution>\n",
      sent);
  xml += fmt::format(
      "  <pwg:DocumentFormat>{0}</pwg:DocumentFormat>\n"
      "  <scan:DocumentFormatExt>{0}</scan:DocumentFormatExt>\n",
      format);
  xml += "</scan:ScanSettings>";
  return xml;
}

// --- Requests ----------------------------------------------------------------------------------

std::expected<Capabilities, ScanError> get_capabilities(HttpClient& client,
                                                        std::string_view base_url) {
  const auto reply =
      client.send(HttpClient::Method::get, std::string(base_url) + "/ScannerCapabilities", {}, {},
                  kDocumentLimit);
  // Tested ahead of the next check, which would turn it into Offline because body_error is set
  // too.
  if (reply && reply->body_error == kTooLargeMessage) {
    return std::unexpected(ScanError::other(std::string(kTooLargeMessage)));
  }
  if (!reply || reply->status < 200 || reply->status > 299 || reply->body_error) {
    return std::unexpected(ScanError{Kind::Offline, {}});
  }
  return parse_capabilities(reply->body);
}

std::optional<ScanError> scanner_status(HttpClient& client, std::string_view base_url) {
  // The status code is not looked at: whatever document arrives is read.
  const auto reply = client.send(HttpClient::Method::get, std::string(base_url) + "/ScannerStatus",
                                 {}, {}, kDocumentLimit);
  // None also covers a status that could not be fetched, so callers fall back on a reason of their
  // own.
  if (!reply || reply->body_error) return std::nullopt;
  const auto adf = element_text(reply->body, "AdfState");
  if (!adf.empty()) {
    // The first AdfState counts and is searched for parts of words, so "ScannerAdfJam" is read as
    // a jam.
    const auto state = adf.front();
    if (state.contains("Empty") || state.contains("NoMedia")) return ScanError{Kind::NoPaper, {}};
    if (state.contains("Jam")) return ScanError{Kind::Jam, {}};
    if (state.contains("Open")) return ScanError{Kind::CoverOpen, {}};
  }
  const auto state = element_text(reply->body, "State");
  if (!state.empty() && state.front() == "Processing") return ScanError{Kind::Busy, {}};
  return std::nullopt;
}

// --- The scan ----------------------------------------------------------------------------------

std::expected<ScannedPages, ScanError> scan(std::string_view base_url, const Scanner& scanner,
                                            const ScanOptions& options) {
  return scan(base_url, scanner, options, Timing{});
}

std::expected<ScannedPages, ScanError> scan(std::string_view base_in, const Scanner& scanner,
                                            const ScanOptions& options, const Timing& timing) {
  using Method = HttpClient::Method;
  auto built = http_client(timing.request_limit, timing.connect_limit);
  if (!built) return std::unexpected(ScanError::other(built.error()));
  HttpClient& client = *built;
  const std::string base(trim_slashes(base_in));

  const auto caps = get_capabilities(client, base);
  if (!caps) return std::unexpected(caps.error());

  // A feeder asked for by name falls back to the glass when the capabilities show none. The
  // automatic choice takes the feeder when the capabilities show one and the listing has a feeder
  // or no glass.
  bool feeder = false;
  switch (options.source) {
    case Source::glass:
      break;
    case Source::feeder:
      feeder = caps->adf;
      break;
    case Source::auto_:
      feeder = caps->adf && (scanner.feeder || !scanner.glass);
      break;
  }
  const auto dpi = std::clamp(options.dpi, kMinDpi, kMaxDpi);
  const auto settings = scan_settings_xml(*caps, feeder, options.duplex, options.color, dpi);
  const auto reported = [&] { return scanner_status(client, base); };

  // Creating the job, retrying while the scanner says it is busy.
  Stopwatch creation(timing);
  std::expected<Response, std::string> created;
  for (;;) {
    created = client.send(Method::post, base + "/ScanJobs", "text/xml", settings, kDocumentLimit);
    if (!created) return std::unexpected(ScanError{Kind::Offline, {}});
    const long status = created->status;
    if (status == 200 || status == 201) break;
    // A 503 is retried inside the window; past it the code goes on to the checks below and ends as
    // Busy unless the status names something else.
    if (status == 503 && creation.within(timing.create_window)) {
      pause(timing, timing.create_pause);
      continue;
    }
    // The scanner's own report goes first, since it can tell a jam from an open cover; the status
    // code decides when it reports nothing.
    if (auto problem = reported()) return std::unexpected(*problem);
    if (status == 409 && feeder) return std::unexpected(ScanError{Kind::NoPaper, {}});
    if (status == 503) return std::unexpected(ScanError{Kind::Busy, {}});
    return std::unexpected(
        ScanError::other(fmt::format("the scanner refused the job ({})", status)));
  }
  const auto job = job_url(base, *created);
  if (!job) return std::unexpected(ScanError::other("the scanner didn't start a job"));
  // The job's requests go to the scanner itself, never where its reply points.
  if (normal_origin(*job) != normal_origin(base) || !normal_origin(base)) {
    return std::unexpected(ScanError::other("the scanner pointed its job at another address"));
  }
  const std::string next_page = *job + "/NextDocument";
  // The reply is ignored, as it does not change which pages were received.
  const auto end_job = [&] { (void)client.send(Method::del, *job); };

  ScannedPages result;
  // Restarted with each page, so the window limits the wait for one page and not the whole scan.
  Stopwatch page_wait(timing);
  for (;;) {
    auto reply = client.send(Method::get, next_page);
    if (!reply) {
      if (result.pages.empty()) return std::unexpected(ScanError{Kind::Offline, {}});
      return result;
    }
    const long status = reply->status;
    if (status == 200) {
      if (reply->body_error) {
        // Keep what was already scanned: losing it would make the user scan it again.
        auto error = ScanError::other(*reply->body_error);
        if (result.pages.empty()) return std::unexpected(std::move(error));
        // The cut page is dropped; the earlier ones are returned with the reason in `stopped`.
        result.stopped = error.text();
        return result;
      }
      if (reply->body.empty()) {
        // An empty feeder answer neither counts nor resets the wait, so the page window bounds
        // a scanner that keeps sending them.
        if (feeder) {
          if (!page_wait.within(timing.page_window)) {
            end_job();
            break;
          }
          pause(timing, timing.page_pause);
          continue;
        }
      } else {
        result.pages.push_back(std::move(reply->body));
        page_wait.restart();
      }
      // The glass holds one page, so its job ends after the first answer, even an empty one; the
      // feeder is asked again while under the page limit.
      if (feeder && result.pages.size() < kMostFeederPages) continue;
      end_job();
      break;
    }
    // The scanner has no further page, the usual end of a feeder job.
    if (status == 404 || status == 410) break;
    if (status == 503 && page_wait.within(timing.page_window)) {
      pause(timing, timing.page_pause);
      continue;
    }
    end_job();
    const auto problem = reported();
    if (!result.pages.empty()) {
      result.stopped = problem.value_or(ScanError{Kind::Jam, {}}).text();
      return result;
    }
    if (problem) return std::unexpected(*problem);
    return std::unexpected(ScanError::other(fmt::format("the scanner stopped ({})", status)));
  }

  // Reached from each break out of the page loop: pages make it a success, otherwise the scanner's
  // report comes first, then an empty feeder, then a general message.
  if (!result.pages.empty()) return result;
  if (auto problem = reported()) return std::unexpected(*problem);
  if (feeder) return std::unexpected(ScanError{Kind::NoPaper, {}});
  return std::unexpected(ScanError::other("no pages came back"));
}

}  // namespace fin_scanner::escl
