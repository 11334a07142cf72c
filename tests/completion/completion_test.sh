#!/usr/bin/env bash
# The bash completion of the companion tools, as bash calls it: COMP_WORDS and COMP_CWORD set for a command line
# whose last word is being completed, the function registered for the tool called, COMPREPLY compared (sorted)
# with what the tool's options and the folder's files give. The tools of the build answer --help. Then the build
# is installed under a prefix, and bash-completion (where installed) loads the tool's completion from there.
# Usage: completion_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2 bin=$2/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" && cd "$work/files" && touch a.img b.img c.png

# complete WORD...: the sorted completions of the last word, one line, blanks between.
cat >"$work/complete.bash" <<'SCRIPT'
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
registered=$(complete -p "$1") || exit 3
function=${registered#*-F }
function=${function%% *}
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' '
SCRIPT

failures=0
check() {  # EXPECTED WORD...
  local want=$1 got
  shift
  [ -x "$bin/$1" ] || { echo "skip: $1 not built"; return; }
  got=$(PATH=$bin:$PATH bash "$work/complete.bash" "$src/completion/telmir-tools.bash" "$@")
  if [ "$got" != "$want" ]; then
    printf 'FAIL: %s\n  expected: [%s]\n  got:      [%s]\n' "$*" "$want" "$got"
    failures=$((failures + 1))
  fi
}

# Options from the tool's --help: long ones that take a value end in '=', the further lines of an explanation
# ("--raw: ...") are no options.
check "--raw= --record-length= --rgb " mkvrt --r
check "--bits= --force --help --like= --lines= --output= --pixels= --raw= --record-length= --rgb --version -h -o " mkvrt -
check "--json " imginfo --j
check "--fit --force " png2img --f            # --fit takes an optional value: no '='
check "--class-frequency= --csv " imgstat --c
# Values: a choice list, file names, nothing for numbers.
check "16 8 " png2img c.png out --bits ""
check "16 " png2img --bits = 1                  # --bits=1, split at '=' by bash
check "16 8 " png2img -b ""
check "16 8 " mkvrt --raw a.img --bits ""
check "a.img b.img c.png " mkvrt --like ""
check "a.img " mkvrt --raw = a
check "c.png " imgstat --plot c
check "" imgstat --bounds ""
check "" findbad --threshold ""
check "" img2png --window = ""
# Operands, and the word after an option that takes no value: file names.
check "a.img b.img c.png " findbad ""
check "a.img b.img c.png " imginfo --json ""
check "a.img b.img c.png " png2img --offset ""
# Every tool of the build is registered.
for tool in imginfo mkvrt img2png png2img findbad imgstat; do
  check "--help " "$tool" --he
done

# bash-completion finds the installed script by the tool's name, in share/bash-completion/completions under a
# folder of XDG_DATA_DIRS (/usr/local/share and /usr/share unless set), and the script completes there.
loader=/usr/share/bash-completion/bash_completion
if [ -f "$loader" ]; then
  cmake --install "$build" --prefix "$work/prefix" --component programs >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }
  for tool in imginfo mkvrt img2png png2img findbad imgstat; do
    [ -x "$bin/$tool" ] || continue
    got=$(XDG_DATA_DIRS=$work/prefix/share PATH=$work/prefix/bin:$PATH bash -c '
      source "$1"; __load_completion "$2" || exit 1; complete -p "$2"
      COMP_WORDS=("$2" --he); COMP_CWORD=1; _telmir_tool "$2" --he "$2"; echo "${COMPREPLY[*]}"' \
      sh "$loader" "$tool" 2>&1)
    if [ "$got" != "complete -F _telmir_tool $tool"$'\n'"--help" ]; then
      printf 'FAIL: bash-completion does not load the installed completion of %s:\n%s\n' "$tool" "$got"
      failures=$((failures + 1))
    fi
  done
else
  echo "skip: bash-completion is not installed (the Debian package bash-completion, installed by scripts/deps.sh)"
fi
[ $failures -eq 0 ] || exit 1
echo "completion: all cases hold"
