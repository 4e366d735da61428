/*
 * Plays an eSCL scanner over HTTP: one handler takes GET, POST and DELETE on any path, records the
 * request, then chooses the answer by the method and the end of the path. Job and page answers
 * come from two scripts, each with its own position, while the capabilities and status answers are
 * built from plain fields. The mutex covers the record and the script positions, but not the
 * public fields a test fills in.
 */
#include "fin_scanner/testing/escl_test_scanner.h"

#include <algorithm>
#include <memory>

namespace fin_scanner::testing {
namespace {

// Matching only the end lets any root and job number stand before it, as in
// "/eSCL/ScanJobs/7/NextDocument".
bool ends_with(const std::string& path, std::string_view tail) {
  return path.ends_with(tail);
}

void answer(const Answer& a, httplib::Response& res) {
  res.status = a.status;
  if (a.location) res.set_header("Location", *a.location);
  if (!a.cut_body) {
    res.set_content(a.body, "application/octet-stream");
    return;
  }
  // The provider runs after this function has returned, when the Answer may be gone, so it shares
  // ownership of a copy of the body.
  auto body = std::make_shared<std::string>(a.body);
  res.set_content_provider(body->size(), "application/octet-stream",
                           [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset == 0) sink.write(body->data(), body->size() / 2);
                             return false;  // the connection is dropped mid-body
                           });
}

}  // namespace

EsclTestScanner::EsclTestScanner() {
  install();
}
EsclTestScanner::EsclTestScanner(const vantry_testing::TlsFiles& tls) : server_(tls) {
  install();
}

// With a script of two answers, successive calls give entries 0, 1, 1 and so on. The empty check
// has to come first, since size() - 1 would wrap around. The caller must hold mutex_.
Answer EsclTestScanner::next(std::vector<Answer>& script, std::size_t& used) {
  if (script.empty()) return Answer{404, {}, {}, false};
  const auto at = std::min(used, script.size() - 1);
  ++used;
  return script[at];
}

void EsclTestScanner::install() {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // The server may run handlers on several threads, so the lock is kept until the script
    // position has moved on.
    std::lock_guard lock(mutex_);
    Recorded r{req.method, req.path, {}, req.body};
    for (const auto& [key, value] : req.headers) r.headers.emplace_back(key, value);
    // Recorded before the routing, so requests that end in a 404 are listed too.
    requests_.push_back(std::move(r));
    if (req.method == "GET" && ends_with(req.path, "/ScannerCapabilities")) {
      answer(Answer{capabilities_status, capabilities, {}, false}, res);
    } else if (req.method == "GET" && ends_with(req.path, "/ScannerStatus")) {
      answer(Answer{200, status_document, {}, false}, res);
    } else if (req.method == "POST" && ends_with(req.path, "/ScanJobs")) {
      answer(next(jobs, jobs_used_), res);
    } else if (req.method == "GET" && ends_with(req.path, "/NextDocument")) {
      answer(next(pages, pages_used_), res);
    } else if (req.method == "DELETE") {
      res.status = 200;
    } else {
      res.status = 404;
    }
  };
  auto& routes = server_.routes();
  routes.Get(".*", handle);
  routes.Post(".*", handle);
  routes.Delete(".*", handle);
}

std::vector<Recorded> EsclTestScanner::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> EsclTestScanner::request_lines() const {
  std::vector<std::string> lines;
  // requests() takes the lock and returns a copy; locking mutex_ here as well would deadlock, as
  // it is not recursive.
  for (const auto& r : requests()) lines.push_back(r.method + " " + r.path);
  return lines;
}

}  // namespace fin_scanner::testing
