/*
 * Holds one process-wide handler in an atomic, passes it the fatal message, then ends the process.
 */
#include "fin_core/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fin_core {
namespace {

void default_handler(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
}

std::atomic<FatalHandler> g_handler{&default_handler};

}  // namespace

FatalHandler set_fatal_handler(FatalHandler handler) {
  return g_handler.exchange(handler ? handler : &default_handler);
}

void fatal(std::string_view message) {
  g_handler.load()(message);
  // abort need not flush open streams, so buffered output could be lost without this.
  std::fflush(nullptr);
  std::abort();
}

}  // namespace fin_core
