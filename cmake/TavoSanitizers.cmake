# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build; any report aborts the test.
if(TAVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The sanitizer builds of the test binaries and the program are hundreds of megabytes; lld links
# them several times faster than the default linker, so it is used when installed.
option(TAVO_USE_LLD "Link with lld when it is installed" ON)
if(TAVO_USE_LLD)
  find_program(TAVO_LLD NAMES ld.lld)
  if(TAVO_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
