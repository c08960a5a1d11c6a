// SPDX-License-Identifier: MIT
// The open-file dialog of the GTK shell: a GtkFileChooserNative shown on the main thread while the
// calling worker waits for the user's answer.
#include <future>
#include <memory>
#include <thread>

#include <gtk/gtk.h>

#include "app/shell/gtk_shell.hpp"
#include "app/shell/main_thread.hpp"

namespace tavo_shell {
namespace {

// The thread that ran the process's static initialisation: the one GTK runs on. The default
// context's owner alone cannot tell, since the main thread owns it only while it iterates.
const std::thread::id k_process_main_thread = std::this_thread::get_id();

struct PendingPick {
    GtkFileChooserNative* chooser = nullptr;
    std::promise<FilePick> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingPick> pending(static_cast<PendingPick*>(data));
    std::optional<PickedFile> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            PickedFile entry;
            if (gchar* uri = g_file_get_uri(file)) {
                entry.uri = uri;
                g_free(uri);
            }
            if (gchar* path = g_file_get_path(file)) {
                entry.path = std::filesystem::path(path);
                g_free(path);
            }
            g_object_unref(file);
            picked = std::move(entry);
        }
    }
    pending->answer.set_value(std::move(picked));
    g_object_unref(pending->chooser);
}

void show_chooser(const OpenFileDialog& request, std::unique_ptr<PendingPick> pending) {
    const char* title = request.title ? request.title->c_str() : nullptr;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(as_chooser, FALSE);
    gtk_file_chooser_set_local_only(as_chooser, FALSE);
    if (request.folder) {
        (void)gtk_file_chooser_set_current_folder(as_chooser, request.folder->c_str());
    }
    for (const FileFilter& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const std::string& extension : wanted.extensions) {
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(as_chooser, filter);  // takes the floating reference
    }
    pending->chooser = chooser;
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

FilePick GtkShell::pick_file(const OpenFileDialog& dialog) {
    if (on_main_thread() || std::this_thread::get_id() == k_process_main_thread) return tavo_base::fail("the file dialog cannot wait on the main thread");
    auto pending = std::make_unique<PendingPick>();
    std::future<FilePick> answer = pending->answer.get_future();
    auto shared = std::make_shared<std::unique_ptr<PendingPick>>(std::move(pending));
    run_on_main([dialog, shared] { show_chooser(dialog, std::move(*shared)); });
    // A job dropped unrun (the loop ended) breaks the promise: the wait then fails, not hangs.
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return tavo_base::fail("the file dialog was closed with the application");
    }
}

}  // namespace tavo_shell
