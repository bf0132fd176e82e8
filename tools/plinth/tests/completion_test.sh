#!/usr/bin/env bash
# The completion script parses, and completes from what the built plinth
# lists: commands, option values in both spellings, and names after help.
# $1: the script; $2: the directory of the plinth to ask.
set -u
bash -n "$1" || exit 1
PATH="$2:$PATH"
. "$1"
status=0
expect() {  # expect "WANT" WORD...
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _plinth
    if [ "${COMPREPLY[*]}" != "$want" ]; then
        echo "completing '$*': got '${COMPREPLY[*]}', want '$want'"
        status=1
    fi
}
expect "create convert" plinth c
expect "pcw1440" plinth convert --format=pcw14
expect "pcw1440" plinth info --format pcw14
expect "edsk" plinth convert x --from e
expect "sq gz" plinth create x --compress ""
expect "--json" plinth info --j
expect "convert" plinth help conv
expect "--plus3dos" plinth put x --p
expect "rm read" plinth r
exit $status
