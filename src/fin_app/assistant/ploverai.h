#pragma once

// What a prompt loses before it goes to Plover AI cloud: e-mail addresses and long or phone-like
// numbers become fixed tokens for good, and the household's people become "Person A" to
// "Person Z" for the one call, so their names can be put back into the answer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fin_app::ploverai {

inline constexpr std::string_view kEmailToken = "[email]";
inline constexpr std::string_view kNumberToken = "[number]";
inline constexpr std::size_t kMaxPlaceholders = 26;

struct Substitution {
  std::string placeholder;  // "Person A" ...
  std::string name;         // the text exactly as it stood in the prompt

  bool operator==(const Substitution&) const = default;
};

struct Minimized {
  std::string text;
  std::vector<Substitution> substitutions;  // in the order the placeholders were made
};

// E-mail addresses, grouped long numbers, phone numbers and long digit runs, then the owners'
// names (each whole name and its first word, longest first, compared without regard to case).
// Never fails.
[[nodiscard]] Minimized minimize_prompt(std::string_view prompt,
                                        const std::vector<std::string>& names);

// Every placeholder of the list replaced, exactly as written, by its name. The answers are JSON
// and the placeholders stand inside their strings, so a name is written as a JSON string's
// content: a double quote or a backslash in it keeps the answer readable.
[[nodiscard]] std::string restore_names(std::string_view answer,
                                        const std::vector<Substitution>& substitutions);

}  // namespace fin_app::ploverai
