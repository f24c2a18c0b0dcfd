# bash completion for vusk. Source it, or install it as
# /usr/share/bash-completion/completions/vusk.
_vusk() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="list extract test info register-doublecmd mount umount help"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --module) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    --module)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    -C|--directory|--config-dir)
      COMPREPLY=($(compgen -d -- "$cur"))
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

  local options
  case $command in
    list) options="-1 --json --help" ;;
    extract) options="-C --directory -O --to-stdout -k --keep-old-files -q --quiet -v --verbose --help" ;;
    test) options="-q --quiet --help" ;;
    info) options="--json --help" ;;
    register-doublecmd)
      COMPREPLY=($(compgen -W "--config-dir --help" -- "$cur"))
      return ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    mount)
      # PACKAGE, then the folder to mount it on.
      if [[ $prev == -o ]]; then
        COMPREPLY=($(compgen -W "allow_other allow_root auto_unmount ro fsname= subtype=" -- "${cur##*,}"))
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
        COMPREPLY=($(compgen -f -X '!*.@(vusk|VUSK)' -- "$cur") $(compgen -d -- "$cur"))
      else
        COMPREPLY=($(compgen -d -- "$cur"))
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
      -C|--directory) ((j++)) ;;
      -*) ;;
      *) package=${words[j]}; break ;;
    esac
  done
  if [[ -z $package || $command == info ]]; then
    COMPREPLY=($(compgen -f -X '!*.@(vusk|VUSK)' -- "$cur") $(compgen -d -- "$cur"))
    [[ ${#COMPREPLY[@]} -eq 0 ]] && COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  local IFS=$'\n'
  COMPREPLY=($(compgen -W "$("${words[0]}" list -1 "${package/#\~/$HOME}" 2>/dev/null)" -- "$cur"))
}
complete -F _vusk vusk
