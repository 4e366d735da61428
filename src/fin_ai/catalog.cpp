/*
 * Turns catalogue JSON into Catalog values and puts the hub's host into their addresses. The
 * record functions tie JSON keys to fields, parse_catalog reads a text through them, and
 * builtin_catalog sends the embedded text down that same path before it edits the addresses.
 * Nothing is kept between calls, so each caller owns the Catalog it receives.
 */
#include "fin_ai/catalog.h"

#include <fmt/format.h>

#include "fin_core/fatal.h"
#include "fin_json/record.h"

namespace fin_ai::catalog {

inline auto json_enum(fin_json::Tag<Role>) {
  // The texts stand in the order of the Role enumerators, general and then embedding; a new role
  // needs its text at the matching place.
  return fin_json::enum_texts("general", "embedding");
}

inline auto json_record(fin_json::Tag<ModelEntry>) {
  using namespace fin_json::fields;
  // An entry without one of the required keys fails the whole read, while url and sha256 may be
  // left out and then stay empty optionals. The key "default" fills is_default because default is
  // a C++ keyword.
  return fin_json::record<ModelEntry>(
      "ModelEntry", required("id", &ModelEntry::id), required("role", &ModelEntry::role),
      required("name", &ModelEntry::name), required("file", &ModelEntry::file),
      required("size_bytes", &ModelEntry::size_bytes), required("license", &ModelEntry::license),
      required("min_ram_gb", &ModelEntry::min_ram_gb), required("default", &ModelEntry::is_default),
      optional("url", &ModelEntry::url), optional("sha256", &ModelEntry::sha256));
}

inline auto json_record(fin_json::Tag<Catalog>) {
  using namespace fin_json::fields;
  return fin_json::record<Catalog>("Catalog", required("schema", &Catalog::schema),
                                   required("models", &Catalog::models));
}

namespace {

// "{host}" stands where the model hub's host goes; the paths pin one revision of each
// publisher's repository, so a changed upload never replaces the file the checksum names.
constexpr std::string_view kBuiltin = R"({"schema":1,"models":[
{"id":"qwen3-4b-instruct-q4km","role":"general","name":"Qwen3 4B Instruct",
 "file":"qwen3-4b-instruct-q4_k_m.gguf","size_bytes":2497280256,"license":"Apache-2.0",
 "min_ram_gb":8,"default":true,
 "url":"https://{host}/Qwen/Qwen3-4B-GGUF/resolve/bc640142c66e1fdd12af0bd68f40445458f3869b/Qwen3-4B-Q4_K_M.gguf",
 "sha256":"7485fe6f11af29433bc51cab58009521f205840f5b4ae3a32fa7f92e8534fdf5"},
{"id":"qwen3-8b-instruct-q4km","role":"general","name":"Qwen3 8B Instruct",
 "file":"qwen3-8b-instruct-q4_k_m.gguf","size_bytes":5027783488,"license":"Apache-2.0",
 "min_ram_gb":16,"default":false,
 "url":"https://{host}/Qwen/Qwen3-8B-GGUF/resolve/7c41481f57cb95916b40956ab2f0b139b296d974/Qwen3-8B-Q4_K_M.gguf",
 "sha256":"d98cdcbd03e17ce47681435b5150e34c1417f50b5c0019dd560e4882c5745785"},
{"id":"bge-small-en-v1.5-q8","role":"embedding","name":"bge-small-en-v1.5",
 "file":"bge-small-en-v1.5-q8_0.gguf","size_bytes":36806944,"license":"MIT",
 "min_ram_gb":4,"default":true,
 "url":"https://{host}/CompendiumLabs/bge-small-en-v1.5-gguf/resolve/d32f8c040ea3b516330eeb75b72bcc2d3a780ab7/bge-small-en-v1.5-q8_0.gguf",
 "sha256":"ec38e8da142596baa913124ae50550de284b6916bf59577ef2f0cb9660c2f514"}
]})";

}  // namespace

const ModelEntry* Catalog::find(std::string_view id) const {
  for (const ModelEntry& entry : models) {
    // The pointer leads into `models`, so it holds only while this Catalog lives and its vector is
    // unchanged.
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

Result<Catalog> parse_catalog(std::string_view text) {
  auto catalog = fin_json::json_from_text<Catalog>(text);
  if (!catalog)
    return std::unexpected(Error::invalid_input(fin_json::json_error_text(catalog.error())));
  // `*catalog` is an lvalue, so without the move the whole vector of entries would be copied.
  return std::move(*catalog);
}

Catalog builtin_catalog(std::string_view hub_host) {
  auto catalog = parse_catalog(kBuiltin);
  if (!catalog) fin_core::fatal("built-in catalog is valid JSON");
  for (ModelEntry& entry : catalog->models) {
    if (!entry.url) continue;
    constexpr std::string_view kHost = "{host}";
    if (const auto at = entry.url->find(kHost); at != std::string::npos) {
      entry.url->replace(at, kHost.size(), hub_host);
    }
  }
  return std::move(*catalog);
}

}  // namespace fin_ai::catalog
