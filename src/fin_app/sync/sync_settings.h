#pragma once

// A shared setting's stored text as the fields it travels in, and the text it is stored as
// again from the local text and the fields held for it.

#include <optional>
#include <string>
#include <string_view>

#include "fin_sync/settings.h"

namespace fin_app::sync {

using fin_sync::settings::FieldMap;
using fin_sync::settings::SettingMerge;

// No text: no fields. A Keys object or Items list that cuts into fields without an empty name
// gives those; anything else (Whole, text that is no JSON, another shape, "{}" or "[]") is the
// one empty-named field holding the whole text as a JSON string.
[[nodiscard]] FieldMap setting_fields(std::optional<std::string_view> text,
                                      const SettingMerge& rule);

// The text to store, or none when the setting is to be removed (or never existed and nothing
// with a value arrived for it).
[[nodiscard]] std::optional<std::string> merged_setting_text(std::optional<std::string_view> local,
                                                             const FieldMap& fields,
                                                             const SettingMerge& rule);

// The merge rule of a shared setting; none for a key that stays on this computer.
[[nodiscard]] const fin_sync::settings::SettingMerge* shared_setting_rule(std::string_view key);

}  // namespace fin_app::sync
