#pragma once
// The tray icon with its menu, through libayatana-appindicator3 (or libappindicator3) opened at
// run time. Without the library there is no icon and no error.

#include <memory>

#include "app/shell/shell.hpp"
#include "base/result.hpp"

namespace tavo_shell {

class Tray {
  public:
    // Builds the icon and menu; answers null (no error) when no indicator library is installed.
    static tavo_base::Result<std::unique_ptr<Tray>> create(TrayConfig config);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

  private:
    struct Impl;
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tavo_shell
