#!/usr/bin/env bash
# Renders every manual page in man/ with groff as man(7) pages, for print and for a
# terminal, and fails on any warning. Each program's page must name every message README.md
# lists for it.
#   check_man_pages.sh <source-dir>
set -euo pipefail
source=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

shopt -s nullglob
pages=("$source"/man/*.[1-9])
((${#pages[@]})) || fail "no manual pages in $source/man"

for page in "${pages[@]}"; do
  for device in ps utf8; do
    warnings=$(groff -man -ww -z -T"$device" "$page" 2>&1) || fail "groff fails on $page"
    [[ -z $warnings ]] || fail "groff -T$device warns on $page:"$'\n'"$warnings"
  done
done

# Each program's messages table, first column: vadero's stands before the section on
# unvadero, unvadero's in it. vadero's page spells the placeholders in lower case.
messages_of() {  # <first heading> <heading after>
  sed -n "/^## $1/,/^## $2/p" "$source/README.md" | grep -o '^| `\(Error\|Warning\): [^`]*`' |
    sed -e 's/^| `//' -e 's/`$//'
}
check_page() {  # <program> <messages>
  [[ -n $2 ]] || fail "no messages of $1 found in README.md"
  local text
  text=$(groff -man -Tascii -P-cbou -rLL=200n "$source/man/$1.1")
  while IFS= read -r message; do
    grep -qF -- "$message" <<<"$text" || fail "man/$1.1 does not show: $message"
  done <<<"$2"
}
check_page vadero "$(messages_of 'Command line' 'unvadero' |
  sed -e 's/ARCHIVE/pak-file/; s/NAME/name/; s/REASON/reason/; s/"VALUE"/"value"/' -e 's/code N\./code n./')"
check_page unvadero "$(messages_of 'unvadero' 'Windows')"
