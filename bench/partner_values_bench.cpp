// What a partner's change file costs in memory whatever its values hold: a household-sync pass on
// the computer that reads, over one change file of the partner's, validly signed with its own
// keys (a broken build of ours, or a partner computer taken over, writes such files), against the
// same pass over an ordinary file of 2,000 lines. The files:
//   - ten split lists of 10,000,000 empty parts each (30 MB of text a list, 300 MB in all);
//   - sixteen such lists (480 MB);
//   - one list of 20,000,000 empty parts (60 MB, over what a value may hold);
//   - the largest value each kind allows: a note of 32 MiB, a split of 10,000 parts and a shared
//     setting (the holdings) of 32 MiB;
//   - ten shared settings of 10,000,000 empty objects each (300 MB): those the file's size
//     allows items for are read, the others refused.
// Every run is a child process of its own: it builds the two computers, writes the file into the
// reader's copy of the partner's folder, resets its memory's high-water mark
// (/proc/self/clear_refs) and makes the pass; the peak is then VmHWM of /proc/self/status. The
// pass must end well, merge the file and name what it refused. VANTRY_BENCH_RUNS sets the runs of
// every figure (1 by default: the big files take a while to write); VANTRY_BENCH_ONLY=word runs
// only the files whose names hold the word.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/sync/sync_change_check.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_sync/folder.h"
#include "fin_sync/seal.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'780'000'000'000;
constexpr int kLines = 2'000;

// A pass's seconds, its peak resident memory in MB, and the size of the file it read in MB.
struct Sample {
  double seconds = 0;
  double peak_mb = 0;
  double file_mb = 0;
};

// The text of one change file, its changes written by `changes` (each appended whole, with the
// comma before all but the first).
using Write = std::function<void(std::string&)>;
using Add = std::function<void(const Write&)>;
using Changes = std::function<void(const Add&)>;

struct Case {
  std::string what;
  std::uint64_t refused = 0;  // the changes the pass must name as not applied
  Changes changes;
};

std::optional<double> high_water_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

std::string stamp(const std::string& device, std::uint64_t n) {
  return fmt::format(R"({{"ms":{},"n":{},"dev":"{}"}})", kNow - 10'000, n, device);
}

// One change, its value's text put in by `value`.
void change(std::string& out, const std::string& device, std::uint64_t n, std::string_view table,
            std::string_view gid, std::string_view field, const Write& value) {
  out += fmt::format(R"({{"schema":1,"table":"{}","gid":"{}","kind":"set","field":"{}","value":)",
                     table, gid, field);
  value(out);
  out += R"(,"at":)";
  out += stamp(device, n);
  out += "}";
}

void empty_parts(std::string& out, std::size_t count) {
  out += '[';
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "{}" : ",{}";
  out += ']';
}

// A line of the partner's account with split parts of `count` empty parts: its account, day,
// cents and splits.
Changes split_lists(const std::string& device, int lists, std::size_t count) {
  return [=](const Add& add) {
    std::uint64_t n = 0;
    add([&](std::string& out) {
      change(out, device, n++, "account", "a:9", "name",
             [](std::string& v) { v += R"("Checking")"; });
    });
    add([&](std::string& out) {
      change(out, device, n++, "account", "a:9", "kind",
             [](std::string& v) { v += R"("checking")"; });
    });
    for (int list = 0; list < lists; ++list) {
      const std::string gid = fmt::format("t:{}", list);
      add([&](std::string& out) {
        change(out, device, n++, "txn", gid, "account", [](std::string& v) { v += R"("a:9")"; });
      });
      add([&](std::string& out) {
        change(out, device, n++, "txn", gid, "day", [](std::string& v) { v += R"("2026-03-02")"; });
      });
      add([&](std::string& out) {
        change(out, device, n++, "txn", gid, "cents", [](std::string& v) { v += "-1000"; });
      });
      add([&](std::string& out) {
        change(out, device, n++, "txn", gid, "splits",
               [&](std::string& v) { empty_parts(v, count); });
      });
    }
  };
}

// Shared settings (the holdings, one value whole) of `count` empty objects each: what a setting
// may hold is bounded only by its text and by the items its file's size allows.
Changes setting_lists(const std::string& device, int lists, std::size_t count) {
  return [=](const Add& add) {
    for (int list = 0; list < lists; ++list) {
      add([&](std::string& out) {
        change(out, device, static_cast<std::uint64_t>(list), "setting", "investments.holdings", "",
               [&](std::string& v) { empty_parts(v, count); });
      });
    }
  };
}

// The largest value each kind allows.
Changes largest_values(const std::string& device) {
  return [=](const Add& add) {
    std::uint64_t n = 0;
    add([&](std::string& out) {
      change(out, device, n++, "account", "a:9", "name",
             [](std::string& v) { v += R"("Checking")"; });
    });
    add([&](std::string& out) {
      change(out, device, n++, "account", "a:9", "kind",
             [](std::string& v) { v += R"("checking")"; });
    });
    add([&](std::string& out) {
      change(out, device, n++, "txn", "t:1", "account", [](std::string& v) { v += R"("a:9")"; });
    });
    add([&](std::string& out) {
      change(out, device, n++, "txn", "t:1", "day", [](std::string& v) { v += R"("2026-03-02")"; });
    });
    add([&](std::string& out) {
      change(out, device, n++, "txn", "t:1", "cents", [](std::string& v) { v += "-1000000"; });
    });
    add([&](std::string& out) {
      change(out, device, n++, "txn", "t:1", "note", [](std::string& v) {
        v += '"';
        v.append(fin_app::sync::kChangeTextBytes, 'n');
        v += '"';
      });
    });
    add([&](std::string& out) {
      change(out, device, n++, "txn", "t:1", "splits", [](std::string& v) {
        v += '[';
        for (int i = 0; i < 10'000; ++i) {
          v += fmt::format(R"({}{{"category":"Category {}","cents":-100}})", i == 0 ? "" : ",",
                           i % 50);
        }
        v += ']';
      });
    });
    add([&](std::string& out) {
      change(out, device, n++, "setting", "investments.holdings", "", [](std::string& v) {
        // Weighed as the reader weighs a value without writing it out again: a number as 24
        // bytes, whatever its digits.
        std::size_t weighed = 2;
        v += '[';
        for (std::size_t i = 0;; ++i) {
          const std::string symbol = fmt::format("S{}", i % 9973);
          const std::size_t item = 2 + (6 + 4 + symbol.size() + 2) + (6 + 4 + 24) + 1;
          if (weighed + item + 1024 > fin_app::sync::kChangeValueBytes) break;
          weighed += item;
          v += fmt::format(R"({}{{"symbol":"{}","shares":{}}})", i == 0 ? "" : ",", symbol,
                           i % 1000);
        }
        v += ']';
      });
    });
  };
}

// One run, in this process (a child of its own).
Sample one_run(const fs::path& scratch, const Case* c) {
  auto home = fin_app::testing::make_household(scratch);
  auto& a = *home.a.app;
  std::uint64_t bytes = 0;
  if (c == nullptr) {
    const auto account = fin_app::test_support::add_account(a, "Joint checking");
    for (int i = 0; i < kLines; ++i) {
      fin_app::test_support::add_line(a, account,
                                      fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28),
                                      -100 - i, fmt::format("PAYEE {}", i % 97));
    }
    if (!a.begin_household_sync()) fail("recording did not start");
    if (!a.sync_round(home.a.keys, kNow)) fail("the partner's pass failed");
    const auto from = home.a.keys.folder / "devices" / home.a.id;
    const auto to = home.b.keys.folder / "devices" / home.a.id;
    fs::create_directories(to);
    fs::copy_file(from / "000001.qvh", to / "000001.qvh");
    bytes = fs::file_size(to / "000001.qvh");
  } else {
    std::string text = fmt::format(R"({{"schema":1,"household":"{}","device":"{}","seq":1,"ops":[)",
                                   home.a.keys.household, home.a.id);
    bool first = true;
    c->changes([&](const Write& write) {
      if (!first) text += ',';
      first = false;
      write(text);
    });
    text += R"(],"read":{}})";
    {
      const auto sealed = fin_sync::seal::testing::seal_batch_text(
          text, home.a.keys.household, home.a.id, 1, home.a.keys.household_key, home.a.keys.signer);
      std::string().swap(text);
      fs::create_directories(home.b.keys.folder / "devices" / home.a.id);
      if (!fin_sync::folder::write_batch_file(home.b.keys.folder, home.a.id, 1, sealed)) {
        fail("the partner's file was not written");
      }
      bytes = sealed.size();
    }
  }

  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const Stopwatch watch;
  const auto report = home.b.app->sync_round(home.b.keys, kNow + 1000);
  const double seconds = watch.seconds();
  const auto peak = high_water_mb();
  if (!report) fail(fmt::format("the pass failed: {}", report.error()));
  if (report->files_read != 1) fail("the partner's file was not merged");
  if (c != nullptr) {
    const auto named = static_cast<std::uint64_t>(
        std::count_if(report->problems.begin(), report->problems.end(), [](const std::string& l) {
          return l.starts_with("A change in a partner file") && l.find("not applied") != l.npos;
        }));
    if (named != c->refused) {
      for (const auto& line : report->problems) fmt::print(stderr, "{}\n", line.substr(0, 300));
      fail(fmt::format("{} changes were named as not applied, not {} ({})", named, c->refused,
                       c->what));
    }
  }
  if (!peak) fail("no VmHWM in /proc/self/status");
  return Sample{seconds, *peak, static_cast<double>(bytes) / (1024.0 * 1024.0)};
}

// One run in a child process; its scratch goes with it.
Sample in_child(const fs::path& scratch, const Case* c) {
  const auto sample = in_child_sample<Sample>([&] { return one_run(scratch, c); });
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  if (!sample) fail("a run's child failed");
  return *sample;
}

int run() {
  const auto root = fs::temp_directory_path() / fmt::format("vantry-values-bench-{}", ::getpid());
  const int n = runs(1);
  const std::string device = "a1a1a1a1a1a1a1a1";
  const std::vector<Case> cases{
      {"ten lists of 10M empty parts", 10, split_lists(device, 10, 10'000'000)},
      {"one list of 20M empty parts (60 MB)", 1, split_lists(device, 1, 20'000'000)},
      {"sixteen lists of 10M empty parts", 16, split_lists(device, 16, 10'000'000)},
      {"the largest value of each kind", 0, largest_values(device)},
      {"ten settings of 10M empty objects", 9, setting_lists(device, 10, 10'000'000)},
  };
  int run_number = 0;
  const char* only = std::getenv("VANTRY_BENCH_ONLY");
  for (const auto& c : cases) {
    if (only != nullptr && c.what.find(only) == std::string::npos) continue;
    std::vector<Sample> project;
    std::vector<Sample> baseline;
    figure(
        fmt::format("pass, {} vs 2,000 lines (time)", c.what), n,
        [&] {
          project.push_back(in_child(root / std::to_string(++run_number), &c));
          return project.back().seconds;
        },
        [&] {
          baseline.push_back(in_child(root / std::to_string(++run_number), nullptr));
          return baseline.back().seconds;
        });
    const Spread p = spread_of(project, &Sample::peak_mb);
    const Spread b = spread_of(baseline, &Sample::peak_mb);
    fmt::print(
        "{:<58} project {:.1f}/{:.1f}/{:.1f} MB  baseline {:.1f}/{:.1f}/{:.1f} MB  ratio {:.2f}  "
        "n {}  (file {:.1f} MB)\n",
        fmt::format("pass, {} vs 2,000 lines (peak memory)", c.what), p.min, p.median, p.max, b.min,
        b.median, b.max, p.median / b.median, n, project.front().file_mb);
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

}  // namespace
}  // namespace vantry_bench

int main() {
  return vantry_bench::run();
}
