# bash completion for vusk. Source it, or install it as
# /usr/share/bash-completion/completions/vusk. Works with or without the
# bash-completion package.

# A word as typed on the command line, with its quotes and backslashes
# taken away, as the shell will pass it.
_vusk_dequote() {
  local s=$1 out="" q="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    if [[ -n $q ]]; then
      if [[ $c == "$q" ]]; then
        q=""
      elif [[ $q == '"' && $c == '\' ]]; then
        ((i++))
        out+=${s:i:1}
      else
        out+=$c
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      q=$c
    elif [[ $c == '\' ]]; then
      ((i++))
      out+=${s:i:1}
    else
      out+=$c
    fi
  done
  [[ $out == '~/'* ]] && out=$HOME/${out#'~/'}
  printf '%s' "$out"
}

# Files (COMPREPLY as plain names; readline quotes them).
_vusk_files() {
  local typed IFS=$'\n'
  typed=$(_vusk_dequote "$1")
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen "${@:2}" -- "$typed"))
}

# Packages and the folders that may hold them; no extglob needed. Any file
# when nothing else fits.
_vusk_packages() {
  _vusk_files "$1" -f -X '!*.[vV][uU][sS][kK]'
  local IFS=$'\n'
  COMPREPLY+=($(compgen -d -- "$(_vusk_dequote "$1")"))
  [[ ${#COMPREPLY[@]} -eq 0 ]] && _vusk_files "$1" -f
}

_vusk() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="list extract test info register-doublecmd mount umount open help"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --module) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    --module|-T|--files-from)
      _vusk_files "$cur" -f
      return ;;
    -C|--directory|--config-dir)
      _vusk_files "$cur" -d
      return ;;
    --exclude|--strip-components)
      return ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--module --version --help -h" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local select="--exclude -T --files-from"
  local options
  case $command in
    list) options="-1 --json $select --help" ;;
    extract) options="-C --directory --here --ask-folder -O --to-stdout -k --keep-old-files -q --quiet -v --verbose --strip-components --verify --stop-on-error $select --help" ;;
    test) options="-q --quiet --stop-on-error $select --help" ;;
    info) options="--json --help" ;;
    register-doublecmd)
      COMPREPLY=($(compgen -W "--remove --config-dir --help" -- "$cur"))
      return ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    mount)
      # PACKAGE, then the folder to mount it on.
      if [[ $prev == -o ]]; then
        COMPREPLY=($(compgen -W "allow_other allow_root auto_unmount ro fsname=" -- "${cur##*,}"))
        return
      fi
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-f -d -o --help" -- "$cur"))
        return
      fi
      local k n=0
      for ((k = i + 1; k < cword; k++)); do
        case ${words[k]} in
          -o) ((k++)) ;;
          -*) ;;
          *) ((n++)) ;;
        esac
      done
      if ((n == 0)); then
        _vusk_packages "$cur"
      else
        _vusk_files "$cur" -d
      fi
      return ;;
    open)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help" -- "$cur"))
      else
        _vusk_packages "$cur"
      fi
      return ;;
    umount)
      # The folders where packages are mounted now.
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$(awk '$3 == "fuse.vusk" { print $2 }' /proc/mounts 2>/dev/null)" -- "$cur"))
      [[ ${#COMPREPLY[@]} -eq 0 ]] && COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # The first word after the command is the package; later words are names
  # in it, offered from the package's own listing.
  local package="" j
  for ((j = i + 1; j < cword; j++)); do
    case ${words[j]} in
      -C|--directory|-T|--files-from|--exclude|--strip-components|--module) ((j++)) ;;
      -*) ;;
      *) package=${words[j]}; break ;;
    esac
  done
  if [[ -z $package || $command == info ]]; then
    _vusk_packages "$cur"
    return
  fi
  [[ $package == - ]] && return
  # Entry names are quoted here, for the shell: they are not files, so
  # readline's own quoting of file names does not apply.
  local typed name IFS=$'\n'
  typed=$(_vusk_dequote "$cur")
  COMPREPLY=()
  while IFS= read -r name; do
    [[ $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done < <("${words[0]}" list -1 -- "$(_vusk_dequote "$package")" 2>/dev/null)
}
complete -F _vusk vusk
