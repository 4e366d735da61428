#include "fin_app/testing/sync_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fin_app/app_test_support.h"
#include "fin_app/backup/backup.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/month_close.h"
#include "fin_app/books/smart_rules.h"
#include "fin_app/books/splits.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/filing/filing.h"
#include "fin_app/plan/goals.h"
#include "fin_app/sync/household_sync.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_setting_parts.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/test_support.h"
#include "fin_db/trash.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_ledger/smart_rules.h"
#include "fin_plan/tax/tax_records.h"
#include "fin_sync/folder.h"
#include "fin_sync/seal.h"
#include "fin_sync/setting_parts.h"
#include "fin_sync/settings.h"

namespace fin_app::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kHousehold = "0123456789abcdef";
constexpr std::string_view kIdA = "a1a1a1a1a1a1a1a1";
constexpr std::string_view kIdB = "b2b2b2b2b2b2b2b2";
constexpr std::string_view kStranger = "c3c3c3c3c3c3c3c3";
constexpr std::uint64_t kStart = 1'780'000'000'000;  // a Unix time in 2026, in ms
constexpr std::uint64_t kStep = 60'000;

fin_sync::Seed seed_of(std::uint8_t fill) {
  fin_sync::Seed seed{};
  seed.fill(fill);
  return seed;
}

fin_sync::SigningKey key_of(std::uint8_t fill) {
  return fin_sync::signing_key_from_seed(seed_of(fill));
}

// A device id of 16 lower-case hexadecimal digits from the generator, none of `taken`.
std::string seeded_device_id(std::mt19937_64& rng, const std::set<std::string>& taken = {}) {
  for (;;) {
    auto id = fmt::format("{:016x}", rng());
    if (id != kStranger && !taken.contains(id)) return id;
  }
}

// The generator of a trace's events, apart from the workload's.
std::uint64_t event_seed(std::uint64_t workload_seed) {
  return workload_seed ^ 0x2545f4914f6cdd1dULL;
}

// The two device ids of a trace, drawn from its workload seed; the store's random values (the
// rows' household ids) follow it too from here on.
std::pair<std::string, std::string> seeded_ids(std::uint64_t workload_seed) {
  fin_db::test_support::seed_store_randomness(
      static_cast<std::uint32_t>(workload_seed * 2654435761u));
  std::mt19937_64 rng(workload_seed * 0x9e3779b97f4a7c15ULL + 7);
  auto a = seeded_device_id(rng);
  auto b = seeded_device_id(rng, {a});
  return {std::move(a), std::move(b)};
}

fin_sync::HouseholdKey household_key() {
  fin_sync::HouseholdKey key{};
  key.fill(0x11);
  return key;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  const auto temp = path.parent_path() / ("." + path.filename().string() + ".drive");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(temp, path);
}

bool is_numbered(const std::string& name) {
  return fin_sync::folder::parse_batch_name(name) || fin_sync::folder::parse_snapshot_name(name);
}

// The drive between the two copies of the household folder.
class Drive {
 public:
  explicit Drive(std::uint64_t seed) : rng_(seed) {}

  // Carries what changed in `device`'s own folder of the source copy over to the other copy;
  // `settle` delivers everything whole and at once.
  void carry(const fs::path& from_root, const fs::path& to_root, std::string_view device,
             bool settle) {
    const auto from = from_root / "devices" / std::string(device);
    const auto to = to_root / "devices" / std::string(device);
    std::error_code ec;
    // A computer that left took its folder away; its removal arrives late too.
    if (!fs::exists(from)) {
      if (settle || pick(2) == 0) fs::remove_all(to, ec);
      return;
    }
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
      const auto name = entry.path().filename().string();
      if (!is_numbered(name)) continue;
      present.insert(name);
      const auto bytes = read_file(entry.path());
      const auto target = to / name;
      const bool there = fs::exists(target);
      if (there && read_file(target) == bytes) continue;
      const auto roll = settle ? 0 : pick(100);
      if (roll < 55) {
        write_file(target, bytes);
        if (!settle && pick(10) == 0) write_file(to / conflict_copy(name), bytes);
      } else if (roll < 70 && !there && bytes.size() > 1) {
        // Cut short: the rest arrives with a later delivery.
        write_file(target, std::span(bytes).first(bytes.size() / 2));
      }
      // Otherwise it arrives later.
    }
    if (!settle && pick(8) == 0) {
      write_file(to / fmt::format(".{:06}.qvh.tmp", 1 + pick(20)), Bytes{1, 2, 3});
    }
    // Removals arrive late.
    for (const auto& entry : fs::directory_iterator(to, ec)) {
      const auto name = entry.path().filename().string();
      if (!is_numbered(name) || present.contains(name)) continue;
      if (settle || pick(2) == 0) fs::remove(entry.path(), ec);
    }
  }

  std::uint64_t pick(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }

 private:
  static std::string conflict_copy(const std::string& name) {
    const auto dot = name.rfind('.');
    return name.substr(0, dot) + " (1)" + name.substr(dot);
  }
  std::mt19937_64 rng_;
};

// Every kept field of rows still alive, and every delete stamp.
struct Kept {
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<std::string, std::string>>
      fields;
  std::map<std::pair<std::string, std::string>, std::string> tombs;
  bool operator==(const Kept&) const = default;
};

Kept kept_of(const App& app) {
  Kept kept;
  auto states = fin_db::sync_apply::all_field_states(app.db()).value();
  std::map<std::pair<std::string, std::string>, fin_sync::Hlc> newest;
  for (const auto& f : states.fields) {
    const auto at = sync::parse_hlc_text(f.at).value();
    auto& n = newest[{f.table, f.gid}];
    if (n < at) n = at;
  }
  for (const auto& t : states.tombs) kept.tombs[{t.table, t.gid}] = t.at;
  for (const auto& f : states.fields) {
    // A shared setting's fields of the form an earlier version reads are each computer's own:
    // the two number their items apart, and what a partner sends of them is passed over. Its
    // parts are what both hold.
    if (f.table == "setting" && sync::shared_setting_rule(f.gid) != nullptr) continue;
    // A withdrawn row keeps its fields only at the partner; its tomb stands for it.
    const auto tomb = kept.tombs.find({f.table, f.gid});
    if (tomb != kept.tombs.end() &&
        !(sync::parse_hlc_text(tomb->second).value() < newest[{f.table, f.gid}])) {
      continue;
    }
    kept.fields[{f.table, f.gid, f.field}] = {f.at, f.value};
  }
  return kept;
}

// A setting's value with every list compared as a set.
std::string setting_as_set(const std::optional<std::string>& text) {
  if (!text) return "(absent)";
  auto value = fin_json::json_read_value(*text);
  if (!value) return *text;
  if (value->is_array()) {
    std::vector<std::string> items;
    for (const auto& item : value->as_array())
      items.push_back(fin_json::json_value_to_string(item));
    std::sort(items.begin(), items.end());
    return fmt::format("{}", fmt::join(items, "|"));
  }
  return fin_json::json_value_to_string(*value);
}

std::int64_t count_of(const App& app, std::string_view sql) {
  return app.db()
      .query_row(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); })
      .value_or(-1);
}

std::vector<std::int64_t> ids_of(const App& app, std::string_view sql) {
  return app.db()
      .query_list(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); })
      .value_or(std::vector<std::int64_t>{});
}

// The rows as they stand, every column but the local ids.
std::vector<std::string> books_of(const App& app) {
  return app.db()
      .query_list(
          "SELECT 'txn ' || t.gid || ' ' || t.day || ' ' || t.cents || ' ' || t.payee || ' ' || "
          "t.memo || ' ' || t.note || ' ' || t.tags || ' ' || coalesce(c.name, '') || ' ' || "
          "t.hidden || ' ' || t.private || ' ' || a.gid || ' ' || "
          "(SELECT count(*) FROM split s WHERE s.txn_id = t.id) FROM txn t JOIN account a ON "
          "a.id = t.account_id LEFT JOIN category c ON c.id = t.category_id UNION ALL SELECT "
          "'account ' || gid || ' ' || name || ' ' || kind || ' ' || opening_cents FROM account "
          "ORDER BY 1",
          {}, [](const fin_db::Row& r) { return r.text(0); })
      .value_or(std::vector<std::string>{"(unreadable)"});
}

class Trace {
 public:
  Trace(std::uint64_t workload_seed, std::uint64_t drive_seed, bool steady, SimHousehold home,
        bool sharing = false)
      : seeds_(fmt::format("seed {} / drive {}", workload_seed, drive_seed)),
        work_(workload_seed),
        forge_rng_(drive_seed ^ 0x5bd1e995u),
        settings_rng_(workload_seed ^ 0x9e3779b97f4a7c15u),
        goals_rng_(workload_seed ^ 0x94d049bb133111ebu),
        parts_rng_(workload_seed ^ 0x8cb92ba72f3d8dd7ULL),
        privacy_rng_(workload_seed ^ 0xbf58476d1ce4e5b9u),
        events_(event_seed(workload_seed)),
        sharing_rng_(workload_seed ^ 0xd6e8feb86659fd93ULL),
        renames_rng_(workload_seed ^ 0x2545f4914f6cdd1dULL),
        drive_(drive_seed),
        home_(std::move(home)),
        scratch_(home_.a.keys.folder.parent_path()),
        steady_(steady),
        sharing_(sharing && !steady) {
    std::uniform_int_distribution<std::int64_t> skew(-3 * 3'600'000, 3 * 3'600'000);
    home_.a.skew_ms = skew(work_);
    home_.b.skew_ms = pick(4) == 0 ? 2 * 86'400'000 : skew(work_);
    jump_round_ = 3 + pick(8);
    // Every trace has at least six rounds.
    goals_round_ = std::uniform_int_distribution<std::uint64_t>(0, 5)(goals_rng_);
    statement_round_ = std::uniform_int_distribution<std::uint64_t>(0, 5)(privacy_rng_);
    earlier_rng_.seed(workload_seed ^ 0x2545f4914f6cdd1dULL);
  }

  SimOutcome run() {
    seed_books();
    if (steady_) {
      // Both computers hold the first books before anyone edits, so that what each edits
      // doesn't hang on what the drive has delivered so far.
      pass(home_.a, 0);
      carry(true);
      pass(home_.b, 0);
      carry(true);
      seeded_ = gids_of(*home_.a.app);
    }
    const auto rounds = 6 + pick(8);
    plan_events(rounds);
    plan_sharing_events(rounds);
    if (!steady_) plan_earlier_statement(rounds);
    for (std::uint64_t round = 0; round < rounds && outcome_.failure.empty(); ++round) {
      if (round == leave_round_) leave();
      if (round == back_round_) come_back();
      if (round == move_round_) move_together(round);
      if (round == removed_round_) remove_b();
      if (round == removed_back_round_) removed_comes_back(round);
      workload(round);
      if (steady_ ? forge_rng_() % 3 == 0 : pick(3) == 0) forge();
      if (round == lost_round_) lose_a_file();
      pass(home_.a, round);
      pass(home_.b, round);
      carry(false);
    }
    // Quiescence: everything delivered, passes until nothing moves.
    // A row one computer sends again whole after the other deleted it takes two more rounds.
    std::uint64_t settled = rounds;
    for (int i = 0; i < 10 && outcome_.failure.empty(); ++i, ++settled) {
      carry(true);
      pass(home_.a, settled);
      pass(home_.b, settled);
      if (std::getenv("VANTRY_SIM_DEBUG")) {
        for (const auto& [id, last] : last_reports_) {
          fmt::print(stderr, "settle {} {}: sent {} applied {} problems {}\n", i, id, last.sent,
                     last.merge.applied, fmt::join(last.problems, " | "));
        }
      }
      if (i >= 2 && quiet()) break;
    }
    carry(true);
    if (outcome_.failure.empty()) check(settled + 1);
    if (sharing_ && outcome_.failure.empty()) check_sharing_events();
    if (outcome_.failure.empty()) check_earlier_statement();
    if (outcome_.failure.empty()) outcome_.state = state_of(*home_.a.app) + state_of(*home_.b.app);
    fin_db::set_edit_time_for_tests(0);
    outcome_.a = {home_.a.id, home_.a.keys};
    outcome_.b = {home_.b.id, home_.b.keys};
    if (lost_ && !lost_->named)
      fail(fmt::format("the file {} deleted from the folder was not named", lost_->what));
    for (const auto& [k, forgery] : pending_) {
      if (outcome_.failure.empty() && !forgery.refused) {
        fail(fmt::format("the forged file {} gave no problem line", forgery.what));
      }
    }
    return outcome_;
  }

 private:
  struct Forgery {
    std::string what;
    std::string line;
    bool refused = false;
  };

  std::uint64_t pick(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(work_);
  }

  // --- A category renamed on either computer between passes -----------------------------------
  // Its own draws: the workload and the other events stay what they were for every seed.

  // In about one round of three a computer renames a category its lines or parts use, to a name
  // of its own, or a name a rename made back to the workload's: its lines, parts and the
  // settings that name it reach the other computer while that one edits them too. Which lines a
  // rename reaches hangs on what the drive delivered: the steady workload leaves it out. The
  // category of the rule both imports file by keeps its name, which their check expects.
  void rename_a_category(std::uint64_t round) {
    const auto draw = [&](std::uint64_t n) {
      return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(renames_rng_);
    };
    if (draw(3) != 0) return;
    auto& d = draw(2) == 0 ? home_.a : home_.b;
    auto names = texts_of(*d.app,
                          "SELECT c.name FROM category c WHERE c.name <> 'Transfer' AND (EXISTS "
                          "(SELECT 1 FROM txn t WHERE t.category_id = c.id) OR EXISTS (SELECT 1 "
                          "FROM split s WHERE s.category_id = c.id)) ORDER BY c.name");
    std::erase_if(names, [&](const std::string& name) {
      return import_rule_ && name == import_rule_->category;
    });
    if (names.empty()) return;
    const auto& from = names[draw(names.size())];
    const auto first_word = from.substr(0, from.find(' '));
    const auto to = from != first_word && draw(2) == 0
                        ? first_word
                        : fmt::format("{} {}{}", first_word, d.id.substr(0, 1), round);
    if (d.app->rename_category(from, to)) ++outcome_.category_renames;
  }

  // --- A partner leaving and coming back, and a file deleted from the folder -------------------
  // They draw from their own generator, so that the workload's draws stay what they were.

  std::uint64_t pick_event(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(events_);
  }

  void plan_events(std::uint64_t rounds) {
    if (steady_) return;
    // In a third of the traces b leaves for one or two rounds and comes back as a new
    // computer; in another third a change file is deleted from the folder before it was read.
    switch (pick_event(3)) {
      case 0:
        leave_round_ = 1 + pick_event(rounds - 4);
        back_round_ = leave_round_ + 1 + pick_event(2);
        break;
      case 1:
        lost_round_ = 1 + pick_event(rounds - 1);
        break;
      default:
        // Of the rest, some move to another household together, and in some a removes b, which
        // goes on passing until it leaves and joins again.
        switch (pick_event(3)) {
          case 0:
            move_round_ = 1 + pick_event(rounds - 2);
            break;
          case 1:
            removed_round_ = 1 + pick_event(rounds - 4);
            removed_back_round_ = removed_round_ + 2 + pick_event(2);
            break;
          default:
            break;
        }
        break;
    }
  }

  // Forged files b has not refused yet, and the unknown device, stop counting: b reads that
  // folder no more.
  void forget_forgeries() {
    for (const auto& [k, forgery] : pending_) {
      if (!forgery.refused) --outcome_.forged;
    }
    pending_.clear();
    if (stranger_ && !stranger_seen_) --outcome_.forged;
    stranger_ = false;
    stranger_seen_ = false;
  }

  // Each computer's own copy of the household folder the pairing made, and its keys.
  void work_on_copies(const fs::path& suffix) {
    for (auto* d : {&home_.a, &home_.b}) {
      auto secrets = d->app->load_household_secrets();
      if (!secrets || !*secrets) return fail("the membership of " + d->id + " can't be read");
      const auto copy = d->keys.folder.parent_path() / suffix / (d == &home_.a ? "a" : "b");
      std::error_code ec;
      fs::create_directories(copy, ec);
      fs::copy((*secrets)->folder, copy, fs::copy_options::recursive, ec);
      fs::create_directories(copy / "devices" / d->id, ec);
      (*secrets)->folder = copy.string();
      if (!d->app->save_household_secrets(**secrets)) return fail("saving the copy");
      auto keys = d->app->household_secrets();
      if (!keys || !*keys) return fail("the keys of " + d->id + " can't be read");
      d->keys = std::move(**keys);
    }
  }

  // The notes of the line of `gid` at both computers.
  std::pair<std::string, std::string> notes_of(const std::string& gid) {
    std::pair<std::string, std::string> notes;
    for (auto* d : {&home_.a, &home_.b}) {
      (d == &home_.a ? notes.first : notes.second) =
          d->app->db()
              .query_row("SELECT note FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.text(0); })
              .value_or("(none)");
    }
    return notes;
  }

  // Both computers, settled, leave and start another household together; in between a edits
  // one line, b another and both a third. Once settled again only the third is a conflict, and
  // each of the others holds its one edit on both.
  void move_together(std::uint64_t round) {
    auto& a = home_.a;
    auto& b = home_.b;
    for (int i = 0; i < 4 && outcome_.failure.empty(); ++i) {
      carry(true);
      pass(a, round);
      pass(b, round);
    }
    forget_forgeries();
    std::vector<std::string> lines;
    {
      const auto shared_lines = [](const App& app) {
        return app.db()
            .query_list(
                "SELECT t.gid FROM txn t JOIN account a ON a.id = t.account_id WHERE t.private = "
                "0 AND a.visibility = 'shared' AND t.gid IS NOT NULL ORDER BY t.gid",
                {}, [](const fin_db::Row& r) { return r.text(0); })
            .value_or(std::vector<std::string>{});
      };
      const auto on_a = shared_lines(*a.app);
      const auto on_b = shared_lines(*b.app);
      std::set_intersection(on_a.begin(), on_a.end(), on_b.begin(), on_b.end(),
                            std::back_inserter(lines));
    }
    for (auto* d : {&a, &b}) {
      if (auto left = d->app->leave_household(); !left) return fail("leaving: " + left.error());
      outcome_.left.push_back({d->id, d->keys});
      last_reports_.erase(d->id);
    }
    const auto note = [&](SimDevice& d, const std::string& gid, const std::string& text) {
      const auto row = fin_db::row_of_gid(d.app->db(), "txn", gid).value_or(std::nullopt);
      if (row) (void)d.app->set_note_tags(*row, text, "");
    };
    if (lines.size() >= 3) {
      note(a, lines[0], "moved by a");
      note(b, lines[1], "moved by b");
      note(a, lines[2], "a's on the way");
      note(b, lines[2], "b's on the way");
    }
    const auto taken = std::set<std::string>{a.id, b.id};
    a.id = seeded_device_id(events_, taken);
    b.id = seeded_device_id(events_, {taken.begin(), taken.end()});
    if (b.id == a.id) b.id = seeded_device_id(events_, {a.id});
    test_support::put_setting(*a.app, "sync.device", a.id);
    test_support::put_setting(*b.app, "sync.device", b.id);
    const auto elsewhere = a.keys.folder.parent_path() / fmt::format("moved-{}", round);
    std::error_code ec;
    fs::create_directories(elsewhere, ec);
    const auto invite = a.app->start_household(elsewhere.string(), test_support::kToday);
    if (!invite) return fail("starting another household: " + invite.error());
    const auto joined =
        b.app->join_household(elsewhere.string(), invite->code, test_support::kToday);
    if (!joined) return fail("joining another household: " + joined.error());
    if (auto accepted = a.app->accept_household_partner(b.id); !accepted) {
      return fail("accepting in another household: " + accepted.error());
    }
    work_on_copies(fmt::format("copies-{}", round));
    ++outcome_.moves;
    for (int i = 0; i < 4 && outcome_.failure.empty(); ++i) {
      carry(true);
      pass(a, round);
      pass(b, round);
    }
    if (lines.size() < 3 || !outcome_.failure.empty()) return;
    auto listed_a = a.app->household_conflicts();
    auto listed_b = b.app->household_conflicts();
    if (!listed_a || !listed_b) {
      return fail("the conflicts can't be listed: " +
                  (listed_a ? listed_b.error() : listed_a.error()));
    }
    auto conflicts = std::move(*listed_a);
    conflicts.insert(conflicts.end(), listed_b->begin(), listed_b->end());
    // A mark cleared on the partner's computer behind its back (as an earlier version would) is
    // refused where it was set and listed there, moving or not: no clash of the move.
    std::erase_if(conflicts, [](const auto& c) { return c.field == "private"; });
    if (conflicts.size() != 1 || conflicts[0].gid != lines[2] || conflicts[0].field != "note") {
      std::string what;
      for (const auto& c : conflicts) what += fmt::format(" {} {} {}", c.table, c.gid, c.field);
      return fail(
          fmt::format("moving together recorded other conflicts than the one clash:{}", what));
    }
    for (const auto& [gid, text] : {std::pair(lines[0], std::string("moved by a")),
                                    std::pair(lines[1], std::string("moved by b"))}) {
      const auto [at_a, at_b] = notes_of(gid);
      if (at_a != text || at_b != text) {
        return fail(
            fmt::format("an edit made while moving was lost: {} / {} for {}", at_a, at_b, text));
      }
    }
  }

  // a removes b. b goes on passing: it must say so and write nothing into the folder; the
  // removal of its folder reaches b's copy late, like any other.
  void remove_b() {
    auto& a = home_.a;
    auto& b = home_.b;
    forget_forgeries();
    if (auto removed = a.app->remove_household_partner(b.id); !removed) {
      return fail("removing b: " + removed.error());
    }
    auto keys = a.app->household_secrets();
    if (!keys || !*keys) return fail("the keys of " + a.id + " can't be read");
    a.keys = std::move(**keys);
    removed_ = true;
    removal_seen_ = false;
    ++outcome_.removals;
  }

  std::set<std::string> files_of_b() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(home_.b.keys.folder / "devices" / home_.b.id, ec)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The removed b leaves and joins again as a new computer.
  void removed_comes_back(std::uint64_t round) {
    auto& a = home_.a;
    auto& b = home_.b;
    // Once the drive has brought everything, b knows.
    carry(true);
    pass(b, round);
    if (!outcome_.failure.empty()) return;
    if (last_reports_[b.id].problems != std::vector<std::string>{std::string(sync::kRemovedLine)}) {
      return fail("the removed computer didn't say it was removed");
    }
    if (auto left = b.app->leave_household(); !left) return fail("leaving: " + left.error());
    outcome_.left.push_back({b.id, b.keys});
    last_reports_.erase(b.id);
    removed_ = false;
    const auto old = b.id;
    b.id = seeded_device_id(events_, {a.id, old});
    test_support::put_setting(*b.app, "sync.device", b.id);
    const auto invite = a.app->new_household_invite(test_support::kToday);
    if (!invite) return fail("a new invite: " + invite.error());
    std::error_code ec;
    fs::copy_file(fs::path(invite->folder) / "invite.qvi", b.keys.folder / "invite.qvi",
                  fs::copy_options::overwrite_existing, ec);
    const auto joined =
        b.app->join_household(b.keys.folder.string(), invite->code, test_support::kToday);
    if (!joined) return fail("joining after removal: " + joined.error());
    const auto answer = fs::path("devices") / b.id / "join.qvj";
    fs::create_directories(a.keys.folder / "devices" / b.id, ec);
    fs::copy_file(b.keys.folder / answer, a.keys.folder / answer,
                  fs::copy_options::overwrite_existing, ec);
    if (auto accepted = a.app->accept_household_partner(b.id); !accepted) {
      return fail("accepting after removal: " + accepted.error());
    }
    for (auto* d : {&a, &b}) {
      auto keys = d->app->household_secrets();
      if (!keys || !*keys) return fail("the keys of " + d->id + " can't be read");
      d->keys = std::move(**keys);
    }
  }

  // b leaves the household; its folder goes, and it keeps its books (and edits them alone).
  void leave() {
    auto& b = home_.b;
    if (auto left = b.app->leave_household(); !left) return fail("leaving: " + left.error());
    outcome_.left.push_back({b.id, b.keys});
    last_reports_.erase(b.id);
    away_ = true;
  }

  // b joins again with a new code, under a device id of the seed's; a accepts it and removes
  // the computer b left behind (its folder gone from a's copy by then).
  void come_back() {
    auto& a = home_.a;
    auto& b = home_.b;
    const auto left_behind = b.id;
    b.id = seeded_device_id(events_, {a.id, left_behind});
    test_support::put_setting(*b.app, "sync.device", b.id);
    const auto invite = a.app->new_household_invite(test_support::kToday);
    if (!invite) return fail("a new invite: " + invite.error());
    const fs::path household(invite->folder);
    std::error_code ec;
    fs::copy_file(household / "invite.qvi", b.keys.folder / "invite.qvi",
                  fs::copy_options::overwrite_existing, ec);
    const auto joined =
        b.app->join_household(b.keys.folder.string(), invite->code, test_support::kToday);
    if (!joined) return fail("joining again: " + joined.error());
    const auto answer = fs::path("devices") / b.id / "join.qvj";
    fs::create_directories(a.keys.folder / "devices" / b.id);
    fs::copy_file(b.keys.folder / answer, a.keys.folder / answer,
                  fs::copy_options::overwrite_existing, ec);
    fs::remove_all(a.keys.folder / "devices" / left_behind, ec);
    if (auto accepted = a.app->accept_household_partner(b.id); !accepted) {
      return fail("accepting again: " + accepted.error());
    }
    if (auto removed = a.app->remove_household_partner(left_behind); !removed) {
      return fail("removing the computer left behind: " + removed.error());
    }
    for (auto* d : {&a, &b}) {
      auto keys = d->app->household_secrets();
      if (!keys || !*keys) return fail("the keys of " + d->id + " can't be read");
      d->keys = std::move(**keys);
    }
    away_ = false;
  }

  // One of a's change files that b has not read yet is deleted from the folder: from a's copy
  // and from b's (a forged file b has still to refuse stays).
  void lose_a_file() {
    const auto& a = home_.a;
    const auto cursor = fin_db::sync_apply::device_cursor(home_.b.app->db(), a.id).value_or(0);
    const auto files =
        fin_sync::folder::batch_numbers(a.keys.folder, a.id).value_or(std::vector<std::uint64_t>{});
    if (files.empty() || files.back() <= static_cast<std::uint64_t>(cursor)) return;
    const auto number = files.back();
    const auto name = fin_sync::folder::batch_file_name(number);
    std::error_code ec;
    fs::remove(a.keys.folder / "devices" / a.id / name, ec);
    if (!pending_.contains(number)) fs::remove(home_.b.keys.folder / "devices" / a.id / name, ec);
    lost_ = Lost{a.id, fmt::format("{}/{}", a.id, number)};
    outcome_.lost.push_back(lost_->what);
  }

  void fail(std::string what) {
    if (outcome_.failure.empty()) outcome_.failure = fmt::format("{}: {}", seeds_, what);
  }

  std::uint64_t now_of(const SimDevice& d, std::uint64_t round) const {
    auto now = static_cast<std::int64_t>(kStart + round * kStep) + d.skew_ms;
    // One computer's clock is set back by ten minutes for a while.
    if (&d == &home_.a && round >= jump_round_ && round < jump_round_ + 3) now -= 600'000;
    return static_cast<std::uint64_t>(now);
  }

  void seed_books() {
    auto& app = *home_.a.app;
    const auto checking = test_support::add_account(app, "Checking");
    const auto card = test_support::add_account(app, "Card", "credit");
    for (int i = 0; i < 4; ++i) {
      (void)test_support::add_line(app, i % 2 ? card : checking,
                                   fmt::format("2026-02-{:02}", i + 3), -1000 - i * 25,
                                   fmt::format("SHOP {}", i), "Groceries");
    }
    test_support::add_category(*home_.b.app, "Groceries");
    test_support::add_category(*home_.b.app, "Dining");
    test_support::add_category(app, "Dining");
    for (auto* d : {&home_.a, &home_.b}) {
      if (auto begun = d->app->begin_household_sync(); !begun) fail(begun.error());
    }
  }

  // What each computer does before its pass of the round is made on its own clock, a little
  // before the pass.
  void edits_of(const SimDevice& d, std::uint64_t round) {
    fin_db::set_edit_time_for_tests(static_cast<std::int64_t>(now_of(d, round) - kStep / 2));
  }

  void workload(std::uint64_t round) {
    for (auto* d : {&home_.a, &home_.b}) {
      edits_of(*d, round);
      const auto edits = 1 + pick(4);
      for (std::uint64_t i = 0; i < edits; ++i) edit(*d, round);
    }
    // Their own draws: the edits above stay what they were for every seed.
    if (!steady_) {
      for (auto* d : {&home_.a, &home_.b}) {
        edits_of(*d, round);
        edit_settings_of_rows(*d);
      }
      shared_settings_on_both_computers(round);
    }
    if (round == goals_round_) goals_on_both_computers(round);
    if (!steady_) privacy_events(round);
    if (!steady_) statement_of_the_earlier_version(round);
    // One field edited on both computers in the same round.
    if (pick(3) == 0) {
      const auto lines_a = steady_ ? seeded_lines(*home_.a.app)
                                   : ids_of(*home_.a.app, "SELECT id FROM txn ORDER BY id");
      if (!lines_a.empty()) {
        const auto line = lines_a[pick(lines_a.size())];
        const auto gid = fin_db::gid_of_row(home_.a.app->db(), "txn", line).value_or(std::nullopt);
        const auto there =
            gid ? fin_db::row_of_gid(home_.b.app->db(), "txn", *gid).value_or(std::nullopt)
                : std::nullopt;
        // Which of two edits no one saw the other of wins hangs on the stamps, and so on what
        // each computer had seen: the steady workload has none.
        if (there && !steady_) {
          const auto on_a = fmt::format("a{}.{}", round, ++note_serial_);
          const auto on_b = fmt::format("b{}.{}", round, ++note_serial_);
          if (home_.a.app->set_note_tags(line, on_a, "")) note_if_private(home_.a, line, on_a);
          if (home_.b.app->set_note_tags(*there, on_b, "")) note_if_private(home_.b, *there, on_b);
        }
      }
    }
    if (!steady_) rename_a_category(round);
    // Last, so that in the last round nothing edits after the statement both import.
    if (sharing_) sharing_events(round);
  }

  // A note written on a line private on d stays on d while the line stays private there.
  void note_if_private(SimDevice& d, std::int64_t line, const std::string& text) {
    const auto row = d.app->db().query_row(
        "SELECT gid, private FROM txn WHERE id = ?1", {line},
        [](const fin_db::Row& r) { return std::pair(r.optional_text(0), r.int64(1)); });
    if (row && row->first && row->second != 0) {
      const auto [notes, fresh] = private_notes_.try_emplace({&d, *row->first});
      if (fresh) notes->second.own_mark = own_mark_at(d, *row->first);
      notes->second.texts.push_back(text);
    }
  }

  // Whether the line is private on d by d's own mark rather than the partner's.
  static bool own_mark_at(const SimDevice& d, const std::string& gid) {
    return count_of(*d.app, fmt::format("SELECT count(*) FROM txn t WHERE t.gid = '{}' AND "
                                        "t.private = 1 AND NOT EXISTS (SELECT 1 FROM sync_mark "
                                        "m WHERE m.gid = t.gid)",
                                        gid)) > 0;
  }

  // The notes of lines no longer private on d went out: the mark cleared, or the line gone. So
  // did those written under d's own mark once d cleared it, though the partner's mark of the
  // line (a statement both imported, each marking it) may stand there now.
  void forget_released_notes(const SimDevice& d) {
    for (auto it = private_notes_.begin(); it != private_notes_.end();) {
      if (it->first.first != &d) {
        ++it;
        continue;
      }
      const auto flag = d.app->db().query_optional("SELECT private FROM txn WHERE gid = ?1",
                                                   {std::string_view(it->first.second)},
                                                   [](const fin_db::Row& r) { return r.int64(0); });
      const bool still_private = flag && flag->has_value() && **flag != 0 &&
                                 (!it->second.own_mark || own_mark_at(d, it->first.second));
      it = still_private ? std::next(it) : private_notes_.erase(it);
    }
  }

  // The rows of a whole_store_text that hold any of the texts, one a line.
  static std::string rows_holding(const std::string& store,
                                  std::initializer_list<std::string_view> texts) {
    std::string out;
    std::size_t from = 0;
    while (from < store.size()) {
      auto end = store.find('\n', from);
      if (end == std::string::npos) end = store.size();
      const std::string_view row(store.data() + from, end - from);
      for (const auto text : texts) {
        if (!text.empty() && row.find(text) != std::string_view::npos) {
          out += fmt::format("\n  held in {}", row.substr(0, 300));
          break;
        }
      }
      from = end + 1;
    }
    return out;
  }

  // Every text of every table of the store, for looking something up anywhere in it: each row
  // a line, its table's name before it.
  static std::string whole_store_text(const App& app) {
    const auto& db = app.db();
    const auto tables = db.query_list(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", {},
        [](const fin_db::Row& r) { return r.text(0); });
    std::string out;
    for (const auto& table : tables.value_or(std::vector<std::string>{})) {
      const auto columns =
          db.query_list("SELECT name FROM pragma_table_info(?1)", {std::string_view(table)},
                        [](const fin_db::Row& r) { return r.text(0); });
      if (!columns || columns->empty()) continue;
      std::string select = "SELECT ";
      for (std::size_t i = 0; i < columns->size(); ++i) {
        if (i > 0) select += " || '|' || ";
        select += fmt::format("coalesce(CAST(\"{}\" AS TEXT), '')", (*columns)[i]);
      }
      select += fmt::format(" FROM \"{}\"", table);
      for (const auto& row : db.query_list(select, {}, [](const fin_db::Row& r) {
                                 return r.text(0);
                               }).value_or(std::vector<std::string>{})) {
        out += table;
        out += ':';
        out += row;
        out += '\n';
      }
    }
    return out;
  }

  void edit(SimDevice& d, std::uint64_t round) {
    auto& app = *d.app;
    const auto lines = steady_ ? own_lines(d) : ids_of(app, "SELECT id FROM txn ORDER BY id");
    const auto accounts =
        steady_ ? stable_rows(app, "account") : ids_of(app, "SELECT id FROM account ORDER BY id");
    const auto line = lines.empty() ? 0 : lines[pick(lines.size())];
    const auto account = accounts.empty() ? 0 : accounts[pick(accounts.size())];
    const auto tag = fmt::format("{}{}", d.id.substr(0, 1), round);
    switch (pick(13)) {
      case 0:
      case 1:
        if (account) {
          (void)app.add_transaction(account, fmt::format("2026-02-{:02}", 1 + pick(27)),
                                    -static_cast<std::int64_t>(100 + pick(9000)),
                                    fmt::format("PAYEE {}", tag), std::nullopt, "");
        }
        break;
      case 2:
        if (line) {
          const auto text = fmt::format("note {}.{}", tag, ++note_serial_);
          if (app.set_note_tags(line, text, pick(2) ? "food" : "")) note_if_private(d, line, text);
        }
        break;
      case 3:
        if (line) (void)app.set_hidden(line, pick(2) == 0);
        break;
      case 4:
        if (line) (void)app.set_category(line, pick(2) ? "Dining" : "Groceries", false);
        break;
      case 5:
        if (line) {
          const auto cents = app.db().query_row("SELECT cents FROM txn WHERE id = ?1", {line},
                                                [](const fin_db::Row& r) { return r.int64(0); });
          if (cents && *cents < -1) {
            const auto half = *cents / 2;
            (void)app.set_splits(
                line, {{"Groceries", half, std::nullopt}, {"Dining", *cents - half, std::nullopt}},
                false);
          }
        }
        break;
      case 6:
        if (line) (void)app.set_splits(line, {}, false);
        break;
      case 7:
        // A delete races the other computer's edits of the line, whose outcome then hangs
        // on the drive: the steady workload leaves it out, as it does sharing changes.
        if (line && pick(2) == 0 && !steady_) (void)app.delete_transactions({line});
        break;
      case 8:
        if (line) {
          const bool on = pick(2) == 0;
          if (!steady_) (void)app.set_txn_private(line, on);
        }
        break;
      case 9:
        if (pick(2) == 0) {
          (void)app.add_manual_account(fmt::format("Savings {}", tag), "savings", 1000);
        } else if (account) {
          static constexpr std::array<std::string_view, 3> kSharing{"shared", "balance", "private"};
          const auto sharing = kSharing[pick(kSharing.size())];
          if (!steady_) (void)app.set_account_visibility(account, sharing);
        }
        break;
      case 10: {
        Goal goal;
        goal.name = pick(2) ? "Car" : fmt::format("Trip {}", tag);
        // Two device ids may begin alike: a goal of one name on both would hang on the drive.
        if (steady_) goal.name += &d == &home_.a ? " a" : " b";
        goal.target_cents = static_cast<std::int64_t>(1000 + pick(100000));
        goal.by_date = "2027-06-01";
        (void)app.set_goal(goal);
        break;
      }
      case 11:
        (void)app.set_budget(steady_   ? (&d == &home_.a ? "Dining" : "Groceries")
                             : pick(2) ? "Dining"
                                       : "Groceries",
                             static_cast<std::int64_t>(pick(4) * 10000), std::nullopt);
        break;
      default:
        (void)app.close_month("2026-01");
        break;
    }
  }

  // Settings made from lines and accounts, private ones among them, and settings that name rows
  // by their ids here: what stays on one computer stays, and the rest ends the same on both.
  void edit_settings_of_rows(SimDevice& d) {
    auto& app = *d.app;
    const auto draw = [&](std::uint64_t n) {
      return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(settings_rng_);
    };
    const auto lines = ids_of(app, "SELECT id FROM txn ORDER BY id");
    const auto accounts = ids_of(app, "SELECT id FROM account ORDER BY id");
    if (lines.empty() || accounts.empty() || draw(2) == 0) return;
    const auto line = lines[draw(lines.size())];
    const auto account = accounts[draw(accounts.size())];
    const auto payee = app.db()
                           .query_row("SELECT payee FROM txn WHERE id = ?1", {line},
                                      [](const fin_db::Row& r) { return r.text(0); })
                           .value_or("");
    switch (draw(5)) {
      case 0:
        (void)app.set_category(line, draw(2) ? "Dining" : "Groceries", true);
        break;
      case 1:
        (void)app.set_cancel_mark(payee, draw(2) == 0);
        break;
      case 2: {
        static constexpr std::array<std::string_view, 2> kGroups{"Bills", "Rainy"};
        const auto group = draw(kGroups.size() + 1);
        (void)app.set_account_group(account, group < kGroups.size()
                                                 ? std::optional<std::string_view>(kGroups[group])
                                                 : std::nullopt);
        break;
      }
      case 3: {
        Goal goal;
        goal.name = fmt::format("Linked {}", d.id.substr(0, 1));
        goal.target_cents = static_cast<std::int64_t>(1000 + draw(100000));
        goal.by_date = "2027-06-01";
        goal.links = {{account, std::nullopt}};
        (void)app.set_goal(goal);
        break;
      }
      default: {
        const auto payments = app.estimated_payments(2026);
        if (!payments.empty() && draw(2) == 0) {
          (void)app.remove_estimated_payment(payments[draw(payments.size())].id);
        } else {
          (void)app.add_estimated_payment(2026, fmt::format("2026-02-{:02}", 1 + draw(27)),
                                          static_cast<std::int64_t>(100 + draw(9000)), "federal",
                                          line);
        }
        break;
      }
    }
  }

  // Shared settings made and changed on both computers between two passes, each its own parts
  // of them or the same ones: rules made, edited, moved and deleted, months closed and opened
  // again, budgets and their rollover set. What each keeps stands, or the later act wins, and
  // both end in one order of the rules.
  void shared_settings_on_both_computers(std::uint64_t round) {
    const auto draw = [&](std::uint64_t n) {
      return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(parts_rng_);
    };
    static constexpr std::array<std::string_view, 4> kTexts{"coffee", "market", "shop", "fuel"};
    static constexpr std::array<std::string_view, 3> kCategories{"Dining", "Groceries", "Fuel"};
    // Months before the books' lines: a close here locks none of the lines the trace edits.
    static constexpr std::array<std::string_view, 2> kMonths{"2025-11", "2025-12"};
    for (auto* d : {&home_.a, &home_.b}) {
      auto& app = *d->app;
      edits_of(*d, round);
      const auto count = draw(3);
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto rules = app.smart_rules().value_or(std::vector<SmartRuleView>{});
        const auto some_rule = [&]() -> const SmartRuleView* {
          return rules.empty() ? nullptr : &rules[draw(rules.size())];
        };
        switch (draw(7)) {
          case 0:
          case 1: {
            fin_ledger::SmartRule rule;
            rule.name = fmt::format("Rule {}{}.{}", d->id.substr(0, 1), round, i);
            rule.when.merchant = fin_ledger::MerchantCondition{
                fin_ledger::TextMatch::contains, std::string(kTexts[draw(kTexts.size())])};
            rule.then.category = std::string(kCategories[draw(kCategories.size())]);
            if (const auto* held = draw(2) == 0 ? some_rule() : nullptr) {
              rule.id = held->id;
              rule.name = held->name;
            }
            (void)app.save_smart_rule(std::move(rule));
            break;
          }
          case 2:
            if (const auto* held = some_rule()) (void)app.move_smart_rule(held->id, draw(2) == 0);
            break;
          case 3:
            if (const auto* held = some_rule()) (void)app.delete_smart_rule(held->id);
            break;
          case 4:
            if (draw(2) == 0) {
              (void)app.close_month(kMonths[draw(kMonths.size())]);
            } else {
              (void)app.reopen_month(kMonths[draw(kMonths.size())]);
            }
            break;
          default: {
            const auto category = kCategories[draw(kCategories.size())];
            if (draw(2) == 0) {
              (void)app.set_budget_rollover(category, draw(2) == 0, std::nullopt);
            } else {
              (void)app.set_budget(category, static_cast<std::int64_t>(draw(4) * 5000),
                                   std::nullopt);
            }
            break;
          }
        }
      }
    }
  }

  // Goals on both computers: in one round of the trace each adds a goal on an account both hold,
  // one with a set amount and one taking all that is left of it, so that their order decides
  // what each shows. The steady workload takes an account of the first books.
  void goals_on_both_computers(std::uint64_t round) {
    auto& a = *home_.a.app;
    auto& b = *home_.b.app;
    const bool a_sets_amount = std::uniform_int_distribution<int>(0, 1)(goals_rng_) == 0;
    for (const auto account : ids_of(a, "SELECT id FROM account ORDER BY id")) {
      const auto gid = fin_db::gid_of_row(a.db(), "account", account).value_or(std::nullopt);
      if (!gid || (steady_ && !seeded_.contains(*gid))) continue;
      const auto there = fin_db::row_of_gid(b.db(), "account", *gid).value_or(std::nullopt);
      if (!there) continue;
      for (auto* d : {&home_.a, &home_.b}) {
        const bool amount = (d == &home_.a) == a_sets_amount;
        Goal goal;
        goal.name = fmt::format("{} {}{}", amount ? "Deposit" : "Holiday",
                                d == &home_.a ? 'a' : 'b', round);
        goal.target_cents = 400'000;
        goal.by_date = "2027-06-01";
        goal.links = {{d == &home_.a ? account : *there,
                       amount ? std::optional<std::int64_t>(50'000) : std::nullopt}};
        (void)d->app->set_goal(goal);
      }
      return;
    }
  }

  std::uint64_t privacy_pick(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(privacy_rng_);
  }

  // What the partner may try on what is private to the other computer, as a computer on an
  // earlier version would (writing past the refusals of this one), and the same statement
  // imported on both computers between two passes. Their own draws: the workload stays.
  void privacy_events(std::uint64_t round) {
    auto* d = privacy_pick(2) == 0 ? &home_.a : &home_.b;
    auto& app = *d->app;
    // A mark the partner set, cleared here anyway.
    if (privacy_pick(3) == 0) {
      const auto marked = ids_of(app,
                                 "SELECT t.id FROM txn t JOIN sync_mark m ON m.gid = t.gid WHERE "
                                 "t.private = 1 ORDER BY t.id");
      if (!marked.empty()) {
        if (app.db().execute("UPDATE txn SET private = 0 WHERE id = ?1",
                             {marked[privacy_pick(marked.size())]})) {
          ++outcome_.marks_cleared;
        }
      }
    }
    // A line deleted here (maybe a partner's masked copy) restored from the trash.
    if (privacy_pick(3) == 0) {
      const auto trash = app.recently_deleted();
      if (trash && !trash->empty()) {
        if (app.restore_transaction((*trash)[privacy_pick(trash->size())].id)) ++outcome_.restores;
      }
    }
    // A line written into an account the partner shares with this computer as its balance only.
    if (privacy_pick(4) == 0) {
      for (const auto account : ids_of(app, "SELECT id FROM account ORDER BY id")) {
        if (!sync_privacy::partners_balance_only(app, account).value_or(false)) continue;
        (void)test_support::add_line(app, account,
                                     fmt::format("2026-02-{:02}", 1 + privacy_pick(27)),
                                     -static_cast<std::int64_t>(100 + privacy_pick(900)),
                                     fmt::format("SNEAK {}{}", d->id.substr(0, 1), round));
        ++outcome_.balance_writes;
        break;
      }
    }
    if (round == statement_round_) same_statement_on_both_computers(round);
  }

  // Both computers import one statement into an account both hold before the next pass; one
  // marks a line of it private, the other notes another.
  void same_statement_on_both_computers(std::uint64_t round) {
    auto& a = *home_.a.app;
    auto& b = *home_.b.app;
    for (const auto account : ids_of(a,
                                     "SELECT id FROM account WHERE visibility = 'shared' ORDER "
                                     "BY id")) {
      const auto gid = fin_db::gid_of_row(a.db(), "account", account).value_or(std::nullopt);
      if (!gid) continue;
      const auto there = fin_db::row_of_gid(b.db(), "account", *gid).value_or(std::nullopt);
      if (!there) continue;
      const auto name_of = [](App& app, std::int64_t id) {
        return app.db()
            .query_row("SELECT name FROM account WHERE id = ?1", {id},
                       [](const fin_db::Row& r) { return r.text(0); })
            .value_or("");
      };
      // Each computer files the statement under its own name of the account.
      std::string csv = "Date,Description,Amount\n";
      for (int i = 0; i < 3; ++i) {
        csv += fmt::format("2026-02-{:02},STATEMENT {}.{},-{}.{:02}\n", 10 + i, round, i,
                           10 + privacy_pick(90), privacy_pick(100));
      }
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                                csv.size());
      const auto on_a = a.import_statement(bytes, name_of(a, account), "checking");
      const auto on_b = b.import_statement(bytes, name_of(b, *there), "checking");
      if (!on_a || !on_b) return;
      ++outcome_.statements_twice;
      const auto first =
          ids_of(a, fmt::format("SELECT id FROM txn WHERE payee = 'STATEMENT {}.0'", round));
      const auto second = ids_of(b, fmt::format("SELECT id FROM txn WHERE payee = "
                                                "'STATEMENT {}.1'",
                                                round));
      if (!first.empty()) (void)a.set_txn_private(first.front(), true);
      if (!second.empty()) {
        const auto text = fmt::format("statement note {}.{}", round, ++note_serial_);
        if (b.set_note_tags(second.front(), text, ""))
          note_if_private(home_.b, second.front(), text);
      }
      return;
    }
  }

  // --- Statement lines of the earlier version's id, imported on both computers -----------------
  // Both computers import one statement into an account both see in full before the next pass,
  // one of them as it did before it updated to this version: its lines' ids are "h:" and the
  // digest alone, without the day. In half of those traces that computer still takes in that
  // pass as the earlier version did (a line of the other id stands beside its own, and a late
  // mark masks nothing it holds), and updates before its next one. Each edits a line of the
  // statement. Every line of it stands once on each computer at the end. Their own draws: the
  // workload and the other events stay.

  std::uint64_t earlier_pick(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(earlier_rng_);
  }

  void plan_earlier_statement(std::uint64_t rounds) {
    const bool happens = earlier_pick(2) == 0;
    const auto round = earlier_pick(rounds);
    earlier_round_ = happens ? round : UINT64_MAX;
    earlier_device_ = earlier_pick(2) == 0 ? &home_.a : &home_.b;
    earlier_takes_in_ = earlier_pick(2) == 0;
  }

  bool passes_as_earlier_version(const SimDevice& d, std::uint64_t round) const {
    return round == earlier_round_ && earlier_takes_in_ && earlier_imported_ &&
           &d == earlier_device_;
  }

  // Its store's upgrade leaves what household sync does once at the next pass.
  void updated_to_this_version(SimDevice& d) {
    if (!d.app->db().execute(
            "INSERT OR IGNORE INTO sync_once_due(what) VALUES ('line twins'), ('partner marks')",
            {})) {
      fail("the update's steps for the next pass weren't noted");
    }
  }

  void statement_of_the_earlier_version(std::uint64_t round) {
    if (round != earlier_round_ || away_ || removed_) return;
    SimDevice& earlier = *earlier_device_;
    SimDevice& updated = other_of(earlier);
    for (const auto id : ids_of(*earlier.app, "SELECT id FROM account ORDER BY id")) {
      const auto gid = gid_at(earlier, "account", id);
      if (!gid || !in_full(earlier, *gid) || !in_full(updated, *gid)) continue;
      const auto there = row_at(updated, "account", *gid);
      const auto name_of = [](App& app, std::int64_t row) {
        return app.db()
            .query_row("SELECT name FROM account WHERE id = ?1", {row},
                       [](const fin_db::Row& r) { return r.text(0); })
            .value_or("");
      };
      std::string csv = "Date,Description,Amount\n";
      std::vector<std::string> payees;
      for (int i = 0; i < 3; ++i) {
        payees.push_back(fmt::format("EARLIER {}.{}", round, i));
        csv += fmt::format("2026-02-{:02},{},-{}.{:02}\n", 14 + i, payees.back(),
                           10 + earlier_pick(90), earlier_pick(100));
      }
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                                csv.size());
      const auto before = count_of(*earlier.app, "SELECT coalesce(max(id), 0) FROM txn");
      const auto on_earlier =
          earlier.app->import_statement(bytes, name_of(*earlier.app, id), "checking");
      const auto on_updated =
          updated.app->import_statement(bytes, name_of(*updated.app, *there), "checking");
      if (!on_earlier || !on_updated) return;
      // The ids that version's trigger gave its new lines.
      if (!earlier.app->db().execute(
              "UPDATE txn SET gid = 'h:' || substr(gid, 14) WHERE id > ?1 AND gid GLOB "
              "'h:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]:*'",
              {before})) {
        fail("the earlier version's ids weren't given");
        return;
      }
      earlier_imported_ = true;
      earlier_payees_ = payees;
      ++outcome_.earlier_statements;
      const auto line_of = [&](SimDevice& d, const std::string& payee) {
        const auto ids = ids_of(*d.app, fmt::format("SELECT id FROM txn WHERE payee = '{}' ORDER "
                                                    "BY id",
                                                    payee));
        return ids.empty() ? std::optional<std::int64_t>() : std::optional(ids.front());
      };
      if (const auto line = line_of(earlier, payees[0])) {
        (void)earlier.app->set_category(*line, "Dining", false);
      }
      if (const auto line = line_of(updated, payees[1])) {
        const auto text = fmt::format("earlier note {}.{}", round, ++note_serial_);
        if (updated.app->set_note_tags(*line, text, "")) note_if_private(updated, *line, text);
      }
      return;
    }
  }

  // No line of the statement stands twice in an account on either computer, whichever of the
  // two statement ids it came under (an account named alike may have taken the statement on one
  // of them, and a line typed by hand on its day and amount takes its place there, keeping its
  // own id).
  void check_earlier_statement() {
    for (const auto* d : {&home_.a, &home_.b}) {
      for (const auto& payee : earlier_payees_) {
        const auto lines = count_of(
            *d->app, fmt::format("SELECT coalesce(max(n), 0) FROM (SELECT count(*) AS n FROM txn "
                                 "WHERE payee = '{}' AND gid LIKE 'h:%' GROUP BY account_id)",
                                 payee));
        if (lines > 1) {
          fail(fmt::format("{} holds {} lines of the statement line {}: {}", d->id, lines, payee,
                           fmt::join(texts_of(*d->app, fmt::format("SELECT gid || ' ' || day || ' "
                                                                   "' || cents || ' ' || "
                                                                   "account_id FROM txn WHERE "
                                                                   "payee = '{}' ORDER BY id",
                                                                   payee)),
                                     ", ")));
          return;
        }
      }
    }
  }

  // --- Sharing that changes while both use it ---------------------------------------------------
  // An account made private or shared as its balance only and shared again with the partner's
  // edits crossing the change, a line marked private after the partner received it, the
  // partner's backup restored, a smart rule limited to an account, and a shared smart rule on
  // both imports of one statement. Their own draws: the workload and the other events stay.

  std::uint64_t sharing_pick(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(sharing_rng_);
  }

  // A round for an event in two traces of three, before the last two rounds.
  std::uint64_t sharing_round(std::uint64_t rounds) {
    const bool happens = sharing_pick(3) != 0;
    const auto round = sharing_pick(rounds - 2);
    return happens ? round : UINT64_MAX;
  }

  // One to `most` rounds after `round`, the last round at the latest.
  std::uint64_t rounds_after(std::uint64_t round, std::uint64_t most) {
    const auto by = 1 + sharing_pick(most);
    return round == UINT64_MAX ? UINT64_MAX : std::min(round + by, last_round_);
  }

  void plan_sharing_events(std::uint64_t rounds) {
    last_round_ = rounds - 1;
    if (!sharing_) return;
    narrow_round_ = sharing_round(rounds);
    share_again_round_ = rounds_after(narrow_round_, 3);
    late_note_round_ = sharing_round(rounds);
    backup_round_ = sharing_round(rounds);
    restore_round_ = rounds_after(backup_round_, 2);
    account_rule_round_ = sharing_round(rounds);
    account_rule_run_round_ = rounds_after(account_rule_round_, 3);
    import_rule_round_ = sharing_round(rounds);
  }

  void sharing_events(std::uint64_t round) {
    if (!outcome_.failure.empty()) return;
    if (round == share_again_round_) share_again();
    if (round == narrow_round_) narrow_with_edits_crossing(round);
    mark_late_once_received();
    if (round == late_note_round_) note_for_a_late_mark(round);
    if (round == backup_round_) partners_backup(round);
    if (round == restore_round_) restore_partners_backup();
    if (round == account_rule_round_) rule_for_an_account();
    if (round == account_rule_run_round_) run_rule_for_an_account();
    if (round == import_rule_round_) rule_for_imports();
    if (round == last_round_) rule_on_both_imports(round);
  }

  SimDevice& other_of(const SimDevice& d) { return &d == &home_.a ? home_.b : home_.a; }

  static std::optional<std::int64_t> row_at(const SimDevice& d, std::string_view table,
                                            const std::string& gid) {
    return fin_db::row_of_gid(d.app->db(), table, gid).value_or(std::nullopt);
  }

  static std::optional<std::string> gid_at(const SimDevice& d, std::string_view table,
                                           std::int64_t id) {
    return fin_db::gid_of_row(d.app->db(), table, id).value_or(std::nullopt);
  }

  static std::vector<std::string> texts_of(const App& app, const std::string& sql) {
    return app.db()
        .query_list(sql, {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or(std::vector<std::string>{});
  }

  // The text of one row's one value: a number must be cast to text in the query.
  static std::string text_of(const App& app, const std::string& sql, std::int64_t id) {
    return app.db()
        .query_row(sql, {id}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }

  // Whether d shows the account of `gid` with all its lines: shared from here, and not an
  // account the partner shares with d as its balance only.
  static bool in_full(const SimDevice& d, const std::string& gid) {
    const auto row = row_at(d, "account", gid);
    return row &&
           text_of(*d.app, "SELECT visibility FROM account WHERE id = ?1", *row) == "shared" &&
           !sync_privacy::partners_balance_only(*d.app, *row).value_or(true);
  }

  // The owner narrows the sharing of an account of its own that the partner sees in full, just
  // after the partner edited its lines (a note, a category, split parts, a delete, a line typed
  // into it) and before the partner's next pass; a few rounds later it shares it again.
  void narrow_with_edits_crossing(std::uint64_t round) {
    auto* owner = sharing_pick(2) == 0 ? &home_.a : &home_.b;
    for (int tries = 0; tries < 2; ++tries, owner = &other_of(*owner)) {
      auto& partner = other_of(*owner);
      std::vector<std::string> accounts;
      for (const auto& gid : texts_of(*owner->app,
                                      "SELECT a.gid FROM account a WHERE a.visibility = 'shared' "
                                      "AND a.gid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
                                      "sync_origin o WHERE o.tbl = 'account' AND o.gid = a.gid) "
                                      "ORDER BY a.id")) {
        if (in_full(partner, gid)) accounts.push_back(gid);
      }
      if (accounts.empty()) continue;
      const auto gid = accounts[sharing_pick(accounts.size())];
      const auto there = *row_at(partner, "account", gid);
      auto& app = *partner.app;
      auto lines =
          ids_of(app, fmt::format("SELECT id FROM txn WHERE account_id = {} ORDER BY id", there));
      for (int kind = 0; kind < 4; ++kind) {
        if (lines.empty() || sharing_pick(3) == 0) continue;
        const auto at = sharing_pick(lines.size());
        const auto line = lines[at];
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        bool done = false;
        switch (kind) {
          case 0: {
            const auto text = fmt::format("crossing {}.{}", round, ++note_serial_);
            done = app.set_note_tags(line, text, "").has_value();
            if (done) note_if_private(partner, line, text);
            break;
          }
          case 1:
            done =
                app.set_category(line, sharing_pick(2) ? "Dining" : "Groceries", false).has_value();
            break;
          case 2: {
            const auto cents = app.db().query_row("SELECT cents FROM txn WHERE id = ?1", {line},
                                                  [](const fin_db::Row& r) { return r.int64(0); });
            if (cents && *cents < -1) {
              const auto half = *cents / 2;
              done = app.set_splits(line,
                                    {{"Groceries", half, std::nullopt},
                                     {"Dining", *cents - half, std::nullopt}},
                                    false)
                         .has_value();
            }
            break;
          }
          default:
            done = app.delete_transactions({line}).has_value();
            break;
        }
        if (done) ++outcome_.crossing_edits;
      }
      if (sharing_pick(3) != 0 &&
          app.add_transaction(there, fmt::format("2026-02-{:02}", 1 + sharing_pick(27)),
                              -static_cast<std::int64_t>(100 + sharing_pick(9000)),
                              fmt::format("CROSSING {}{}", partner.id.substr(0, 1), round),
                              std::nullopt, "")) {
        ++outcome_.crossing_edits;
      }
      const std::string narrowed = sharing_pick(2) == 0 ? "private" : "balance";
      if (auto set = owner->app->set_account_visibility(*row_at(*owner, "account", gid), narrowed);
          !set) {
        return fail("narrowing an account's sharing: " + set.error());
      }
      narrowing_ = Narrowing{owner, gid, narrowed};
      return;
    }
  }

  void share_again() {
    if (!narrowing_) return;
    const auto narrowing = std::exchange(narrowing_, std::nullopt);
    const auto row = row_at(*narrowing->owner, "account", narrowing->account);
    if (!row) return;
    if (auto set = narrowing->owner->app->set_account_visibility(*row, "shared"); !set) {
      return fail("sharing an account again: " + set.error());
    }
    ++(narrowing->narrowed == "private" ? outcome_.reshared_private : outcome_.reshared_balance);
  }

  // A computer notes a line of its own that the partner sees whole; once the note reached the
  // partner's computer, it marks the line private.
  void note_for_a_late_mark(std::uint64_t round) {
    if (late_) return;
    auto* marker = sharing_pick(2) == 0 ? &home_.a : &home_.b;
    auto& app = *marker->app;
    const auto rows = app.db().query_list(
        "SELECT t.id, t.account_id FROM txn t JOIN account a ON a.id = t.account_id WHERE "
        "t.private = 0 AND a.visibility = 'shared' AND t.gid IS NOT NULL AND t.payee NOT LIKE "
        "'STATEMENT %' AND t.payee NOT LIKE 'RULED %' AND NOT EXISTS (SELECT 1 FROM sync_origin o "
        "WHERE o.tbl = 'txn' AND o.gid = t.gid) ORDER BY t.id",
        {}, [](const fin_db::Row& r) { return std::pair(r.int64(0), r.int64(1)); });
    std::vector<std::int64_t> lines;
    for (const auto& [id, account] :
         rows.value_or(std::vector<std::pair<std::int64_t, std::int64_t>>{})) {
      if (!sync_privacy::partners_balance_only(app, account).value_or(true)) lines.push_back(id);
    }
    if (lines.empty()) return;
    const auto line = lines[sharing_pick(lines.size())];
    const auto serial = ++note_serial_;
    LateMark late{marker, gid_at(*marker, "txn", line).value_or(""),
                  fmt::format("late note {}.{}", round, serial), fmt::format("late{}", serial)};
    if (late.gid.empty() || !app.set_note_tags(line, late.note, late.tag)) return;
    late_ = std::move(late);
  }

  void mark_late_once_received() {
    if (!late_ || late_->marked) return;
    auto& marker = *late_->marker;
    const auto here = row_at(marker, "txn", late_->gid);
    if (!here || text_of(*marker.app, "SELECT CAST(private AS TEXT) FROM txn WHERE id = ?1", *here) != "0") {
      late_.reset();
      return;
    }
    const auto there = row_at(other_of(marker), "txn", late_->gid);
    if (!there || text_of(*other_of(marker).app, "SELECT note FROM txn WHERE id = ?1", *there) !=
                      late_->note) {
      return;
    }
    // Whether the payee the partner holds came from the marking computer: one the partner's own
    // computer gave it (its own import) stays its own under the mark, also where the marker's
    // import of the same statement line gave the one exchanged (the line was made one from both
    // imports there). A payee nothing changes: on a line that came from the marker it is the
    // marker's, whatever stamp it went about under since (the marker's earlier device id, the
    // partner's restore from its trash).
    auto& partner = other_of(marker);
    const bool from_marker =
        count_of(*partner.app, fmt::format("SELECT count(*) FROM sync_origin WHERE tbl = 'txn' "
                                           "AND gid = '{}'",
                                           late_->gid)) > 0;
    for (const auto& [field, at] :
         fin_db::sync_apply::field_clocks(partner.app->db(), "txn", late_->gid)
             .value_or(std::vector<std::pair<std::string, std::string>>{})) {
      const auto stamp = sync::parse_hlc_text(at);
      if (field != "payee") continue;
      const bool imported = stamp && sync::is_first_value_stamp(*stamp);
      late_->payee_from_marker =
          stamp && ((stamp->dev == marker.id && (!imported || from_marker)) ||
                    (from_marker && !(stamp->dev == partner.id && imported)));
    }
    if (!marker.app->set_txn_private(*here, true)) return;
    late_->marked = true;
    ++outcome_.late_marks;
  }

  // The computer that holds a masked line of the partner's exports a backup; in half the traces
  // the owner deletes that line. A round or two later the backup is restored, and the owner puts
  // her line back.
  void partners_backup(std::uint64_t round) {
    auto* holder = sharing_pick(2) == 0 ? &home_.a : &home_.b;
    for (int tries = 0; tries < 2; ++tries, holder = &other_of(*holder)) {
      const auto masked = texts_of(*holder->app,
                                   "SELECT t.gid FROM txn t JOIN sync_mark m ON m.gid = t.gid "
                                   "WHERE t.private = 1 AND t.payee = 'Private' ORDER BY t.id");
      if (masked.empty()) continue;
      const auto path = holder->app->export_backup(scratch_ / fmt::format("backup-{}", round));
      if (!path) return fail("the partner's backup: " + path.error());
      std::ifstream in(*path, std::ios::binary);
      PartnersBackup backup{
          holder, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
          std::nullopt};
      const auto gid = masked[sharing_pick(masked.size())];
      auto& owner = other_of(*holder);
      if (sharing_pick(2) == 0) {
        if (const auto line = row_at(owner, "txn", gid)) {
          const auto payee = text_of(*owner.app, "SELECT payee FROM txn WHERE id = ?1", *line);
          if (owner.app->delete_transactions({*line})) backup.deleted = payee;
        }
      }
      backup_ = std::move(backup);
      return;
    }
  }

  void restore_partners_backup() {
    if (!backup_) return;
    const auto backup = std::exchange(backup_, std::nullopt);
    auto& holder = *backup->holder;
    const auto placeholders = [&] {
      return count_of(*holder.app, "SELECT count(*) FROM txn WHERE payee = 'Private'");
    };
    const auto before = placeholders();
    const auto restored = holder.app->restore_backup(backup->text);
    if (!restored) return fail("restoring the partner's backup: " + restored.error());
    ++outcome_.backup_restores;
    if (placeholders() > before) {
      return fail(
          fmt::format("restoring the backup of {} made a line of a masked copy", holder.id));
    }
    if (!backup->deleted) return;
    auto& owner = other_of(holder);
    for (const auto& line :
         owner.app->recently_deleted().value_or(std::vector<fin_db::trash::DeletedTxn>{})) {
      if (line.payee == *backup->deleted) {
        (void)owner.app->restore_transaction(line.id);
        return;
      }
    }
  }

  // The rule the maker numbers `id` as `d` holds it: each computer numbers the rules itself, and
  // knows a rule of the other's by its household id.
  static std::optional<SmartRuleView> rule_at(const SimDevice& d, const SimDevice& maker,
                                              std::int64_t id, std::string_view text) {
    std::optional<std::int64_t> here = id;
    if (&d != &maker) {
      here.reset();
      const auto made =
          maker.app->load_smart_rules().value_or(std::vector<fin_ledger::SmartRule>{});
      const auto rule = std::find_if(made.begin(), made.end(),
                                     [&](const fin_ledger::SmartRule& r) { return r.id == id; });
      if (rule == made.end() || rule->gid.empty()) return std::nullopt;
      for (const auto& held :
           d.app->load_smart_rules().value_or(std::vector<fin_ledger::SmartRule>{})) {
        if (held.gid == rule->gid) here = held.id;
      }
      if (!here) return std::nullopt;
    }
    for (auto& rule : d.app->smart_rules().value_or(std::vector<SmartRuleView>{})) {
      if (rule.id == *here && rule.when.merchant && rule.when.merchant->text == text) return rule;
    }
    return std::nullopt;
  }

  static fin_ledger::SmartRule smart_rule(std::string_view text, std::string_view category,
                                          std::string_view tag) {
    fin_ledger::SmartRule rule;
    rule.when.merchant =
        fin_ledger::MerchantCondition{fin_ledger::TextMatch::contains, std::string(text)};
    rule.then.category = std::string(category);
    rule.then.add_tags = {std::string(tag)};
    return rule;
  }

  // A smart rule limited to one account, of any sharing, of the computer that makes it.
  void rule_for_an_account() {
    auto& maker = sharing_pick(2) == 0 ? home_.a : home_.b;
    const auto accounts =
        texts_of(*maker.app, "SELECT gid FROM account WHERE gid IS NOT NULL ORDER BY id");
    if (accounts.empty()) return;
    const auto gid = accounts[sharing_pick(accounts.size())];
    auto rule = smart_rule("payee", sharing_pick(2) ? "Dining" : "Groceries", "kept");
    rule.when.accounts = {*row_at(maker, "account", gid)};
    const auto saved = maker.app->save_smart_rule(std::move(rule));
    if (!saved) return fail("saving a smart rule: " + saved.error());
    account_rule_ = AccountRule{&maker, saved->id, gid};
  }

  // The lines of a computer by household id: their account's and what a rule may change.
  static std::map<std::string, std::pair<std::string, std::string>> filed_lines(const App& app) {
    const auto rows = app.db().query_list(
        "SELECT t.gid, a.gid, coalesce(c.name, '') || '|' || t.tags FROM txn t JOIN account a ON "
        "a.id = t.account_id LEFT JOIN category c ON c.id = t.category_id WHERE t.gid IS NOT "
        "NULL",
        {}, [](const fin_db::Row& r) {
          return std::pair(r.text(0), std::pair(r.optional_text(1).value_or(""), r.text(2)));
        });
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (auto& [gid, line] : rows.value_or(decltype(rows)::value_type{})) out[gid] = line;
    return out;
  }

  // Each computer that holds the rule runs it by hand: on both it names the same account and
  // files lines of that account alone.
  void run_rule_for_an_account() {
    if (!account_rule_) return;
    const auto& [maker, id, account] = *account_rule_;
    for (auto* d : {maker, &other_of(*maker)}) {
      const auto rule = rule_at(*d, *maker, id, "payee");
      if (!rule) continue;
      bool names_it = false;
      for (const auto local : rule->when.accounts) {
        const auto gid = gid_at(*d, "account", local);
        if (gid && *gid != account) {
          return fail(fmt::format("the rule {} limited to the account {} names {} at {}", id,
                                  account, *gid, d->id));
        }
        names_it = names_it || gid.has_value();
      }
      if (d != maker && in_full(*d, account) && !names_it) {
        return fail(fmt::format("the rule {} limited to the account {} names none at {}", id,
                                account, d->id));
      }
      const auto before = filed_lines(*d->app);
      if (auto ran = d->app->apply_smart_rule(rule->id); !ran) {
        return fail(fmt::format("running the rule {} at {}: {}", id, d->id, ran.error()));
      }
      for (const auto& [gid, line] : filed_lines(*d->app)) {
        const auto was = before.find(gid);
        if (was != before.end() && was->second.second != line.second && line.first != account) {
          return fail(fmt::format("the rule {} limited to the account {} filed a line of {} at {}",
                                  id, account, line.first, d->id) +
                      debug_row("txn", gid));
        }
      }
      if (d != maker && names_it) ++outcome_.account_rules;
    }
  }

  // A smart rule of every account, for the statement both computers import in the last round.
  void rule_for_imports() {
    auto& maker = sharing_pick(2) == 0 ? home_.a : home_.b;
    const std::string category = sharing_pick(2) ? "Dining" : "Groceries";
    const auto saved = maker.app->save_smart_rule(smart_rule("ruled", category, "ruled"));
    if (!saved) return fail("saving a smart rule: " + saved.error());
    import_rule_ = ImportRule{&maker, saved->id, category};
  }

  // Both computers import one statement into an account both see in full between two passes,
  // the rule of one of them on both; the other files one line again by hand and clears the tags
  // the rule gave another.
  void rule_on_both_imports(std::uint64_t round) {
    if (!import_rule_) return;
    auto& maker = *import_rule_->maker;
    auto& owner = other_of(maker);
    if (!rule_at(maker, maker, import_rule_->id, "ruled") ||
        !rule_at(owner, maker, import_rule_->id, "ruled")) {
      return;
    }
    const auto name_of = [](const SimDevice& d, const std::string& gid) {
      return text_of(*d.app, "SELECT name FROM account WHERE id = ?1", *row_at(d, "account", gid));
    };
    const auto named_once = [](const SimDevice& d, const std::string& name) {
      return d.app->db()
                 .query_row("SELECT count(*) FROM account WHERE name = ?1",
                            {std::string_view(name)},
                            [](const fin_db::Row& r) { return r.int64(0); })
                 .value_or(0) == 1;
    };
    std::vector<std::string> accounts;
    for (const auto& gid :
         texts_of(*owner.app, "SELECT gid FROM account WHERE gid IS NOT NULL ORDER BY id")) {
      if (in_full(owner, gid) && in_full(maker, gid) && named_once(owner, name_of(owner, gid)) &&
          named_once(maker, name_of(maker, gid))) {
        accounts.push_back(gid);
      }
    }
    if (accounts.empty()) return;
    const auto gid = accounts[sharing_pick(accounts.size())];
    std::string csv = "Date,Description,Amount\n";
    for (int i = 0; i < 3; ++i) {
      csv += fmt::format("2026-02-{:02},RULED {}.{},-{}.{:02}\n", 20 + i, round, i,
                         10 + sharing_pick(90), sharing_pick(100));
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                              csv.size());
    for (auto* d : {&owner, &maker}) {
      if (auto imported = d->app->import_statement(bytes, name_of(*d, gid), "checking");
          !imported) {
        return fail(
            fmt::format("importing the statement both import at {}: {}", d->id, imported.error()));
      }
    }
    RuledLines ruled{
        {}, import_rule_->category, import_rule_->category == "Dining" ? "Groceries" : "Dining"};
    std::vector<std::int64_t> lines;
    for (int i = 0; i < 3; ++i) {
      const auto ids = ids_of(
          *owner.app, fmt::format("SELECT id FROM txn WHERE payee = 'RULED {}.{}'", round, i));
      if (ids.size() != 1)
        return fail(
            fmt::format("the statement line RULED {}.{} isn't one line at {}", round, i, owner.id));
      lines.push_back(ids.front());
      ruled.gids.push_back(gid_at(owner, "txn", ids.front()).value_or(""));
    }
    if (!owner.app->set_category(lines[0], ruled.by_hand, false) ||
        !owner.app->set_note_tags(lines[1], "", "")) {
      return fail("filing a line of the statement by hand");
    }
    ruled_ = std::move(ruled);
    ++outcome_.rules_on_both_imports;
  }

  // What the events above leave at the end, and what every trace must hold of sharing.
  void check_sharing_events() {
    auto& a = home_.a;
    auto& b = home_.b;
    // An account both computers see in full is the same on both, line by line: whatever crossed
    // a change of its sharing.
    for (const auto& gid :
         texts_of(*a.app, "SELECT gid FROM account WHERE gid IS NOT NULL ORDER BY id")) {
      if (!in_full(a, gid) || !in_full(b, gid)) continue;
      const auto lines_of = [&](const SimDevice& d) {
        const auto rows = d.app->db().query_list(
            "SELECT t.gid, t.private, t.day || ' ' || t.cents || ' private ' || t.private, "
            "t.payee || ' ' || t.memo || ' ' || t.note || ' ' || t.tags || ' ' || "
            "coalesce(c.name, '') || ' ' || t.hidden || ' ' || (SELECT count(*) FROM split s "
            "WHERE s.txn_id = t.id) FROM txn t LEFT JOIN category c ON c.id = t.category_id "
            "WHERE t.account_id = ?1",
            {*row_at(d, "account", gid)}, [](const fin_db::Row& r) {
              return std::tuple(r.optional_text(0).value_or("(no gid)"), r.int64(1), r.text(2),
                                r.text(3));
            });
        std::map<std::string, std::tuple<std::int64_t, std::string, std::string>> out;
        for (const auto& [line, is_private, amount, texts] : rows.value_or(
                 std::vector<std::tuple<std::string, std::int64_t, std::string, std::string>>{})) {
          out[line] = {is_private, amount, texts};
        }
        return out;
      };
      const auto on_a = lines_of(a);
      const auto on_b = lines_of(b);
      const auto opening = [&](const SimDevice& d) {
        return text_of(*d.app, "SELECT CAST(opening_cents AS TEXT) FROM account WHERE id = ?1",
                       *row_at(d, "account", gid));
      };
      if (opening(a) != opening(b)) {
        return fail(fmt::format("the account {} opens with {} / {}", gid, opening(a), opening(b)));
      }
      for (const auto* side : {&on_a, &on_b}) {
        const auto* other = side == &on_a ? &on_b : &on_a;
        for (const auto& [line, here] : *side) {
          const auto there = other->find(line);
          if (there == other->end()) {
            return fail(fmt::format("the line {} of the account {} is only at {}: {}", line, gid,
                                    side == &on_a ? a.id : b.id, std::get<1>(here)) +
                        debug_row("txn", line));
          }
          const bool whole = std::get<0>(here) == 0 && std::get<0>(there->second) == 0;
          if (std::get<1>(here) != std::get<1>(there->second) ||
              (whole && std::get<2>(here) != std::get<2>(there->second))) {
            return fail(fmt::format("the line {} of the account {} differs: {} {} / {} {}", line,
                                    gid, std::get<1>(here), std::get<2>(here),
                                    std::get<1>(there->second), std::get<2>(there->second)) +
                        debug_row("txn", line));
          }
        }
      }
    }
    // A masked copy is never a line of its own: "Private" stands only on a private line whose
    // owner holds it.
    for (auto* d : {&a, &b}) {
      for (const auto& gid : texts_of(*d->app,
                                      "SELECT coalesce(gid, '(no gid)') FROM txn WHERE payee = "
                                      "'Private' AND private = 0")) {
        return fail(fmt::format("the line {} at {} is a shared \"Private\" line", gid, d->id) +
                    debug_row("txn", gid));
      }
      for (const auto& gid : texts_of(*d->app,
                                      "SELECT t.gid FROM txn t JOIN sync_mark m ON m.gid = t.gid "
                                      "WHERE t.payee = 'Private'")) {
        // Its line lies in an account of d's that d no longer shares in full with its owner:
        // her line waits in her trash for the account to be shared again, and d keeps what its
        // account holds.
        const auto waits_in_owners_trash = [&] {
          const auto account = text_of(*d->app,
                                       "SELECT a.visibility FROM txn t JOIN account a ON a.id = "
                                       "t.account_id WHERE t.id = ?1",
                                       *row_at(*d, "txn", gid));
          return account != "shared" &&
                 count_of(*other_of(*d).app,
                          fmt::format("SELECT count(*) FROM txn_trash WHERE json_valid(row_json) "
                                      "AND json_extract(row_json, '$.gid') = '{}'",
                                      gid)) > 0;
        };
        if (!row_at(other_of(*d), "txn", gid) && !waits_in_owners_trash()) {
          return fail(fmt::format("the masked line {} at {} has no line at its owner", gid, d->id) +
                      debug_row("txn", gid));
        }
      }
    }
    // A rule limited to accounts names the same ones on both, of those both see in full. A rule
    // is known as the household knows it, by its household id: each computer numbers the rules
    // it holds apart, and a number and a text may be two rules. One without a household id yet
    // (waiting for a partner of the earlier version) is known by its number and text.
    {
      using RuleKey = std::pair<std::string, std::string>;
      const auto named = [](const SimDevice& d) {
        std::map<RuleKey, std::set<std::string>> out;
        for (const auto& rule :
             d.app->load_smart_rules().value_or(std::vector<fin_ledger::SmartRule>{})) {
          const std::string text = rule.when.merchant ? rule.when.merchant->text : "";
          auto& gids = out[{rule.gid.empty() ? fmt::format("number {}", rule.id) : rule.gid, text}];
          for (const auto local : rule.when.accounts) {
            if (const auto gid = gid_at(d, "account", local)) gids.insert(*gid);
          }
        }
        return out;
      };
      const auto on_a = named(a);
      const auto on_b = named(b);
      for (const auto& [key, here] : on_a) {
        const auto there = on_b.find(key);
        if (there == on_b.end()) continue;
        std::set<std::string> all(here.begin(), here.end());
        all.insert(there->second.begin(), there->second.end());
        for (const auto& gid : all) {
          if (in_full(a, gid) && in_full(b, gid) &&
              (!here.contains(gid) || !there->second.contains(gid))) {
            return fail(fmt::format("the smart rule {} (\"{}\") names the account {} at {} only",
                                    key.first, key.second, gid, here.contains(gid) ? a.id : b.id));
          }
        }
      }
    }
    // After a late mark, the partner holds none of the texts that reached it from the marking
    // computer: the payee it gave the line, the note and tag it wrote.
    if (late_ && late_->marked) {
      auto& marker = *late_->marker;
      auto& partner = other_of(marker);
      const auto here = row_at(marker, "txn", late_->gid);
      const auto there = row_at(partner, "txn", late_->gid);
      const auto marked_by_partner = [](const SimDevice& d, const std::string& gid) {
        return count_of(*d.app,
                        fmt::format("SELECT count(*) FROM sync_mark WHERE gid = '{}'", gid)) > 0;
      };
      if (here && there &&
          text_of(*marker.app, "SELECT CAST(private AS TEXT) FROM txn WHERE id = ?1", *here) == "1" &&
          !marked_by_partner(marker, late_->gid) && marked_by_partner(partner, late_->gid)) {
        const auto payee = text_of(*partner.app, "SELECT payee FROM txn WHERE id = ?1", *there);
        const auto store = whole_store_text(*partner.app);
        if ((late_->payee_from_marker && payee != "Private") ||
            store.find(late_->note) != std::string::npos ||
            store.find(late_->tag) != std::string::npos) {
          return fail(fmt::format("the line {} marked private late at {} shows at {}: {}, {} {}",
                                  late_->gid, marker.id, partner.id, payee,
                                  store.find(late_->note) != std::string::npos ? late_->note : "",
                                  store.find(late_->tag) != std::string::npos ? late_->tag : "") +
                      rows_holding(store, {late_->note, late_->tag}) +
                      debug_row("txn", late_->gid));
        }
      }
    }
    // A shared rule's import value on both imports of a statement is no edit: the hand edits
    // stand on both, the line nobody edited keeps what the rule gave it, and no conflict is
    // listed.
    if (ruled_) {
      const auto& rule = ruled_->category;
      const std::array<std::string, 3> expected{ruled_->by_hand + "|ruled", rule + "|",
                                                rule + "|ruled"};
      for (std::size_t i = 0; i < 3; ++i) {
        const auto& gid = ruled_->gids[i];
        for (auto* d : {&a, &b}) {
          const auto row = row_at(*d, "txn", gid);
          const auto filed =
              row ? text_of(*d->app,
                            "SELECT coalesce(c.name, '') || '|' || t.tags FROM txn t LEFT JOIN "
                            "category c ON c.id = t.category_id WHERE t.id = ?1",
                            *row)
                  : std::string("(gone)");
          const auto conflicts = texts_of(
              *d->app, fmt::format("SELECT field || ' kept ' || kept || ' lost ' || lost FROM "
                                   "sync_conflict WHERE gid = '{}' AND settled = 0",
                                   gid));
          if (filed != expected[i] || !conflicts.empty()) {
            return fail(fmt::format("the ruled statement line {} at {} is {} (conflicts: {}), "
                                    "not {}",
                                    i, d->id, filed, fmt::join(conflicts, "; "), expected[i]) +
                        debug_row("txn", gid));
          }
        }
      }
    }
  }

  // The names of a stored goal list in its order.
  static std::vector<std::string> goal_names(const App& app) {
    std::vector<std::string> names;
    const auto text = fin_db::settings::get(app.db(), "goals").value_or(std::nullopt);
    if (!text) return names;
    const auto list = fin_json::json_read_value(*text);
    if (!list || !list->is_array()) return names;
    for (const auto& goal : list->as_array()) {
      const auto* name = goal.find("name");
      names.push_back(name != nullptr && name->is_string() ? std::string(name->as_string()) : "?");
    }
    return names;
  }

  // Slips a forged file in right where the reader looks next, so its next pass meets it.
  void forge() {
    // Only a computer that reads the folder can refuse what is slipped in.
    if (away_ || removed_) return;
    auto& reader = home_.b;
    const auto& writer = home_.a.id;
    const auto cursor = fin_db::sync_apply::device_cursor(reader.app->db(), writer).value_or(0);
    const auto next = static_cast<std::uint64_t>(cursor) + 1;
    const auto own = home_.a.keys.folder / "devices" / writer;
    const auto at = reader.keys.folder / "devices" / writer;
    const auto target = at / fin_sync::folder::batch_file_name(next);
    if (fs::exists(target) || pending_.contains(next)) return;
    Bytes bytes;
    std::string what;
    switch (steady_ ? std::uniform_int_distribution<int>(0, 4)(forge_rng_) : pick(5)) {
      case 0: {
        auto batch = fin_sync::Batch::new_(
            home_.a.keys.household, writer, next,
            {fin_sync::Op::set("account", "a:forged", "name", fin_json::Value("Forged"),
                               fin_sync::Hlc{kStart, 0, writer})});
        bytes = fin_sync::seal::seal_batch(batch, home_.a.keys.household_key, key_of(0x33));
        what = "signed by a foreign key";
        break;
      }
      case 1: {
        const auto real = own / fin_sync::folder::batch_file_name(next);
        if (!fs::exists(real)) return;
        bytes = read_file(real);
        bytes[bytes.size() / 2] ^= 0x01;
        what = "with a flipped byte";
        break;
      }
      case 2: {
        const auto earlier = own / fin_sync::folder::batch_file_name(next - 1);
        if (next < 2 || !fs::exists(earlier)) return;
        bytes = read_file(earlier);
        what = "under another number";
        break;
      }
      case 3: {
        const auto theirs = reader.keys.folder / "devices" / reader.id;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(theirs, ec)) {
          if (fin_sync::folder::parse_batch_name(entry.path().filename().string())) {
            bytes = read_file(entry.path());
            break;
          }
        }
        if (bytes.empty()) return;
        what = "of the other computer";
        break;
      }
      default: {
        const auto stranger = reader.keys.folder / "devices" / std::string(kStranger);
        if (fs::exists(stranger)) return;
        auto batch = fin_sync::Batch::new_(reader.keys.household, std::string(kStranger), 1, {});
        write_file(stranger / fin_sync::folder::batch_file_name(1),
                   fin_sync::seal::seal_batch(batch, reader.keys.household_key, key_of(0x33)));
        stranger_ = true;
        ++outcome_.forged;
        return;
      }
    }
    write_file(target, bytes);
    ++outcome_.forged;
    pending_[next] = {fmt::format("{} at {}", what, next),
                      fmt::format("A partner file ({}/{}) was not merged: ", writer, next)};
  }

  void pass(SimDevice& d, std::uint64_t round) {
    if (!outcome_.failure.empty() || (&d == &home_.b && away_)) return;
    const auto files_before = &d == &home_.b && removed_ ? files_of_b() : std::set<std::string>{};
    const auto started = std::chrono::steady_clock::now();
    const bool earlier = passes_as_earlier_version(d, round);
    if (earlier) testing::set_as_earlier_version(true);
    auto report = d.app->sync_round(d.keys, now_of(d, round));
    if (earlier) {
      testing::set_as_earlier_version(false);
      updated_to_this_version(d);
    }
    outcome_.pass_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ++outcome_.passes;
    if (report && report->sent > 0) {
      const auto seq = fin_db::settings::get(d.app->db(), "sync.seq").value_or(std::nullopt);
      const auto number = seq ? std::stoull(*seq) : 0;
      outcome_.batches.push_back(
          {d.id, number,
           read_file(d.keys.folder / "devices" / d.id / fin_sync::folder::batch_file_name(number)),
           d.keys});
    }
    if (!report) {
      fail(fmt::format("the pass of {} failed: {}", d.id, report.error()));
      return;
    }
    last_reports_[d.id] = *report;
    forget_released_notes(d);
    // Until a sign of its removal reaches b's copy (a's snapshot under the new key, or its own
    // folder gone) b passes as any computer; from the first pass that meets one on, it writes
    // nothing and says only why.
    const auto held_out = [](const std::string& problem) {
      return problem == sync::kRemovedLine ||
             problem.starts_with("This computer's folder is gone from the household folder.");
    };
    if (&d == &home_.b && removed_ &&
        (removal_seen_ ||
         std::any_of(report->problems.begin(), report->problems.end(), held_out))) {
      if (!removal_seen_) {
        removal_seen_ = true;
        removed_files_ = files_before;
      }
      for (const auto& name : files_of_b()) {
        if (!removed_files_.contains(name)) {
          return fail(fmt::format("the removed computer wrote {} into the folder", name));
        }
      }
      if (report->problems.size() != 1 || !held_out(report->problems[0])) {
        return fail(fmt::format("the removed computer {} said {}", d.id,
                                fmt::join(report->problems, " | ")));
      }
      return;
    }
    for (const auto& problem : report->problems) {
      if (problem.starts_with("A partner file") &&
          problem.find("hasn't arrived") != std::string::npos)
        continue;
      // The computer whose file was deleted from the folder says so, once.
      if (problem.starts_with(fmt::format("This computer's change file ({}/", d.id)) &&
          problem.find("went missing") != std::string::npos) {
        if (lost_ && lost_->writer == d.id && !lost_->named) {
          lost_->named = true;
          continue;
        }
      }
      if (problem == fmt::format("Files from an unknown device ({}) were left alone.", kStranger)) {
        if (stranger_ && !stranger_seen_) {
          stranger_seen_ = true;
          ++outcome_.refused;
        }
        continue;
      }
      // What the sharing rules didn't keep of a partner's changes, told to the computer whose
      // change it was or whose account it is.
      if (problem.find("wasn't kept") != std::string::npos ||
          problem.find("weren't kept") != std::string::npos ||
          problem.starts_with("Your partner didn't keep")) {
        ++outcome_.not_kept;
        continue;
      }
      // The partner's lines written into a month closed here, told to the computer whose month
      // it is.
      if (problem.find(", a month you closed, before their computer knew of the close.") !=
          std::string::npos) {
        continue;
      }
      bool known = problem.find("was not merged") != std::string::npos;
      for (auto& [k, forgery] : pending_) {
        if (&d == &home_.b && problem.starts_with(forgery.line) && !forgery.refused) {
          forgery.refused = true;
          ++outcome_.refused;
        }
      }
      if (!known) fail(fmt::format("unexpected problem at {}: {}", d.id, problem));
    }
  }

  // The gids of every line and account, once both computers hold the first books.
  static std::set<std::string> gids_of(const App& app) {
    const auto gids = app.db().query_list(
        "SELECT gid FROM txn WHERE gid IS NOT NULL UNION SELECT gid FROM account "
        "WHERE gid IS NOT NULL",
        {}, [](const fin_db::Row& r) { return r.text(0); });
    return gids ? std::set<std::string>(gids->begin(), gids->end()) : std::set<std::string>{};
  }

  // In an order both runs share: ids and gids are made anew by each.
  std::vector<std::int64_t> seeded_lines(const App& app) const {
    std::vector<std::int64_t> out;
    const auto rows = app.db().query_list(
        "SELECT id, gid FROM txn WHERE gid IS NOT NULL ORDER BY day, cents, payee, id", {},
        [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); });
    for (const auto& [id, gid] : rows.value_or(std::vector<std::pair<std::int64_t, std::string>>{}))
      if (seeded_.contains(gid)) out.push_back(id);
    return out;
  }

  // The lines one computer edits in the steady workload: its own and every other line of the
  // first books (a the even ones, b the odd ones), so that no line is edited on both.
  std::vector<std::int64_t> own_lines(const SimDevice& d) const {
    const auto seeded = seeded_lines(*d.app);
    std::set<std::int64_t> others;
    for (std::size_t i = 0; i < seeded.size(); ++i) {
      if (i % 2 != (&d == &home_.a ? 0u : 1u)) others.insert(seeded[i]);
    }
    auto lines = stable_rows(*d.app, "txn");
    std::erase_if(lines, [&](std::int64_t id) { return others.contains(id); });
    return lines;
  }

  // Rows a computer may edit whatever the drive delivered: the first books and its own rows.
  std::vector<std::int64_t> stable_rows(const App& app, std::string_view table) const {
    std::vector<std::int64_t> out;
    const auto rows = app.db().query_list(
        fmt::format("SELECT t.id, coalesce(t.gid, ''), EXISTS (SELECT 1 FROM sync_origin o "
                    "WHERE o.tbl = '{0}' AND o.gid = t.gid) FROM {0} t ORDER BY {1}, t.id",
                    table, table == "txn" ? "t.day, t.cents, t.payee" : "t.name"),
        {}, [](const fin_db::Row& r) { return std::tuple(r.int64(0), r.text(1), r.int64(2)); });
    for (const auto& [id, gid, partners] :
         rows.value_or(std::vector<std::tuple<std::int64_t, std::string, std::int64_t>>{})) {
      if (!partners || seeded_.contains(gid)) out.push_back(id);
    }
    return out;
  }

  // The books and shared settings as they stand, without the ids and gids each run makes anew.
  static std::string state_of(const App& app) {
    auto rows =
        app.db()
            .query_list(
                "SELECT 'txn ' || t.day || ' ' || t.cents || ' ' || t.payee || ' ' || t.memo || "
                "' ' || t.note || ' ' || t.tags || ' ' || coalesce(c.name, '') || ' ' || "
                "t.hidden || ' ' || t.private || ' ' || t.netted || ' ' || t.refund || ' ' || "
                "a.name || ' ' || "
                "(SELECT count(*) FROM split s WHERE s.txn_id = t.id) FROM txn t JOIN account a "
                "ON a.id = t.account_id LEFT JOIN category c ON c.id = t.category_id UNION ALL "
                "SELECT 'account ' || name || ' ' || kind || ' ' || opening_cents || ' ' || "
                "visibility FROM account",
                {}, [](const fin_db::Row& r) { return r.text(0); })
            .value_or(std::vector<std::string>{"(unreadable)"});
    std::sort(rows.begin(), rows.end());
    std::string out = fmt::format("{}\n", fmt::join(rows, "\n"));
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      auto text = fin_db::settings::get(app.db(), setting.key).value_or(std::nullopt);
      // Goal ids (the time each was made, then random digits) are made anew by each run, and
      // so are the household ids of rules and watch lists; a rule's number is each computer's
      // own, given in the order the partner's rules arrive.
      if (text) {
        text = std::regex_replace(*text, std::regex(R"re("g?id":"[0-9a-f-]+",?)re"), "");
        if (setting.key == "smart_rules") {
          text = std::regex_replace(*text, std::regex(R"re("id":[0-9]+,?)re"), "");
        }
      }
      out += fmt::format("{} {}\n", setting.key, setting_as_set(text));
    }
    return out;
  }

  // What of a shared setting travels, as its parts: a computer keeps entries of its private
  // lines and accounts to itself, names rows by their ids here and its items by its own numbers.
  static std::optional<std::string> shared_text(App& app, std::string_view key) {
    const auto text = fin_db::settings::get(app.db(), key).value_or(std::nullopt);
    const auto local = text ? std::optional<std::string_view>(*text) : std::nullopt;
    const auto kept = fin_db::sync_apply::field_values(app.db(), "setting",
                                                       fin_sync::setting_parts::parts_gid(key));
    if (!kept) return "(unreadable)";
    sync::SettingShare share(app);
    auto split = share.split(key, local, sync::exchanged_fields(key, *kept, local));
    if (!split) return "(unreadable)";
    if (!split->shared) return std::nullopt;
    const auto parts = sync::setting_parts(*split->shared, key, *kept);
    fin_json::Value::Object object;
    for (const auto& [name, value] : parts) object[name] = value;
    return fin_json::json_value_to_string(fin_json::Value(std::move(object)));
  }

  bool quiet() {
    return std::all_of(last_reports_.begin(), last_reports_.end(), [](const auto& last) {
      return last.second.sent == 0 && last.second.merge.applied == 0;
    });
  }

  void carry(bool settle) {
    drive_.carry(home_.a.keys.folder, home_.b.keys.folder, home_.a.id, settle);
    for (const auto& left : outcome_.left) {
      drive_.carry(home_.b.keys.folder, home_.a.keys.folder, left.id, settle);
    }
    if (removed_) {
      // a removed b's folder: that removal travels to b's copy, late maybe.
      drive_.carry(home_.a.keys.folder, home_.b.keys.folder, home_.b.id, settle);
    } else {
      drive_.carry(home_.b.keys.folder, home_.a.keys.folder, home_.b.id, settle);
    }
  }

  std::string debug_row(const std::string& table, const std::string& gid) {
    std::string out;
    for (auto* d : {&home_.a, &home_.b}) {
      const auto fields = fin_db::sync_apply::field_clocks(d->app->db(), table, gid)
                              .value_or(std::vector<std::pair<std::string, std::string>>{});
      const auto tomb =
          fin_db::sync_apply::tomb_clock(d->app->db(), table, gid).value_or(std::nullopt);
      const auto row = fin_db::row_of_gid(d->app->db(), table, gid).value_or(std::nullopt);
      const auto priv =
          d->app->db()
              .query_row("SELECT private FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); })
              .value_or(-1);
      out += fmt::format("\n{}: row {} private {} tomb {} fields {}", d->id, row.has_value(), priv,
                         tomb.value_or("-"), fields.size());
      for (const auto& [f, at] : fields) out += fmt::format(" {}={}", f, at);
    }
    return out;
  }

  void check(std::uint64_t round) {
    auto& a = *home_.a.app;
    auto& b = *home_.b.app;
    for (auto* d : {&home_.a, &home_.b}) {
      if (count_of(*d->app, "SELECT count(*) FROM sync_outbox") != 0) {
        const auto rows = d->app->db().query_list(
            "SELECT tbl || ' ' || coalesce(rid, '-') || ' ' || coalesce(gid, '-') || ' ' || "
            "field || ' ' || del FROM sync_outbox ORDER BY seq",
            {}, [](const fin_db::Row& r) { return r.text(0); });
        std::string passes;
        for (const auto& [id, last] : last_reports_) {
          passes += fmt::format(" / last pass of {}: sent {}, applied {}, ignored {}", id,
                                last.sent, last.merge.applied, last.merge.ignored);
        }
        fail(fmt::format("the outbox of {} is not empty: {}{}", d->id,
                         fmt::join(rows.value_or(std::vector<std::string>{}), " | "), passes));
      }
      const auto& last = last_reports_[d->id];
      if (last.sent != 0 || last.merge.applied != 0) {
        fail(fmt::format("a settled pass of {} sent {} and applied {}", d->id, last.sent,
                         last.merge.applied));
      }
    }
    auto kept_a = kept_of(a);
    auto kept_b = kept_of(b);
    // A row one computer took out of sharing (withdrew, or deleted into its trash) is not
    // shared: neither side's fields of it are compared; the delete stamps are.
    const auto drop = [&](const std::string& table, const std::string& gid) {
      for (auto* kept : {&kept_a, &kept_b}) {
        std::erase_if(kept->fields, [&](const auto& field) {
          return std::get<0>(field.first) == table && std::get<1>(field.first) == gid;
        });
      }
    };
    // Nor is a row that neither computer has (deleted into a trash, or waiting for its account).
    {
      std::set<std::pair<std::string, std::string>> rows;
      for (auto* kept : {&kept_a, &kept_b}) {
        for (const auto& [key, value] : kept->fields) {
          if (std::get<0>(key) != "setting") rows.emplace(std::get<0>(key), std::get<1>(key));
        }
      }
      for (const auto& [table, gid] : rows) {
        const auto here = fin_db::row_of_gid(a.db(), table, gid).value_or(std::nullopt);
        const auto there = fin_db::row_of_gid(b.db(), table, gid).value_or(std::nullopt);
        if (!here && !there) drop(table, gid);
      }
    }
    for (auto* d : {&home_.a, &home_.b}) {
      const auto unshared = d->app->db().query_list(
          "SELECT 'txn', t.gid FROM txn t JOIN account a ON a.id = t.account_id "
          "WHERE a.visibility <> 'shared' UNION ALL SELECT 'account', gid FROM account "
          "WHERE visibility = 'private'",
          {}, [](const fin_db::Row& r) { return std::pair(r.text(0), r.text(1)); });
      if (!unshared) {
        fail("the unshared rows can't be read");
        return;
      }
      for (const auto& [table, gid] : *unshared) drop(table, gid);
    }
    if (kept_a.tombs != kept_b.tombs) fail("the delete stamps differ");
    if (kept_a.fields != kept_b.fields) {
      for (const auto& [key, value] : kept_a.fields) {
        const auto other = kept_b.fields.find(key);
        if (other == kept_b.fields.end() || other->second != value) {
          fail(fmt::format("the kept field {} {} {} differs: {} {} / {}", std::get<0>(key),
                           std::get<1>(key), std::get<2>(key), value.first, value.second,
                           other == kept_b.fields.end() ? "(none)" : other->second.second) +
               debug_row(std::get<0>(key), std::get<1>(key)));
          break;
        }
      }
      for (const auto& [key, value] : kept_b.fields) {
        if (!kept_a.fields.contains(key)) {
          fail(fmt::format("the kept field {} {} {} is only at b: {} {}", std::get<0>(key),
                           std::get<1>(key), std::get<2>(key), value.first, value.second) +
               debug_row(std::get<0>(key), std::get<1>(key)));
          break;
        }
      }
    }
    // A computer that shares nothing of a setting may hold none of it, or an empty one: both
    // say the same to the partner (what was exchanged of it is compared above).
    const auto shared_as_set = [](const std::optional<std::string>& text) {
      const auto set = setting_as_set(text);
      return set == "{}" || set.empty() ? std::string("(absent)") : set;
    };
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      const auto ta = shared_text(a, setting.key);
      const auto tb = shared_text(b, setting.key);
      if (shared_as_set(ta) != shared_as_set(tb)) {
        fail(fmt::format("the setting {} differs: {} / {}", setting.key, ta.value_or("(absent)"),
                         tb.value_or("(absent)")));
      }
    }
    // What the refund check and the pairing gave a line both computers see whole (not marked
    // private, in an account both hold and neither keeps from the other) is the same on both:
    // each works it out from the same lines.
    {
      const auto marks = [&](const App& app) {
        return app.db()
            .query_list(
                "SELECT t.gid, t.netted || ' ' || t.refund || ' ' || coalesce(c.name, '') FROM "
                "txn t JOIN account a ON a.id = t.account_id LEFT JOIN category c ON c.id = "
                "t.category_id WHERE t.private = 0 AND a.visibility = 'shared' AND t.gid IS NOT "
                "NULL",
                {}, [](const fin_db::Row& r) { return std::pair(r.text(0), r.text(1)); })
            .value_or(std::vector<std::pair<std::string, std::string>>{{"", "(unreadable)"}});
      };
      const auto on_a = marks(a);
      const std::map<std::string, std::string> on_b_map = [&] {
        const auto on_b = marks(b);
        return std::map<std::string, std::string>(on_b.begin(), on_b.end());
      }();
      for (const auto& [gid, here] : on_a) {
        const auto there = on_b_map.find(gid);
        if (there != on_b_map.end() && there->second != here) {
          fail(fmt::format("the marks of the shared line {} differ: {} / {}", gid, here,
                           there->second) +
               debug_row("txn", gid));
          return;
        }
      }
    }
    // The goals stand in one order on both, which decides what linked accounts give them.
    if (goal_names(a) != goal_names(b)) {
      fail(fmt::format("the goals stand in another order: {} / {}", fmt::join(goal_names(a), ", "),
                       fmt::join(goal_names(b), ", ")) +
           fmt::format("\n{}\n{}",
                       fin_db::settings::get(a.db(), "goals").value_or(std::nullopt).value_or(""),
                       fin_db::settings::get(b.db(), "goals").value_or(std::nullopt).value_or("")));
    }
    // What a computer wrote on a line while it was private there is nowhere in the other's
    // store, in any table, ids included; and a private line of a computer's own keeps its own
    // texts there, never the placeholders.
    std::map<std::string, std::string> stores;
    for (const auto& [key, held] : private_notes_) {
      const auto& notes = held.texts;
      outcome_.private_notes += notes.size();
      const auto& [writer, gid] = key;
      auto* other = writer == &home_.a ? &home_.b : &home_.a;
      auto& text = stores[other->id];
      if (text.empty()) text = whole_store_text(*other->app);
      for (const auto& note : notes) {
        if (text.find(note) != std::string::npos) {
          fail(fmt::format("the note {} of the private line {} at {} is at {}", note, gid,
                           writer->id, other->id) +
               debug_row("txn", gid));
          return;
        }
      }
    }
    for (auto* d : {&home_.a, &home_.b}) {
      const auto masked = d->app->db().query_list(
          "SELECT t.gid FROM txn t WHERE t.private = 1 AND t.payee = 'Private' AND t.gid IS NOT "
          "NULL AND NOT EXISTS (SELECT 1 FROM sync_mark m WHERE m.gid = t.gid) AND NOT EXISTS "
          "(SELECT 1 FROM sync_origin o WHERE o.tbl = 'txn' AND o.gid = t.gid)",
          {}, [](const fin_db::Row& r) { return r.text(0); });
      if (!masked) {
        fail("the private lines can't be read");
        return;
      }
      if (!masked->empty()) {
        fail(fmt::format("the private line {} of {} shows the placeholders there", masked->front(),
                         d->id) +
             debug_row("txn", masked->front()));
        return;
      }
    }
    // Every file once more from the start changes nothing.
    for (auto* d : {&home_.a, &home_.b}) {
      const auto before = kept_of(*d->app);
      const auto rows_before = books_of(*d->app);
      if (!d->app->db().execute("DELETE FROM sync_cursor")) fail("the cursors stay");
      auto again = d->app->sync_round(d->keys, now_of(*d, round));
      if (!again) {
        fail(fmt::format("redelivery at {} failed: {}", d->id, again.error()));
      } else if (const auto kept_again = kept_of(*d->app);
                 again->sent != 0 || kept_again.tombs != before.tombs ||
                 !std::all_of(before.fields.begin(), before.fields.end(),
                              [&](const auto& field) {
                                // Values this computer forgot when it withdrew or deleted a
                                // row may come back under the older stamps; nothing kept moves.
                                const auto now = kept_again.fields.find(field.first);
                                return now != kept_again.fields.end() &&
                                       now->second == field.second;
                              }) ||
                 books_of(*d->app) != rows_before) {
        std::string what;
        const auto rows_after = books_of(*d->app);
        for (const auto& r : rows_after) {
          if (std::find(rows_before.begin(), rows_before.end(), r) == rows_before.end())
            what += "\n+ " + r;
        }
        for (const auto& r : rows_before) {
          if (std::find(rows_after.begin(), rows_after.end(), r) == rows_after.end())
            what += "\n- " + r;
        }
        const auto kept_after = kept_of(*d->app);
        for (const auto& [k, v] : kept_after.fields) {
          auto f = before.fields.find(k);
          if (f == before.fields.end() || f->second != v)
            what += fmt::format("\nkept {} {} {} {}", std::get<0>(k), std::get<1>(k),
                                std::get<2>(k), v.first);
        }
        fail(fmt::format("redelivery at {} changed the books (applied {}, sent {}){}", d->id,
                         again->merge.applied, again->sent, what));
      }
    }
    if (stranger_ && fin_db::sync_apply::device_cursor(b.db(), kStranger).value_or(-1) != 0) {
      fail("the unknown device got a cursor");
    }
    outcome_.rounds = round;
  }

  struct Lost {
    std::string writer;
    std::string what;
    bool named = false;
  };

  std::string seeds_;
  std::mt19937_64 work_;
  std::mt19937_64 forge_rng_;
  std::mt19937_64 settings_rng_;
  std::mt19937_64 goals_rng_;
  std::mt19937_64 parts_rng_;
  std::mt19937_64 privacy_rng_;
  std::mt19937_64 events_;
  std::mt19937_64 sharing_rng_;
  std::mt19937_64 renames_rng_;
  Drive drive_;
  SimHousehold home_;
  fs::path scratch_;  // the trace's own folder
  bool steady_ = false;
  bool sharing_ = false;  // the events of sharing that changes, and their checks
  std::set<std::string> seeded_;
  std::uint64_t jump_round_ = 0;
  std::uint64_t goals_round_ = 0;
  SimOutcome outcome_;
  std::map<std::uint64_t, Forgery> pending_;
  std::map<std::string, SyncRunReport> last_reports_;
  // Notes written on a computer while the line was private there, by computer (a or b, under
  // whichever id it has now) and line: they are that computer's alone while the line stays
  // private there.
  struct PrivateNotes {
    std::vector<std::string> texts;
    bool own_mark = false;  // written under the computer's own mark, not the partner's
  };
  std::map<std::pair<const SimDevice*, std::string>, PrivateNotes> private_notes_;
  std::uint64_t note_serial_ = 0;
  std::uint64_t statement_round_ = 0;
  bool stranger_ = false;
  bool stranger_seen_ = false;
  std::uint64_t leave_round_ = UINT64_MAX;
  std::uint64_t back_round_ = UINT64_MAX;
  std::uint64_t lost_round_ = UINT64_MAX;
  std::uint64_t move_round_ = UINT64_MAX;
  std::uint64_t removed_round_ = UINT64_MAX;
  std::uint64_t removed_back_round_ = UINT64_MAX;
  bool removed_ = false;
  bool removal_seen_ = false;            // a pass of b met a sign of its removal
  std::set<std::string> removed_files_;  // what b's folder held then
  bool away_ = false;
  std::optional<Lost> lost_;

  struct Narrowing {
    SimDevice* owner = nullptr;
    std::string account;
    std::string narrowed;
  };
  struct LateMark {
    SimDevice* marker = nullptr;
    std::string gid;
    std::string note;
    std::string tag;
    bool marked = false;
    bool payee_from_marker = false;  // the partner's payee of the line came from the marker
  };
  struct PartnersBackup {
    SimDevice* holder = nullptr;
    std::string text;
    std::optional<std::string> deleted;  // the payee of the owner's line deleted meanwhile
  };
  struct AccountRule {
    SimDevice* maker = nullptr;
    std::int64_t id = 0;
    std::string account;
  };
  struct ImportRule {
    SimDevice* maker = nullptr;
    std::int64_t id = 0;
    std::string category;
  };
  struct RuledLines {
    std::vector<std::string> gids;  // the statement's three lines
    std::string category;           // the rule's
    std::string by_hand;            // the first line's, filed by hand
  };
  std::uint64_t last_round_ = 0;
  std::uint64_t narrow_round_ = UINT64_MAX;
  std::uint64_t share_again_round_ = UINT64_MAX;
  std::uint64_t late_note_round_ = UINT64_MAX;
  std::uint64_t backup_round_ = UINT64_MAX;
  std::uint64_t restore_round_ = UINT64_MAX;
  std::uint64_t account_rule_round_ = UINT64_MAX;
  std::uint64_t account_rule_run_round_ = UINT64_MAX;
  std::uint64_t import_rule_round_ = UINT64_MAX;
  std::optional<Narrowing> narrowing_;
  std::optional<LateMark> late_;
  std::optional<PartnersBackup> backup_;
  std::optional<AccountRule> account_rule_;
  std::optional<ImportRule> import_rule_;
  std::optional<RuledLines> ruled_;

  std::mt19937_64 earlier_rng_;
  std::uint64_t earlier_round_ = UINT64_MAX;
  SimDevice* earlier_device_ = nullptr;
  bool earlier_takes_in_ = false;  // it takes in that pass as the earlier version did
  bool earlier_imported_ = false;
  std::vector<std::string> earlier_payees_;
};

SimDevice make_device(std::string_view id, std::uint8_t key_fill, const fs::path& folder) {
  SimDevice d;
  d.id = std::string(id);
  d.app = std::make_unique<App>(test_support::app_over(test_support::prepared_db()));
  test_support::put_setting(*d.app, "sync.device", id);
  d.keys.folder = folder;
  d.keys.household = std::string(kHousehold);
  d.keys.household_key = household_key();
  d.keys.signer = key_of(key_fill);
  fs::create_directories(folder / "devices" / std::string(id));
  return d;
}

// The membership the planted keys stand for, as pairing would have stored it, so that the
// computers can leave and come back.
void plant_membership(SimHousehold& home) {
  for (auto* d : {&home.a, &home.b}) {
    const auto* other = d == &home.a ? &home.b : &home.a;
    const Secrets secrets{std::string(kHousehold),
                          fin_sync::pair::hex(household_key()),
                          fin_sync::pair::hex(seed_of(d == &home.a ? 0x01 : 0x02)),
                          {{other->id, fin_sync::pair::hex(other->keys.signer.public_key())}},
                          d->keys.folder.string()};
    (void)d->app->save_household_secrets(secrets);
  }
}

}  // namespace

SimHousehold make_household(const fs::path& scratch) {
  return make_household(scratch, kIdA, kIdB);
}

SimHousehold make_household(const fs::path& scratch, std::string_view id_a, std::string_view id_b) {
  SimHousehold home{make_device(id_a, 0x01, scratch / "a"), make_device(id_b, 0x02, scratch / "b")};
  home.a.keys.partners[std::string(id_b)] = home.b.keys.signer.public_key();
  home.b.keys.partners[std::string(id_a)] = home.a.keys.signer.public_key();
  return home;
}

SimOutcome run_sync_trace(std::uint64_t workload_seed, std::uint64_t drive_seed,
                          const fs::path& scratch) {
  const auto [id_a, id_b] = seeded_ids(workload_seed);
  auto home = make_household(scratch, id_a, id_b);
  plant_membership(home);
  return Trace(workload_seed, drive_seed, false, std::move(home)).run();
}

SimOutcome run_sharing_trace(std::uint64_t workload_seed, std::uint64_t drive_seed,
                             const fs::path& scratch) {
  const auto [id_a, id_b] = seeded_ids(workload_seed);
  auto home = make_household(scratch, id_a, id_b);
  plant_membership(home);
  return Trace(workload_seed, drive_seed, false, std::move(home), true).run();
}

namespace {

std::expected<SimHousehold, std::string> pair_household(const fs::path& scratch,
                                                        std::string_view id_a,
                                                        std::string_view id_b) {
  SimHousehold home = make_household(scratch, id_a, id_b);
  const auto shared = scratch / "shared";
  fs::create_directories(shared);
  auto invite = home.a.app->start_household(shared.string(), test_support::kToday);
  if (!invite) return std::unexpected("starting: " + invite.error());
  auto joined = home.b.app->join_household(shared.string(), invite->code, test_support::kToday);
  if (!joined) return std::unexpected("joining: " + joined.error());
  auto pending = home.a.app->household_pending();
  if (!pending) return std::unexpected("pending: " + pending.error());
  if (pending->size() != 1 || (*pending)[0].device != home.b.id ||
      (*pending)[0].phrase != joined->phrase) {
    return std::unexpected(std::string("the joining computer is not the one pending"));
  }
  if (auto accepted = home.a.app->accept_household_partner(home.b.id); !accepted) {
    return std::unexpected("accepting: " + accepted.error());
  }
  // Each computer then works on its own copy of the household folder the pairing made.
  for (auto* d : {&home.a, &home.b}) {
    auto secrets = d->app->load_household_secrets();
    if (!secrets || !*secrets) return std::unexpected("the keys of " + d->id + " can't be read");
    const auto copy = d->keys.folder;
    fs::remove_all(copy);
    fs::create_directories(copy);
    fs::copy((*secrets)->folder, copy, fs::copy_options::recursive);
    fs::create_directories(copy / "devices" / d->id);
    (*secrets)->folder = copy.string();
    if (!d->app->save_household_secrets(**secrets)) return std::unexpected("saving the copy");
    auto keys = d->app->household_secrets();
    if (!keys || !*keys) return std::unexpected("the keys of " + d->id + " can't be read");
    d->keys = std::move(**keys);
  }
  return home;
}

}  // namespace

std::expected<SimHousehold, std::string> make_paired_household(const fs::path& scratch) {
  return pair_household(scratch, kIdA, kIdB);
}

void exchange_files(const SimHousehold& home) {
  for (const auto* d : {&home.a, &home.b}) {
    const auto* to = d == &home.a ? &home.b : &home.a;
    const auto from = d->keys.folder / "devices" / d->id;
    const auto target = to->keys.folder / "devices" / d->id;
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(from)) {
      fs::copy_file(entry.path(), target / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
  }
}

SimOutcome run_paired_trace(std::uint64_t workload_seed, std::uint64_t drive_seed,
                            const fs::path& scratch) {
  const auto [id_a, id_b] = seeded_ids(workload_seed);
  auto home = pair_household(scratch, id_a, id_b);
  if (!home) {
    SimOutcome outcome;
    outcome.failure = fmt::format("seed {} / drive {}: pairing failed: {}", workload_seed,
                                  drive_seed, home.error());
    return outcome;
  }
  return Trace(workload_seed, drive_seed, false, std::move(*home)).run();
}

SimOutcome run_steady_trace(std::uint64_t workload_seed, std::uint64_t drive_seed,
                            const fs::path& scratch) {
  const auto [id_a, id_b] = seeded_ids(workload_seed);
  return Trace(workload_seed, drive_seed, true, make_household(scratch, id_a, id_b)).run();
}

double seal_and_open_alone(const SimOutcome& outcome) {
  const auto started = std::chrono::steady_clock::now();
  for (const auto& batch : outcome.batches) {
    const SyncKeys& keys = batch.keys;
    auto opened =
        fin_sync::seal::open_batch(batch.bytes, keys.household, batch.device, batch.number,
                                   keys.household_key, keys.signer.public_key());
    if (!opened) return -1;
    const auto sealed = fin_sync::seal::seal_batch(*opened, keys.household_key, keys.signer);
    if (sealed.empty()) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace fin_app::testing
