#pragma once

// The assistant's engines as the App holds them: three small interfaces behind shared handles,
// and the three cells the engines write while they work (the notice, the people's names and the
// activity log). Each cell has its own small mutex, held only for one copy or one update; when
// the App mutex is held too, it is always the outer lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/days.h"

namespace fin_app {

struct Change;     // one plan change of a what-if question
struct Household;  // household.h

// A text-generation engine. Callers clone the shared handle and call it without the App mutex,
// so every implementation is safe to call from any thread. Errors are sentences for the user.
class TextModel {
 public:
  virtual ~TextModel() = default;
  // One completion of a free prompt.
  [[nodiscard]] virtual std::expected<std::string, std::string> complete(
      std::string_view prompt) const = 0;
  // One of the named structured tasks ("whatif", "categorize", ...); the reply is its JSON text.
  [[nodiscard]] virtual std::expected<std::string, std::string> run_task(
      std::string_view task, std::string_view prompt) const = 0;
};

// A shared text model held in an owned box (a parser that owns its model, say): both operations
// pass their arguments to the shared model unchanged and give back its result. Dropping the box
// releases the handle.
class ForwardingModel final : public TextModel {
 public:
  explicit ForwardingModel(std::shared_ptr<TextModel> model) : model_(std::move(model)) {}
  [[nodiscard]] std::expected<std::string, std::string> complete(
      std::string_view prompt) const override;
  [[nodiscard]] std::expected<std::string, std::string> run_task(
      std::string_view task, std::string_view prompt) const override;

 private:
  std::shared_ptr<TextModel> model_;
};

// Turns a what-if question into plan changes; never fails (no changes is an answer).
class WhatIfParser {
 public:
  virtual ~WhatIfParser() = default;
  [[nodiscard]] virtual std::vector<Change> parse(std::string_view question,
                                                  const Household& household,
                                                  fin_core::Day today) const = 0;
};

// Lays one what-if change of a saved plan over its household. The App holds the real one from
// construction; tests may put another in its place.
class ChangeApplier {
 public:
  virtual ~ChangeApplier() = default;
  // The change's own message when it does not fit the household.
  [[nodiscard]] virtual std::expected<void, std::string> apply(Household& household,
                                                               const Change& change) const = 0;
  // The change in one plain sentence, as a saved scenario lists it, naming people as the
  // household does.
  [[nodiscard]] virtual std::string describe(const Change& change,
                                             const Household& household) const = 0;
};

struct CloudAnswer {
  std::string text;           // the reply's JSON text
  std::uint32_t credits = 0;  // usage the service reported for the task

  bool operator==(const CloudAnswer&) const = default;
};

struct CloudFailure {
  // "OFFLINE", "RATE", "PAUSED", "TOO_LARGE", "INVALID" or "REFUSED".
  std::string code;
  std::string message;        // a sentence for the user
  std::uint32_t credits = 0;  // usage reported before the failure

  bool operator==(const CloudFailure&) const = default;
};

// The cloud assistant.
class CloudTaskRunner {
 public:
  virtual ~CloudTaskRunner() = default;
  [[nodiscard]] virtual std::expected<CloudAnswer, CloudFailure> run_task(
      std::string_view task, std::string_view prompt) const = 0;
};

// --- The shared cells -------------------------------------------------------------------------

struct AiNotice {
  std::string kind;  // a short code
  std::string message;
  std::optional<std::string> resets_at;

  bool operator==(const AiNotice&) const = default;
};

// One AI call.
struct AiActivityEntry {
  std::string at;  // local time the call ended, "%Y-%m-%d %H:%M:%S"
  std::string task;
  bool ok = false;
  std::uint64_t millis = 0;
  std::uint64_t prompt_chars = 0;  // Unicode scalar values, not bytes
  std::uint64_t reply_chars = 0;   // 0 for a failed call
  std::optional<std::string> error;
  std::string engine;  // "local" or "cloud"
  std::optional<std::uint32_t> credits;

  bool operator==(const AiActivityEntry&) const = default;
};

// The notice about the assistant the page shows; empty most of the time.
class AiNoticeCell {
 public:
  void set(AiNotice notice);
  void clear();
  [[nodiscard]] std::optional<AiNotice> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<AiNotice> notice_;
};

// The names of the saved household's people, in household order; the cloud routing replaces
// them in text before it leaves the computer.
class PeopleNamesCell {
 public:
  void replace(std::vector<std::string> names);
  [[nodiscard]] std::vector<std::string> get() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

// A deep copy of the log's entries, front (newest) to back; taken under the log's lock.
[[nodiscard]] std::vector<AiActivityEntry> copy_activity_log(
    const std::deque<AiActivityEntry>& log);

// The log of assistant calls, newest first, never longer than kMaxEntries.
class AiActivityLog {
 public:
  static constexpr std::size_t kMaxEntries = 200;

  void record(AiActivityEntry entry);
  [[nodiscard]] std::vector<AiActivityEntry> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<AiActivityEntry> entries_;
};

}  // namespace fin_app
