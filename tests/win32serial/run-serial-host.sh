#!/bin/sh
# The serial line for the Windows host test: a socat pseudo-terminal pair,
# the native zelsim serving DEVICES on one end, the other end linked into the
# Wine prefix as COMn, and the Windows host run under Wine with zelsim --run.
# On the host's word (files in a control folder) the line is taken away
# (socat ended) and brought back behind the same names. Everything started
# here is stopped here, and the link removed, whatever happens.
#
#   run-serial-host.sh ZELSIM HOST_EXE DEVICES COM_NUMBER [RUNNER]
#
# Exit code: the host's; 77 (skipped) without socat; 1 when the COM name is
# taken in the prefix by a link that is not ours, or the host is not done
# within 150 s (before the test's own time-out, so that the cleanup runs).
set -u
zelsim=$1 host=$2 devices=$3 number=$4 runner=${5:-wine}

socat=$(command -v socat) || { echo "socat not found (Debian: socat): skipped"; exit 77; }
prefix=${WINEPREFIX:-$HOME/.wine}
link="$prefix/dosdevices/com$number"
if [ -L "$link" ] && [ ! -e "$link" ]; then
    case "$(readlink "$link")" in
        # One of ours whose run was killed: its line is long gone.
        /tmp/zw??????/host) rm -f "$link" ;;
    esac
fi
if [ -e "$link" ] || [ -L "$link" ]; then
    echo "FAILED: $link exists already; not ours to replace"
    exit 1
fi
mkdir -p "$prefix/dosdevices" || exit 1

# Short names: the host's text is serial:COMn, but the links live here.
dir=$(mktemp -d /tmp/zwXXXXXX) || exit 1
socat_pid=
sim_pid=

stop_line() {
    if [ -n "$socat_pid" ]; then
        kill "$socat_pid" 2>/dev/null
        wait "$socat_pid" 2>/dev/null
        socat_pid=
    fi
    # socat removes its links as it ends; one that was killed does not.
    rm -f "$dir/dev" "$dir/host"
}

start_line() {
    "$socat" PTY,raw,echo=0,link="$dir/dev" PTY,raw,echo=0,link="$dir/host" 2>>"$dir/socat.log" &
    socat_pid=$!
    i=0
    while [ ! -e "$dir/dev" ] || [ ! -e "$dir/host" ]; do
        i=$((i + 1))
        if [ $i -gt 1500 ] || ! kill -0 "$socat_pid" 2>/dev/null; then
            echo "FAILED: socat did not make the line"
            cat "$dir/socat.log"
            return 1
        fi
        sleep 0.01
    done
}

cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    stop_line
    rm -f "$link"
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

start_line || exit 1
ln -s "$dir/host" "$link" || exit 1

# The control folder as the Windows host names it: drive Z: is the root.
control=$(printf 'Z:%s' "$dir" | tr '/' '\\')
"$zelsim" --devices "$devices" --serial "$dir/dev" --verbose --run -- "$runner" "$host" "COM$number" "$control" &
sim_pid=$!

ticks=0
while kill -0 "$sim_pid" 2>/dev/null; do
    ticks=$((ticks + 1))
    if [ $ticks -gt 3000 ]; then
        echo "FAILED: the host was not done within 150 s"
        exit 1
    fi
    if [ -e "$dir/unplug" ] && [ ! -e "$dir/unplugged" ]; then
        stop_line
        echo "run-serial-host: the line is gone"
        : >"$dir/unplugged"
    fi
    if [ -e "$dir/replug" ] && [ ! -e "$dir/replugged" ]; then
        start_line || exit 1
        echo "run-serial-host: the line is back"
        : >"$dir/replugged"
    fi
    sleep 0.05
done
wait "$sim_pid"
rc=$?
sim_pid=
exit $rc
