#pragma once

// The set-up step of the window program: run once on the window thread when the event loop is
// ready, it brings the process from nothing to the books open behind the App's one lock, and
// the window listening for opened links.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace fin_db {
class DbKeyStore;
}

namespace vantry_desktop_lib {

class ProgramHandle;
class Shell;

// The user's Documents folder from the XDG user directories; none when they name none.
[[nodiscard]] std::optional<std::filesystem::path> documents_folder();

// The program started as every run starts it (start_program of program_start.h, with the
// shell's notifications and every background thread); then opened links are listened for and
// the link of the start, if any, is handled. A failure is first recorded as "Vantry could not
// start: {error}" (start-up error file, standard error, log) and then returned as the error's
// own text; nothing is registered before the books are open.
[[nodiscard]] std::expected<void, std::string> setup_app(
    ProgramHandle& app, Shell& shell, const std::optional<std::filesystem::path>& data_folder,
    fin_db::DbKeyStore& keys);

}  // namespace vantry_desktop_lib
