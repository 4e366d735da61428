// Runs under a display (xvfb-run) on a private bus: the real chooser, answered by the test the
// way a user would close it.

#include "desktop/dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;

GtkFileChooserDialog* wait_for_chooser() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooserDialog* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        found = GTK_FILE_CHOOSER_DIALOG(w->data);
      }
    }
    g_list_free(windows);
    if (found != nullptr) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

template <class T>
T wait_on_main(std::future<T>& answer) {
  while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  return answer.get();
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  // A closed chooser finishes reading its folder in the background before it lets go of it.
  void TearDown() override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(GtkDialogsTest, AWorkerThreadWaitsWhileTheChooserRunsOnTheWindowThread) {
  // A folder of its own: other tests running at the same time make and remove folders in the
  // shared temporary folder, and the chooser follows what it sees there.
  const fin_core::testing::TestFolder start_folder;
  ASSERT_FALSE(start_folder.path().empty());
  const fs::path start = start_folder.path();
  GtkDialogs dialogs;
  const std::thread::id main_thread = std::this_thread::get_id();
  std::future<FolderPick> answer = std::async(std::launch::async, [&] {
    EXPECT_NE(std::this_thread::get_id(), main_thread);
    return dialogs.pick_folder({"Choose a folder for Vantry backups", start});
  });
  GtkFileChooserDialog* chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose a folder for Vantry backups");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(fs::path(current), start);
  g_free(current);

  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  const FolderPick picked = wait_on_main(answer);
  ASSERT_TRUE(picked.has_value());
  EXPECT_FALSE(picked->has_value());  // cancelled: no folder, no error
}

TEST_F(GtkDialogsTest, AChosenFolderComesBackAsItsPath) {
  const fin_core::testing::TestFolder parent;
  ASSERT_FALSE(parent.path().empty());
  const fs::path folder = parent / "vantry-dialog-pick";
  fs::create_directories(folder);
  GtkDialogs dialogs;
  std::future<FolderPick> answer = std::async(std::launch::async, [&] {
    return dialogs.pick_folder({"Choose a folder your partner's computer can see too", {}});
  });
  GtkFileChooserDialog* chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), folder.c_str()));
  // The chooser reads folders in the background; let it settle on the selection.
  for (int i = 0; i < 200; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool there = name != nullptr && fs::path(name) == folder;
    g_free(name);
    if (there) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  const FolderPick picked = wait_on_main(answer);
  ASSERT_TRUE(picked.has_value()) << picked.error();
  ASSERT_TRUE(picked->has_value());
  EXPECT_EQ(**picked, folder);
}

bool chooser_visible() {
  GList* windows = gtk_window_list_toplevels();
  bool visible = false;
  for (GList* w = windows; w != nullptr; w = w->next) {
    visible = visible ||
              (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)));
  }
  g_list_free(windows);
  return visible;
}

TEST_F(GtkDialogsTest, OnceClosedEveryPickerAnswersCancelledInsteadOfWaiting) {
  // A picker asked for while the window thread runs no loop (it has stopped): closing answers
  // it, and the chooser it queued is never shown.
  GtkDialogs dialogs;
  std::future<FolderPick> unshown = std::async(std::launch::async, [&] {
    return dialogs.pick_folder({"Choose a folder for Vantry backups", {}});
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  dialogs.close();
  ASSERT_EQ(unshown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(unshown.get().value().has_value());
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  EXPECT_FALSE(chooser_visible());

  // One already on screen: closing answers it; the user's later answer goes nowhere.
  GtkDialogs on_screen;
  std::future<FolderPick> shown = std::async(std::launch::async, [&] {
    return on_screen.pick_folder({"Choose a folder to watch", {}});
  });
  GtkFileChooserDialog* chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  on_screen.close();
  ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(shown.get().value().has_value());
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

  // Later pickers, from a worker or the window thread, answer at once and show nothing.
  std::future<FolderPick> later = std::async(std::launch::async, [&] {
    return dialogs.pick_folder({"Later", {}});
  });
  ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(later.get().value().has_value());
  EXPECT_FALSE(dialogs.pick_folder({"On the window thread", {}}).value().has_value());
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  EXPECT_FALSE(chooser_visible());
}

TEST(ScriptedDialogs, AnswersFromItsScriptThenCancels) {
  ScriptedDialogs dialogs;
  dialogs.answers.push_back(std::optional<fs::path>("/home/a"));
  dialogs.answers.push_back(std::unexpected(std::string(kNotALocalFolder)));
  EXPECT_EQ(dialogs.pick_folder({"one", {}}).value(), fs::path("/home/a"));
  EXPECT_EQ(dialogs.pick_folder({"two", {}}).error(), kNotALocalFolder);
  EXPECT_FALSE(dialogs.pick_folder({"three", {}}).value().has_value());
  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_EQ(dialogs.asked[1].title, "two");
}

}  // namespace
}  // namespace vantry_desktop_lib
