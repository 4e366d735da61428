#pragma once

// The fixed set of local models the program offers: a catalogue written as JSON text and built
// into the program, read anew at every call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_ai/error.h"

namespace fin_ai::catalog {

enum class Role : std::uint8_t { general, embedding };

struct ModelEntry {
  std::string id;
  Role role = Role::general;
  std::string name;
  std::string file;  // its name in the shared models folder
  std::uint64_t size_bytes = 0;
  std::string license;
  std::uint64_t min_ram_gb = 0;
  bool is_default = false;            // "default" in JSON
  std::optional<std::string> url;     // absent: not published yet
  std::optional<std::string> sha256;  // 64 hexadecimal digits, any letter case
  bool operator==(const ModelEntry&) const = default;
};

struct Catalog {
  std::uint32_t schema = 0;
  std::vector<ModelEntry> models;  // the order breaks ties of the choice

  // The first entry whose id equals `id` byte for byte; null when none does.
  [[nodiscard]] const ModelEntry* find(std::string_view id) const;
};

// A catalogue from its JSON text; the reader's error text when it does not read.
[[nodiscard]] Result<Catalog> parse_catalog(std::string_view text);

// The built-in catalogue, its addresses "https://" + `hub_host` + the revision-pinned paths.
// Text that does not read is a fault of the program: the process ends with "built-in catalog is
// valid JSON".
[[nodiscard]] Catalog builtin_catalog(std::string_view hub_host);

}  // namespace fin_ai::catalog
