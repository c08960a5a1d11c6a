# The program and the benchmarks allocate through mimalloc. A log catch-up builds and frees
# millions of small JSON nodes, strings and map entries; glibc's allocator spent about a quarter
# of the catch-up's instructions on them, and mimalloc about half as much. Sanitizer and fuzz
# builds keep the allocator their runtime puts in place.
option(TAVO_MIMALLOC "Allocate through mimalloc in the program and the benchmarks" ON)
set(TAVO_MIMALLOC_ACTIVE OFF)
if(TAVO_MIMALLOC AND NOT TAVO_SANITIZE AND NOT TAVO_FUZZ)
  find_package(mimalloc 2.0 CONFIG QUIET)
  if(NOT mimalloc_FOUND)
    message(FATAL_ERROR "mimalloc 2 was not found: install libmimalloc-dev (scripts/install-deps "
      "does), or configure with -DTAVO_MIMALLOC=OFF to build with the C library's allocator")
  endif()
  set(TAVO_MIMALLOC_ACTIVE ON)
endif()

# Links the executable `target` with mimalloc. The shared library defines malloc and free and
# comes before the C library in the program's search order, so every allocation in the process
# goes to it, the GTK and web engine libraries' included. The program names none of its
# functions, so the linker is told to keep it.
function(tavo_use_allocator target)
  if(TAVO_MIMALLOC_ACTIVE)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" mimalloc
      "-Wl,--pop-state")
  endif()
endfunction()
