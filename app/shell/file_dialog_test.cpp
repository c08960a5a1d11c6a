// SPDX-License-Identifier: MIT
// The GTK shell's open-file dialog under a real display: a worker's pick opens the chooser with
// its filter, cancelling it answers nothing, and the main thread may not wait on itself.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "app/shell/gtk_shell.hpp"
#include "app/shell/page_test_harness.hpp"

namespace tavo_shell {
namespace {

// The chooser's dialog among the toplevel windows, or null.
GtkWidget* open_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = windows; it != nullptr; it = it->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            found = GTK_WIDGET(it->data);
        }
    }
    g_list_free(windows);
    return found;
}

class FileDialogGui : public PageTest {};

TEST_F(FileDialogGui, ChooserOpensWithItsFilterAndCancelAnswersNothing) {
    const OpenFileDialog dialog{.title = std::nullopt,
                                .folder = std::nullopt,
                                .filters = {FileFilter{.name = "Arena log", .extensions = {"log", "txt"}}}};
    // A detached worker, so a test that fails before the answer cannot hang on joining it.
    auto promise = std::make_shared<std::promise<FilePick>>();
    std::future<FilePick> picked = promise->get_future();
    std::thread([promise, dialog, &shell = shell()] { promise->set_value(shell.pick_file(dialog)); }).detach();
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(run_until([&] { return (chooser = open_chooser()) != nullptr; }, "the chooser to open"));
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    ASSERT_EQ(g_slist_length(filters), 1u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Arena log");
    g_slist_free(filters);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);

    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(run_until([&] { return picked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          "the pick to answer"));
    const FilePick answer = picked.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->has_value());

    const FilePick on_main = shell().pick_file(dialog);
    ASSERT_FALSE(on_main.has_value());
    EXPECT_EQ(on_main.error(), "the file dialog cannot wait on the main thread");
}

// Quitting with the chooser on screen: the chooser goes, the waiting worker is answered, and a
// pick asked after the quit (a queued import) is refused at once instead of waiting on a loop
// that no longer runs.
TEST_F(FileDialogGui, QuitWithTheChooserOpenAnswersThePickAndRefusesLaterOnes) {
    const OpenFileDialog dialog{.title = std::string("Import a draft log"), .folder = std::nullopt, .filters = {}};
    const auto pick_on_worker = [&] {
        auto promise = std::make_shared<std::promise<FilePick>>();
        std::future<FilePick> picked = promise->get_future();
        std::thread([promise, dialog, &shell = shell()] { promise->set_value(shell.pick_file(dialog)); }).detach();
        return picked;
    };
    const auto answered = [](std::future<FilePick>& picked) {
        return picked.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    std::future<FilePick> first = pick_on_worker();
    ASSERT_TRUE(run_until([&] { return open_chooser() != nullptr; }, "the chooser to open"));

    shell().exit(0);
    ASSERT_TRUE(run_until([&] { return answered(first); }, "the open pick to answer"));
    const FilePick answer = first.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "the file dialog was closed with the application");
    ASSERT_TRUE(run_until([&] { return open_chooser() == nullptr; }, "the chooser to go"));

    std::future<FilePick> later = pick_on_worker();
    ASSERT_TRUE(run_until([&] { return answered(later); }, "the later pick to answer"));
    const FilePick refused = later.get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the file dialog was closed with the application");
    EXPECT_EQ(open_chooser(), nullptr);
}

}  // namespace
}  // namespace tavo_shell
