# bash completion for orva                                         -*- shell-script -*-
# Installed to share/bash-completion/completions/orva, where bash-completion loads it on demand.

_orva() {
  local cur prev words cword
  _init_completion -s || return

  case $prev in
    --color)
      mapfile -t COMPREPLY < <(compgen -W 'auto always never' -- "$cur")
      return
      ;;
    --backend)
      mapfile -t COMPREPLY < <(compgen -W 'auto kitty sixel iterm2 symbols ueberzug none' -- "$cur")
      return
      ;;
    --theme)
      mapfile -t COMPREPLY < <(compgen -W "auto $("$1" --list-themes 2>/dev/null)" -- "$cur")
      return
      ;;
    --tmp-dir | --image-cache)
      _filedir -d
      return
      ;;
    --pdftotext | --pdfinfo | --ffprobe | --ffmpeg | --ffmpegthumbnailer | --pdftoppm)
      mapfile -t COMPREPLY < <(compgen -c -- "$cur")
      return
      ;;
    --max-bytes | --max-lines | --dir-limit | --max-remote-image-bytes | --place | --cell | \
      --tool-timeout | --ueberzug-cmd)
      return  # a value of the user's own
      ;;
  esac
  $split && return

  # `orva browse [DIR]`: the subcommand only as the first word, then one directory.
  if [[ $cword -eq 2 && ${words[1]} == browse ]]; then
    _filedir -d
    return
  fi
  if [[ $cword -gt 2 && ${words[1]} == browse ]]; then
    return
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--json --max-bytes --max-lines --dir-limit --hidden
      --color --list-themes --theme --backend --place --cell --tmp-dir --ueberzug-cmd
      --image-cache --max-remote-image-bytes --pdftotext --pdfinfo --ffprobe --ffmpeg
      --ffmpegthumbnailer --pdftoppm --tool-timeout
      --help --version' -- "$cur")
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  if [[ $cword -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W 'browse' -- "$cur")
  fi
  _filedir
} && complete -F _orva orva
