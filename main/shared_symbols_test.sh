#!/usr/bin/env bash
# The program must define no dynamic symbol that the web engine's libraries also define: the
# dynamic linker would bind the engine's calls to the program's copy (our shared_ptr release
# routine once served the script engine's own shared pointers, and broke them).
# Usage: shared_symbols_test.sh PROGRAM
set -euo pipefail
program=$1
mapfile -t libraries < <(ldd "$program" | awk '/libjavascriptcoregtk|libwebkit2gtk/ {print $3}')
if [ ${#libraries[@]} -eq 0 ]; then
  echo "$program does not link the web engine's libraries" >&2
  exit 1
fi
defined() { nm -D --defined-only "$1" | awk '{print $NF}' | sed 's/@.*//' | sort -u; }
shared=$(comm -12 <(defined "$program") <(for library in "${libraries[@]}"; do defined "$library"; done | sort -u))
if [ -n "$shared" ]; then
  echo "$program defines symbols that ${libraries[*]} also define:" >&2
  c++filt <<<"$shared" >&2
  exit 1
fi
echo "$program shares no dynamic symbol with ${libraries[*]}"
