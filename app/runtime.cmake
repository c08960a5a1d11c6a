# Application runtime: the application's paths.
list(APPEND TAVO_OVERLAY_SOURCES runtime/support_dir.cpp runtime/support_dir_steam.cpp
  runtime/instance_lock.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES runtime/support_dir_test.cpp runtime/support_dir_steam_test.cpp
  runtime/instance_lock_test.cpp)

# Usage analytics and the 17Lands upload bridge.
list(APPEND TAVO_OVERLAY_SOURCES
  runtime/desktop_analytics.cpp
  runtime/child_process.cpp
  runtime/seventeenlands_config.cpp
  runtime/seventeenlands.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  runtime/desktop_analytics_test.cpp
  runtime/seventeenlands_config_test.cpp
  runtime/seventeenlands_test.cpp)
# Start-up, the command table and the commands behind it.
list(APPEND TAVO_OVERLAY_SOURCES
  runtime/task_pool.cpp
  runtime/ui_snapshot.cpp
  runtime/catalog_commands.cpp
  runtime/gameplay_commands.cpp
  runtime/command_table.cpp
  runtime/sim_commands.cpp
  runtime/tray_icon.cpp
  runtime/setup.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  runtime/task_pool_test.cpp
  runtime/ui_snapshot_test.cpp
  runtime/command_table_test.cpp
  runtime/sim_commands_test.cpp
  runtime/setup_test.cpp)
# The usage-event service is a deployment setting; with either value empty no event is sent.
set(TAVO_ANALYTICS_ENDPOINT "" CACHE STRING "Usage-event service base address (https://host), empty: none")
set(TAVO_ANALYTICS_KEY "" CACHE STRING "Usage-event project key (abc_ and 44 letters and digits), empty: none")
set_source_files_properties(runtime/desktop_analytics.cpp PROPERTIES COMPILE_DEFINITIONS
  "TAVO_ANALYTICS_ENDPOINT=\"${TAVO_ANALYTICS_ENDPOINT}\";TAVO_ANALYTICS_KEY=\"${TAVO_ANALYTICS_KEY}\"")
# The analytics tests post to a loopback HTTPS server with a throw-away certificate.
function(tavo_runtime_link_test_tls)
  if(TARGET tavo_overlay_tests)
    target_link_libraries(tavo_overlay_tests PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
  endif()
endfunction()
cmake_language(DEFER CALL tavo_runtime_link_test_tls)

# The log watcher: replay-recording queue, line dispatch and the watcher loop.
list(APPEND TAVO_OVERLAY_SOURCES
  runtime/replay_queue.cpp
  runtime/line_dispatch.cpp
  runtime/line_dispatch_network.cpp
  runtime/log_watcher.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  runtime/replay_queue_test.cpp
  runtime/line_dispatch_test.cpp
  runtime/line_dispatch_network_test.cpp
  runtime/log_watcher_test.cpp)

# The runtime's windows: the overlay's placement and layout file, the card preview, the draft
# badges, the tray and window events, the visibility thread and the window commands.
list(APPEND TAVO_OVERLAY_SOURCES
  runtime/layout_file.cpp
  runtime/layout_saver.cpp
  runtime/window_context.cpp
  runtime/overlay_window.cpp
  runtime/card_preview.cpp
  runtime/badges_window.cpp
  runtime/window_events.cpp
  runtime/visibility.cpp
  runtime/window_commands.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  runtime/layout_file_test.cpp
  runtime/overlay_window_test.cpp
  runtime/card_preview_test.cpp
  runtime/badges_window_test.cpp
  runtime/window_events_test.cpp
  runtime/visibility_test.cpp)
# Under Xvfb: the windows through the GTK shell (the badges' X input shape, a screenshot).
function(tavo_runtime_gui_tests)
  if(TARGET tavo_overlay_lib AND TARGET tavo_page_test_harness)
    pkg_check_modules(TAVO_XSHAPE REQUIRED IMPORTED_TARGET x11 xext)
    tavo_gui_tests(NAME tavo_runtime_gui_tests
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime/windows_gui_test.cpp
      DEPS tavo_overlay_lib tavo_page_test_harness PkgConfig::TAVO_XSHAPE)
  endif()
endfunction()
cmake_language(DEFER CALL tavo_runtime_gui_tests)
