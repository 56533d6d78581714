# Sourced by bench/run and bench/soak: an X server on a free display with a window manager and a tray, what a desktop
# gives the program. Needs $scratch (a folder of the run's own); start_desktop exports DISPLAY.

desktop_pids=()

# Waits up to 30 seconds for a command to succeed: each part starts in well under a second, unless the machine is busy
# with other work.
await() {
    for _ in {1..600}; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "$(basename "$0"): gave up waiting for: $*" >&2
    return 1
}

# Whether the tray has taken the system tray's selection on the X server of $DISPLAY: what the program looks for.
tray_ready() {
    python3 -c '
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
display = x.XOpenDisplay(None)
sys.exit(0 if display and x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
'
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
    await tray_ready
}

stop_desktop() {
    if [ ${#desktop_pids[@]} -gt 0 ]; then
        kill "${desktop_pids[@]}" 2>/dev/null || true
        wait "${desktop_pids[@]}" 2>/dev/null || true
    fi
}
