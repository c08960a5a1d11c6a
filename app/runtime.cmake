# Application runtime: the application's paths.
list(APPEND TAVO_OVERLAY_SOURCES runtime/support_dir.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES runtime/support_dir_test.cpp)
