#!/usr/bin/env bash
# The host on a wlroots desktop against the host on X11, in one run: the same GTK 4 window
# (tests/wayland/test_window.py, 1024x640, undecorated) mirrored by orvo-host on a private
# headless sway (tests/wayland/sway_desktop.py, ORVO_BACKEND=wlroots: every window listed
# from foreign-toplevel, its rectangle captured with screencopy) and by orvo-host on a
# private Xvfb with openbox (the same program with GDK_BACKEND=x11, captured through X11).
#
#   bench/wlroots/run.sh        builds what it needs (Release, in build-bench/) and runs
#
# Two windows on each desktop, one at a time, measured as bench/wayland/run.sh does (see
# there and bench/mirror.sh):
#   moving   --animate: coloured bars moving at every tick of the window's frame clock. sway's
#            headless output repaints at 60 Hz, so neither the window nor a capture of it
#            has more than 60 new pictures a second there
#   still    the quadrants, drawn once; the host's copy waiting for damage does not
#            complete, so it answers from its kept frame, as on X11
# The display server's CPU is sway's (composites the output in software with pixman and
# copies the window's rectangle into the host's screencopy buffers) or Xvfb's.
#
# A request for a still window is answered after the host has held it for about 0.1 s, so
# 300 frames are 5 s of the moving window and 30 s of the still one: about two minutes in all.
#
# Environment: FRAMES (measured frames per window, default 300), WARMUP (default 30),
# ORVO_BENCH_BUILD (build directory), KEEP=1 (keep the logs and print where they are),
# FRAME_TIMEOUT (seconds the client waits for a frame, default the client's).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD:-$root/build-bench}
frames=${FRAMES:-300}
warmup=${WARMUP:-30}
width=1024
height=640

bash "$root/scripts/setup.sh"
source "$root/bench/desktop.sh"
source "$root/bench/mirror.sh"
bench_build 1 Xvfb openbox xwininfo xprop sway swaymsg setpriv python3 ffmpeg cmake ninja

# --- wlroots: the private headless sway, the host as its user, every window listed --------
start_rig "$root/tests/wayland/sway_desktop.py" sway
start_rig_host ORVO_BACKEND=wlroots
sway_pid=$(pgrep -P "$rig_pid" -x sway)

# Opens the window titled $1 (its log $2; further words to the rig's `window` command); sets
# window to its id at the host once listed.
open_window() {
  rig "window $1 $2 $width $height ${*:3}"
  expect mapped
  listed() { window=$(to_host windows | awk -F '\t' -v t="$1" '$4 == t {print $1}') && [ -n "$window" ]; }
  wait_for 20 listed "$1"
}

open_window OrvoBenchMoving "$desktop_dir/moving.log" animate
measure wlroots.moving "$window" "$sway_pid" "$desktop_dir/moving.log"
# Only the still window on the desktop while it is measured.
rig "close OrvoBenchMoving"
expect closed
open_window OrvoBenchStill "$desktop_dir/still.log"
measure wlroots.still "$window" "$sway_pid" "$desktop_dir/still.log"

stop_rig

# --- X11: private Xvfb and openbox, the same program through GDK's X11 backend -----------
measure_x11

# --- the table ------------------------------------------------------------------------------
echo "Orvo host: wlroots (sway $(sway --version | awk '{print $3}'), headless at 60 Hz, screencopy) against X11 (Xvfb + openbox)," \
  "$frames frames per window after $warmup, one request open; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
print_table wlroots wlroots
echo "new pictures: interactive frames that differ visibly from the one before; the others are the host's kept frame"
echo "sent again (or refine frames). Display server: sway on wlroots, Xvfb on X11 (apart from the host's CPU)."
