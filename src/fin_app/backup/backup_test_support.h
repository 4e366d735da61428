#pragma once

// What the backup tests share: local times, a folder's names, and an App over a real keyed
// database file (the engine's encrypted copy needs a key; the store's own tests stay in memory).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_core/local_time.h"
#include "fin_core/test_folder.h"
#include "fin_db/open.h"

namespace fin_app::test_support {

inline const std::string kBackupKey(64, 'c');

inline fin_core::LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                                  unsigned s = 0) {
  using namespace std::chrono;
  return *fin_core::local_date_time(year(y) / month(mo) / day(d), h, mi, s);
}

inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An App over a keyed database file "vantry.db" in the folder, holding one setting to find in
// its copies.
inline App keyed_app(const fin_core::testing::TestFolder& dir) {
  auto db = fin_db::open_with_key(dir / "vantry.db", kBackupKey);
  if (!db) ADD_FAILURE() << db.error().text();
  App app = app_over(std::move(*db));
  put_setting(app, "backup.test", "the books");
  return app;
}

}  // namespace fin_app::test_support
