/*
 * Checks the model manager through real files: which model is chosen for an amount of memory, what
 * counts as installed, and how files and per-program records change on release, removal and
 * migration. Each test that touches the disk builds its own TestFolder and passes its path in, so
 * the tests share no state. Records are JSON arrays of file names under ".users", and several
 * tests plant them by hand to play another program or a damaged record. The last test drives the
 * download state directly, with no transfer behind it.
 */
#include "fin_ai/manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fin_core/test_folder.h"

namespace fin_ai::manager {
namespace {

namespace fs = std::filesystem;
using catalog::Catalog;
using catalog::ModelEntry;
using catalog::Role;
using fin_core::testing::files_under;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;

// The file name is derived from the id, so entry("m", ...) stands for "m.gguf". The tests below
// rely on that when they create "m.gguf.partial" by hand.
ModelEntry entry(std::string id, Role role, std::uint64_t ram, bool is_default,
                 std::uint64_t size = 1'000'000) {
  return ModelEntry{.id = id,
                    .role = role,
                    .name = id + " name",
                    .file = id + ".gguf",
                    .size_bytes = size,
                    .license = "MIT",
                    .min_ram_gb = ram,
                    .is_default = is_default,
                    .url = std::nullopt,
                    .sha256 = std::nullopt};
}

constexpr std::uint64_t kGiB = 1ULL << 30;

// Rounding is to the nearest gigabyte with halves going up: 7.49 gives 7 and 7.5 gives 8. A
// machine reporting 15.6 therefore still meets a 16 GB minimum.
TEST(ModelChoice, MemoryInWholeGigabytes) {
  EXPECT_EQ(ram_gb_from_bytes(static_cast<std::uint64_t>(7.49 * kGiB)), 7U);
  EXPECT_EQ(ram_gb_from_bytes(static_cast<std::uint64_t>(7.5 * kGiB)), 8U);
  EXPECT_EQ(ram_gb_from_bytes(static_cast<std::uint64_t>(15.6 * kGiB)), 16U);
  EXPECT_EQ(ram_gb_from_bytes(0), 0U);
  // This reads the machine running the test, so only a lower bound can be checked.
  EXPECT_GT(total_ram_gb(), 0U);
}

TEST(ModelChoice, TheBuiltInCatalogueByMemory) {
  TestFolder folder;
  const Catalog catalog = catalog::builtin_catalog("hub.example");
  struct Case {
    std::uint64_t ram;
    std::string id;  // empty: not enough memory
    std::uint64_t size_mb;
  };
  // The amounts sit on both sides of each threshold: 7 and 8 around the smaller model, 15 and 16
  // around the larger one. 64 shows that extra memory keeps the largest entry that fits.
  for (const Case& c :
       {Case{4, "", 0}, Case{7, "", 0}, Case{8, "qwen3-4b-instruct-q4km", 2497},
        Case{15, "qwen3-4b-instruct-q4km", 2497}, Case{16, "qwen3-8b-instruct-q4km", 5027},
        Case{64, "qwen3-8b-instruct-q4km", 5027}}) {
    auto choice = recommended_model(catalog, c.ram, folder.path());
    if (c.id.empty()) {
      // The assertion comes first because error() may only be read when there is no choice.
      ASSERT_FALSE(choice) << c.ram;
      EXPECT_EQ(choice.error(), kNotEnoughMemory);
      continue;
    }
    ASSERT_TRUE(choice) << c.ram;
    EXPECT_EQ(choice->id, c.id) << c.ram;
    EXPECT_EQ(choice->ram_gb, c.ram);
    EXPECT_EQ(choice->size_mb, c.size_mb) << c.ram;
    EXPECT_FALSE(choice->installed);
    // The path is reported even though nothing is installed, so it tells where the file would be,
    // not that it exists.
    EXPECT_EQ(choice->path, (folder.path() / catalog.find(c.id)->file).string());
  }
}

// The order of preference is highest memory need that fits, then the default flag, then the later
// position in the list. The embedding entry is last and a default, so it would win the tie if its
// role were not excluded.
TEST(ModelChoice, TiesGoToTheDefaultThenToTheLaterEntry) {
  TestFolder folder;
  Catalog catalog{1,
                  {entry("a", Role::general, 8, false), entry("b", Role::general, 8, true),
                   entry("c", Role::general, 8, false), entry("e", Role::embedding, 8, true)}};
  EXPECT_EQ(recommended_model(catalog, 8, folder.path())->id, "b");
  // Now both "b" and "c" are defaults with equal needs, which leaves position to decide.
  catalog.models[2].is_default = true;
  EXPECT_EQ(recommended_model(catalog, 8, folder.path())->id, "c");
  // With 12 GB all entries fit, and a need of 9 beats the 8 of the others although "a" is neither
  // a default nor late in the list.
  catalog.models[0].min_ram_gb = 9;  // more demanding wins over default
  catalog.models[0].size_bytes = 999'999;
  auto top = recommended_model(catalog, 12, folder.path());
  EXPECT_EQ(top->id, "a");
  // Sizes are cut down to whole megabytes of 1,000,000 bytes, so 999,999 bytes reads as 0.
  EXPECT_EQ(top->size_mb, 0U);
  Catalog only_embedding{1, {entry("e", Role::embedding, 1, true)}};
  EXPECT_FALSE(recommended_model(only_embedding, 64, folder.path()));
}

TEST(ModelChoice, InstalledOnlyOnceTheFinalFileExists) {
  TestFolder folder;
  const Catalog catalog = catalog::builtin_catalog("hub.example");
  // The test depends on the first catalogue entry being the model that 8 GB selects, since the
  // file written here must belong to the id looked up below.
  const std::string file = catalog.models[0].file;
  write_file(folder / (file + ".partial"), "half");
  EXPECT_FALSE(recommended_model(catalog, 8, folder.path())->installed);
  EXPECT_FALSE(installed_model_path(catalog, "qwen3-4b-instruct-q4km", folder.path()));
  write_file(folder / file, "whole");
  EXPECT_TRUE(recommended_model(catalog, 8, folder.path())->installed);
  EXPECT_EQ(installed_model_path(catalog, "qwen3-4b-instruct-q4km", folder.path()), folder / file);
  // An unknown id gives the same empty result as a known model that is not installed.
  EXPECT_FALSE(installed_model_path(catalog, "nope", folder.path()));
}

TEST(ModelsFolder, UsersRecordsAreCompactSortedAndReplacedWhole) {
  TestFolder folder;
  EXPECT_EQ(models_dir("/base"), fs::path("/base/studio.hollowmere/models"));
  const std::vector<std::string> two{"zeta.gguf", "alpha.gguf"};
  ASSERT_TRUE(register_model_user(folder.path(), "vantry", two));
  // Registering again merges with the record instead of overwriting it: "zeta.gguf" is not doubled
  // and "alpha.gguf" is not lost. The first call also had to create ".users", which did not exist.
  ASSERT_TRUE(register_model_user(folder.path(), "vantry", std::vector<std::string>{"zeta.gguf"}));
  EXPECT_EQ(read_file(folder / ".users/vantry.json"), R"(["alpha.gguf","zeta.gguf"])");
  // No temporary file is left beside the record.
  EXPECT_EQ(files_under(folder / ".users"), std::set<std::string>{"vantry.json"});

  // A record cut off in mid-string counts as empty. Registration succeeds and starts over, so the
  // result holds the new name alone.
  write_file(folder / ".users/vantry.json", "[\"half");
  ASSERT_TRUE(register_model_user(folder.path(), "vantry", std::vector<std::string>{"new.gguf"}));
  EXPECT_EQ(read_file(folder / ".users/vantry.json"), R"(["new.gguf"])");
}

TEST(ModelsFolder, OtherProgramsRecordsKeepTheirFiles) {
  TestFolder folder;
  fs::create_directories(folder / ".users");
  // The name differs from "vantry" only in case and must count as someone else's. The file system
  // has to tell case apart for the two records to exist side by side.
  write_file(folder / ".users/Vantry.json", R"(["shared.gguf"])");  // another program's name
  write_file(folder / ".users/notes.txt", R"(["other.gguf"])");     // not a record
  // A record that can't be parsed lists nothing and doesn't stop the search through the others.
  write_file(folder / ".users/broken.json", "{");
  EXPECT_TRUE(used_elsewhere(folder.path(), "vantry", "shared.gguf"));
  EXPECT_FALSE(used_elsewhere(folder.path(), "vantry", "other.gguf"));
  EXPECT_FALSE(used_elsewhere(folder.path() / "missing", "vantry", "shared.gguf"));

  write_file(folder / "shared.gguf", "model");
  write_file(folder / "own.gguf", "model");
  ASSERT_TRUE(register_model_user(folder.path(), "vantry",
                                  std::vector<std::string>{"own.gguf", "shared.gguf"}));
  // The result tells whether the model file was deleted, not whether the call succeeded. It is
  // false here because "Vantry.json" still lists the file, yet the name leaves our own record.
  EXPECT_EQ(release_model(folder.path(), "vantry", "shared.gguf"), Result<bool>(false));
  EXPECT_TRUE(fs::exists(folder / "shared.gguf"));
  EXPECT_EQ(release_model(folder.path(), "vantry", "own.gguf"), Result<bool>(true));
  EXPECT_FALSE(fs::exists(folder / "own.gguf"));
  // Both names are gone from the record, including the one whose file was kept. An emptied record
  // stays as "[]".
  EXPECT_EQ(read_file(folder / ".users/vantry.json"), "[]");
  // Releasing a file that is already gone is no error; it just reports that nothing was deleted.
  EXPECT_EQ(release_model(folder.path(), "vantry", "own.gguf"), Result<bool>(false));
}

TEST(ModelsFolder, RemovingAModel) {
  TestFolder folder;
  const Catalog catalog = catalog::builtin_catalog("hub.example");
  const std::string file = catalog.models[0].file;
  const std::string id = catalog.models[0].id;
  fs::create_directories(folder / ".users");
  write_file(folder / ".users/other.json", "[\"" + file + "\"]");
  write_file(folder / file, "model");
  write_file(folder / (file + ".partial"), "half");
  ASSERT_TRUE(register_model_user(folder.path(), "vantry", std::vector<std::string>{file}));

  // Ids match case exactly, so the capital "Q" makes this one unknown. The refusal comes before
  // any deletion, which the surviving partial shows.
  EXPECT_EQ(remove_model(catalog, "Qwen3-4b-instruct-q4km", folder.path(), "vantry").error(),
            "Unknown model.");
  EXPECT_TRUE(fs::exists(folder / (file + ".partial")));

  // Another program lists it: the partial goes, the model stays.
  ASSERT_TRUE(remove_model(catalog, id, folder.path(), "vantry"));
  EXPECT_FALSE(fs::exists(folder / (file + ".partial")));
  EXPECT_TRUE(fs::exists(folder / file));
  EXPECT_EQ(read_file(folder / ".users/vantry.json"), "[]");

  // With no other user it goes; once gone, removing again still succeeds.
  fs::remove(folder / ".users/other.json");
  // Our record is already "[]" by now, so the file is removed without our listing it.
  ASSERT_TRUE(remove_model(catalog, id, folder.path(), "vantry"));
  EXPECT_FALSE(fs::exists(folder / file));
  EXPECT_TRUE(remove_model(catalog, id, folder.path(), "vantry"));
}

TEST(ModelsFolder, MigrationMovesModelFilesOnly) {
  TestFolder folder;
  const fs::path old_dir = folder / "old";
  // Neither this folder nor its parent exists yet; the migration has to create both.
  const fs::path new_dir = folder / "shared/models";
  fs::create_directories(old_dir);
  write_file(old_dir / "a.gguf", "model a");
  write_file(old_dir / "b.gguf.partial", "half b");
  write_file(old_dir / "notes.txt", "keep");
  auto moved = migrate_models(old_dir, new_dir);
  ASSERT_TRUE(moved) << moved.error().text();
  // Compared as sets, so the test doesn't depend on the order in which the files were found.
  EXPECT_EQ(std::set<std::string>(moved->begin(), moved->end()),
            (std::set<std::string>{"a.gguf", "b.gguf.partial"}));
  EXPECT_EQ(files_under(old_dir), std::set<std::string>{"notes.txt"});
  EXPECT_EQ(read_file(new_dir / "a.gguf"), "model a");

  // A name already in the shared folder: the old copy goes, and it is not counted.
  write_file(old_dir / "a.gguf", "older a");
  write_file(old_dir / "c.gguf", "model c");
  moved = migrate_models(old_dir, new_dir);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, std::vector<std::string>{"c.gguf"});
  EXPECT_EQ(read_file(new_dir / "a.gguf"), "model a");
  EXPECT_EQ(files_under(old_dir), std::set<std::string>{"notes.txt"});

  // The same folder, or no old folder: nothing moved, nothing made.
  EXPECT_EQ(migrate_models(new_dir, new_dir)->size(), 0U);
  EXPECT_EQ(migrate_models(folder / "none", folder / "never")->size(), 0U);
  EXPECT_FALSE(fs::exists(folder / "never"));
}

// One folder under another name (a link, "F/.", a way round through its parent) is the same
// folder: nothing in it is taken for an older copy and deleted, other programs' models included.
// Nor is a file that is the same file as the one of its name in the shared folder.
TEST(ModelsFolder, MigrationDeletesNothingThatIsTheSameFileAsItsCopy) {
  TestFolder folder;
  const fs::path shared = folder / "shared/models";
  fs::create_directories(shared);
  write_file(shared / "ours.gguf", "our model");
  write_file(shared / "theirs.gguf.partial", "another program's download");
  fs::create_directory_symlink(shared, folder / "linked");
  // None of these three spellings equals the shared path as text, so comparing the strings would
  // not reveal that they name one folder.
  for (const fs::path& old_dir : {folder / "linked", shared / ".", shared / ".." / "models"}) {
    auto moved = migrate_models(old_dir, shared);
    ASSERT_TRUE(moved) << old_dir << ": " << moved.error().text();
    EXPECT_TRUE(moved->empty()) << old_dir;
    EXPECT_EQ(files_under(shared), (std::set<std::string>{"ours.gguf", "theirs.gguf.partial"}))
        << old_dir;
    EXPECT_EQ(read_file(shared / "ours.gguf"), "our model") << old_dir;
  }

  // A file linked into the old folder from the shared one keeps both its names.
  const fs::path old_dir = folder / "old";
  fs::create_directories(old_dir);
  // The two names now lead to one file. Unlike the separate older copy in the previous test, the
  // old name must not be removed, and it is not reported as moved.
  fs::create_hard_link(shared / "ours.gguf", old_dir / "ours.gguf");
  auto moved = migrate_models(old_dir, shared);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_TRUE(moved->empty());
  EXPECT_EQ(read_file(old_dir / "ours.gguf"), "our model");
  EXPECT_EQ(read_file(shared / "ours.gguf"), "our model");
}

TEST(ModelsFolder, AFailingRenameCopiesAndKeepsTheOldFileUntilTheCopyIsWhole) {
  TestFolder folder;
  const fs::path old_dir = folder / "old";
  const fs::path new_dir = folder / "new";
  fs::create_directories(old_dir);
  write_file(old_dir / "a.gguf", "model a");
  // Replaces the rename step with one that fails as it would between two file systems, which
  // forces the copying path without needing a second device.
  auto cross_device = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::cross_device_link);
  };
  auto moved = migrate_models(old_dir, new_dir, cross_device);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, std::vector<std::string>{"a.gguf"});
  EXPECT_FALSE(fs::exists(old_dir / "a.gguf"));
  EXPECT_EQ(read_file(new_dir / "a.gguf"), "model a");

  // A copy that can't be made is the error, and the old file stays.
  write_file(old_dir / "b.gguf", "model b");
  // Without write permission no new entry can be made in the target folder, so the copy of
  // "b.gguf" fails.
  fs::permissions(new_dir, fs::perms::owner_read | fs::perms::owner_exec);
  moved = migrate_models(old_dir, new_dir, cross_device);
  // Restored before the checks, so the folder can be cleaned up however they turn out.
  fs::permissions(new_dir, fs::perms::owner_all);
  // Root is not held back by permission bits and the copy would succeed, so the failure is only
  // expected for other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(moved);
    EXPECT_EQ(read_file(old_dir / "b.gguf"), "model b");
  }
}

TEST(ModelDownloadState, StartsCancelsAndReports) {
  TestFolder folder;
  ModelDownload state;
  EXPECT_EQ(download_progress(state), (ModelProgress{false, 0, 0, ""}));
  const ModelEntry model = entry("m", Role::general, 8, true, 2'500'000);
  ASSERT_TRUE(begin_download(state, model));
  // The 2,500,000 bytes of the entry show as 2, because megabytes are cut down and not rounded.
  EXPECT_EQ(download_progress(state), (ModelProgress{true, 0, 2, ""}));
  // A second start is refused while one is running, and the refusal leaves the running flag set.
  EXPECT_EQ(begin_download(state, model).error(), kDownloadRunning);
  EXPECT_TRUE(state.running);

  // Idle: discard deletes the last download's partial at once; a second time finds nothing.
  state.running = false;
  write_file(folder / "m.gguf.partial", "half");
  state.set_partial(folder / "m.gguf.partial");
  cancel_and_discard(state);
  EXPECT_FALSE(fs::exists(folder / "m.gguf.partial"));
  // The cancel flag is set even when nothing was running.
  EXPECT_TRUE(state.cancel);
  cancel_and_discard(state);
  EXPECT_EQ(state.error(), "");

  // Running: only the flags.
  ModelDownload running;
  ASSERT_TRUE(begin_download(running, model));
  write_file(folder / "m.gguf.partial", "half");
  running.set_partial(folder / "m.gguf.partial");
  cancel_and_discard(running);
  EXPECT_TRUE(running.discard);
  // The partial must survive the call while a download is marked as running; compare the idle case
  // above, where it is deleted at once.
  EXPECT_TRUE(fs::exists(folder / "m.gguf.partial"));
}

}  // namespace
}  // namespace fin_ai::manager
