// A scripted bank sync service on 127.0.0.1 for scripts (tests only).
//   fake_relay_serve REPLIES REQUESTS
// REPLIES holds one reply a line: "PATH STATUS BODY" (the body is the rest of the line). Each
// POST to PATH takes that path's next reply, in file order; a path with none left answers 500
// with the error code "NOT_SCRIPTED". Every request is appended to REQUESTS as "PATH BODY", one
// a line, before it is answered. Prints its base address ("http://127.0.0.1:PORT") on the first
// line and serves until standard input ends.

#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "test_support/loopback_server.h"

namespace {

struct Reply {
  int status = 200;
  std::string body;
};

std::map<std::string, std::deque<Reply>> read_replies(const std::string& file) {
  std::map<std::string, std::deque<Reply>> replies;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    std::istringstream fields(line);
    std::string path;
    Reply reply;
    fields >> path >> reply.status;
    std::getline(fields >> std::ws, reply.body);
    replies[path].push_back(std::move(reply));
  }
  return replies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_relay_serve REPLIES REQUESTS\n");
    return 2;
  }
  auto replies = read_replies(argv[1]);
  const std::string requests_file = argv[2];
  std::mutex mutex;

  vantry_testing::LoopbackServer server;
  server.routes().Post(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    {
      std::ofstream log(requests_file, std::ios::app);
      log << request.path << ' ' << request.body << '\n';
    }
    auto& queue = replies[request.path];
    if (queue.empty()) {
      response.status = 500;
      response.set_content(R"({"error_code":"NOT_SCRIPTED","error_message":"no reply left"})",
                           "application/json");
      return;
    }
    response.status = queue.front().status;
    response.set_content(queue.front().body, "application/json");
    queue.pop_front();
  });

  std::printf("%s\n", server.base().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
