#pragma once
// The native open-file dialog as the application sees it: a title, a starting folder, named
// filters of file extensions, and the one entry the user chose.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavo_shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "log", "txt"
    bool operator==(const FileFilter&) const = default;
};

struct OpenFileDialog {
    std::optional<std::string> title;
    std::optional<std::filesystem::path> folder;
    std::vector<FileFilter> filters;
    bool operator==(const OpenFileDialog&) const = default;
};

// The chosen entry: its address, and its path when it is a local file.
struct PickedFile {
    std::string uri;
    std::optional<std::filesystem::path> path;

    tavo_base::Result<std::filesystem::path> to_path() const {
        if (path && !path->empty()) return *path;
        return tavo_base::fail("the chosen entry " + uri + " is not a local file");
    }
    bool operator==(const PickedFile&) const = default;
};

// The chosen entry, nothing when the user cancelled, or why the dialog could not be shown.
using FilePick = tavo_base::Result<std::optional<PickedFile>>;

}  // namespace tavo_shell
