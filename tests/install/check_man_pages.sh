#!/usr/bin/env bash
# Renders every manual page in man/ with groff as man(7) pages, for print and for a
# terminal, and fails on any warning. Then holds each program's DIAGNOSTICS section against
# the messages its sources can print: every message the code builds must head an entry
# there, its fixed words in order, and every "Error: " or "Warning: " entry there must be one
# the code builds.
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

# vadero's option letters are what its users look up first: OPTIONS begins within the first
# three screens of its page (144 lines of 80 columns), before the design of replacing an
# archive.
options_line=$(groff -man -Tutf8 -P-cbou -rLL=80n "$source/man/vadero.1" 2>/dev/null |
  grep -n -m1 '^OPTIONS$' | cut -d: -f1)
[[ -n $options_line ]] || fail "vadero.1 has no OPTIONS"
((options_line <= 144)) || fail "vadero.1 reaches OPTIONS only at line $options_line of 80 columns"

# The statements that build a message: one with a literal that begins one, or one of the
# <calls> that make their text into a message ("Error: PATH: TEXT." and the like). One
# statement a line, after the kind of line it prints: Warning or Error.
message_statements() {  # <calls> <source file>...
  local calls=$1
  shift
  awk -v calls="$calls" '
    function kind(text) { return text ~ /"Warning: |archiveWarning\(/ ? "Warning" : "Error" }
    FNR == 1 { open = 0 }
    /^[ \t]*\/\// { next }
    !open && ($0 ~ /"(Error|Warning): / || (calls != "" && $0 ~ calls)) {
      if ($0 ~ /\{[ \t]*$/) next  # a definition, not a call
      open = 1; statement = ""
    }
    open {
      statement = statement " " $0
      if ($0 ~ /[;}][ \t]*$/) { print kind(statement) "\t" statement; open = 0 }
    }' "$@"
}

# A statement as an extended regular expression for its message: its literals of two
# letters or more in order, anything between, after the kind of line unless the first
# literal begins the line itself. A literal that is one side of a choice (after "? " or
# ": ") may be missing; counted(n, "byte", "bytes") is a number and a noun. Nothing for a
# statement with no such literal: its text is made elsewhere.
message_pattern() {  # <kind> <statement>
  local kind=$1 pattern= token literal
  while IFS= read -r token; do
    literal=${token#[?:] }
    literal=${literal:1:-1}
    literal=$(sed -e 's/\\n//g; s/\\"/"/g; s/\\\\/\\/g' <<<"$literal")
    [[ $literal != "$kind: " && $literal =~ [A-Za-z]{2} ]] || continue
    literal=$(sed -e 's/[][\.*^$()+?{}|/]/\\&/g' <<<"$literal")
    if [[ $token != \"* ]]; then
      pattern=${pattern:-"$kind: "}".*($literal)?"
    elif [[ -z $pattern && $literal == "$kind: "* ]]; then
      pattern=$literal
    else
      pattern=${pattern:-"$kind: "}.*$literal
    fi
  done < <(sed -e 's/counted([^")]*"[^"]*", "[^"]*")/N/g' <<<"$2" |
             grep -o '\([?:] \)\?"\([^"\\]\|\\.\)*"')
  [[ -z $pattern ]] || printf '%s\n' "$pattern"
}

# The headings of the DIAGNOSTICS section of a page, the messages it lists, one a line.
diagnostics_of() {  # <page>
  groff -man -Tascii -P-cbou -rLL=300n "$1" 2>/dev/null |
    awk '/^DIAGNOSTICS$/ { on = 1; next } on && /^[A-Z][A-Z ]*$/ { exit } on' |
    grep -E '^ {1,8}(Error|Warning): '
}

check_page() {  # <program> <calls> <source file>...
  local program=$1 calls=$2 page=$source/man/$1.1 statements patterns headings heading kind
  local statement
  shift 2
  statements=$(message_statements "$calls" "$@" && message_statements '' "${shared[@]}")
  [[ -n $statements ]] || fail "no messages of $program found in its sources"
  patterns=$(while IFS=$'\t' read -r kind statement; do
    message_pattern "$kind" "$statement"
  done <<<"$statements" | sort -u)
  [[ -n $patterns ]] || fail "no message texts of $program found in its sources"
  headings=$(diagnostics_of "$page") || fail "$page lists no messages under DIAGNOSTICS"
  while IFS= read -r pattern; do
    grep -qE -- "^ *$pattern" <<<"$headings" ||
      faults+=("$page does not list under DIAGNOSTICS the message the code builds as /$pattern/")
  done <<<"$patterns"
  while IFS= read -r heading; do
    while IFS= read -r pattern; do
      grep -qE -- "^ *$pattern" <<<"$heading" && continue 2
    done <<<"$patterns"
    faults+=("$page lists a message none of its sources builds:$heading")
  done <<<"$headings"
}

# vadero's lines are spelled whole where they are made; unvadero's reasons are made in its
# own code and in the library's (its opening, and the reading code of archive/), and given
# to the report or the misuse. What both programs share would be spelled whole too.
shared=("$source"/platform/*.cpp "$source"/platform/*/*.cpp "$source"/terminal/*.cpp "$source"/shell/*.cpp)
faults=()
check_page vadero '' "$source"/vadero/*.cpp
check_page unvadero '(error|archiveError|archiveWarning|plainError|misuse|refuse|fail|entryProblem|wholeArchiveProblem)\(|makeStatus\(VADERO_CANNOT_OPEN|ArchiveProblem\{|refusal_ = |failure_ = |sayError\(|return "|return std::string\("' \
  "$source"/unvadero/*.cpp "$source"/libvadero/c_calls.cpp "$source"/archive/*.cpp

# The library's page against its header: every call the header declares is in the page's
# SYNOPSIS and described as "name()", every code of vadero_code is listed with its number,
# and the page names no call or code the header lacks (CMake's targets aside).
check_library_page() {  # <page> <header>
  local page=$1 header=$2 text synopsis name number
  text=$(groff -man -Tascii -P-cbou -rLL=300n -rHY=0 "$page" 2>/dev/null)
  synopsis=$(awk '/^SYNOPSIS$/ { on = 1; next } /^DESCRIPTION$/ { exit } on' <<<"$text")
  while IFS= read -r name; do
    grep -qE "\b$name\(" <<<"$synopsis" || faults+=("$page: $name is not in its SYNOPSIS")
    grep -qF "$name()" <<<"$text" || faults+=("$page does not describe $name()")
  done < <(sed -nE 's/^VADERO_API .*\b(vadero_[a-z_]+)\(.*/\1/p' "$header")
  while read -r name number; do
    grep -qE "^ *$name \($number\)" <<<"$text" ||
      faults+=("$page does not list the code $name ($number)")
  done < <(sed -n '/^typedef enum vadero_code/,/^} vadero_code/p' "$header" |
             sed -nE 's/^ *(VADERO_[A-Z_]+) = ([0-9]+).*/\1 \2/p')
  while IFS= read -r name; do
    grep -qE "\b$name\b" "$header" || faults+=("$page names $name, which $header lacks")
  done < <(sed 's/vadero::[a-z_]*//g' <<<"$text" | grep -oE '\b(vadero_[a-z_]+|VADERO_[A-Z_]+)\b' |
             sort -u)
}
check_library_page "$source/man/libvadero.3" "$source/include/vadero/vadero.h"
((${#faults[@]} == 0)) || fail "$(printf '%s\n' "${faults[@]}")"
