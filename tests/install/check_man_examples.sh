#!/usr/bin/env bash
# Runs every command line under EXAMPLES in each manual page, as a user would type it, against
# the archive the README makes: headers.pak, packed from /usr/include/linux. Each runs in a
# directory of its own holding that archive (but for the README's command itself, which makes
# it), with the built programs first on PATH and nothing on standard input, and must succeed. Where /usr/include/linux is missing, a tree of the same shape stands in for it.
# A command line is a ".B" line after ".TP", or a line between ".EX" and ".EE".
#   check_man_examples.sh <source-dir> <programs-dir>
set -euo pipefail
source=$1 programs=$(cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The README's own way of making the archive.
pack='vadero -cr "$PWD/headers.pak" /usr/include/linux'
grep -qF -- "$pack" "$source/README.md" || fail "the README no longer makes headers.pak with: $pack"

headers=/usr/include/linux
if [[ ! -f $headers/version.h ]]; then
  headers=$scratch/linux
  mkdir -p "$headers/netfilter" "$headers/usb"
  echo '#define LINUX_VERSION_CODE 395264' >"$headers/version.h"
  echo '/* match */' >"$headers/netfilter/xt_mark.h"
  echo '/* chapter 9 */' >"$headers/usb/ch9.h"
  echo '/* types */' >"$headers/types.h"
fi

# The command lines of a page's EXAMPLES, as the page shows them: roff's escapes undone, and
# the quotes that group a ".B" line's arguments taken away.
examples() {
  awk '
    /^\.SH / { inside = ($0 == ".SH EXAMPLES"); next }
    !inside { next }
    function shown(text) {
      gsub(/\\-/, "-", text); gsub(/\\\(dq/, "\"", text); gsub(/\\\(aq/, "'"'"'", text)
      gsub(/\\&/, "", text); gsub(/\\e/, "\\", text)
      return text
    }
    /^\.EX/ { example = 1; next }
    /^\.EE/ { example = 0; next }
    example { print shown($0); next }
    afterTP && /^\.B / { text = substr($0, 4); gsub(/"/, "", text); print shown(text) }
    { afterTP = ($0 == ".TP") }' "$1"
}

export PATH="$programs:$PATH" HOME="$scratch/home"
mkdir "$HOME"
count=0
for page in "$source"/man/*.1; do
  found=0
  while IFS= read -r example; do
    found=1 count=$((count + 1))
    run=$scratch/run-$count
    mkdir "$run"
    # The README's own command makes the archive; every other example finds it made.
    if [[ $example != "$pack" ]]; then
      (cd "$run" && bash -c "${pack//\/usr\/include\/linux/$headers}" </dev/null >/dev/null 2>&1) ||
        fail "packing headers.pak as the README does failed"
    fi
    command=${example//\/usr\/include\/linux/$headers}
    status=0
    (cd "$run" && bash -c "$command" </dev/null >"$scratch/out" 2>"$scratch/err") || status=$?
    ((status == 0)) || fail "$(basename "$page"): the example '$example' failed (status $status):
$(head -c 2000 "$scratch/out")
$(head -c 2000 "$scratch/err")"
  done < <(examples "$page")
  ((found)) || fail "$(basename "$page") has no command lines under EXAMPLES"
done
echo "$count examples ran, against $headers"
