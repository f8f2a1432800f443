# Bash completion for vantry: its options, and a library file after --library.

_vantry() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if [ "$prev" = --library ]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "--library --pick --help --version" -- "$cur"))
}
complete -o filenames -F _vantry vantry
