#include "fin_app/library.h"

#include "fin_app/app.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace library {

std::filesystem::path default_folder(const std::optional<std::filesystem::path>& documents,
                                     const std::filesystem::path& data) {
  return documents.value_or(data) / "Vantry";
}

}  // namespace library

App& App::with_library_folder(std::optional<std::filesystem::path> default_folder) {
  if (default_folder) {
    default_library_folder_ = LibraryFolder{std::move(*default_folder), false};
  } else {
    default_library_folder_.reset();
  }
  library_folder_ = default_library_folder_;
  // A missing value or a store failure leaves the default in use; the user's choice is taken
  // untrimmed once it is known not to be blank.
  auto stored = fin_db::settings::get(db_, "library_folder");
  if (stored && stored->has_value() && !fin_core::text::trim(**stored).empty()) {
    library_folder_ = LibraryFolder{std::filesystem::path(**stored), true};
  }
  return *this;
}

void App::set_text_recognizer(std::shared_ptr<TextRecognizer> recognizer) {
  text_recognizer_ = std::move(recognizer);
}

}  // namespace fin_app
