#include "desktop/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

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

// An address as a request goes to it, and where it leads.
struct Target {
  std::string url;
  Origin origin;
};

// `address` read on its own or, with a base, as a redirect from the base reads it (a relative
// address stays with the base's server).
std::optional<Target> read_address(const std::string& address, const std::string* base = nullptr) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  if (base != nullptr && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // A redirect's address may hold spaces and bytes outside the URL set: curl sends them encoded.
  const unsigned flags = base != nullptr ? CURLU_URLENCODE | CURLU_ALLOW_SPACE : 0;
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  auto full = url_part(url.get(), CURLUPART_URL, 0);
  auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(url.get(), CURLUPART_HOST, 0);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!full || !scheme || !host || !port) return std::nullopt;
  return Target{std::move(*full), Origin{std::move(*scheme), std::move(*host), std::move(*port)}};
}

// Whether a reply of this status with a Location is a redirect to follow; as curl has it, any
// 3xx is.
bool is_redirect(unsigned status) {
  return status >= 300 && status < 400;
}

// One exchange of a send: a request to one address and its reply. Redirects are followed here,
// not by curl, so the address judged is exactly the address asked next.
struct Hop {
  Method method = Method::get;
  std::string url;
  bool with_body = false;  // the request's body goes along
  bool to_asked = true;    // the address is on the asked origin
};

// What one transfer collects while it runs.
struct Transfer {
  const Request& request;
  bool following;  // a redirect ends the transfer at its head, to be judged
  Reply reply;
  std::optional<std::uint64_t> declared;  // Content-Length of the reply being read
  std::vector<std::string> locations;     // of the reply being read, in their order
  bool redirect = false;                  // the reply is a redirect, stopped after its head
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new reply begins (after an interim 100): only the last one counts.
    t.reply.headers.clear();
    t.declared.reset();
    t.locations.clear();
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
    if (status >= 100 && status < 200) return n;
    if (t.following && is_redirect(status) && !t.locations.empty()) {
      t.redirect = true;
      return 0;  // stops the transfer before its body; the redirect is judged by the send
    }
    if (t.request.on_head) t.request.on_head(t.reply.status, t.declared);
    if (t.request.keep_body && t.request.over_limit == OverLimit::refuse && t.declared &&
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
  } else if (same_name(name, "location") && !value.empty()) {
    // An empty Location names nowhere, as curl reads it.
    t.locations.emplace_back(value);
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

// What one hop brought back: the reply, or, for a redirect to judge, its head and addresses.
struct HopResult {
  Reply reply;
  std::vector<std::string> locations;
  bool redirect = false;
};

// Headers for the asked origin only, as curl keeps them on redirects: the credentials, and a
// Host line that names the asked server.
bool for_asked_origin_only(std::string_view name) {
  return same_name(name, "authorization") || same_name(name, "cookie") || same_name(name, "host");
}

std::expected<HopResult, std::string> perform_hop(const Request& request, const Hop& hop,
                                                  const ClientSettings& settings,
                                                  std::optional<std::chrono::milliseconds> left) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("the HTTP client could not be made"));
  CURL* h = handle.get();

  Transfer transfer{request, request.max_redirects > 0, {}, std::nullopt, {}, false};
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
    if (!hop.to_asked && for_asked_origin_only(name)) continue;
    // "Name;" is curl's way of sending a header whose value is empty.
    listed = listed && add_line(value.empty() ? name + ";" : name + ": " + value);
  }
  // Curl's own additions that the caller did not ask for: a form content type on posts and a
  // wait for "100 Continue" before larger bodies.
  if (hop.method == Method::post && !has_header(request.headers, "content-type")) {
    listed = listed && add_line("Content-Type:");
  }
  if (!has_header(request.headers, "expect")) listed = listed && add_line("Expect:");
  if (!listed) return std::unexpected(std::string("the HTTP client could not be made"));

  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Curl never follows on its own: the send judges each redirect and asks the next address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (left) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis_at_least_one(*left));
  if (request.stop) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis_at_least_one(request.connect_limit));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str());
  if (settings.ignore_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (hop.method == Method::post) {
    const std::string_view body = hop.with_body ? std::string_view(request.body) : "";
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode done = curl_easy_perform(h);
  const bool stopped_for_size =
      transfer.reply.over_limit && (done == CURLE_WRITE_ERROR || done == CURLE_OK);
  const bool stopped_at_redirect = transfer.redirect && done == CURLE_WRITE_ERROR;
  if (done != CURLE_OK && !stopped_for_size && !stopped_at_redirect) {
    if (error_text[0] != '\0') return std::unexpected(std::string(error_text));
    return std::unexpected(std::string(curl_easy_strerror(done)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0) transfer.reply.status = static_cast<std::uint16_t>(status);
  return HopResult{std::move(transfer.reply), std::move(transfer.locations), transfer.redirect};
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
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // Where the request was asked to go: the origin its credentials and, for a request kept to
  // its own server, every redirect belong to.
  const std::optional<Target> asked = read_address(request.url);

  Hop hop{request.method, request.url, request.method == Method::post, true};
  for (long followed = 0;; ++followed) {
    std::optional<std::chrono::milliseconds> left;
    if (request.whole_time_limit) {
      left = request.time_limit;
      if (followed > 0) {
        left = request.time_limit -
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (left->count() <= 0) {
          return std::unexpected(
              fmt::format("Operation timed out after {} milliseconds", request.time_limit.count()));
        }
      }
    }
    if (followed > 0 && request.stop && request.stop()) {
      return std::unexpected(std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    }
    auto got = perform_hop(request, hop, settings_, left);
    if (!got) return std::unexpected(std::move(got).error());
    if (!got->redirect) return std::move(got->reply);

    // A reply naming two places to go leaves open which one a judgement was about: whichever
    // one is followed, it may be the other.
    if (got->locations.size() > 1) {
      return std::unexpected(
          fmt::format("the server's redirect (status {}) named more than one address to go to",
                      got->reply.status));
    }
    const std::optional<Target> next = read_address(got->locations.front(), &hop.url);
    const bool to_asked = next && asked && next->origin.same_as(asked->origin);
    if (request.redirect_same_origin && !to_asked) {
      return std::move(got->reply);  // held: the redirect is the reply, its address unasked
    }
    if (!next) return std::unexpected(std::string("the server's redirect address is not readable"));
    if (followed == request.max_redirects) {
      return std::unexpected(fmt::format("Maximum ({}) redirects followed", request.max_redirects));
    }
    const std::string& scheme = next->origin.scheme;
    if (!(same_name(scheme, "https") ||
          (same_name(scheme, "http") && !request.redirect_https_only))) {
      return std::unexpected(fmt::format("a redirect to a \"{}\" address is not followed", scheme));
    }
    // As curl does: 301, 302 and 303 turn a post into a get without its body; 307, 308 and
    // the rest ask again with the same method and body.
    const unsigned status = got->reply.status;
    if (hop.method == Method::post && (status == 301 || status == 302 || status == 303)) {
      hop.method = Method::get;
      hop.with_body = false;
    }
    hop.url = next->url;
    hop.to_asked = to_asked;
  }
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
