# bash completion for the TELMIR companion tools (imginfo, mkvrt, img2png, png2img, findbad, imgstat).
# Installed once per tool as /usr/share/bash-completion/completions/TOOL. The options are read from the tool's own
# --help (its option lines, "  -o, --output=OUT.vrt  ..."), once per shell and tool, so the completion offers what
# the installed tool takes. Option values: 8|16 completes to 8 and 16; a value named like a file (FILE, IMAGE,
# OUT..., *.png, *.vrt) to file names; numbers and lists to nothing. Operands complete to file names.

# _telmir_tool_options TOOL: fills _telmir_opts[TOOL] with "NAME KIND" lines, KIND "-" (no value), "file", a
# |-list of choices, or "other".
_telmir_tool_options() {
  local tool=$1 line names value name kind list=""
  while IFS= read -r line; do
    # "  -o, --output=OUT.vrt" or "      --rgb"; the further lines of an explanation stand further in.
    [[ $line =~ ^\ \ (-[A-Za-z0-9],\ |\ \ \ \ )(--[A-Za-z0-9-]+)(\[?=([^ ]*))? ]] || continue
    names="${BASH_REMATCH[1]%, } ${BASH_REMATCH[2]}"
    value=${BASH_REMATCH[4]%]}
    case $value in
      "") kind=- ;;
      *\|*) kind=$value ;;
      *FILE* | *IMAGE* | OUT* | *.png | *.vrt | RED | GREEN | BLUE) kind=file ;;
      *) kind=other ;;
    esac
    # An option whose value is optional ("--fit[=WxH]") completes as one that takes none.
    [[ ${BASH_REMATCH[3]} == "[="* ]] && kind=-
    for name in $names; do list+="$name $kind"$'\n'; done
  done < <(LC_ALL=C "$tool" --help 2>/dev/null)
  _telmir_opts[$tool]=$list
}

# _telmir_option_kind TOOL OPTION: the KIND of OPTION (empty when the tool has no such option).
_telmir_option_kind() {
  local name kind
  while read -r name kind; do
    [[ $name == "$2" ]] && { printf '%s' "$kind"; return; }
  done <<<"${_telmir_opts[$1]}"
}

_telmir_complete_value() {  # KIND WORD
  case $1 in
    file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$2") ;;
    *\|*) mapfile -t COMPREPLY < <(compgen -W "${1//|/ }" -- "$2") ;;
    *) COMPREPLY=() ;;
  esac
}

_telmir_tool() {
  local tool=$1 cur=${COMP_WORDS[COMP_CWORD]} prev="" option="" kind name words=""
  declare -gA _telmir_opts
  [[ -v "_telmir_opts[$tool]" ]] || _telmir_tool_options "$tool"
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--opt=value": bash splits at '=' (COMP_WORDBREAKS), so the option is one or two words back.
  if [[ $cur == "=" ]]; then
    option=$prev cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $prev == -* ]]; then
    option=$prev
  fi
  if [[ -n $option ]]; then
    kind=$(_telmir_option_kind "$tool" "$option")
    if [[ -n $kind && $kind != - ]]; then
      _telmir_complete_value "$kind" "$cur"
      return
    fi
  fi
  if [[ $cur == -* ]]; then
    while read -r name kind; do
      [[ -z $name ]] && continue
      [[ $name == --* && $kind != - ]] && name+="="
      words+="$name "
    done <<<"${_telmir_opts[$tool]}"
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    [[ ${COMPREPLY[0]:-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  _telmir_complete_value file "$cur"
}

complete -F _telmir_tool imginfo mkvrt img2png png2img findbad imgstat
