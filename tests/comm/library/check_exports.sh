#!/usr/bin/env bash
# Checks the names libbrevonix-comm exports against the list kept in the tree
# (a change of the exported set must change the list too), and that every
# exported function has a section-3 man page: its name, without namespace and
# arguments, on the NAME line of a page.
#   check_exports.sh <libbrevonix-comm.so> <exports list> <man3 directory>
set -euo pipefail
lib=$1 list=$2 man3=$3
actual=$(nm -D --defined-only --demangle "$lib" | awk '$2 ~ /^[TWDBRVi]$/ { $1 = $2 = ""; sub(/^  /, ""); print }' |
  LC_ALL=C sort)
expected=$(grep -v '^#' "$list" | grep -v '^$' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL: the exported names differ from $list (< exported, > listed):" >&2
  diff <(echo "$actual") <(echo "$expected") >&2 || true
  exit 1
fi
names=$(for f in "$man3"/*.3; do sed -n '/^\.SH NAME$/{n;s/ \\-.*//;s/, /\n/g;p;q}' "$f"; done)
missing=0
while IFS= read -r sym; do
  [[ $sym == *"("* ]] || continue  # data, not a call
  name=${sym%%(*}
  name=${name%%\[*}  # [abi:...] tags
  name=${name%::operator}
  name=${name#qx::}
  if ! grep -qx -- "$name" <<<"$names"; then
    echo "FAIL: no man page names $name ($sym)" >&2
    missing=1
  fi
done <<<"$actual"
[ "$missing" -eq 0 ] || exit 1
echo "$(wc -l <<<"$actual") exported names as listed, each call with its page"
