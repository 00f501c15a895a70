#!/usr/bin/env bash
# The kernel files built with an instruction set's own flags (engine/*Sse2.cpp, *Avx.cpp, *Avx2.cpp,
# *Avx512.cpp) may define no weak or unique symbols: those are the copies of inline functions and
# template instantiations that every object file carrying them offers the linker, which keeps any one
# of them for all callers. One built with AVX-512 flags would then run on a processor without
# AVX-512. Nor may they have a static initialiser, which runs when the library loads, on any processor.
#   kernel_objects.sh OBJECT...   (every object of the engine library; the kernels' are picked out)
set -euo pipefail

checked=0
failed=0
for object in "$@"; do
  case "$object" in
    *Sse2.cpp.o | *Avx.cpp.o | *Avx2.cpp.o | *Avx512.cpp.o) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  # The personality routine's pointer for unwinding is data, the same in every object.
  shared=$(nm -C --defined-only "$object" | awk '$2 ~ /^[WVu]$/ && $3 != "DW.ref.__gxx_personality_v0"' || true)
  if [ -n "$shared" ]; then
    echo "$object defines symbols the linker may take for callers built without its flags:"
    echo "$shared"
    failed=1
  fi
  # A sanitiser's own constructor has a priority in its name (_GLOBAL__sub_I_00099_0_...): not ours.
  if nm "$object" | awk '/_GLOBAL__sub_I_[A-Za-z_]/ { found = 1 } END { exit !found }'; then
    echo "$object has a static initialiser, run at load time whatever the processor"
    failed=1
  fi
done

if [ "$checked" -eq 0 ]; then
  echo "no kernel objects among the arguments"
  exit 1
fi
echo "$checked kernel objects checked"
exit "$failed"
