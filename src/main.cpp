// The program's first start: the data folder, the log, the encrypted books opened with the key
// from the keychain, and the App built over them.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "desktop/db_key_store.h"
#include "desktop/keychain.h"
#include "fin_app/app.h"
#include "fin_core/text.h"
#include "fin_db/open.h"
#include "fin_log/log.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdentifier = "com.cobaltwren.vantry";
constexpr std::string_view kTarget = "vantry_desktop_lib";

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !fin_core::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// $XDG_DATA_HOME when set and not empty, else $HOME/.local/share; then the identifier.
std::optional<fs::path> data_folder() {
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty())
    return fs::path(*xdg) / kIdentifier;
  auto home = env_text("HOME");
  if (!home) return std::nullopt;
  return fs::path(*home) / ".local" / "share" / kIdentifier;
}

int fail(std::string_view message) {
  fin_log::error(kTarget, message);
  fmt::print(stderr, "{}\n", message);
  return 1;
}

int stop(std::string_view reason) {
  return fail(fmt::format("Vantry could not start: {}", reason));
}

}  // namespace

int main() {
  const auto folder = data_folder();
  if (!folder) return fail("Vantry could not find its data folder on this computer.");
  std::error_code created;
  fs::create_directories(*folder, created);
  if (created) {
    return stop(fmt::format("could not create the data folder {}: {}", folder->string(),
                            created.message()));
  }

  const auto log_level = env_text("VANTRY_LOG");
  const unsigned verbosity = log_level && *log_level == "debug" ? 1 : 0;
  if (auto started = fin_log::init(*folder / "Logs", verbosity); !started) {
    fmt::print(stderr, "could not start the log: {}\n", started.error());
  }

  vantry_desktop_lib::KeychainDbKeyStore store(vantry_desktop_lib::system_keychain());
  const fs::path db_path = *folder / "vantry.db";
  auto conn = fin_db::open_encrypted(db_path, store);
  if (!conn) return stop(conn.error());
  fin_app::App app(std::move(*conn));

  fin_log::info(kTarget, fmt::format("Vantry {} opened its database", VANTRY_VERSION));
  fmt::print("Vantry {} opened {}\n", VANTRY_VERSION, db_path.string());
  return 0;
}
