#include "desktop/dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <utility>

#include "desktop/notify.h"

namespace vantry_desktop_lib {
namespace {

GtkFileChooserNative* make_chooser(const FolderPickRequest& request, GtkWindow* parent) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (request.start_folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start_folder->c_str());
  }
  return chooser;
}

FolderPick result_of(GtkFileChooserNative* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::filesystem::path>();
  GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
  if (file == nullptr) return std::unexpected(std::string(kNotALocalFolder));
  gchar* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return std::unexpected(std::string(kNotALocalFolder));
  std::filesystem::path out(path);
  g_free(path);
  return std::optional<std::filesystem::path>(std::move(out));
}

struct Pending {
  std::promise<FolderPick> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->answer.set_value(result_of(GTK_FILE_CHOOSER_NATIVE(dialog), response));
  delete pending;
  // The last reference: the chooser was kept alive only for this answer.
  g_object_unref(dialog);
}

}  // namespace

GtkDialogs::GtkDialogs(std::function<GtkWindow*()> parent, GMainContext* context)
    : parent_(std::move(parent)), context_(context) {}

FolderPick GtkDialogs::pick_folder(const FolderPickRequest& request) {
  GMainContext* context = context_ ? context_ : g_main_context_default();
  if (g_main_context_is_owner(context)) {
    GtkFileChooserNative* chooser = make_chooser(request, parent_ ? parent_() : nullptr);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    FolderPick out = result_of(chooser, response);
    g_object_unref(chooser);
    return out;
  }
  auto* pending = new Pending;
  std::future<FolderPick> answer = pending->answer.get_future();
  call_on_context(context, [this, request, pending] {
    GtkFileChooserNative* chooser = make_chooser(request, parent_ ? parent_() : nullptr);
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return answer.get();
}

}  // namespace vantry_desktop_lib
