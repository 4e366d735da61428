// The JSON layer's reader and compact writer on a 50 MB array of statement-line objects
// against nlohmann::json on the same text in the same run. The first figures read with the
// memory the previous run freed still held by the allocator (a warm heap, almost no page
// faults); the "fresh pages" figure hands all free memory back to the system before each read,
// so that every page the value takes is new, as for the first large read of a process.

#include <fmt/format.h>
#include <malloc.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fin_json/reader.h"
#include "fin_json/record.h"
#include "fin_json/value.h"
#include "fin_json/writer.h"
#include "support/measure.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {

// The same objects read as a declared record, the road of stored texts.
struct LineRecord {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string day;
  std::int64_t cents = 0;
  std::string payee;
  std::string memo;
  std::optional<std::string> category;
  bool hidden = false;
  double share = 0.0;
  std::vector<std::string> tags;
};

inline auto json_record(fin_json::Tag<LineRecord>) {
  using namespace fin_json::fields;
  return fin_json::record<LineRecord>(
      "LineRecord", required("id", &LineRecord::id), required("accountId", &LineRecord::account_id),
      required("day", &LineRecord::day), required("cents", &LineRecord::cents),
      required("payee", &LineRecord::payee), required("memo", &LineRecord::memo),
      fin_json::fields::optional("category", &LineRecord::category),
      required("hidden", &LineRecord::hidden), required("share", &LineRecord::share),
      required("tags", &LineRecord::tags));
}

namespace {

// The lines as the page and the stored texts carry them: camelCase keys, nulls, flags, a rate.
std::string lines_text(std::size_t bytes) {
  const auto lines = statement_lines(31, 400'000, StatementShape{bench_accounts()});
  fin_json::Value array = fin_json::Value::array();
  std::size_t size = 0;
  std::int64_t id = 0;
  while (size < bytes) {
    for (const auto& line : lines) {
      fin_json::Value v = fin_json::Value::object();
      v.set("id", ++id);
      v.set("accountId", line.account_id);
      v.set("day", fin_core::format_day(line.day));
      v.set("cents", line.cents);
      v.set("payee", line.payee);
      v.set("memo", line.memo);
      v.set("category", line.category ? fin_json::Value(*line.category) : fin_json::Value());
      v.set("hidden", id % 13 == 0);
      v.set("share", 0.25 * static_cast<double>(id % 7));
      v.set("tags", fin_json::Value::array());
      size += fin_json::json_value_to_string(v).size() + 1;
      array.push_back(std::move(v));
      if (size >= bytes) break;
    }
  }
  return fin_json::json_value_to_string(array);
}

}  // namespace
}  // namespace vantry_bench

int main() {
  using namespace vantry_bench;
  const std::string text = lines_text(50'000'000);
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  fmt::print("JSON text: {:.1f} MB\n", megabytes);
  const int n = runs(5);
  const Run nlohmann_read = [&] {
    Stopwatch clock;
    auto value = nlohmann::json::parse(text);
    const double seconds = clock.seconds();
    if (!value.is_array()) fail("nlohmann did not read an array");
    return seconds;
  };
  figure(
      "JSON reader, 50 MB of line objects", n,
      [&] {
        Stopwatch clock;
        auto value = fin_json::json_read_value(text);
        const double seconds = clock.seconds();
        if (!value) fail(value.error().text());
        return seconds;
      },
      nlohmann_read);
  figure(
      "JSON reader, 50 MB of line objects, fresh pages", n,
      [&] {
        malloc_trim(0);
        Stopwatch clock;
        auto value = fin_json::json_read_value(text);
        const double seconds = clock.seconds();
        if (!value) fail(value.error().text());
        return seconds;
      },
      [&] {
        malloc_trim(0);
        return nlohmann_read();
      });
  figure(
      "JSON record reader, 50 MB of line records", n,
      [&] {
        Stopwatch clock;
        auto records = fin_json::json_from_text<std::vector<LineRecord>>(text);
        const double seconds = clock.seconds();
        if (!records) fail(records.error().text());
        return seconds;
      },
      nlohmann_read);
  const fin_json::Value ours = *fin_json::json_read_value(text);
  const nlohmann::json theirs = nlohmann::json::parse(text);
  figure(
      "JSON compact writer, 50 MB of line objects", n,
      [&] {
        Stopwatch clock;
        const std::string out = fin_json::json_value_to_string(ours);
        const double seconds = clock.seconds();
        if (out.size() != text.size()) fail("the writer changed the text's length");
        return seconds;
      },
      [&] {
        Stopwatch clock;
        const std::string out = theirs.dump();
        const double seconds = clock.seconds();
        if (out.empty()) fail("nlohmann wrote nothing");
        return seconds;
      });
}
