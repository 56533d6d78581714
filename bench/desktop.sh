# Sourced by bench/run and bench/soak: an X server on a free display with a window manager and a tray, what a desktop
# gives the program. Needs $scratch (a folder of the run's own); start_desktop exports DISPLAY.

desktop_pids=()

# Waits up to five seconds for a command to succeed.
await() {
    for _ in {1..100}; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "$(basename "$0"): gave up waiting for: $*" >&2
    return 1
}

start_desktop() {
    local display="$scratch/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display" >/dev/null 2>&1 &
    desktop_pids+=($!)
    await test -s "$display"
    export DISPLAY=":$(cat "$display")"
    await xdpyinfo
    openbox >/dev/null 2>&1 &
    desktop_pids+=($!)
    await xprop -root _NET_SUPPORTING_WM_CHECK
    trayer --edge bottom >/dev/null 2>&1 &
    desktop_pids+=($!)
    await xwininfo -name panel
}

stop_desktop() {
    if [ ${#desktop_pids[@]} -gt 0 ]; then
        kill "${desktop_pids[@]}" 2>/dev/null || true
        wait "${desktop_pids[@]}" 2>/dev/null || true
    fi
}
