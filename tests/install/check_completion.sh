#!/usr/bin/env bash
# bash completion of both programs, sourced as bash-completion sources it, checked by the
# words it offers (COMPREPLY) for command lines typed in a scratch directory: vadero's option
# word, archives, then directories; unvadero's options, archives, then the paths in the
# archive, one level at a time, quoted as bash reads them; unvadero runs from the build.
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
check vadero -c '' :: a.pak b.pak tree.pak -odd.pak "my archive.pak" "sub dir" tree
check vadero -c my :: "my archive.pak"
check vadero -c note :: notes.txt
# The target directory, and nothing after it.
check vadero -c x.pak '' :: "sub dir" tree
check vadero -c x.pak 's' :: "sub dir"
check vadero -c x.pak tree '' ::

# unvadero: its options, the directory of -d, the archive.
check unvadero - :: -d -h -l -n -o -p -t -v --help --version
check unvadero --v :: --version
check unvadero -d '' :: "sub dir" tree
check unvadero -vd '' :: "sub dir" tree
check unvadero '' :: a.pak b.pak tree.pak -odd.pak "my archive.pak" "sub dir" tree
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
# Within an opened quote, the names as they are.
check unvadero tree.pak "'my" :: "my file"
check unvadero tree.pak '"d/e' :: "d/e f/"
# No paths after -l or -t, nor in what is no archive.
check unvadero -l tree.pak '' ::
check unvadero -t tree.pak d ::
check unvadero notes.txt '' ::
check unvadero missing.pak '' ::

((failures == 0)) || fail "$failures command lines are completed wrongly"
