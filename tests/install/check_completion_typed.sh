#!/usr/bin/env bash
# bash completion of unvadero's paths as a user meets it: an interactive bash with
# bash-completion loaded, in a tmux pane, is typed a command line ending in the start of an
# entry's name (unquoted, after an opened " and after an opened '), then Tab, then Enter.
# The names hold quotes, $(...), backticks, backslashes, a line feed, "*", "!!" and a
# leading "-". The command that runs must get exactly the entry's name as its argument (and
# unvadero print that entry), and nothing else may run (no PWNED file).
#   check_completion_typed.sh <source-dir> <program-dir>
set -uo pipefail
source=$1 programs=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

library=/usr/share/bash-completion/bash_completion
[[ -r $library ]] || fail "bash-completion is not installed (apt-get install bash-completion)"
command -v tmux >/dev/null || fail "tmux is not installed (apt-get install tmux)"
[[ -x $programs/unvadero && -x $programs/vadero ]] || fail "no vadero and unvadero in $programs"

scratch=$(mktemp -d)
socket=$scratch/tmux.socket
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
record=$scratch/record work=$scratch/work
mkdir "$record" "$work" "$scratch/typed" || fail "cannot make $scratch's directories"

# name|content; a name's first two bytes tell it apart from the others.
names=(
  'q1"$(touch PWNED)"b'
  "q2'\$(touch PWNED)'b"
  'q3`touch PWNED`b'
  'q4\b\\c'
  $'q5\n$(touch PWNED)'
  'q6*'
  'q7!!x'
  'q8\x41'
  "q9'\"mixed"
)
for i in "${!names[@]}"; do
  printf 'contents %d\n' "$i" >"$scratch/typed/${names[i]}" || fail "cannot make ${names[i]}"
done
mkdir "$scratch/typed/-d.." && printf 'below -d..\n' >"$scratch/typed/-d../f" ||
  fail "cannot make -d.."
"$programs/vadero" -crs "$work/typed.pak" "$scratch/typed" || fail "vadero cannot pack the names"

# The shell: bash-completion and the completion under test loaded, unvadero a function that,
# run from the terminal (not by the completion, which reads no input), records its arguments
# and what the program printed; no history file, no bell.
cat >"$scratch/bashrc" <<RC
PS1='typed\$ '
HISTFILE=
. $library
. $source/packaging/bash-completion/unvadero
PATH=$programs:\$PATH
cd $work
unvadero() {
  [[ -t 0 ]] || { command unvadero "\$@"; return; }
  printf '%s\\0' "\$@" >$record/arguments
  command unvadero "\$@" >$record/out 2>$record/err
  echo \$? >$record/status
}
bind 'set bell-style none'
touch $record/ready
RC
tmux -S "$socket" new-session -d -x 200 -y 50 "bash --noprofile --rcfile $scratch/bashrc -i" ||
  fail "tmux cannot start bash"

# Waits for <file> up to 10 s.
wait_for() {
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    [[ -e $1 ]] && return 0
    sleep 0.1
  done
  return 1
}
wait_for "$record/ready" || fail "the interactive bash did not start"

failures=0
# <typed> <contents> <argument>...: types "unvadero -p typed.pak <typed>", Tab and Enter;
# unvadero must get exactly the arguments and print the contents.
typed() {
  local typed=$1 contents=$2
  shift 2
  rm -f "$record/arguments" "$record/out" "$record/err" "$record/status"
  tmux -S "$socket" send-keys -l "unvadero -p typed.pak $typed"
  tmux -S "$socket" send-keys Tab Enter
  if ! wait_for "$record/status"; then
    echo "FAIL: '$typed' Tab Enter ran no unvadero; the pane shows:" >&2
    tmux -S "$socket" capture-pane -p | sed '/^$/d; s/^/  /' >&2
    tmux -S "$socket" send-keys C-c
    ((failures++))
    return
  fi
  if ! cmp -s "$record/arguments" <(printf '%s\0' -p typed.pak "$@"); then
    echo "FAIL: '$typed' Tab Enter gave unvadero (expected: $(printf '%q ' "$@")):" >&2
    tr '\0' '\n' <"$record/arguments" | sed 's/^/  /' >&2
    ((failures++))
  elif [[ $(<"$record/status") != 0 || $(<"$record/out") != "$contents" ]]; then
    echo "FAIL: '$typed' Tab Enter: unvadero ended with $(<"$record/status"):" >&2
    cat "$record/err" >&2
    ((failures++))
  fi
}

for i in "${!names[@]}"; do
  name=${names[i]} start=${names[i]:0:2}
  # What unvadero reads back as the name: a "\x" in it written \x5Cx.
  argument=${name//'\x'/'\x5Cx'}
  for quote in '' '"' "'"; do
    typed "$quote$start" "contents $i" "$argument"
  done
done
typed -d. 'below -d..' -- -d../

[[ ! -e $work/PWNED ]] || fail "a name completed into the line ran a command (PWNED made)"
left=$(ls -A "$work")
[[ $left == typed.pak ]] || fail "the typed lines left more than the archive: $left"
((failures == 0)) || fail "$failures typed lines ran other than what the archive holds"
