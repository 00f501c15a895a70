#!/usr/bin/env bash
# The kernel files built with an instruction set's own flags (engine/*Sse2.cpp, *Avx.cpp, *Avx2.cpp,
# *Avx512.cpp) may define no weak or unique symbols in code: those are the copies of inline functions
# and template instantiations that every object file carrying them offers the linker, which keeps any
# one of them for all callers. One built with AVX-512 flags would then run on a processor without
# AVX-512. Shared data (type descriptors a sanitiser adds, the personality routine's pointer) holds no
# instructions and is the same whatever the flags. Nor may they have a static initialiser, which runs
# when the library loads, on any processor.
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
  # The sections holding instructions, by index; then the weak or unique symbols defined in them.
  code=$(readelf -SW "$object" | awk '
    match($0, /^ *\[ *[0-9]+\]/) {
      index_ = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", index_)
      $0 = substr($0, RSTART + RLENGTH)
      if (NF == 10 && $7 ~ /X/) print index_
    }')
  shared=$(readelf -sW "$object" | awk -v code=" $(echo $code) " '
    ($5 == "WEAK" || $5 == "UNIQUE") && $7 ~ /^[0-9]+$/ && index(code, " " $7 " ") { print $8 }' | c++filt || true)
  if [ -n "$shared" ]; then
    echo "$object defines code the linker may take for callers built without its flags:"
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
