#pragma once

// The program's one way of opening files and folders with the desktop's own programs (the
// package installer for a downloaded update, the file manager for a folder).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantry_desktop_lib {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the desktop's handler of `target` (a file:// address or a path) and returns without
  // waiting for it; an error when it could not be started.
  [[nodiscard]] virtual std::expected<void, std::string> open(std::string_view target) = 0;
};

// xdg-open, started without a shell with `target` as its one argument; reaped when it ends.
class XdgOpener final : public Opener {
 public:
  [[nodiscard]] std::expected<void, std::string> open(std::string_view target) override;
};

// Starts the program, found on PATH, with the arguments as they are (no shell), without waiting
// for it; a thread of its own reaps it when it ends. The system's error text when it could not be
// started.
[[nodiscard]] std::expected<void, std::string> start_detached(std::string_view program,
                                                              std::vector<std::string> arguments);

// Shows one folder path or address with the desktop's file manager (or browser, for an address)
// and returns without waiting for it. What the opened program then does is not watched: only a
// start that fails is an error, "Couldn't open your browser: {}".
[[nodiscard]] std::expected<void, std::string> open_in_explorer(Opener& opener,
                                                                std::string_view target);
// The same through xdg-open, with the system's error text.
[[nodiscard]] std::expected<void, std::string> open_in_explorer(std::string_view target);

// The file:// address of an absolute path, bytes outside the unreserved set and "/" escaped.
[[nodiscard]] std::string file_url(std::string_view absolute_path);

}  // namespace vantry_desktop_lib
