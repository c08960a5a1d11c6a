// SPDX-License-Identifier: MIT
// The open-file dialog of the GTK shell: a GtkFileChooserNative shown on the main thread while the
// calling worker waits for the user's answer. Shutting down closes every dialog still open and
// answers its caller, and refuses new ones, so no worker waits on a loop that no longer runs.
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "app/shell/gtk_shell.hpp"
#include "app/shell/main_thread.hpp"

namespace tavo_shell {

namespace {

constexpr const char* k_closed_with_application = "the file dialog was closed with the application";

// The thread that ran the process's static initialisation: the one GTK runs on. The default
// context's owner alone cannot tell, since the main thread owns it only while it iterates.
const std::thread::id k_process_main_thread = std::this_thread::get_id();

}  // namespace

// One pick: answered once, by the user's response or by the shut-down.
struct GtkShell::PendingPick {
    GtkFileChooserNative* chooser = nullptr;  // main thread only
    std::promise<FilePick> answer;
    bool answered = false;  // under the dialogs' mutex
};

struct GtkShell::FileDialogs {
    std::mutex mutex;
    bool closed = false;
    std::vector<std::shared_ptr<PendingPick>> open;

    // Takes the pick out of the open ones and answers it; false when it was answered already.
    bool answer(const std::shared_ptr<PendingPick>& pick, FilePick value) {
        {
            std::lock_guard lock(mutex);
            if (pick->answered) return false;
            pick->answered = true;
            std::erase(open, pick);
        }
        pick->answer.set_value(std::move(value));
        return true;
    }
};

namespace {

using PickHandle = std::shared_ptr<GtkShell::PendingPick>;

void release_chooser(GtkShell::PendingPick& pick) {
    if (!pick.chooser) return;
    GtkFileChooserNative* chooser = std::exchange(pick.chooser, nullptr);
    // The handler's own hold on the pick goes with the chooser's last reference.
    g_signal_handlers_disconnect_matched(chooser, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         nullptr);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
}

std::optional<PickedFile> chosen_file(GtkNativeDialog* dialog, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (!file) return std::nullopt;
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
    return entry;
}

struct ResponseData {
    std::shared_ptr<GtkShell::FileDialogs> dialogs;
    PickHandle pick;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* own = static_cast<ResponseData*>(data);
    // The chooser's release below frees `own`: keep what is needed first.
    auto dialogs = own->dialogs;
    auto pick = own->pick;
    std::optional<PickedFile> picked = chosen_file(dialog, response);
    release_chooser(*pick);
    dialogs->answer(pick, std::move(picked));
}

void show_chooser(const OpenFileDialog& request, const std::shared_ptr<GtkShell::FileDialogs>& dialogs,
                  const PickHandle& pick) {
    {
        std::lock_guard lock(dialogs->mutex);
        if (pick->answered) return;
    }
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
    pick->chooser = chooser;
    g_signal_connect_data(chooser, "response", G_CALLBACK(on_response),
                          new ResponseData{dialogs, pick},
                          [](gpointer data, GClosure*) { delete static_cast<ResponseData*>(data); },
                          GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

FilePick GtkShell::pick_file(const OpenFileDialog& dialog) {
    if (on_main_thread() || std::this_thread::get_id() == k_process_main_thread) return tavo_base::fail("the file dialog cannot wait on the main thread");
    auto pick = std::make_shared<PendingPick>();
    std::future<FilePick> answer = pick->answer.get_future();
    {
        std::lock_guard lock(m_dialogs->mutex);
        if (m_dialogs->closed) return tavo_base::fail(k_closed_with_application);
        m_dialogs->open.push_back(pick);
    }
    run_on_main([dialog, dialogs = m_dialogs, pick] { show_chooser(dialog, dialogs, pick); });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return tavo_base::fail(k_closed_with_application);
    }
}

std::shared_ptr<GtkShell::FileDialogs> GtkShell::make_file_dialogs() {
    return std::make_shared<FileDialogs>();
}

void GtkShell::close_file_dialogs() {
    std::vector<PickHandle> open;
    {
        std::lock_guard lock(m_dialogs->mutex);
        m_dialogs->closed = true;
        open = m_dialogs->open;
    }
    for (const PickHandle& pick : open) {
        release_chooser(*pick);
        m_dialogs->answer(pick, tavo_base::fail(k_closed_with_application));
    }
}

}  // namespace tavo_shell
