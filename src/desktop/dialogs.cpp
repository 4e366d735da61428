/*
 * Shows GTK's native choosers and turns the user's answer into a path, a cancel or an error. Both
 * public pickers go through pick, which runs the chooser modally when called on the context's own
 * thread. From another thread it queues the chooser on that context and blocks on a future until a
 * Waiting is answered. close() ends such waits, and the mutex in state_ makes sure that each pick
 * either sees the closed flag or is in the list that close() answers.
 */
#include "desktop/dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/notify.h"

namespace vantry_desktop_lib {

// What one chooser shows: a folder chooser, or a save chooser with its name and filter.
struct GtkDialogs::Chooser {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  // Set only for a save chooser; its presence is what makes make_chooser choose the save action.
  std::optional<SaveFileRequest> save;
  // Must view a zero-terminated text that outlives the chooser, because pick hands its data() over
  // as a plain C string; the two constants used here do.
  std::string_view not_local;
};

namespace {

// The caller owns the returned reference and must drop it once the answer has been read.
GtkFileChooserNative* make_chooser(const GtkDialogs::Chooser& spec, GtkWindow* parent) {
  const GtkFileChooserAction action =
      spec.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(spec.title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (spec.start_folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), spec.start_folder->c_str());
  }
  if (spec.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), spec.save->proposed_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.save->filter_name.c_str());
    // The extension "xlsx" gives the pattern "*.xlsx".
    gtk_file_filter_add_pattern(filter, ("*." + spec.save->extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
  }
  return chooser;
}

FolderPick result_of(GtkFileChooserNative* chooser, gint response, std::string_view not_local) {
  // Any response but accept, such as closing the window, counts as a cancel and not as an error.
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::filesystem::path>();
  GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
  if (file == nullptr) return std::unexpected(std::string(not_local));
  gchar* path = g_file_get_path(file);
  g_object_unref(file);
  // A place can have a GFile and still no local path, as a network location may; that is the error
  // case.
  if (path == nullptr) return std::unexpected(std::string(not_local));
  std::filesystem::path out(path);
  g_free(path);
  return std::optional<std::filesystem::path>(std::move(out));
}

}  // namespace

// The chooser's answer goes through here once: from the chooser, or from close() when the loop
// that would have shown it has stopped.
struct GtkDialogs::Waiting {
  std::mutex mutex;
  std::optional<std::promise<FolderPick>> answer;
  // The first answer wins: the check and the reset share one lock, so a chooser and close()
  // arriving together cannot set the promise twice, which would throw.
  void send(FolderPick pick) {
    std::lock_guard lock(mutex);
    if (!answer) return;
    answer->set_value(std::move(pick));
    answer.reset();
  }
};

GtkDialogs::GtkDialogs(std::function<GtkWindow*()> parent, GMainContext* context)
    : parent_(std::move(parent)), context_(context) {}

void GtkDialogs::close() {
  std::vector<std::shared_ptr<Waiting>> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    // Taking the list under the same lock as the flag leaves no gap for a new waiter; the answers
    // go out after the lock is released, since each woken pick needs it.
    waiting = std::exchange(state_->waiting, {});
  }
  for (const auto& w : waiting) w->send(std::optional<std::filesystem::path>());
}

FolderPick GtkDialogs::pick_folder(const FolderPickRequest& request) {
  return pick(Chooser{request.title, request.start_folder, std::nullopt, kNotALocalFolder});
}

FilePick GtkDialogs::pick_save_file(const SaveFileRequest& request) {
  return pick(Chooser{request.title, request.start_folder, request, kNotALocalFile});
}

FolderPick GtkDialogs::pick(const Chooser& request) {
  GMainContext* context = context_ ? context_ : g_main_context_default();
  auto waiting = std::make_shared<Waiting>();
  // The future is taken before the waiter is shared, so an answer sent before get() is reached is
  // not lost.
  std::future<FolderPick> answer = waiting->answer.emplace().get_future();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return std::optional<std::filesystem::path>();
    if (!g_main_context_is_owner(context)) state_->waiting.push_back(waiting);
  }
  // Waiting on the future here would block the very loop that has to show the chooser, so the
  // dialog runs its own nested loop instead.
  if (g_main_context_is_owner(context)) {
    GtkFileChooserNative* chooser = make_chooser(request, parent_ ? parent_() : nullptr);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    FolderPick out = result_of(chooser, response, request.not_local);
    g_object_unref(chooser);
    return out;
  }
  // The request and the waiter are captured by value, because close() can release the calling
  // thread before this runs.
  call_on_context(context, [this, request, waiting] {
    {
      // Checked again because close() may have come between the queueing and this call; a chooser
      // shown now would have nobody waiting for it.
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;  // answered "cancelled" already
    }
    GtkFileChooserNative* chooser = make_chooser(request, parent_ ? parent_() : nullptr);
    // The chooser keeps its waiter until it answers; the reference goes with the handler.
    g_object_set_data(G_OBJECT(chooser), "vantry-not-local",
                      const_cast<char*>(request.not_local.data()));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          const auto* not_local =
              static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), "vantry-not-local"));
          static_cast<std::shared_ptr<Waiting>*>(data)->get()->send(
              result_of(GTK_FILE_CHOOSER_NATIVE(dialog), response, not_local));
          // The last reference: the chooser was kept alive only for this answer.
          g_object_unref(dialog);
        }),
        new std::shared_ptr<Waiting>(waiting),
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Waiting>*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  FolderPick out = answer.get();
  std::lock_guard lock(state_->mutex);
  // After close() the list is already empty and this removes nothing.
  std::erase(state_->waiting, waiting);
  return out;
}

}  // namespace vantry_desktop_lib
