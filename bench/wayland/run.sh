#!/usr/bin/env bash
# The host on a Wayland desktop against the host on X11, in one run: the same GTK 4 window
# (tests/wayland/test_window.py, 1024x640, undecorated) mirrored by orvo-host on a private
# headless GNOME (tests/wayland/gnome_desktop.py: the window shared in the desktop portal's
# picker, captured from PipeWire) and by orvo-host on a private Xvfb with openbox (the same
# program with GDK_BACKEND=x11, captured through X11).
#
#   bench/wayland/run.sh        builds what it needs (Release, in build-bench/) and runs
#
# Two windows on each desktop, one at a time:
#   moving   --animate: coloured bars moving at every tick of the window's frame clock, so
#            every row changes in every frame
#   still    the quadrants, drawn once; GNOME sends no PipeWire buffer after the first, so
#            the host answers with its kept frame, as it does on X11 for a window whose
#            content did not change
# For each, the client pulls frames with one request open (as a client does) and reports
# frames per second and request-to-frame latency. The client keeps the frames, and "new"
# counts those that show a changed picture; the rest are the host's kept frame sent again
# (see new_pictures).
# The host's CPU per frame is utime + stime of the orvo-host process (/proc/PID/stat)
# around the run, divided by the frames. The display server's CPU per frame is measured the
# same way, apart from the host's: gnome-shell (composites the monitor and paints the
# window into the screen-cast buffer, all in software here) and Xvfb (draws the window and
# serves the host's X11 captures). The moving window's own rate is read from its log.
#
# With one request open the host answers as soon as it can, with its kept frame when the
# window has not changed since, so most frames are repeats; 3000 frames give the moving
# window a few seconds.
#
# Environment: FRAMES (measured frames per window, default 3000), WARMUP (default 30),
# ORVO_BENCH_BUILD (build directory), KEEP=1 (keep the logs and print where they are),
# FRAME_TIMEOUT (seconds the client waits for a frame, default the client's).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD:-$root/build-bench}
frames=${FRAMES:-3000}
warmup=${WARMUP:-30}
width=1024
height=640

bash "$root/scripts/setup.sh"
source "$root/bench/desktop.sh"
source "$root/bench/mirror.sh"
bench_build 1 Xvfb openbox xwininfo xprop gnome-shell pipewire setpriv python3 ffmpeg cmake ninja

# --- Wayland: the private GNOME desktop, the host as its user, windows shared in the picker --
start_rig "$root/tests/wayland/gnome_desktop.py" GNOME
start_rig_host
shell_pid=$(pgrep -P "$rig_pid" -x gnome-shell)

# Shares the window titled $1 in the picker; sets window to its id at the host.
share() {
  local sharing before
  before=$(newest_window)
  host_ctl share-windows >"$work/share.out" 2>&1 &
  sharing=$!
  rig "pick $1"
  expect picked
  wait "$sharing" || { cat "$work/share.out" >&2; exit 1; }
  listed() { window=$(newest_window) && [ -n "$window" ] && [ "$window" != "$before" ]; }
  wait_for 20 listed
}

rig "window OrvoBenchMoving $desktop_dir/moving.log $width $height animate"
expect mapped
share OrvoBenchMoving
measure wayland.moving "$window" "$shell_pid" "$desktop_dir/moving.log"
# Only the still window on the desktop while it is measured.
rig "close OrvoBenchMoving"
expect closed
rig "window OrvoBenchStill $desktop_dir/still.log $width $height"
expect mapped
share OrvoBenchStill
measure wayland.still "$window" "$shell_pid" "$desktop_dir/still.log"

stop_rig

# --- X11: private Xvfb and openbox, the same program through GDK's X11 backend -----------
measure_x11

# --- the table ------------------------------------------------------------------------------
echo "Orvo host: Wayland (GNOME $(gnome-shell --version | awk '{print $3}'), portal + PipeWire) against X11 (Xvfb + openbox)," \
  "$frames frames per window after $warmup, one request open; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
print_table Wayland wayland
echo "new pictures: interactive frames that differ visibly from the one before; the others are the host's kept frame"
echo "sent again (or refine frames). Display server: gnome-shell on Wayland, Xvfb on X11 (apart from the host's CPU)."
