#include "fin_app/sync/household_sync.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/home/connections.h"
#include "fin_app/sync/household_sync_json.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_core/days.h"
#include "fin_db/connection.h"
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

// While this computer is in no household: the household it left and the device id it had
// there, "{household} {device}", so that coming back to it resumes what was exchanged.
constexpr std::string_view kLeftKey = "sync.left";

struct Left {
  std::string household;
  std::string device;

  [[nodiscard]] std::string text() const { return household + " " + device; }
  [[nodiscard]] static std::optional<Left> read(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    Left left{std::string(text.substr(0, space)), std::string(text.substr(space + 1))};
    if (!sync::is_household_id(left.household) || !fin_sync::folder::is_device_id(left.device)) {
      return std::nullopt;
    }
    return left;
  }
};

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

[[nodiscard]] std::string safety_phrase(
    const std::string& household, const fin_sync::HouseholdKey& key,
    std::vector<std::pair<std::string, fin_sync::PublicKey>> devices) {
  return fin_sync::pair::safety_words(household, key, devices);
}

[[nodiscard]] std::string public_key_text(const fin_sync::SigningKey& signer) {
  return fin_sync::pair::hex(signer.public_key());
}

// A computer removed from the household writes nothing more into its folder.
[[nodiscard]] std::expected<void, std::string> refuse_when_removed(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto removed, fin_db::settings::get(db, "sync.removed"));
  if (removed) return std::unexpected(std::string(sync::kRemovedLine));
  return {};
}

// Recording for a household this computer starts or joins. With stamps kept from the one it
// was in, it goes the way of coming back, under no earlier device id of this household: every
// row is queued, and the first pass sends what still holds the value last exchanged under the
// stamp it had then and only what changed since under new ones; else the whole book goes new.
[[nodiscard]] std::expected<void, std::string> start_recording(App& app, bool moving) {
  if (!moving) return app.begin_household_sync();
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(app.db()));
  APP_TRY(app.resume_household_sync(""));
  APP_TRY(fin_db::settings::set(app.db(), sync::kMovedKey, "1"));
  APP_TRY(tx.commit());
  return {};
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

namespace {

constexpr std::string_view kRemovedKey = "sync.removed";
// When a pass first met this computer's own folder gone (ms), while it waits to learn why.
constexpr std::string_view kGoneSinceKey = "sync.own_gone_since";
constexpr std::uint64_t kGoneWaitMs = 86'400'000;

// A file the partner signed that doesn't open with the household key kept here.
bool is_wrong_key(const fin_sync::seal::FileRefusal& refusal) {
  const auto* seal = std::get_if<fin_sync::seal::SealError>(&refusal.why);
  return seal != nullptr && *seal == fin_sync::seal::SealError::WrongKey;
}

// Whether the partner's newest file shows that it no longer counts this computer: it is the
// partner's own (its signature holds) but sealed under a key this computer lacks, or it opens
// and leaves this computer out of what the partner reads, although an earlier one named it.
std::expected<bool, std::string> dropped_by(const fin_db::DbConnection& db, const SyncKeys& keys,
                                            std::string_view own, const std::string& partner,
                                            const fin_sync::PublicKey& key) {
  const auto files = fin_sync::folder::batch_numbers(keys.folder, partner);
  const auto snapshots = fin_sync::folder::snapshot_numbers(keys.folder, partner);
  const std::uint64_t file = files && !files->empty() ? files->back() : 0;
  const std::uint64_t snapshot = snapshots && !snapshots->empty() ? snapshots->back() : 0;
  if (file == 0 && snapshot == 0) return false;
  const bool is_snapshot = snapshot >= file;
  const auto number = is_snapshot ? snapshot : file;
  auto opened = is_snapshot ? fin_sync::folder::open_snapshot_file(keys.folder, partner, number)
                            : fin_sync::folder::open_batch_file(keys.folder, partner, number);
  if (!opened) return false;
  const auto household =
      is_snapshot ? fin_sync::seal::snapshot_household(keys.household) : keys.household;
  // Read in parts with its changes passed over: a snapshot may hold a whole book.
  const auto head = fin_sync::seal::open_batch_file_head(std::move(*opened), household, partner,
                                                         number, keys.household_key, key);
  if (!head) return is_wrong_key(head.error());
  if (head->read.contains(std::string(own))) return false;
  APP_ASSIGN_OR_RETURN(const auto named,
                       fin_db::settings::get(db, fmt::format("sync.read_by.{}", partner)));
  return named.has_value();
}

// Nothing at all where this computer's folder was, in a household folder within reach (one out
// of reach, a drive not mounted, says nothing; nor does something else in the folder's place).
bool own_folder_gone(const SyncKeys& keys, std::string_view own) {
  std::error_code ec;
  if (!fs::is_directory(keys.folder / "devices", ec)) return false;
  const auto status = fs::symlink_status(keys.folder / "devices" / std::string(own), ec);
  return status.type() == fs::file_type::not_found;
}

}  // namespace

// Whether the partner's newest snapshot is its own (its signature holds) but sealed under a key
// this computer lacks: a partner writes one under its new key when it removes a computer, and a
// drive delivers a file whole or cut short, never under another key.
bool snapshot_under_new_key(const SyncKeys& keys, const std::string& partner,
                            const fin_sync::PublicKey& key) {
  const auto snapshots = fin_sync::folder::snapshot_numbers(keys.folder, partner);
  if (!snapshots || snapshots->empty()) return false;
  const auto number = snapshots->back();
  auto opened = fin_sync::folder::open_snapshot_file(keys.folder, partner, number);
  if (!opened) return false;
  // The signature, then the tag, each checked in parts: nothing of the snapshot is decrypted.
  auto signed_file = fin_sync::seal::verify_batch_file(std::move(*opened), key);
  if (!signed_file) return false;
  const auto tag = fin_sync::seal::check_sealed_tag(
      *signed_file, fin_sync::seal::snapshot_household(keys.household), partner, number,
      keys.household_key);
  return !tag && is_wrong_key(tag.error());
}

std::expected<bool, std::string> removed_by_partner(const fin_db::DbConnection& db,
                                                    const SyncKeys& keys, std::string_view own) {
  APP_ASSIGN_OR_RETURN(const auto noted, fin_db::settings::get(db, kRemovedKey));
  if (noted) return true;
  // A file of the partner's under another number opens under no key either (a copy slipped in
  // by anyone who can write to the folder): only with this computer's folder gone too does the
  // partner's newest file tell. That is rare, so the files are read only then.
  if (!own_folder_gone(keys, own)) return false;
  for (const auto& [partner, key] : keys.partners) {
    if (!fin_sync::folder::has_device_folder(keys.folder, partner)) continue;
    bool dropped = snapshot_under_new_key(keys, partner, key);
    if (!dropped) {
      APP_ASSIGN_OR_RETURN(dropped, dropped_by(db, keys, own, partner, key));
    }
    if (!dropped) continue;
    APP_TRY(fin_db::settings::set(db, kRemovedKey, partner));
    return true;
  }
  return false;
}

std::expected<std::optional<std::string>, std::string> held_out_of_folder(
    const fin_db::DbConnection& db, const SyncKeys& keys, std::string_view own, std::uint64_t now) {
  APP_ASSIGN_OR_RETURN(const bool removed, removed_by_partner(db, keys, own));
  if (removed) return std::string(kRemovedLine);
  APP_ASSIGN_OR_RETURN(const auto since_text, fin_db::settings::get(db, kGoneSinceKey));
  if (!own_folder_gone(keys, own)) {
    if (since_text) APP_TRY(fin_db::settings::delete_key(db, kGoneSinceKey));
    return std::nullopt;
  }
  // Gone without a sign of removal: the partner's newest files may still be on their way, and
  // anything written now would bring the folder back at a partner that removed it.
  std::uint64_t since = 0;
  const bool known =
      since_text && !since_text->empty() &&
      std::from_chars(since_text->data(), since_text->data() + since_text->size(), since).ptr ==
          since_text->data() + since_text->size();
  if (!known || since > now) {
    APP_TRY(fin_db::settings::set(db, kGoneSinceKey, std::to_string(now)));
    since = now;
  }
  if (now - since >= kGoneWaitMs) {
    APP_TRY(fin_db::settings::delete_key(db, kGoneSinceKey));
    return std::nullopt;
  }
  return std::string(
      "This computer's folder is gone from the household folder. Nothing is written there until "
      "your partner's newest files show whether this computer was removed, for a day at most.");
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
    const auto bytes = fin_sync::folder::read_regular_file(candidate / kInviteFile);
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
  // The record holds the household key and the signing seed: it is read straight into a buffer
  // that is wiped when it goes.
  APP_ASSIGN_OR_RETURN(
      const auto stored,
      db_.query_optional("SELECT value FROM setting WHERE key = ?1", {"sync.household"},
                         [](const fin_db::Row& r) { return fin_core::SecretText(r.text(0)); }));
  if (!stored) return std::nullopt;
  auto secrets = Secrets::read_json(stored->view());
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
  // Nothing of the household this computer was in before carries over, but the stamps of what
  // it last exchanged there: moving on with the partner, what both agreed on stays agreed.
  APP_ASSIGN_OR_RETURN(const bool moving, fin_db::sync_apply::forget_household(db_));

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
  APP_TRY(start_recording(*this, moving));
  return HouseholdInvite{fin_sync::pair::code_text(secret), folder.string()};
}

std::expected<HouseholdInvite, std::string> App::new_household_invite(fin_core::Day today) {
  APP_ASSIGN_OR_RETURN(const auto secrets, load_household_secrets());
  if (!secrets) return std::unexpected(std::string("This computer isn't in a household yet."));
  APP_ASSIGN_OR_RETURN(const auto device, device_id());
  APP_TRY(refuse_when_removed(db_));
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
  // Coming back to the household it left, this computer keeps what it exchanged there: only
  // what changed here since goes out as new, over the values it had then. Another household
  // keeps only the stamps of what was last exchanged, for a partner moving along.
  APP_ASSIGN_OR_RETURN(const auto left_text, fin_db::settings::get(db_, kLeftKey));
  auto left = left_text ? Left::read(*left_text) : std::nullopt;
  if (left && left->household != invite.household) left.reset();
  bool moving = false;
  if (!left) {
    APP_ASSIGN_OR_RETURN(moving, fin_db::sync_apply::forget_household(db_));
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
  {
    APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
    if (left) {
      APP_TRY(resume_household_sync(left->device));
      APP_TRY(fin_db::settings::delete_key(db_, kLeftKey));
    } else {
      APP_TRY(start_recording(*this, moving));
    }
    APP_TRY(tx.commit());
  }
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
    if (!fin_sync::folder::has_device_folder(folder, id)) status.partners_gone.push_back(id);
  }
  status.paired = !status.partners.empty();
  status.folder = secrets->folder;
  if (status.paired) status.phrase = safety_phrase(secrets->household, household_key, devices);
  APP_ASSIGN_OR_RETURN(const auto last, fin_db::settings::get(db_, "sync.last"));
  if (last) {
    if (auto read = LastSync::read_json(*last)) status.last = std::move(*read);
  }
  APP_ASSIGN_OR_RETURN(const auto keys, household_secrets());
  if (keys) {
    APP_ASSIGN_OR_RETURN(const bool removed, sync::removed_by_partner(db_, *keys, device));
    if (removed) status.removed = std::string(sync::kRemovedLine);
  }
  return status;
}

// --- Removing a partner and leaving -----------------------------------------------------------

std::expected<void, std::string> App::remove_household_partner(std::string_view device) {
  const std::string not_in = "This computer isn't in a household.";
  APP_ASSIGN_OR_RETURN(auto secrets, load_household_secrets());
  if (!secrets) return std::unexpected(not_in);
  APP_TRY(refuse_when_removed(db_));
  const auto found = secrets->partners.find(std::string(device));
  if (found == secrets->partners.end()) {
    return std::unexpected(std::string("That device isn't in this household."));
  }
  const fs::path folder(secrets->folder);
  if (secrets->partners.size() > 1) {
    // A new key would reach none of the others: they could open nothing from now on. A
    // computer that left took its folder and its copy of the key with it, so it goes without
    // one, and nothing waits for it any more.
    if (fin_sync::folder::has_device_folder(folder, device)) {
      return std::unexpected(
          std::string("Other computers are still in this household. To remove one, have each "
                      "computer leave and pair again."));
    }
    secrets->partners.erase(found);
    APP_TRY(save_household_secrets(*secrets));
    APP_TRY(fin_db::settings::set(db_, fmt::format("sync.read_by.{}", device), ""));
    return {};
  }
  secrets->partners.erase(found);
  secrets->key = fin_sync::pair::hex(fin_sync::seal::new_household_key());
  APP_TRY(save_household_secrets(*secrets));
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

std::expected<void, std::string> App::leave_household() {
  APP_ASSIGN_OR_RETURN(const auto device, device_id());
  APP_ASSIGN_OR_RETURN(const auto secrets, load_household_secrets());
  // What was exchanged stays, for coming back to this household (a second leave keeps it too).
  std::optional<std::string> left;
  if (secrets) {
    left = Left{secrets->household, device}.text();
  } else {
    APP_ASSIGN_OR_RETURN(left, fin_db::settings::get(db_, kLeftKey));
  }
  if (left) {
    APP_TRY(fin_db::sync_apply::leave_sync(db_, *left));
  } else {
    APP_TRY(fin_db::sync_apply::reset_sync(db_));
  }
  if (!secrets) return {};
  if (const auto ec = remove_device_folder(fs::path(secrets->folder), device); ec) {
    return std::unexpected(fmt::format(
        "Left the household, but couldn't remove this computer's files from the folder: {}",
        ec.message()));
  }
  return {};
}

}  // namespace fin_app
