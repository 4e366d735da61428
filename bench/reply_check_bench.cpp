// The reply check of the structured tasks (trim, parse, check against the task's schema) on the
// two largest replies the tasks expect, a five-change what-if and a 25-item categorize reply,
// against the JSON reader alone on the same texts in the same run. The ratio check / parse is
// what the schema check adds to the parse it cannot do without.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fin_ai/task.h"
#include "fin_json/reader.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

constexpr int kRepeats = 20'000;

std::string whatif_reply() {
  return R"({"changes":[)"
         R"({"kind":"retireAt","person":0,"age":62},)"
         R"({"kind":"oneTime","label":"New roof for the house","person":1,"cents":1850000,"year":2031},)"
         R"({"kind":"setBalance","account":"traditional","cents":42000000},)"
         R"({"kind":"plannedCost","label":"College for the kids","cents":-9000000,"year":2036},)"
         R"({"kind":"setPick","key":"returns","label":"Cautious returns"}]})";
}

std::string categorize_reply() {
  const char* names[] = {"Groceries", "Dining out", "Utilities", "Fuel", "Home repairs"};
  std::string text = R"({"items":[)";
  for (int i = 0; i < 25; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(R"({{"id":{},"category":"{}"}})", 100'000 + i * 37, names[i % 5]);
  }
  return text + "]}";
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

void measure(std::string_view task_name, const std::string& reply, int n) {
  const fin_ai::task::TaskSpec* task = fin_ai::task::find_task(task_name);
  if (task == nullptr) fail("no such task");
  const auto schema = fin_ai::task::task_schema(*task);
  if (!schema) fail(schema.error().text());
  if (!fin_ai::task::check_reply(*schema, reply)) fail("the reply does not pass its check");

  std::vector<double> checks;
  std::vector<double> parses;
  figure(
      fmt::format("check_reply, {} reply x{}", task_name, kRepeats), n,
      [&] {
        Stopwatch clock;
        for (int i = 0; i < kRepeats; ++i) {
          if (!fin_ai::task::check_reply(*schema, reply)) fail("refused");
        }
        checks.push_back(clock.seconds());
        return checks.back();
      },
      [&] {
        Stopwatch clock;
        for (int i = 0; i < kRepeats; ++i) {
          if (!fin_json::json_read_value(reply)) fail("not read");
        }
        parses.push_back(clock.seconds());
        return parses.back();
      });
  const double megabytes = static_cast<double>(reply.size()) * kRepeats / 1e6;
  fmt::print("{:<44} {} bytes  check {:.1f} MB/s  parse {:.1f} MB/s  check/parse {:.2f}\n",
             fmt::format("  {} throughput", task_name), reply.size(), megabytes / median(checks),
             megabytes / median(parses), median(checks) / median(parses));
}

}  // namespace
}  // namespace vantry_bench

int main() {
  using namespace vantry_bench;
  const int n = runs(9);
  measure("whatif", whatif_reply(), n);
  measure("categorize", categorize_reply(), n);
}
