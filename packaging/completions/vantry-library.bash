# Bash completion for vantry-library: its commands, each command's options, the values some
# options take (category names read from the library named on the line), and file names.

_vantry_library_categories() {
    local library=$1
    [ -f "$library" ] || return
    vantry-library list "$library" 2> /dev/null | cut -f2 | sort -u
}

_vantry_library() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    local commands="list find show add create repair export import help"
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]}
    # The first word after the command that is not an option (nor an option's value): the
    # library of list, find, show and add.
    local library="" i word
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --category | --name | --description | --description-file | --code-file | --limit | --language | --encoding)
                ((i++)) ;;
            -*) ;;
            *) library=$word; break ;;
        esac
    done
    case $prev in
        --category)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_vantry_library_categories "$library")" -- "$cur"))
            return ;;
        --name | --description | --limit | --language)
            return ;;
        --encoding)
            COMPREPLY=($(compgen -W "utf-8 windows-1252 iso-8859-1" -- "$cur"))
            return ;;
        --description-file | --code-file)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
    esac
    local options=""
    case $command in
        list) options="--category --json --help" ;;
        find) options="--language --limit --json --help" ;;
        show) options="--code --description --json --help" ;;
        add) options="--category --name --description --description-file --code-file --language --help" ;;
        create) options="--sample --help" ;;
        repair) options="--help" ;;
        export) options="--json --markdown --vscode --help" ;;
        import) options="--json --markdown --csv --encoding --help" ;;
        help)
            [ "$COMP_CWORD" -eq 2 ] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -o bashdefault -F _vantry_library vantry-library
