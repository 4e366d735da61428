#pragma once

#include <string_view>

namespace fin_core {

// A programming fault (a zero divisor, weights that are all zero) is never the user's input:
// the handler records it and the process ends. The program installs a handler that writes its
// start-up error file; the default one writes to standard error.
using FatalHandler = void (*)(std::string_view message);

// Installs the handler and returns the previous one. A null handler restores the default.
FatalHandler set_fatal_handler(FatalHandler handler);

[[noreturn]] void fatal(std::string_view message);

}  // namespace fin_core
