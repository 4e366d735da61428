// vantry-pdf: reads one PDF from standard input under the limits it is given and writes what
// was asked for to standard output, framed as fin_ingest::pdf_helper::Reader reads it.
//
//   vantry-pdf --cpu SECONDS --memory BYTES text
//   vantry-pdf --cpu SECONDS --memory BYTES images
//   vantry-pdf --cpu SECONDS --memory BYTES pages START END
//
// Exit status 0 with a reply, 3 when memory ran out, 2 on a usage fault; the CPU limit ends
// the program by signal.

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_ingest/pdf_helper.h"
#include "fin_ingest/pdf_objects.h"
#include "fin_ingest/pdf_text.h"
#include "fin_ingest/scan.h"
#include "fin_ingest/split.h"

namespace {

using fin_ingest::pdf_helper::Writer;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit bounds{soft, hard};
  ::setrlimit(resource, &bounds);
}

std::optional<std::vector<std::uint8_t>> read_input() {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

bool write_reply(const std::string& reply) {
  std::size_t done = 0;
  while (done < reply.size()) {
    const ssize_t wrote = ::write(1, reply.data() + done, reply.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string text_reply(std::span<const std::uint8_t> bytes) {
  Writer out;
  const auto pages = fin_ingest::pdf::read_page_texts(bytes);
  if (!pages) {
    out.number(0);
    out.number(pages.error().abnormal ? 1 : 0);
    out.bytes(pages.error().description);
    return out.text();
  }
  out.number(1);
  out.number(pages->size());
  for (const std::string& page : *pages) out.bytes(page);
  return out.text();
}

std::string images_reply(std::span<const std::uint8_t> bytes) {
  using Pages = std::vector<std::vector<fin_ingest::scan::Picture>>;
  const Pages pages = fin_ingest::pdf_objects::fenced(
      [bytes] { return fin_ingest::scan::decode_page_images(bytes); }, Pages{});
  Writer out;
  out.number(pages.size());
  for (const auto& pictures : pages) {
    out.number(pictures.size());
    for (const auto& picture : pictures) out.bytes(as_text(picture));
  }
  return out.text();
}

std::string pages_reply(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end) {
  using Result = std::expected<std::vector<std::uint8_t>, std::string>;
  const Result part = fin_ingest::pdf_objects::fenced(
      [&] {
        return fin_ingest::split::copy_pages(bytes, {start, end});
      },
      Result(std::unexpected(std::string("That PDF couldn't be read."))));
  Writer out;
  out.number(part ? 1 : 0);
  out.bytes(part ? as_text(*part) : std::string_view(part.error()));
  return out.text();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() < 5 || args[0] != "--cpu" || args[2] != "--memory") return 2;
  const auto cpu = number(args[1]);
  const auto memory = number(args[3]);
  if (!cpu || !memory) return 2;
  // At the soft limit the kernel sends SIGXCPU, a second later SIGKILL.
  limit(RLIMIT_CPU, static_cast<rlim_t>(*cpu), static_cast<rlim_t>(*cpu + 1));
  limit(RLIMIT_CORE, 0, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves terabytes of address space for its shadow.
  limit(RLIMIT_AS, static_cast<rlim_t>(*memory), static_cast<rlim_t>(*memory));
#endif
  std::set_new_handler([] { ::_exit(3); });

  const auto bytes = read_input();
  if (!bytes) return 2;
  std::string reply;
  if (args[4] == "text" && args.size() == 5) {
    reply = text_reply(*bytes);
  } else if (args[4] == "images" && args.size() == 5) {
    reply = images_reply(*bytes);
  } else if (args[4] == "pages" && args.size() == 7) {
    const auto start = number(args[5]);
    const auto end = number(args[6]);
    if (!start || !end) return 2;
    reply = pages_reply(*bytes, static_cast<std::size_t>(*start), static_cast<std::size_t>(*end));
  } else {
    return 2;
  }
  return write_reply(reply) ? 0 : 2;
}
