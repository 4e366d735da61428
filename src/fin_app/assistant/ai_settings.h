#pragma once

// Where the assistant's work runs, as the user chose it on the settings page: a mode ("local",
// "cloud" or "off"), an engine per feature, the consent to the cloud, the minimising switch and
// the address of a model server on this computer. All of it lives in the setting table; every
// change re-runs the AI routing so that it takes effect at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fin_app {

class App;

struct FeatureEngine {
  std::string feature;
  std::string engine;  // "local" or "cloud"

  bool operator==(const FeatureEngine&) const = default;
};

struct AiSettings {
  std::string mode;                     // "local", "cloud", "off", or empty when nothing says
  std::vector<FeatureEngine> features;  // one per feature, in the fixed order
  bool consented = false;
  bool minimize = true;

  bool operator==(const AiSettings&) const = default;
};

// What the page saves.
struct AiSettingsInput {
  std::string mode;
  std::vector<FeatureEngine> features;  // entries that name no feature or engine are skipped
  bool consent = false;
  std::optional<bool> minimize;  // none: the stored value stays

  bool operator==(const AiSettingsInput&) const = default;
};

struct ModelSettings {
  std::string endpoint;
  std::string name;

  bool operator==(const ModelSettings&) const = default;
};

namespace ai_settings {

inline constexpr std::string_view kModeMessage =
    "Choose on this computer, Plover AI cloud, or no AI.";
inline constexpr std::string_view kConsentMessage =
    "Turning on Plover AI cloud needs your OK first.";
inline constexpr std::string_view kNameMessage = "Give the model's name, for example llama3.2.";

// The feature names whose engine is exactly "cloud", in order.
[[nodiscard]] std::vector<std::string> cloud_features(const std::vector<FeatureEngine>& features);

// The AI read of the connections page: the mode and consent of App::ai_settings.
void install_connection_source(App& app);

}  // namespace ai_settings

}  // namespace fin_app
