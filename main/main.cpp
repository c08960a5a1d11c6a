// SPDX-License-Identifier: MIT
// The entry point: builds the application context on a thread of its own, opens the shell with
// the configured overlay window and runs the event loop until the application exits.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/shell/app_context.hpp"
#include "app/shell/gtk_shell.hpp"
#include "base/result.hpp"

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    auto context = tavo_shell::build_app_context_on_own_thread();
    if (!context) {
        fmt::print(stderr, "[startup] the application context failed during creation: {}\n",
                   context.error());
        return 101;
    }
    auto shell = tavo_shell::GtkShell::create(*context, {}, &argc, &argv);
    if (!shell) {
        tavo_base::panic(shell.error());
    }
    const tavo_shell::SemVer version = context->core.package.version;
    (*shell)->commands().add_sync("get_version",
                                  [version](const tavo_shell::Invocation&) -> tavo_shell::Answer {
                                      return tavo_shell::version_text(version, env("TAVO_GIT_SHA"));
                                  });
    if (auto created = (*shell)->create_configured_windows(); !created) {
        tavo_base::panic(created.error());
    }
    return (*shell)->run();
}
