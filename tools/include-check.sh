#!/usr/bin/env bash
# The engine's side of the tree (engine/, the kit's C++, gate/, platform/) never includes the
# editor or the web-view layer: those sit above it in the plug-in's library. Prints each include
# that does, whether written from the tree's root ("editor/...") or relative to the file
# ("../../editor/..."), and fails.
#   tools/include-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Every folder of sources is below the editor but for these: the editor and the web-view layer
# themselves, the standalone's entry, and the tests, benchmarks and tools that use them all. A new
# folder is checked until it is named here.
above='^(editor|webview)/'
not_below='^(editor|webview|standalone|tests|bench|tools|ui|cmake|node_modules|build[^/]*)/'

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard | grep -E '\.(cpp|h|hpp|cc|mm|inl)$' | grep -Ev "$not_below" | sort -u)
else
  mapfile -t files < <(find . -type f | sed 's#^\./##' | grep -E '\.(cpp|h|hpp|cc|mm|inl)$' | grep -Ev "$not_below" | sort)
fi
below=($(printf '%s\n' "${files[@]}" | cut -d/ -f1 | sort -u))

# Each include's path as the compiler would find it: beside the including file first (quoted
# form only), then from the tree's root, the one include folder the libraries share. A path found
# nowhere is judged as written from the root.
resolve() {
  local from_dir=$1 written=$2 quoted=$3 candidate
  if [ "$quoted" = 1 ]; then
    candidate=$(realpath -m --relative-to=. "$from_dir/$written")
    if [ -e "$candidate" ]; then
      echo "$candidate"
      return
    fi
  fi
  realpath -m --relative-to=. "$written"
}

found=0
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  dir=$(dirname "$file")
  while IFS= read -r hit; do
    number=${hit%%:*}
    line=${hit#*:}
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=$(resolve "$dir" "${BASH_REMATCH[1]}" 1)
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      target=$(resolve "$dir" "${BASH_REMATCH[1]}" 0)
    else
      continue
    fi
    if [[ $target =~ $above ]]; then
      echo "$file:$number: $line"
      found=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include.*(editor|webview)/' "$file" || true)
done

if [ "$found" = 1 ]; then
  echo "include-check: the lines above include the editor or the web-view layer from below them" >&2
  exit 1
fi
echo "include-check: ${#files[@]} files of ${below[*]} include nothing from editor/ or webview/"
