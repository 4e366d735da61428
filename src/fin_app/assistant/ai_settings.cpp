/*
 * Reads and saves the user's AI choices and the address of the local model, kept as text under
 * fixed keys in the setting table. Reading fills in a default wherever a stored value is absent or
 * not understood. Saving checks the input, writes the values, applies the routing again and
 * returns what a fresh read gives, so the caller sees the stored state and not an echo of its
 * input.
 */
#include "fin_app/assistant/ai_settings.h"

#include <string>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/ai_router.h"
#include "fin_app/assistant/localmodel.h"
#include "fin_app/home/connections.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

// These names are the keys of saved data. Changing one would make the stored value read as absent
// and bring back its default.
constexpr std::string_view kModeKey = "ai_mode";
constexpr std::string_view kConsentKey = "ai_cloud_consent";
constexpr std::string_view kMinimizeKey = "ai_cloud_minimize";
constexpr std::string_view kEndpointKey = "model_endpoint";
constexpr std::string_view kNameKey = "model_name";

// One key per feature, for example "ai_feature_categorize".
std::string feature_key(std::string_view feature) {
  return "ai_feature_" + std::string(feature);
}

// An exact match: "Cloud" or an empty string is no engine.
bool is_engine(std::string_view engine) {
  return engine == "local" || engine == "cloud";
}

bool is_feature(std::string_view feature) {
  for (const auto& known : ai_router::FEATURES) {
    if (known.name == feature) return true;
  }
  return false;
}

// Work that stays out of the cloud unless the user moves it there: categorising reads the
// payees of every line.
std::string_view default_engine(std::string_view feature) {
  return feature == "categorize" ? "local" : "cloud";
}

}  // namespace

namespace ai_settings {

// Keeps the order of the entries it is given, so a list from App::ai_settings comes out in the
// order of FEATURES.
std::vector<std::string> cloud_features(const std::vector<FeatureEngine>& features) {
  std::vector<std::string> names;
  for (const FeatureEngine& entry : features) {
    if (entry.engine == "cloud") names.push_back(entry.feature);
  }
  return names;
}

void install_connection_source(App& app) {
  // The callback captures nothing and reads from the App it is handed, so each call gives the
  // settings of that moment.
  app.connection_sources().ai_settings = [](const App& books) -> std::expected<AiUse, std::string> {
    APP_ASSIGN_OR_RETURN(AiSettings settings, books.ai_settings());
    return AiUse{.mode = std::move(settings.mode), .consented = settings.consented};
  };
}

}  // namespace ai_settings

std::expected<std::string, std::string> App::setting_or_empty(std::string_view key) const {
  return read_setting(key);
}

std::expected<void, std::string> App::set_cloud_consent(std::string_view value) {
  APP_TRY(fin_db::settings::set(db_, kConsentKey, value));
  return {};
}

std::expected<AiSettings, std::string> App::ai_settings() const {
  AiSettings settings;
  APP_ASSIGN_OR_RETURN(settings.mode, setting_or_empty(kModeKey));
  // With no saved mode, a local model or a non-blank server address implies "local". The cloud is
  // never assumed, and with neither the mode stays empty.
  if (settings.mode.empty()) {
    if (local_model_ != nullptr) {
      settings.mode = "local";
    } else {
      APP_ASSIGN_OR_RETURN(const std::string endpoint, setting_or_empty(kEndpointKey));
      if (!fin_core::text::trim(endpoint).empty()) settings.mode = "local";
    }
  }
  for (const auto& feature : ai_router::FEATURES) {
    APP_ASSIGN_OR_RETURN(std::string engine, setting_or_empty(feature_key(feature.name)));
    // Covers an absent value as well as an unknown one, so every feature ends up with a usable
    // engine.
    if (!is_engine(engine)) engine = default_engine(feature.name);
    settings.features.push_back({std::string(feature.name), std::move(engine)});
  }
  APP_ASSIGN_OR_RETURN(const std::string consent, setting_or_empty(kConsentKey));
  // Any non-empty value counts as consent; the date stored in it is not parsed here.
  settings.consented = !consent.empty();
  APP_ASSIGN_OR_RETURN(const std::string minimize, setting_or_empty(kMinimizeKey));
  // Only an exact "0" switches minimising off, so an absent value leaves it on.
  settings.minimize = minimize != "0";
  return settings;
}

// The mode and the consent are checked before anything is written, so a refused request changes no
// setting.
std::expected<AiSettings, std::string> App::set_ai_settings(const AiSettingsInput& input) {
  const std::string_view mode = fin_core::text::trim(input.mode);
  if (mode == "cloud") {
    APP_ASSIGN_OR_RETURN(const std::string consent, setting_or_empty(kConsentKey));
    // Consent is asked for once. A stored day is not overwritten on later saves, and switching to
    // "local" or "off" here does not remove it, so going back to the cloud needs no new OK.
    if (consent.empty()) {
      if (!input.consent) return std::unexpected(std::string(ai_settings::kConsentMessage));
      APP_TRY(set_cloud_consent(fin_core::format_day(today())));
    }
  } else if (mode != "off" && mode != "local") {
    return std::unexpected(std::string(ai_settings::kModeMessage));
  }
  for (const FeatureEngine& entry : input.features) {
    // Unknown entries are passed over without an error, and the rest of the save goes on. This
    // also keeps arbitrary names from becoming setting keys.
    if (!is_feature(entry.feature) || !is_engine(entry.engine)) continue;
    APP_TRY(fin_db::settings::set(db_, feature_key(entry.feature), entry.engine));
  }
  if (input.minimize)
    APP_TRY(fin_db::settings::set(db_, kMinimizeKey, *input.minimize ? "1" : "0"));
  // The trimmed mode is stored, so " cloud " is saved as "cloud".
  APP_TRY(fin_db::settings::set(db_, kModeKey, mode));
  // A notice left from before the change would describe a routing that no longer applies.
  clear_ai_notice();
  // Has to follow the writes, or the routing would be built from the old values.
  apply_ai_routing();
  return ai_settings();
}

std::expected<ModelSettings, std::string> App::model_settings() const {
  ModelSettings settings;
  APP_ASSIGN_OR_RETURN(settings.endpoint, setting_or_empty(kEndpointKey));
  APP_ASSIGN_OR_RETURN(settings.name, setting_or_empty(kNameKey));
  return settings;
}

std::expected<ModelSettings, std::string> App::set_model(std::string_view endpoint,
                                                         std::string_view name) {
  endpoint = fin_core::text::trim(endpoint);
  name = fin_core::text::trim(name);
  // An empty address clears the pair, whatever the name says.
  if (!endpoint.empty()) {
    // The parse serves only as a check. Its result is dropped, and the trimmed text is what gets
    // stored.
    if (auto parsed = localmodel::parse_endpoint(endpoint); !parsed) {
      return std::unexpected(std::move(parsed).error());
    }
    // A name is demanded only together with an address.
    if (name.empty()) return std::unexpected(std::string(ai_settings::kNameMessage));
  }
  APP_TRY(fin_db::settings::set(db_, kEndpointKey, endpoint));
  APP_TRY(fin_db::settings::set(db_, kNameKey, name));
  apply_ai_routing();
  return model_settings();
}

}  // namespace fin_app
