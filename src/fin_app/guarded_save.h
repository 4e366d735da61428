#pragma once

// Saving a setting that its feature counts as empty when it cannot read it (the user rules, the
// split rules, ...). Such a feature starts from nothing when the stored text is damaged, so its
// next save would write over the text for good, here and, through sync, on the partner's device.
// The guarded save keeps that text first.

#include <expected>
#include <string>
#include <string_view>

namespace fin_db {
class DbConnection;
}

namespace fin_app {

// The feature's own reader, asked only whether the stored text reads.
using SettingReadable = bool (*)(std::string_view text);

// The key under which an unreadable value of `key` is kept: "<key>.unreadable".
[[nodiscard]] std::string unreadable_key(std::string_view key);

// Stores `text` under `key`. When the value stored there now does not read, its text is first
// copied to unreadable_key(key) (a key no sync shares) and one warning is logged; the copy and
// the new value are written in one transaction. A store failure is returned as its text and
// leaves both keys as they were.
[[nodiscard]] std::expected<void, std::string> save_guarded_setting(const fin_db::DbConnection& db,
                                                                    std::string_view key,
                                                                    std::string_view text,
                                                                    SettingReadable readable);

}  // namespace fin_app
