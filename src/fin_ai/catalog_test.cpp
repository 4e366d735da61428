/*
 * Checks the built-in catalogue against literal values, the exact lookup by id, and which keys a
 * parsed entry may lack.
 */
#include "fin_ai/catalog.h"

#include <gtest/gtest.h>

namespace fin_ai::catalog {
namespace {

TEST(Catalog, BuiltInEntriesCarryTheHubHostAndTheirChecksums) {
  const Catalog catalog = builtin_catalog("hub.example");
  EXPECT_EQ(catalog.schema, 1U);
  // An assertion rather than an expectation, since the lines below index entries 0 to 2 and must
  // not run on a shorter list.
  ASSERT_EQ(catalog.models.size(), 3U);
  const ModelEntry& small = catalog.models[0];
  EXPECT_EQ(small.id, "qwen3-4b-instruct-q4km");
  EXPECT_EQ(small.file, "qwen3-4b-instruct-q4_k_m.gguf");
  EXPECT_EQ(small.size_bytes, 2'497'280'256U);
  EXPECT_EQ(small.min_ram_gb, 8U);
  EXPECT_TRUE(small.is_default);
  EXPECT_EQ(small.url, "https://hub.example/Qwen/Qwen3-4B-GGUF/resolve/"
                       "bc640142c66e1fdd12af0bd68f40445458f3869b/Qwen3-4B-Q4_K_M.gguf");
  EXPECT_EQ(catalog.models[1].role, Role::general);
  // This size is above 4,294,967,295, so it would come out wrong if size_bytes were narrowed to 32
  // bits.
  EXPECT_EQ(catalog.models[1].size_bytes, 5'027'783'488U);
  EXPECT_EQ(catalog.models[2].role, Role::embedding);
  EXPECT_EQ(catalog.models[2].license, "MIT");
  for (const ModelEntry& entry : catalog.models) {
    ASSERT_TRUE(entry.sha256) << entry.id;
    EXPECT_EQ(entry.sha256->size(), 64U) << entry.id;
    // Stops the test before the next line reads through an empty optional.
    ASSERT_TRUE(entry.url) << entry.id;
    EXPECT_TRUE(entry.url->starts_with("https://hub.example/")) << entry.id;
  }
}

TEST(Catalog, FindIsExactAndCaseSensitive) {
  const Catalog catalog = builtin_catalog("hub.example");
  ASSERT_NE(catalog.find("bge-small-en-v1.5-q8"), nullptr);
  EXPECT_EQ(catalog.find("bge-small-en-v1.5-q8")->name, "bge-small-en-v1.5");
  EXPECT_EQ(catalog.find("QWEN3-4B-INSTRUCT-Q4KM"), nullptr);
  EXPECT_EQ(catalog.find(""), nullptr);
}

TEST(Catalog, UrlAndChecksumMayBeAbsentButNothingElse) {
  // Holds every required key and neither optional one, so a successful read shows that just url
  // and sha256 were missed without harm.
  constexpr auto kEntry =
      R"({"id":"x","role":"general","name":"X","file":"x.gguf","size_bytes":10,)"
      R"("license":"MIT","min_ram_gb":1,"default":false})";
  auto read = parse_catalog(std::string(R"({"schema":1,"models":[)") + kEntry + "]}");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->models[0].url);
  EXPECT_FALSE(read->models[0].sha256);
  EXPECT_FALSE(parse_catalog(R"({"schema":1,"models":[{"id":"x"}]})"));
  // All the required keys are present here, which leaves the unknown role text "chat" as the
  // reason for the refusal.
  EXPECT_FALSE(parse_catalog(R"({"schema":1,"models":[{"id":"x","role":"chat","name":"X",)"
                             R"("file":"x","size_bytes":1,"license":"","min_ram_gb":1,)"
                             R"("default":false}]})"));
}

}  // namespace
}  // namespace fin_ai::catalog
