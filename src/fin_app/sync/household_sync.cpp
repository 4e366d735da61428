#include "fin_app/sync/household_sync.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/home/connections.h"
#include "fin_app/sync/household_sync_json.h"
#include "fin_app/sync/sync.h"
#include "fin_core/days.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_sync/folder.h"
#include "fin_sync/seal.h"

namespace fin_app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInviteFile = "invite.qvi";
constexpr std::string_view kJoinFile = "join.qvj";
constexpr std::string_view kHouseholdFolderName = "Vantry Household";

template <std::size_t N>
[[nodiscard]] std::optional<fin_core::SecretBytes<N>> key_bytes(std::string_view text) {
  auto bytes = fin_sync::pair::unhex(text);
  if (!bytes) return std::nullopt;
  std::optional<fin_core::SecretBytes<N>> out;
  if (bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.emplace().begin());
  fin_core::wipe(bytes->data(), bytes->size());
  return out;
}

[[nodiscard]] std::string today_text(fin_core::Day today) {
  return fin_core::format_day(today);
}

// Whole-file read; none when the file is missing or can't be read.
[[nodiscard]] std::optional<fin_sync::Bytes> read_whole(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  fin_sync::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Written under a hidden temporary name and renamed, so a partner never sees half an invite.
[[nodiscard]] std::expected<void, std::string> write_invite(const fs::path& folder,
                                                            const fin_sync::Bytes& bytes) {
  const auto final_path = folder / kInviteFile;
  const auto temp_path = folder / ".invite.qvi.tmp";
  {
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    if (out) out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp_path, ignored);
      return std::unexpected(fmt::format("Couldn't write the invite: {}",
                                         std::make_error_code(std::errc::io_error).message()));
    }
  }
  std::error_code ec;
  fs::rename(temp_path, final_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp_path, ignored);
    return std::unexpected(fmt::format("Couldn't write the invite: {}", ec.message()));
  }
  return {};
}

void remove_invite(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / kInviteFile, ignored);
}

// Removes folder/"devices"/id: only for a valid device id, a link as a link (never what it
// points to), a folder with everything in it, anything else left alone.
[[nodiscard]] std::error_code remove_device_folder(const fs::path& folder, std::string_view id) {
  if (!fin_sync::folder::is_device_id(id)) return {};
  const auto path = folder / "devices" / std::string(id);
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return {};
  if (fs::is_symlink(status)) {
    fs::remove(path, ec);
    return ec;
  }
  if (!fs::is_directory(status)) return {};
  fs::remove_all(path, ec);
  return ec;
}

[[nodiscard]] bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

[[nodiscard]] std::string safety_phrase(
    const std::string& household, const fin_sync::HouseholdKey& key,
    std::vector<std::pair<std::string, fin_sync::PublicKey>> devices) {
  return fin_sync::pair::safety_words(household, key, devices);
}

[[nodiscard]] std::string public_key_text(const fin_sync::SigningKey& signer) {
  return fin_sync::pair::hex(signer.public_key());
}

}  // namespace

// --- Secrets and LastSync ---------------------------------------------------------------------

std::expected<fin_sync::HouseholdKey, std::string> Secrets::household_key() const {
  auto key_value = key_bytes<32>(key.view());
  if (!key_value) return std::unexpected(std::string("The household key is damaged."));
  return *key_value;
}

std::expected<fin_sync::SigningKey, std::string> Secrets::signing_key() const {
  auto seed = key_bytes<32>(signer.view());
  if (!seed) return std::unexpected(std::string("This computer's household key is damaged."));
  auto pair = fin_sync::signing_key_from_seed(*seed);
  std::fill(seed->begin(), seed->end(), std::uint8_t{0});
  return pair;
}

void Secrets::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Secrets>::write(writer, *this);
}

std::expected<Secrets, std::string> Secrets::read_json(std::string_view text) {
  auto read = fin_json::json_from_text<Secrets>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

void LastSync::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<LastSync>::write(writer, *this);
}

std::expected<LastSync, std::string> LastSync::read_json(std::string_view text) {
  auto read = fin_json::json_from_text<LastSync>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

// --- Finding the invite -----------------------------------------------------------------------

namespace sync {

void install_connection_source(App& app) {
  app.connection_sources().household_folder =
      [](const App& books) -> std::expected<std::optional<std::string>, std::string> {
    APP_ASSIGN_OR_RETURN(const auto secrets, books.load_household_secrets());
    if (!secrets) return std::nullopt;
    return secrets->folder;
  };
}

bool is_household_id(std::string_view text) {
  return text.size() == 16 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::expected<FoundInvite, std::string> find_invite(const fs::path& chosen,
                                                    const fin_sync::pair::Secret& code) {
  std::vector<fs::path> candidates{chosen};
  const auto add_subfolders = [&](const fs::path& parent) {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      std::error_code kind;
      if (it->is_directory(kind)) candidates.push_back(it->path());
    }
  };
  add_subfolders(chosen);
  add_subfolders(chosen / kHouseholdFolderName);

  bool found_file = false;
  for (const auto& candidate : candidates) {
    const auto bytes = read_whole(candidate / kInviteFile);
    if (!bytes) continue;
    found_file = true;
    if (auto invite = fin_sync::pair::open_invite(*bytes, code)) {
      return FoundInvite{candidate, std::move(*invite)};
    }
  }
  if (found_file) {
    return std::unexpected(std::string(
        "That code doesn't open the invite in this folder. Check it with your partner."));
  }
  return std::unexpected(std::string(
      "No invite here yet. Choose the folder your partner chose (it holds \"Vantry Household\")."));
}

}  // namespace sync

// --- The stored membership ----------------------------------------------------------------------

std::expected<std::optional<Secrets>, std::string> App::load_household_secrets() const {
  APP_ASSIGN_OR_RETURN(auto stored, fin_db::settings::get(db_, "sync.household"));
  if (!stored) return std::nullopt;
  auto secrets = Secrets::read_json(*stored);
  fin_core::wipe(*stored);
  if (!secrets) return std::nullopt;
  return std::move(*secrets);
}

std::expected<void, std::string> App::save_household_secrets(const Secrets& secrets) {
  std::string text = fin_json::json_to_text(secrets);
  auto stored = fin_db::settings::set(db_, "sync.household", text);
  fin_core::wipe(text);
  APP_TRY(stored);
  return {};
}

std::expected<std::optional<SyncKeys>, std::string> App::household_secrets() const {
  APP_ASSIGN_OR_RETURN(const auto secrets, load_household_secrets());
  if (!secrets) return std::nullopt;
  SyncKeys keys;
  for (const auto& [id, text] : secrets->partners) {
    auto key = fin_sync::pair::parse_public_key(text);
    if (!key) return std::unexpected(std::string("A partner's key is damaged."));
    keys.partners.emplace(id, *key);
  }
  APP_ASSIGN_OR_RETURN(keys.household_key, secrets->household_key());
  APP_ASSIGN_OR_RETURN(keys.signer, secrets->signing_key());
  keys.folder = fs::path(secrets->folder);
  keys.household = secrets->household;
  return keys;
}

// --- Starting and inviting
// ------------------------------------------------------------------------

std::expected<HouseholdInvite, std::string> App::start_household(std::string_view chosen,
                                                                 fin_core::Day today) {
  APP_ASSIGN_OR_RETURN(const auto existing, load_household_secrets());
  if (existing) return std::unexpected(std::string("This computer is already in a household."));

  const std::string household = fin_sync::pair::hex(fin_sync::pair::random_bytes(8));
  const fin_sync::HouseholdKey household_key = fin_sync::seal::new_household_key();
  fin_sync::Seed seed{};
  {
    auto bytes = fin_sync::pair::random_bytes(seed.size());
    std::copy(bytes.begin(), bytes.end(), seed.begin());
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  }
  const auto signer = fin_sync::signing_key_from_seed(seed);
  APP_ASSIGN_OR_RETURN(const auto device, device_id());

  const fs::path folder = fs::path(std::string(chosen)) / kHouseholdFolderName / household;
  {
    std::error_code ec;
    fs::create_directories(folder / "devices" / device, ec);
    if (ec)
      return std::unexpected(fmt::format("Couldn't make the household folder: {}", ec.message()));
  }

  const auto secret = fin_sync::pair::new_secret();
  const fin_sync::Invite invite{household, fin_sync::pair::hex(household_key), device,
                                public_key_text(signer), today_text(today)};
  APP_TRY(write_invite(folder, fin_sync::pair::seal_invite(invite, secret)));

  APP_TRY(save_household_secrets(Secrets{household,
                                         fin_sync::pair::hex(household_key),
                                         fin_sync::pair::hex(seed),
                                         {},
                                         folder.string()}));
  std::fill(seed.begin(), seed.end(), std::uint8_t{0});
  APP_TRY(begin_household_sync());
  return HouseholdInvite{fin_sync::pair::code_text(secret), folder.string()};
}

std::expected<HouseholdInvite, std::string> App::new_household_invite(fin_core::Day today) {
  APP_ASSIGN_OR_RETURN(const auto secrets, load_household_secrets());
  if (!secrets) return std::unexpected(std::string("This computer isn't in a household yet."));
  APP_ASSIGN_OR_RETURN(const auto device, device_id());
  const auto secret = fin_sync::pair::new_secret();
  APP_ASSIGN_OR_RETURN(const auto signer, secrets->signing_key());
  const fin_sync::Invite invite{secrets->household, secrets->key, device, public_key_text(signer),
                                today_text(today)};
  const fs::path folder(secrets->folder);
  APP_TRY(write_invite(folder, fin_sync::pair::seal_invite(invite, secret)));
  return HouseholdInvite{fin_sync::pair::code_text(secret), secrets->folder};
}

// --- Joining ------------------------------------------------------------------------------------

std::expected<HouseholdJoined, std::string> App::join_household(std::string_view chosen,
                                                                std::string_view typed,
                                                                fin_core::Day today) {
  APP_ASSIGN_OR_RETURN(const auto existing, load_household_secrets());
  if (existing) return std::unexpected(std::string("This computer is already in a household."));
  const auto code = fin_sync::pair::parse_code(typed);
  if (!code) {
    return std::unexpected(std::string("That code isn't right: it has 26 letters and numbers."));
  }
  APP_ASSIGN_OR_RETURN(const auto found, sync::find_invite(fs::path(std::string(chosen)), *code));
  const auto& invite = found.invite;
  const std::string damaged = "The invite is damaged.";

  const auto made = fin_core::parse_day(invite.made);
  if (!made) return std::unexpected(damaged);
  const auto days = (std::chrono::sys_days(today) - std::chrono::sys_days(*made)).count();
  if (days * 86'400 >= sync::kInviteSeconds) {
    return std::unexpected(
        std::string("This invite has expired. Ask your partner for a new code."));
  }
  // The id names the household's setting keys and the inviting device's folder.
  if (!sync::is_household_id(invite.household) || !fin_sync::folder::is_device_id(invite.device)) {
    return std::unexpected(damaged);
  }
  const auto household_key = key_bytes<32>(invite.key.view());
  const auto inviter_key = fin_sync::pair::parse_public_key(invite.device_key);
  if (!household_key || !inviter_key) return std::unexpected(damaged);

  fin_sync::Seed seed{};
  {
    auto bytes = fin_sync::pair::random_bytes(seed.size());
    std::copy(bytes.begin(), bytes.end(), seed.begin());
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  }
  const auto signer = fin_sync::signing_key_from_seed(seed);
  APP_ASSIGN_OR_RETURN(const auto device, device_id());
  if (device == invite.device) {
    return std::unexpected(std::string("That invite was made on this computer."));
  }

  const fin_sync::Join join{invite.household, device, public_key_text(signer)};
  if (auto written = fin_sync::folder::write_device_file(
          found.folder, device, kJoinFile, fin_sync::pair::seal_join(join, *household_key, signer));
      !written) {
    return std::unexpected(
        fmt::format("Couldn't write to the household folder: {}", written.error().message));
  }
  const auto phrase = safety_phrase(invite.household, *household_key,
                                    {{invite.device, *inviter_key}, {device, signer.public_key()}});
  APP_TRY(save_household_secrets(Secrets{invite.household,
                                         invite.key,
                                         fin_sync::pair::hex(seed),
                                         {{invite.device, invite.device_key}},
                                         found.folder.string()}));
  std::fill(seed.begin(), seed.end(), std::uint8_t{0});
  APP_TRY(begin_household_sync());
  return HouseholdJoined{phrase};
}

// --- Accepting the partner
// ------------------------------------------------------------------------

std::expected<std::vector<PendingPartner>, std::string> App::household_pending() {
  APP_ASSIGN_OR_RETURN(const auto secrets, load_household_secrets());
  if (!secrets) return std::vector<PendingPartner>{};
  APP_ASSIGN_OR_RETURN(const auto household_key, secrets->household_key());
  APP_ASSIGN_OR_RETURN(const auto signer, secrets->signing_key());
  APP_ASSIGN_OR_RETURN(const auto device, device_id());
  const fs::path folder(secrets->folder);
  std::vector<PendingPartner> pending;
  for (const auto& id : fin_sync::folder::device_ids(folder)) {
    if (id == device || secrets->partners.contains(id)) continue;
    const auto bytes = fin_sync::folder::read_device_file(folder, id, kJoinFile);
    if (!bytes) continue;
    const auto opened = fin_sync::pair::open_join(*bytes, secrets->household, household_key);
    if (!opened || opened->first.device != id) continue;
    pending.push_back(
        PendingPartner{id, safety_phrase(secrets->household, household_key,
                                         {{device, signer.public_key()}, {id, opened->second}})});
  }
  return pending;
}

std::expected<void, std::string> App::accept_household_partner(std::string_view device) {
  APP_ASSIGN_OR_RETURN(auto secrets, load_household_secrets());
  if (!secrets) return std::unexpected(std::string("This computer isn't in a household yet."));
  APP_ASSIGN_OR_RETURN(const auto household_key, secrets->household_key());
  const fs::path folder(secrets->folder);
  const auto bytes = fin_sync::folder::read_device_file(folder, device, kJoinFile);
  if (!bytes) return std::unexpected(std::string("That device hasn't answered the invite."));
  const auto opened = fin_sync::pair::open_join(*bytes, secrets->household, household_key);
  if (!opened || opened->first.device != device) {
    return std::unexpected(std::string("That answer is damaged."));
  }
  secrets->partners.insert_or_assign(std::string(device), fin_sync::pair::hex(opened->second));
  APP_TRY(save_household_secrets(*secrets));
  remove_invite(folder);
  return {};
}

// --- Status -------------------------------------------------------------------------------------

std::expected<HouseholdStatus, std::string> App::household_status() {
  APP_ASSIGN_OR_RETURN(const auto secrets, load_household_secrets());
  if (!secrets) return HouseholdStatus{};
  APP_ASSIGN_OR_RETURN(const auto household_key, secrets->household_key());
  APP_ASSIGN_OR_RETURN(const auto device, device_id());
  APP_ASSIGN_OR_RETURN(const auto signer, secrets->signing_key());

  std::vector<std::pair<std::string, fin_sync::PublicKey>> devices{{device, signer.public_key()}};
  HouseholdStatus status;
  const fs::path folder(secrets->folder);
  for (const auto& [id, text] : secrets->partners) {
    auto key = fin_sync::pair::parse_public_key(text);
    if (!key) return std::unexpected(std::string("A partner's key is damaged."));
    devices.emplace_back(id, *key);
    status.partners.push_back(id);
    if (!is_dir(folder / "devices" / id)) status.partners_gone.push_back(id);
  }
  status.paired = !status.partners.empty();
  status.folder = secrets->folder;
  if (status.paired) status.phrase = safety_phrase(secrets->household, household_key, devices);
  APP_ASSIGN_OR_RETURN(const auto last, fin_db::settings::get(db_, "sync.last"));
  if (last) {
    if (auto read = LastSync::read_json(*last)) status.last = std::move(*read);
  }
  return status;
}

// --- Removing a partner and leaving -----------------------------------------------------------

std::expected<void, std::string> App::remove_household_partner(std::string_view device) {
  const std::string not_in = "This computer isn't in a household.";
  APP_ASSIGN_OR_RETURN(auto secrets, load_household_secrets());
  if (!secrets) return std::unexpected(not_in);
  const auto found = secrets->partners.find(std::string(device));
  if (found == secrets->partners.end()) {
    return std::unexpected(std::string("That device isn't in this household."));
  }
  // The new key reaches no one: with others remaining they could open nothing from now on.
  if (secrets->partners.size() > 1) {
    return std::unexpected(
        std::string("Other computers are still in this household. To remove one, have each "
                    "computer leave and pair again."));
  }
  secrets->partners.erase(found);
  secrets->key = fin_sync::pair::hex(fin_sync::seal::new_household_key());
  APP_TRY(save_household_secrets(*secrets));
  const fs::path folder(secrets->folder);
  remove_invite(folder);

  APP_ASSIGN_OR_RETURN(const auto keys, household_secrets());
  if (!keys) return std::unexpected(not_in);
  APP_ASSIGN_OR_RETURN(const auto own, device_id());
  (void)remove_device_folder(folder, device);
  APP_TRY(fin_db::settings::set(db_, fmt::format("sync.read_by.{}", device), ""));
  return republish_after_rekey(folder, *keys, own);
}

std::expected<void, std::string> App::republish_after_rekey(const fs::path& folder,
                                                            const SyncKeys& keys,
                                                            std::string_view own) {
  std::uint64_t n = 0;
  if (auto numbers = fin_sync::folder::batch_numbers(folder, own); numbers && !numbers->empty()) {
    n = numbers->back();
  }
  APP_ASSIGN_OR_RETURN(const auto seq, fin_db::settings::get(db_, "sync.seq"));
  if (seq && !seq->empty() &&
      std::ranges::all_of(*seq, [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t stored = 0;
    bool fits = true;
    for (const char c : *seq) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (stored > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      stored = stored * 10 + digit;
    }
    if (fits && stored > n) n = stored;
  }
  if (n == 0) n = 1;
  APP_TRY(fin_db::settings::set(db_, "sync.seq", std::to_string(n)));
  APP_TRY(write_household_snapshot(folder, keys, n));
  if (auto pruned = fin_sync::folder::prune_batches(folder, own, n); !pruned) {
    return std::unexpected(pruned.error().message);
  }
  return {};
}

// --- Syncing now ---------------------------------------------------------------------------------

std::expected<std::optional<SyncRunReport>, std::string> App::household_sync_now(
    std::uint64_t now) {
  APP_ASSIGN_OR_RETURN(const auto keys, household_secrets());
  if (!keys) return std::nullopt;
  auto report = sync_round(*keys, now);
  // Every pass leaves its outcome for the status, a failed one its text and no counts.
  LastSync last;
  last.at_ms = now;
  if (report) {
    last.sent = report->sent;
    last.received = report->merge.applied;
    last.conflicts = report->merge.conflicts;
    last.problems = report->problems;
  } else {
    last.error = report.error();
  }
  auto stored = fin_db::settings::set(db_, "sync.last", fin_json::json_to_text(last));
  if (!report) return std::unexpected(std::move(report).error());
  APP_TRY(stored);
  return std::optional<SyncRunReport>(std::move(*report));
}

std::expected<void, std::string> App::leave_household() {
  APP_ASSIGN_OR_RETURN(const auto device, device_id());
  APP_ASSIGN_OR_RETURN(const auto secrets, load_household_secrets());
  APP_TRY(fin_db::sync_apply::reset_sync(db_));
  if (!secrets) return {};
  if (const auto ec = remove_device_folder(fs::path(secrets->folder), device); ec) {
    return std::unexpected(fmt::format(
        "Left the household, but couldn't remove this computer's files from the folder: {}",
        ec.message()));
  }
  return {};
}

}  // namespace fin_app
