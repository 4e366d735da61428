#pragma once

// A scripted eSCL scanner on 127.0.0.1 for the tests (tests only): it serves a capabilities and
// a status document, answers job creation and page requests from scripts, and records every
// request it gets.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/loopback_server.h"

namespace fin_scanner::testing {

struct Answer {
  int status = 200;
  std::string body{};
  std::optional<std::string> location{};  // the "Location" header, when set
  // Declare the body's length but close the connection after its first half.
  bool cut_body = false;
};

struct Recorded {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class EsclTestScanner {
 public:
  EsclTestScanner();
  explicit EsclTestScanner(const vantry_testing::TlsFiles& tls);

  // Set before the first request. The last answer of a script repeats for ever; an empty
  // script answers 404.
  std::string capabilities;
  int capabilities_status = 200;
  std::string status_document;
  std::vector<Answer> jobs;   // POST .../ScanJobs
  std::vector<Answer> pages;  // GET .../NextDocument

  // The server's "scheme://127.0.0.1:port".
  [[nodiscard]] std::string origin() const { return server_.base(); }
  [[nodiscard]] std::vector<Recorded> requests() const;
  // "METHOD path" of every request, in order.
  [[nodiscard]] std::vector<std::string> request_lines() const;

 private:
  void install();
  Answer next(std::vector<Answer>& script, std::size_t& used);

  vantry_testing::LoopbackServer server_;
  mutable std::mutex mutex_;
  std::vector<Recorded> requests_;
  std::size_t jobs_used_ = 0;
  std::size_t pages_used_ = 0;
};

}  // namespace fin_scanner::testing
