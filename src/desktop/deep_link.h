#pragma once

// Links of the program's own URL scheme: the one the program was started with, the ones a
// second launch hands over, and the bank-link return among them.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry_desktop_lib {

namespace bank {
class PendingLink;
}

// What links need of the window shell.
class LinkShell {
 public:
  virtual ~LinkShell() = default;
  // Shows, restores and focuses the window "main", in this order, each failure ignored;
  // nothing when there is no such window.
  virtual void bring_main_forward() = 0;
  // Sends the event to every window and listener with its payload as JSON text, handed over as
  // data (never spliced into script). A failure to send is dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// The link of a launch: only when exactly one argument follows the program path and it reads
// as an absolute URL whose scheme is one of `schemes`.
[[nodiscard]] std::optional<std::string> link_from_arguments(
    const std::vector<std::string>& arguments, const std::vector<std::string>& schemes);

// The deep-link facility: knows the schemes of the configuration and the current link.
class DeepLinks {
 public:
  DeepLinks(std::vector<std::string> schemes, LinkShell& shell);

  // At start and on a second launch: a link among the arguments becomes the current link and
  // goes out as "deep-link://new-url" with the list of that one URL.
  void handle_arguments(const std::vector<std::string>& arguments);
  // The current link; none until a launch carried one. Any thread.
  [[nodiscard]] std::optional<std::string> current() const;

 private:
  std::vector<std::string> schemes_;
  LinkShell& shell_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// The program's handler of opened URLs (from "deep-link://new-url" and the link given at
// start): brings "main" forward and, for a return of the pending bank link, clears it and
// sends "plaid-link". Never fails, logs nothing, takes no App lock. `pending` may be null
// before set-up registered it.
void handle_open_url(LinkShell& shell, bank::PendingLink* pending,
                     const std::vector<std::string>& urls);

// The single-instance callback, run in the running instance: the new launch's link (if any)
// goes through the deep-link facility, then "main" comes forward. The working folder is not
// used.
void on_second_launch(LinkShell& shell, DeepLinks& links, const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_folder);

}  // namespace vantry_desktop_lib
