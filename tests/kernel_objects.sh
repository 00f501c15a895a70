#!/usr/bin/env bash
# The kernel files built with an instruction set's own flags (engine/*Sse2.cpp, *Avx.cpp, *Avx2.cpp,
# *Avx512.cpp) may share no code that uses those instructions: a weak or unique function is a copy of
# an inline function or template instance that every object file carrying it offers the linker, which
# keeps any one of them for all callers. One built with AVX-512 flags would then run on a processor
# without AVX-512. Shared data (type descriptors a sanitiser adds, the personality routine's pointer)
# and shared code of the plain x86-64 set (the compiler's catch-and-terminate helper) are the same
# whatever the flags. Nor may they have a static initialiser, which runs when the library loads, on
# any processor.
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
  # The sections holding instructions, by index; the weak or unique symbols defined in them; and
  # of those, the ones using an instruction beyond x86-64's own: VEX or EVEX encoded (v...), AVX-512's
  # masks (k...), wide registers, or a bit-manipulation instruction these flags may bring.
  code=$(readelf -SW "$object" | awk '
    match($0, /^ *\[ *[0-9]+\]/) {
      index_ = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", index_)
      $0 = substr($0, RSTART + RLENGTH)
      if (NF == 10 && $7 ~ /X/) print index_
    }')
  shared=$(readelf -sW "$object" | awk -v code=" $(echo $code) " '
    ($5 == "WEAK" || $5 == "UNIQUE") && $7 ~ /^[0-9]+$/ && index(code, " " $7 " ") { print $8 }')
  for symbol in $shared; do
    above=$(objdump -d --no-show-raw-insn --disassemble="$symbol" "$object" | awk -F '\t' '
      NF >= 2 {
        split($2, word, " ")
        if (word[1] ~ /^[vk]/ || $2 ~ /%[yz]mm|%k[0-7]/ ||
            word[1] ~ /^(popcnt|lzcnt|tzcnt|crc32|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|movbe)/)
          print word[1]
      }' | sort -u | tr '\n' ' ')
    if [ -n "$above" ]; then
      echo "$object shares $(echo "$symbol" | c++filt), which callers built without its flags may run: $above"
      failed=1
    fi
  done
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
