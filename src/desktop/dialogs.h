#pragma once

// Native file choosers. The choose_* commands wait on a worker thread while the user picks;
// the chooser itself lives on the window thread.

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using GMainContext = struct _GMainContext;
using GtkWindow = struct _GtkWindow;

namespace vantry_desktop_lib {

struct FolderPickRequest {
  std::string title;
  // None, or a folder that could not be resolved: the chooser opens where the system likes.
  std::optional<std::filesystem::path> start_folder;
};

// The chosen folder; none when the user cancelled; an error when the choice is no local path.
using FolderPick = std::expected<std::optional<std::filesystem::path>, std::string>;

// A place to save one file: the proposed name and one filter of its kind ("Excel workbook",
// "xlsx"). The system's chooser asks before a file of the chosen name is replaced.
struct SaveFileRequest {
  std::string title;
  std::string proposed_name;
  std::string filter_name;
  std::string extension;  // without the dot
  std::optional<std::filesystem::path> start_folder;
};

// The chosen file; none when the user cancelled; an error when the choice is no local path.
using FilePick = FolderPick;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each blocks until the chooser closes.
  [[nodiscard]] virtual FolderPick pick_folder(const FolderPickRequest& request) = 0;
  [[nodiscard]] virtual FilePick pick_save_file(const SaveFileRequest& request) = 0;
};

inline constexpr std::string_view kNotALocalFolder =
    "That folder isn't on this computer. Choose a folder on a local or mounted drive.";
inline constexpr std::string_view kNotALocalFile =
    "That place isn't on this computer. Choose a folder on a local or mounted drive.";

// GtkFileChooserNative (a portal where one runs, else GTK's own chooser). Callable from any
// thread: the chooser is made and shown on the context's thread. Called on that thread itself
// it runs modally there.
class GtkDialogs final : public Dialogs {
 public:
  // `parent` is asked, on the window thread, for the window the chooser belongs to (null:
  // none).
  explicit GtkDialogs(std::function<GtkWindow*()> parent = {}, GMainContext* context = nullptr);

  [[nodiscard]] FolderPick pick_folder(const FolderPickRequest& request) override;
  [[nodiscard]] FilePick pick_save_file(const SaveFileRequest& request) override;

  // What one chooser shows (dialogs.cpp).
  struct Chooser;

  // For when the event loop has stopped: every picker still waited for answers "cancelled" now,
  // and every later one at once, instead of waiting for a loop that no longer runs. Any thread.
  void close();

 private:
  struct Waiting;
  [[nodiscard]] FolderPick pick(const Chooser& chooser);
  struct State {
    std::mutex mutex;
    bool closed = false;
    std::vector<std::shared_ptr<Waiting>> waiting;
  };

  std::function<GtkWindow*()> parent_;
  GMainContext* context_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The test double: answers from a script and remembers what it was asked.
class ScriptedDialogs final : public Dialogs {
 public:
  std::deque<FolderPick> answers;  // an empty script answers "cancelled"
  std::vector<FolderPickRequest> asked;
  std::deque<FilePick> save_answers;  // the same for the save chooser
  std::vector<SaveFileRequest> asked_save;

  FolderPick pick_folder(const FolderPickRequest& request) override {
    std::lock_guard lock(mutex_);
    asked.push_back(request);
    if (answers.empty()) return std::optional<std::filesystem::path>();
    FolderPick next = std::move(answers.front());
    answers.pop_front();
    return next;
  }

  FilePick pick_save_file(const SaveFileRequest& request) override {
    std::lock_guard lock(mutex_);
    asked_save.push_back(request);
    if (save_answers.empty()) return std::optional<std::filesystem::path>();
    FilePick next = std::move(save_answers.front());
    save_answers.pop_front();
    return next;
  }

 private:
  std::mutex mutex_;
};

}  // namespace vantry_desktop_lib
