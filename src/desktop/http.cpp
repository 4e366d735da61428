#include "desktop/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

namespace vantry_desktop_lib::http {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [name](const auto& h) { return same_name(h.first, name); });
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Curl starts once per process; later calls wait for the first.
void start_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Where an address leads: scheme, host and port (the scheme's own when it names none).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  [[nodiscard]] bool same_as(const Origin& other) const {
    return same_name(scheme, other.scheme) && same_name(host, other.host) && port == other.port;
  }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// The origin of `address`, read on its own or, with a base, as a redirect from the base reads
// it (a relative address stays with the base's server).
std::optional<Origin> origin_of(const char* address, const char* base = nullptr) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  if (base != nullptr && curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, address, 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(url.get(), CURLUPART_HOST, 0);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

// What one transfer collects while it runs.
struct Transfer {
  const Request& request;
  CURL* handle;
  std::optional<Origin> asked;  // the request's origin, when redirects must keep to it
  Reply reply;
  std::optional<std::uint64_t> declared;  // Content-Length of the reply being read
  std::optional<std::string> location;    // where the reply being read says to go next
  bool held_redirect = false;             // a redirect elsewhere, given back unfollowed
};

// Whether the redirect of the reply just read stays with the asked origin.
bool redirect_stays(const Transfer& t) {
  char* current = nullptr;
  if (curl_easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK ||
      current == nullptr || !t.asked) {
    return false;
  }
  const auto next = origin_of(t.location->c_str(), current);
  return next && next->same_as(*t.asked);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new reply begins (after a redirect or an interim 100): only the last one counts.
    t.reply.headers.clear();
    t.declared.reset();
    t.location.reset();
    t.reply.status = 0;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      unsigned status = 0;
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), status);
      t.reply.status = static_cast<std::uint16_t>(status);
    }
    return n;
  }
  const std::string_view content = trim_line(line);
  if (content.empty()) {
    // The end of a reply's header block.
    const unsigned status = t.reply.status;
    const bool interim = status >= 100 && status < 200;
    const bool redirected = status >= 300 && status < 400 && t.location;
    if (redirected && t.request.redirect_same_origin && t.request.max_redirects > 0 &&
        !redirect_stays(t)) {
      t.held_redirect = true;
      return 0;  // stops the transfer before curl follows it
    }
    if (!interim && !redirected && t.request.on_head) t.request.on_head(t.reply.status, t.declared);
    if (!interim && !redirected && t.request.keep_body &&
        t.request.over_limit == OverLimit::refuse && t.declared &&
        *t.declared > t.request.reply_limit) {
      t.reply.over_limit = true;
      return 0;  // stops the transfer before any of the body is read
    }
    return n;
  }
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = trim_line(content.substr(0, colon));
  std::string_view value = trim_line(content.substr(colon + 1));
  if (same_name(name, "content-length")) {
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) t.declared = length;
  } else if (same_name(name, "location")) {
    t.location = std::string(value);
  }
  t.reply.headers.emplace_back(name, value);
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.request.stop && t.request.stop()) return 0;
  if (!t.request.keep_body) {
    if (t.request.on_chunk && t.reply.status >= 200 && t.reply.status <= 299) {
      t.request.on_chunk(std::string_view(data, n), t.declared);
    }
    return n;
  }
  const std::size_t room = t.request.reply_limit - t.reply.body.size();
  if (n <= room) {
    t.reply.body.append(data, n);
    if (t.request.on_chunk && t.reply.status >= 200 && t.reply.status <= 299) {
      t.request.on_chunk(std::string_view(data, n), t.declared);
    }
    return n;
  }
  t.reply.over_limit = true;
  if (t.request.over_limit == OverLimit::cut) {
    t.reply.body.append(data, room);
  } else {
    t.reply.body.clear();
  }
  return 0;  // stops the transfer
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<Transfer*>(user);
  return t.request.stop && t.request.stop() ? 1 : 0;
}

long millis_at_least_one(std::chrono::milliseconds limit) {
  // Zero means "no limit" to curl; a limit of nothing is the shortest limit instead.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(limit.count(), 1));
}

}  // namespace

std::optional<std::string_view> Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

CurlClient::CurlClient(ClientSettings settings) : settings_(std::move(settings)) {}

std::expected<Reply, std::string> CurlClient::send(const Request& request) {
  start_curl();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("the HTTP client could not be made"));
  CURL* h = handle.get();

  Transfer transfer{request, h, std::nullopt, {}, std::nullopt, std::nullopt, false};
  if (request.redirect_same_origin) transfer.asked = origin_of(request.url.c_str());
  char error_text[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add_line = [&list](const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return false;
    (void)list.release();
    list.reset(longer);
    return true;
  };
  bool listed = true;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header whose value is empty.
    listed = listed && add_line(value.empty() ? name + ";" : name + ": " + value);
  }
  // Curl's own additions that the caller did not ask for: a form content type on posts and a
  // wait for "100 Continue" before larger bodies.
  if (request.method == Method::post && !has_header(request.headers, "content-type")) {
    listed = listed && add_line("Content-Type:");
  }
  if (!has_header(request.headers, "expect")) listed = listed && add_line("Expect:");
  if (!listed) return std::unexpected(std::string("the HTTP client could not be made"));

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.redirect_https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  if (request.whole_time_limit) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis_at_least_one(request.time_limit));
  }
  if (request.stop) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis_at_least_one(request.connect_limit));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file->c_str());
  if (settings_.ignore_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.method == Method::post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode done = curl_easy_perform(h);
  const bool stopped_for_size =
      transfer.reply.over_limit && (done == CURLE_WRITE_ERROR || done == CURLE_OK);
  const bool held = transfer.held_redirect && done == CURLE_WRITE_ERROR;
  if (done != CURLE_OK && !stopped_for_size && !held) {
    if (error_text[0] != '\0') return std::unexpected(std::string(error_text));
    return std::unexpected(std::string(curl_easy_strerror(done)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0) transfer.reply.status = static_cast<std::uint16_t>(status);
  return std::move(transfer.reply);
}

std::string_view https_address_or_none(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (!address.starts_with(kScheme)) return {};
  const std::string_view rest = address.substr(kScheme.size());
  if (rest.empty() || rest.front() == '/' || rest.front() == ':' || rest.front() == '@' ||
      rest.find_first_of(" \t\r\n") != std::string_view::npos) {
    return {};
  }
  return address;
}

}  // namespace vantry_desktop_lib::http
