#!/usr/bin/env bash
# Renders every manual page in man/ with groff as man(7) pages, for print and for a
# terminal, and fails on any warning. vadero's page must name every message README.md lists.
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

# The messages table's first column, with its placeholders spelled as the page spells them.
messages=$(grep -o '^| `\(Error\|Warning\): [^`]*`' "$source/README.md" |
           sed -e 's/^| `//' -e 's/`$//' -e 's/ARCHIVE/pak-file/; s/NAME/name/; s/REASON/reason/' \
               -e 's/code N\./code n./')
[[ -n $messages ]] || fail "no messages found in README.md"
text=$(groff -man -Tascii -P-cbou -rLL=200n "$source/man/vadero.1")
while IFS= read -r message; do
  grep -qF -- "$message" <<<"$text" || fail "man/vadero.1 does not show: $message"
done <<<"$messages"
