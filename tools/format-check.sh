#!/usr/bin/env bash
# Checks that our C++ is formatted as .clang-format says (Debian's clang-format 14) and the page's
# scripts and styles as .prettierrc.json says (prettier from the lockfile). Prints the files to fix
# and fails; with --fix, rewrites them instead. The files go in FORMAT_CHECK_JOBS batches at once
# (the number of cores by default; ctest gives the number it reserved).
#   tools/format-check.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: tools/format-check.sh [--fix]" >&2; exit 2 ;;
esac

# Our files: tracked ones and new ones not ignored; outside a git checkout, what is on disk.
list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- "$@"
  else
    find "$@" -type f 2>/dev/null | grep -v '/node_modules/'
  fi
}

# What is ours to format: every C++ and page file of the tree, a new folder included, but for what
# is left out here. Fuzz seeds, fixtures and the factory presets are data; build folders and
# node_modules are never listed (ignored by git).
not_ours='^(tests/fuzz/corpus|tests/fixtures|kit/presets|node_modules|build[^/]*)/'

mapfile -t cxx_files < <(list_files . | sed 's#^\./##' | grep -E '\.(cpp|h|hpp|cc|mm)$' | grep -Ev "$not_ours" | sort -u)
mapfile -t page_files < <(list_files . | sed 's#^\./##' | grep -E '\.(js|mjs|css|html)$' | grep -Ev "$not_ours" | sort -u)

# Another clang-format version formats some constructs differently: only 14 decides.
clang_format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" --version | grep -q 'version 14\.'; then
    clang_format="$candidate"
    break
  fi
done
if [ -z "$clang_format" ]; then
  echo "format-check: clang-format 14 is not installed (Debian package clang-format; tools/setup.sh installs it)" >&2
  exit 2
fi
jobs="${FORMAT_CHECK_JOBS:-$(nproc)}"
# A process's start costs more than formatting a file: one batch per job.
batch() { echo $((($1 + jobs - 1) / jobs)); }
prettier=node_modules/.bin/prettier
if [ ! -x "$prettier" ]; then
  echo "format-check: prettier is not installed (npm ci, or tools/setup.sh)" >&2
  exit 2
fi

if [ "$fix" = 1 ]; then
  # Twice: clang-format 14 settles a comment inside an #if block only on its second pass.
  for pass in 1 2; do
    printf '%s\0' "${cxx_files[@]}" | xargs -0 -r -n "$(batch ${#cxx_files[@]})" -P "$jobs" "$clang_format" -i --style=file
  done
  "$prettier" --write --log-level warn "${page_files[@]}" >/dev/null
  echo "format-check: formatted ${#cxx_files[@]} C++ files and ${#page_files[@]} page files"
  exit 0
fi

# In batches (a process per file costs ten times the formatting); a batch that fails is
# checked again file by file, so the list names exactly the files to fix.
mapfile -t bad_cxx < <(printf '%s\0' "${cxx_files[@]}" \
  | xargs -0 -r -n "$(batch ${#cxx_files[@]})" -P "$jobs" sh -c '
      "$0" --dry-run --Werror --style=file "$@" >/dev/null 2>&1 && exit 0
      for f; do "$0" --dry-run --Werror --style=file "$f" >/dev/null 2>&1 || echo "$f"; done' "$clang_format" \
  | sort)
# --list-different names the files prettier would change (and skips those .prettierignore names);
# it exits 1 for those, 2 when it cannot read a file (and says why), which stops xargs.
set +e
page_out=$(printf '%s\0' "${page_files[@]}" \
  | xargs -0 -r -n "$(batch ${#page_files[@]})" -P "$jobs" sh -c '"$0" --list-different "$@"; [ $? -le 1 ] || exit 255' "$prettier")
prettier_status=$?
set -e
if [ "$prettier_status" -ne 0 ]; then
  echo "format-check: prettier failed" >&2
  exit 2
fi
mapfile -t bad_page < <(printf '%s\n' "$page_out" | grep -v '^$' || true)

if [ "${#bad_cxx[@]}" -eq 0 ] && [ "${#bad_page[@]}" -eq 0 ]; then
  echo "format-check: ${#cxx_files[@]} C++ files and ${#page_files[@]} page files are formatted"
  exit 0
fi
echo "format-check: these files are not formatted (tools/format-check.sh --fix rewrites them):"
printf '  %s\n' "${bad_cxx[@]}" "${bad_page[@]}"
exit 1
