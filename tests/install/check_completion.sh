#!/usr/bin/env bash
# bash completion of both programs, sourced as bash-completion sources it, checked by the
# words it offers (COMPREPLY) for command lines typed in a scratch directory: vadero's option
# word, archives, then directories; unvadero's options, archives, then the paths in the
# archive, one level at a time, quoted as bash reads them (within an opened quote too) and
# never in a form read as an option; unvadero runs from the build.
#   check_completion.sh <source-dir> <program-dir>
set -uo pipefail
source=$1 programs=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

library=/usr/share/bash-completion/bash_completion
[[ -r $library ]] || fail "bash-completion is not installed (apt-get install bash-completion)"
# shellcheck source=/dev/null
. "$library" || fail "$library cannot be sourced"
for program in vadero unvadero; do
  # shellcheck source=/dev/null
  . "$source/packaging/bash-completion/$program" || fail "the completion of $program fails"
done
PATH=$programs:$PATH
[[ $(type -P unvadero) == "$programs/unvadero" ]] || fail "no unvadero in $programs"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || fail "cannot enter $scratch"
mkdir "sub dir" tree tree/d "tree/d/e f"
touch a.pak b.pak "my archive.pak" notes.txt "tree/my file" tree/a.txt tree/d/b "tree/d/e f/x" \
      'tree/back\slash' $'tree/new\nline'
vadero -crs ../tree.pak tree || fail "vadero cannot pack the tree"
cp tree.pak ./-odd.pak
# Names that would run a command or pass for an option if they were put on the line as
# they are.
mkdir odd odd/-d..
touch odd/'q"$(touch PWNED)"b' "odd/it's" 'odd/`tick`' 'odd/hex\x41' 'odd/star*' odd/-o odd/-d../x odd/$'end\n'
vadero -crs ../odd.pak odd || fail "vadero cannot pack the odd names"

failures=0
# <word>... :: <offered>...: completing the last word of the command line made of the words,
# typed as they stand, offers exactly these (in any order).
check() {
  local words=() offered=()
  while [[ $1 != "::" ]]; do words+=("$1"); shift; done
  shift
  offered=("$@")
  local function
  function=$(complete -p "${words[0]}" | sed -n 's/^complete -F \([^ ]*\) .*/\1/p')
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=${words[*]}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
  local got expected
  got=$(printf '%q\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  expected=$(printf '%q\n' "${offered[@]}" | LC_ALL=C sort)
  [[ ${#COMPREPLY[@]} == 0 ]] && got=
  [[ $# == 0 ]] && expected=
  if [[ $got != "$expected" ]]; then
    echo "FAIL: completing '${words[*]}' offers (- expected, + offered):" >&2
    diff <(echo "$expected") <(echo "$got") | sed -n 's/^[<>]/  &/p' | tr '<>' '-+' >&2
    ((failures++))
  fi
}

# vadero: the option word, each letter that goes with those typed.
check vadero '' :: -c -l -r -f -s -n -v -0 -1 -2 -3 -4 -5 -6 -7 -8 -9
check vadero -c :: -c -cr -cf -cs -cn -cv -c0 -c1 -c2 -c3 -c4 -c5 -c6 -c7 -c8 -c9
check vadero -rs9 :: -rs9 -rs9c -rs9l -rs9f
check vadero -lrfv0 :: -lrfv0
check vadero c ::
# The archive: *.pak and the directories to look into; any file where no archive matches.
check vadero -c '' :: a.pak b.pak tree.pak odd.pak -odd.pak "my archive.pak" "sub dir" tree odd
check vadero -c my :: "my archive.pak"
check vadero -c note :: notes.txt
# The target directory, and nothing after it.
check vadero -c x.pak '' :: "sub dir" tree odd
check vadero -c x.pak 's' :: "sub dir"
check vadero -c x.pak tree '' ::

# unvadero: its options, the directory of -d, the archive.
check unvadero - :: -0 -1 -c -d -h -l -n -o -p -t -v --help --version
check unvadero --v :: --version
check unvadero -d '' :: "sub dir" tree odd
check unvadero -vd '' :: "sub dir" tree odd
# An archive whose name begins with "-" as one that cannot be read as options.
check unvadero '' :: a.pak b.pak tree.pak odd.pak ./-odd.pak "my archive.pak" "sub dir" tree odd
check unvadero -- '' :: a.pak b.pak tree.pak odd.pak -odd.pak "my archive.pak" "sub dir" tree odd
check unvadero -d tree my :: "my archive.pak"
# The paths in the archive, one level at a time, quoted for bash.
check unvadero tree.pak '' :: a.txt 'back\\slash' 'my\ file' d/ "\$'new\\nline'"
check unvadero tree.pak d :: d/
check unvadero tree.pak d/ :: d/b 'd/e\ f/'
check unvadero tree.pak 'd/e\ f/' :: 'd/e\ f/x'
check unvadero tree.pak 'back\\' :: 'back\\slash'
check unvadero -v -d out tree.pak a.txt m :: 'my\ file'
check unvadero -p tree.pak 'd/e' :: 'd/e\ f/'
check unvadero -d tree tree.pak n :: "\$'new\\nline'"
check unvadero -- -odd.pak d/ :: d/b 'd/e\ f/'
check unvadero odd.pak st :: 'star\*'
# A name holding "\x" with its backslash as \x5C, so that it is not read as an escape; a
# path typed as -l shows it completes as one typed raw.
check unvadero odd.pak hex :: 'hex\\x5Cx41'
check unvadero tree.pak 'new\\x0A' :: "\$'new\\nline'"
# Within an opened quote, what keeps the word one quoted word, after the quote.
check unvadero tree.pak "'my" :: "my file"
check unvadero tree.pak '"d/e' :: "d/e f/"
check unvadero tree.pak 'd/"e' :: "e f/"
check unvadero odd.pak '"q' :: 'q\"\$(touch PWNED)\"b'
check unvadero odd.pak "'q" :: 'q"$(touch PWNED)"b'
check unvadero odd.pak "'it" :: "it'\\''s"
check unvadero odd.pak '"it' :: "it's"
check unvadero odd.pak '"`' :: '\`tick\`'
check unvadero odd.pak '"hex' :: 'hex\\x5Cx41'
check unvadero odd.pak "'en" :: $'end\n'
check unvadero odd.pak "'hex" :: 'hex\x5Cx41'
# A name that begins with "-" after a "--", put in where there is none yet; the options
# where they fit what is typed, and the name can come only with what is typed taken away.
check unvadero odd.pak - :: -0 -1 -c -d -h -l -n -o -p -t -v --help --version '-- -d../' '-- -o'
check unvadero odd.pak -d. :: '-- -d../'
check unvadero odd.pak -d../ :: '-- -d../x'
check unvadero -p odd.pak -o :: -o
check unvadero odd.pak -- -d :: -d../
check unvadero odd.pak -- "'-d" :: -d../
check unvadero odd.pak "'-d" ::
check unvadero odd.pak x -- -o :: -o
# No paths after -l or -t, nor in what is no archive.
check unvadero -l tree.pak '' ::
check unvadero -t tree.pak d ::
check unvadero notes.txt '' ::
check unvadero missing.pak '' ::

((failures == 0)) || fail "$failures command lines are completed wrongly"
