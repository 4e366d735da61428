// vantry-json: reads one JSON text with a named reader and writes it back, compact or pretty,
// or prints the reading error with its line and column. For tests and for checking stored
// setting texts from a shell:
//
//   vantry-json [--pretty] [--road text|value] [--as NAME] [FILE]
//
// The text comes from FILE or standard input. NAME picks the reader ("value", a free JSON
// value, is the default; "--as list" prints the names). "--road value" parses the text as a
// free value first and reads NAME from that value, as command arguments are read. Exit status:
// 0 when read, 1 on a reading error, 2 on a usage or file error.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/plan/estate.h"
#include "fin_app/plan/goals.h"
#include "fin_app/household/household_json.h"
#include "fin_json/record.h"
#include "fin_ledger/rules_json.h"

namespace {

enum class Road { text, value };

struct Options {
  bool pretty = false;
  Road road = Road::text;
  std::string name = "value";
  std::string file;
};

template <class T>
int convert(std::string_view text, const Options& options) {
  fin_json::Result<T> read = [&]() -> fin_json::Result<T> {
    if (options.road == Road::text) return fin_json::json_from_text<T>(text);
    auto value = fin_json::json_read_value(text);
    if (!value) return std::unexpected(value.error());
    return fin_json::json_from_value<T>(*value);
  }();
  if (!read) {
    std::cerr << fin_json::json_error_text(read.error()) << '\n';
    return 1;
  }
  std::cout << (options.pretty ? fin_json::json_to_pretty_text(*read)
                               : fin_json::json_to_text(*read))
            << '\n';
  return 0;
}

// The stored household as the App loads it: the current form, else the earlier one-person form,
// converted. Stored texts are texts, so there is no value road.
int convert_stored_household(std::string_view text, const Options& options) {
  if (options.road == Road::value) {
    std::cerr << "vantry-json: stored_household reads stored text only\n";
    return 2;
  }
  auto read = fin_app::Household::parse_stored(text);
  if (!read) {
    std::cerr << read.error() << '\n';
    return 1;
  }
  std::cout << (options.pretty ? fin_json::json_to_pretty_text(*read) : read->to_text()) << '\n';
  return 0;
}

using Converter = int (*)(std::string_view, const Options&);

struct Reader {
  std::string_view name;
  Converter convert;
};

// One line per stored setting whose record form this tool can check.
constexpr Reader readers[] = {
    {"value", &convert<fin_json::Value>},
    {"user_rules", &convert<std::vector<fin_ledger::Rule>>},
    {"smart_rules", &convert<std::vector<fin_ledger::SmartRule>>},
    {"household", &convert<fin_app::Household>},
    {"stored_household", &convert_stored_household},
    {"goals", &convert<std::vector<fin_app::Goal>>},
    {"estate_documents", &convert<fin_app::EstateDocs>},
};

int usage() {
  std::cerr << "usage: vantry-json [--pretty] [--road text|value] [--as NAME] [FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--pretty") {
      options.pretty = true;
    } else if (arg == "--road" && i + 1 < argc) {
      const std::string_view road = argv[++i];
      if (road == "text") {
        options.road = Road::text;
      } else if (road == "value") {
        options.road = Road::value;
      } else {
        return usage();
      }
    } else if (arg == "--as" && i + 1 < argc) {
      options.name = argv[++i];
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usage();
    } else if (options.file.empty()) {
      options.file = arg;
    } else {
      return usage();
    }
  }
  if (options.name == "list") {
    for (const Reader& reader : readers) std::cout << reader.name << '\n';
    return 0;
  }
  const Reader* chosen = nullptr;
  for (const Reader& reader : readers) {
    if (reader.name == options.name) chosen = &reader;
  }
  if (chosen == nullptr) {
    std::cerr << "vantry-json: no reader named " << options.name << '\n';
    return 2;
  }
  std::string text;
  if (options.file.empty() || options.file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(options.file, std::ios::binary);
    if (!in) {
      std::cerr << "vantry-json: cannot open " << options.file << '\n';
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return chosen->convert(text, options);
}
