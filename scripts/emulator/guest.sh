#!/bin/sh
# The emulator's first process once the host's root is in place (see init):
# makes the Wine prefix on the attached image, or runs the 32-bit check
# against it. Results go to the share; "status" is written last, then the
# machine is powered off. Lines starting "emulator: " reach the host's output.
E=/run/tavrino
RESULTS=$E/results
MODE=check
CHECK_TIMEOUT=420
. "$RESULTS/settings"

export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 PYTHONDONTWRITEBYTECODE=1
export WINEPREFIX=$E/prefix/wine WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

say() { echo "emulator: $*"; }

ms() { echo $(($(date +%s%N) / 1000000)); }

seconds_since() {
    d=$(($(ms) - $1))
    printf '%d.%d s' $((d / 1000)) $((d % 1000 / 100))
}

# Powers the machine off with the given status left for the host.
finish() {
    [ -n "$2" ] && say "$2"
    timeout 20 wineserver -k >/dev/null 2>&1
    echo "$1" > "$RESULTS/status.tmp" && mv "$RESULTS/status.tmp" "$RESULTS/status"
    sync
    mountpoint -q $E/prefix && umount $E/prefix
    sync
    echo o > /proc/sysrq-trigger
    # No program can be started once the power-off has begun (the shares go
    # first), so wait in the shell itself; should the power-off not come,
    # ending here panics the kernel, which ends the emulator all the same.
    i=0
    while [ $i -lt 1000000 ]; do i=$((i + 1)); done
    exit "$1"
}

read -r up _ < /proc/uptime
say "guest up after ${up} s of kernel time"
mountpoint -q $E/prefix || finish 3 "no prefix image mounted"

case $MODE in
prefix)
    t=$(ms)
    mkdir -p "$WINEPREFIX"
    timeout 480 wine wineboot -i </dev/null >"$RESULTS/wineboot.log" 2>&1
    rc=$?
    timeout 120 wineserver -w
    [ $rc -eq 0 ] || finish 4 "wineboot -i failed ($rc), see wineboot.log"
    # The mark the project's other Wine prefixes carry once they are made.
    touch "$WINEPREFIX/.tavrino-ready"
    say "Wine prefix made in $(seconds_since "$t")"
    finish 0
    ;;
check)
    [ -f "$WINEPREFIX/.tavrino-ready" ] || finish 3 "the prefix image holds no ready prefix"
    t=$(ms)
    # Wine's services start with the first program; bring them up now,
    # detached from the checks' output.
    timeout 60 wineserver -p >/dev/null 2>&1
    timeout 180 wine wineboot </dev/null >/dev/null 2>&1 || finish 4 "wine wineboot failed"
    say "Wine up in $(seconds_since "$t")"
    mkdir -p "$RESULTS/work"
    t=$(ms)
    TAVRINO_DIST=$RESULTS/input/dist TAVRINO_FAKEAPP=$RESULTS/input/Tavrino.exe \
        TAVRINO_SPAWN=$RESULTS/input/spawn.exe TAVRINO_E2E_TMP=$RESULTS/work \
        PYTHONPATH=$RESULTS/code:$RESULTS/code/e2e \
        timeout -k 10 "$CHECK_TIMEOUT" /usr/bin/python3 "$RESULTS/code/check_32bit.py" "$RESULTS" </dev/null
    rc=$?
    [ $rc -eq 124 ] && say "the checks timed out after $CHECK_TIMEOUT s"
    say "checks ran for $(seconds_since "$t")"
    finish $rc
    ;;
*)
    finish 2 "unknown mode $MODE"
    ;;
esac
