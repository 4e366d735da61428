#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The PDF libraries cannot be stopped from inside: a damaged cross-reference table can keep
// them rebuilding it for minutes. Every PDF is therefore read by a small program of our own,
// "vantry-pdf", started without a shell for each file under limits on CPU time and memory,
// its result passed back on a pipe. A file that runs into a limit is remembered for the rest
// of the run, so the next reader of the same bytes refuses it at once.
namespace fin_ingest::pdf_helper {

// The helper's file name; the program looks for it beside its own executable.
inline constexpr std::string_view kProgramName = "vantry-pdf";

struct Limits {
  unsigned cpu_seconds = 20;
  std::uint64_t memory_bytes = 2ull << 30;  // address space; not applied under the sanitizers
  unsigned wall_seconds = 60;               // a helper still running then is killed
};

// Where the helper is: set_program's path, else kProgramName beside this executable.
[[nodiscard]] std::filesystem::path program();
void set_program(std::filesystem::path path);

[[nodiscard]] Limits limits();
void set_limits(Limits limits);

enum class Failure {
  out_of_time,  // a limit was reached (CPU, memory or wall time), now or earlier in this run
  failed,       // the helper ended abnormally or its reply did not read
  missing,      // the helper could not be started
};

// Whether these bytes ran into a limit earlier in this run.
[[nodiscard]] bool ran_out_of_time(std::span<const std::uint8_t> bytes);

// Runs the helper's operation ("text", "images" or "pages") with its arguments on the bytes
// and returns what it wrote.
[[nodiscard]] std::expected<std::string, Failure> run(std::string_view operation,
                                                      const std::vector<std::string>& arguments,
                                                      std::span<const std::uint8_t> bytes);

// The replies' framing: unsigned integers as 8 little-endian bytes, a byte string as its
// length then its bytes.
class Writer {
 public:
  void number(std::uint64_t value);
  void bytes(std::string_view value);
  [[nodiscard]] const std::string& text() const { return out_; }

 private:
  std::string out_;
};

// Reads a reply; every step fails once the reply runs short, and done() says whether all of
// it was read without a fault.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  [[nodiscard]] std::uint64_t number();
  [[nodiscard]] std::string bytes();
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] bool done() const { return ok_ && in_.empty(); }

 private:
  std::string_view in_;
  bool ok_ = true;
};

}  // namespace fin_ingest::pdf_helper
