#!/bin/bash
# The bash completion of corvane-cli: subcommands, options per subcommand, and
# items of the share tree read through `corvane-cli ls` with the line's --config.
set -eu
COMPLETION=$1
CLI=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvane-completion.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/data/分享目录/音乐/live set" "$WORK/data/分享目录/演示资料"
: >"$WORK/data/分享目录/readme.txt"
: >"$WORK/data/分享目录/音乐/a b.mp3"
: >"$WORK/data/分享目录/音乐/live set/x.flac"
printf '[app]\ndata_dir = "%s"\n' "$WORK/data" >"$WORK/corvane.toml"

# shellcheck source=/dev/null
source "$COMPLETION"
compopt() { :; }  # only works inside a real completion

failures=0
# expect EXPECTED WORD...: completes the last WORD as typed (the cursor at its
# end); EXPECTED is the sorted candidates joined by "|".
expect() {
    local expected=$1
    shift
    COMP_WORDS=("$CLI" "$@")
    COMP_CWORD=$#
    _corvane_cli
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$*' completed to '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
}

CONFIG=$WORK/corvane.toml
expect "clean|get|link|login|logout|ls|resolve|whoami" ""
expect "link|login|logout|ls" l
expect "--config|--help|--version" --
expect "--password|--proxy" resolve --p
expect "--engine|--force|--help|--jobs|--proxy|--wait" get --
expect "" get --engine ""
expect "" get --jobs ""
expect "readme.txt|演示资料/|音乐/" --config "$CONFIG" ls ""
expect "音乐/" --config "$CONFIG" get 音
expect '音乐/a\ b.mp3|音乐/live\ set/' --config "$CONFIG" get 音乐/
expect '音乐/live\ set/x.flac' "--config=$CONFIG" link '音乐/live\ set/'
expect "readme.txt" --config "$CONFIG" get --jobs 2 r
expect "" --config "$CONFIG" resolve ""

# Every subcommand the program knows, and every option of each, is offered.
for command in $("$CLI" --help | sed -n '/^Subcommands:/,$s/^  \([a-z]*\) .*/\1/p'); do
    [[ -n ${_corvane_cli_options[$command]+set} ]] || {
        echo "FAIL: subcommand $command is not completed" >&2
        failures=$((failures + 1))
        continue
    }
    for option in $("$CLI" "$command" --help | grep -o -E -- '--[a-z][a-z-]*' | sort -u); do
        [[ " ${_corvane_cli_options[$command]} " == *" $option "* ]] || {
            echo "FAIL: $command $option is not completed" >&2
            failures=$((failures + 1))
        }
    done
done

[[ $failures == 0 ]] || exit 1
echo "completion test: passed"
