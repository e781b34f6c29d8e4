#!/usr/bin/env bash
# Fails when an object file built for AVX2 (*_avx2.cpp.o) defines a weak symbol outside an
# `avx2` namespace: the linker keeps one copy of each weak (inline or template) function for the
# whole program, so such a copy could replace the baseline build of the same function and run
# AVX2 instructions on a processor without them. Arguments: the object files to look at.
# DW.ref.__gxx_personality_v0 is no code: the one pointer to the C++ runtime's unwinding routine
# that every object whose functions may end in std::terminate carries (GCC 12 marks the movemask
# builtins as possibly throwing).
set -euo pipefail
status=0
for object in "$@"; do
  case "$object" in *_avx2.cpp.o | *_avx2.cpp.obj) ;; *) continue ;; esac
  leaks="$(nm -C --defined-only "$object" | awk '$2 ~ /^[WVu]$/' | grep -v -e '::avx2::' -e ' DW.ref.__gxx_personality_v0$' || true)"
  if [ -n "$leaks" ]; then
    echo "check-isa-symbols: $object defines shared symbols outside the avx2 namespace:" >&2
    echo "$leaks" >&2
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "check-isa-symbols: no AVX2 code shared with the baseline"
exit "$status"
