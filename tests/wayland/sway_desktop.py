#!/usr/bin/python3
"""A private headless sway desktop for tests.

Starts sway (wlroots' headless backend, software rendering, no input devices of its own)
on one virtual output, in a temporary directory of its own: runtime directory (0700), home,
configuration, IPC socket. Nothing is shared with a desktop that may already run here.
The configuration gives every window sway's title bar (`default_border normal`), so a
window's client area sits below its container's top edge; test windows float at the size
they ask for.

Run as root, sway and the test windows run as the unprivileged user `orvo-test`
(compositors refuse root); run as any other user, as that user. Every process started here
is stopped by its PID, and dies with this process (PR_SET_PDEATHSIG).

As a module:

    with SwayDesktop() as desktop:
        env = desktop.client_env()          # WAYLAND_DISPLAY, SWAYSOCK, runtime dir, ...
        desktop.start_window("Probe", "/tmp/log", 320, 240)
        desktop.tree()                      # sway's get_tree, parsed

As a command (`python3 sway_desktop.py start`): prints one `NAME=VALUE` line per variable
a client needs, then `ready`, and answers one command per line on stdin:

    window TITLE LOGFILE [W H [X Y]] [animate]
                                         -> "mapped"   test_window.py started, drawn and in
                                            sway's tree (floating; X Y: its container's
                                            top left corner on the output, title bar
                                            included; else where sway puts it: centred;
                                            animate: its moving bars, a new picture at
                                            every frame)
    close TITLE                          -> "closed"   the window's process has exited and
                                            the window has left sway's tree
    focus TITLE                          -> "focused"  sway's focus is on the window
    tree                                 -> sway's get_tree as one JSON line
    screenshot PNGFILE                   -> "saved"    the output as PNG (grim)
    quit                                 -> "bye", then everything stops

Titles are single words. Every step waits for a condition with a deadline; a step that
misses it answers "error: ..." and the desktop keeps running. EOF on stdin or SIGTERM
stops everything too.
"""

import argparse
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from gnome_desktop import (DESKTOP_USER, SYSTEM_PATH, SYSTEM_PYTHON, DesktopError,  # noqa: E402
                           _alive, _children_of, _die_with, _readline, _signal, wait_until)

OUTPUT = "HEADLESS-1"


class SwayDesktop:
    """One private sway. start() brings it up or raises DesktopError (with everything it
    started stopped again); stop() stops every process by its PID. The processes die with
    the thread that called start(): call it from one that outlives the desktop."""

    def __init__(self, width=1280, height=800, user=None, keep_dir=False, verbose=False):
        self.width = width
        self.height = height
        self.keep_dir = keep_dir
        self.verbose = verbose
        self.dir = None
        self.sway = None
        self.wayland_display = None
        self._windows = {}  # title -> Popen of test_window.py
        self.timings = {}
        if user is None:
            user = DESKTOP_USER if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name
        self.user = pwd.getpwnam(user)
        self._switch_user = self.user.pw_uid != os.geteuid()

    # ----------------------------------------------------------------------------------
    # Life cycle

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        begin = time.monotonic()
        try:
            self._make_dirs()
            self._start_sway()
        except BaseException:
            self.stop()
            raise
        self.timings["ready"] = time.monotonic() - begin

    def stop(self):
        for title in list(self._windows):
            self._stop_process(self._windows.pop(title))
        if self.sway is not None:
            # Whatever sway started (a swaybg, a swaynag) goes first, by its PID.
            children = _children_of(self.sway.pid, recursive=True)
            for pid in children:
                _signal(pid, signal.SIGTERM)
            self._stop_process(self.sway)
            self.sway = None
            deadline = time.monotonic() + 3
            while any(map(_alive, children)) and time.monotonic() < deadline:
                time.sleep(0.05)
            for pid in children:
                _signal(pid, signal.SIGKILL)
        if self.dir and not self.keep_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    # ----------------------------------------------------------------------------------
    # What a client needs

    def client_env(self):
        """The environment a client of this desktop runs with (to be added to its own)."""
        return {
            "ORVO_DESKTOP_USER": self.user.pw_name,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "WAYLAND_DISPLAY": self.wayland_display,
            "SWAYSOCK": self.swaysock,
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "sway",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "GDK_BACKEND": "wayland",
            "QT_QPA_PLATFORM": "wayland",
        }

    def _env(self, extra=None):
        env = {
            "PATH": SYSTEM_PATH,
            "LANG": "C.UTF-8",
            "USER": self.user.pw_name,
            "LOGNAME": self.user.pw_name,
            "SHELL": "/bin/sh",
        }
        env.update({k: v for k, v in self.client_env().items() if v is not None})
        # No GPU here; GTK draws with cairo. No session bus either: no accessibility bus.
        env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        env["GSK_RENDERER"] = "cairo"
        env["GTK_A11Y"] = "none"
        if extra:
            env.update(extra)
        return env

    # ----------------------------------------------------------------------------------
    # Processes

    def _user_kwargs(self):
        if self._switch_user:
            return {"user": self.user.pw_uid, "group": self.user.pw_gid, "extra_groups": []}
        return {}

    def _spawn(self, name, argv, env=None, stdout=None):
        log = open(self._logname(name), "ab")
        proc = subprocess.Popen(
            argv, env=env or self._env(), cwd=self.home, stdin=subprocess.DEVNULL,
            stdout=stdout if stdout is not None else log, stderr=log,
            preexec_fn=_die_with(os.getpid()), close_fds=True, **self._user_kwargs())
        log.close()
        self._log("started %s (pid %d)" % (name, proc.pid))
        return proc

    def _stop_process(self, proc, grace=3.0):
        if proc.poll() is None:
            try:
                proc.send_signal(signal.SIGTERM)
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            except ProcessLookupError:
                pass
        if proc.stdout:
            proc.stdout.close()

    def _run(self, argv, timeout=10, check=True):
        result = subprocess.run(argv, env=self._env(), cwd=self.home, capture_output=True,
                                timeout=timeout, **self._user_kwargs())
        if check and result.returncode != 0:
            raise DesktopError("%s failed: %s" % (" ".join(argv), result.stderr.decode(errors="replace").strip()))
        return result.stdout

    def _logname(self, name):
        return os.path.join(self.dir, "logs", name + ".log")

    def _log(self, text):
        if self.verbose:
            print("[sway_desktop] " + text, file=sys.stderr, flush=True)

    # ----------------------------------------------------------------------------------
    # Steps of start()

    def _make_dirs(self):
        self.dir = tempfile.mkdtemp(prefix="orvo-sway-")
        self.runtime_dir = os.path.join(self.dir, "runtime")
        self.home = os.path.join(self.dir, "home")
        for path in [self.runtime_dir, os.path.join(self.dir, "logs"), os.path.join(self.home, ".config", "sway"),
                     os.path.join(self.home, ".cache"), os.path.join(self.home, ".local", "share"),
                     os.path.join(self.home, ".local", "state")]:
            os.makedirs(path, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        # sway takes its IPC socket's path from SWAYSOCK when nothing is there yet.
        self.swaysock = os.path.join(self.runtime_dir, "sway-ipc.sock")
        # The desktop's user runs the test window from here: the source tree may sit under
        # a directory only its owner can enter (a clone in /root or a mktemp directory).
        self.test_window = os.path.join(self.dir, "test_window.py")
        shutil.copyfile(os.path.join(HERE, "test_window.py"), self.test_window)
        os.chmod(self.test_window, 0o644)
        self.config = os.path.join(self.home, ".config", "sway", "config")
        with open(self.config, "w") as f:
            f.write(self._config())
        if self._switch_user:
            for root, dirs, files in os.walk(self.dir):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.chown(name, self.user.pw_uid, self.user.pw_gid)
        os.chmod(self.dir, 0o700)

    def _config(self):
        # No bar, no swaynag, no Xwayland: sway alone. Title bars on every window (the
        # client area is offset from the container); focus moves only when asked or
        # clicked, and the pointer stays where input put it. Every window floats at the
        # size it asks for (GTK's app id here is its program's name, so all are matched).
        return "\n".join([
            "output %s resolution %dx%d position 0 0" % (OUTPUT, self.width, self.height),
            "default_border normal",
            "default_floating_border normal",
            "focus_follows_mouse no",
            "mouse_warping none",
            "focus_on_window_activation focus",
            "xwayland disable",
            "swaynag_command -",
            "font pango:DejaVu Sans 10",
            "for_window [app_id=\".*\"] floating enable",
            "",
        ])

    def _start_sway(self):
        env = self._env({
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
            "WLR_HEADLESS_OUTPUTS": "1",
        })
        env.pop("WAYLAND_DISPLAY", None)
        self.sway = self._spawn("sway", ["sway", "-c", self.config], env=env)

        def socket():
            if self.sway.poll() is not None:
                return "exited"
            names = sorted(n for n in os.listdir(self.runtime_dir)
                           if re.fullmatch(r"wayland-[0-9]+", n))
            return names[0] if names and os.path.exists(self.swaysock) else None

        found = wait_until(socket, 20, "sway's Wayland and IPC sockets")
        self._check_alive()
        self.wayland_display = found
        wait_until(lambda: self.sway.poll() is not None or
                   self._run(["swaymsg", "-t", "get_version"], check=False), 10, "sway's IPC answer")
        self._check_alive()
        wait_until(lambda: any(o.get("name") == OUTPUT and o.get("active") for o in self._ipc("get_outputs")),
                   10, "output %s" % OUTPUT)

    def _check_alive(self):
        if self.sway.poll() is not None:
            with open(self._logname("sway"), errors="replace") as f:
                tail = f.read()[-1500:]
            raise DesktopError("sway exited with %s: %s" % (self.sway.returncode, tail))

    # ----------------------------------------------------------------------------------
    # IPC

    def _ipc(self, kind):
        return json.loads(self._run(["swaymsg", "-r", "-t", kind]))

    def _command(self, command):
        out = self._run(["swaymsg", "--", command], check=False)
        try:
            results = json.loads(out)
        except ValueError:
            raise DesktopError("swaymsg %r answered %r" % (command, out))
        errors = [r.get("error", "failed") for r in results if not r.get("success")]
        if errors:
            raise DesktopError("sway refused %r: %s" % (command, "; ".join(errors)))

    def tree(self):
        return self._ipc("get_tree")

    def find(self, title):
        """The window titled `title` in sway's tree (a view node), or None."""
        def walk(node):
            if node.get("name") == title and node.get("app_id") is not None:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        return walk(self.tree())

    @staticmethod
    def _criteria(title):
        return '[title="^%s$"]' % re.escape(title)

    # ----------------------------------------------------------------------------------
    # Windows

    def start_window(self, title, logfile, width=640, height=480, x=None, y=None, animate=False, timeout=20):
        """Starts test_window.py with `title` (its moving bars if `animate`); returns once it
        has drawn its first frame and sway shows it (floating, at x, y if given)."""
        if title in self._windows:
            raise DesktopError("a window titled %r is already open" % title)
        if self._switch_user:
            # The window appends to the log as the desktop user.
            fd = os.open(logfile, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
            os.fchown(fd, self.user.pw_uid, self.user.pw_gid)
            os.close(fd)
        name = "window-" + title.replace("/", "_")
        proc = self._spawn(name, [SYSTEM_PYTHON, self.test_window, "--title", title, "--width", str(width),
                                  "--height", str(height), "--log", logfile] + (["--animate"] if animate else []),
                           stdout=subprocess.PIPE)
        self._windows[title] = proc
        try:
            line = _readline(proc.stdout, timeout)
            if line != "mapped":
                raise DesktopError("window %r did not map (%r): %s" % (title, line, self._diagnosis(name, proc)))
            wait_until(lambda: (self.find(title) or {}).get("visible"), 10, "window %r in sway's tree" % title)
            if x is not None:
                self._command("%s move position %d %d" % (self._criteria(title), x, y))
                wait_until(lambda: self._at(title, x, y), 5, "window %r at %d,%d" % (title, x, y))
        except BaseException:
            self._stop_process(self._windows.pop(title))
            raise

    def _diagnosis(self, name, proc):
        """Why a window may not have come: whether it and sway still run, and the ends of
        their logs (the temporary directory goes with the rig)."""
        def tail(log):
            try:
                with open(self._logname(log), errors="replace") as f:
                    return " / ".join(f.read().strip().splitlines()[-5:]) or "(empty)"
            except OSError as error:
                return str(error)
        return "window %s, its log: %s; sway %s, its log: %s" % (
            "running" if proc.poll() is None else "exited with %s" % proc.returncode, tail(name),
            "running" if self.sway.poll() is None else "exited with %s" % self.sway.returncode, tail("sway"))

    def _at(self, title, x, y):
        # A view's rect starts below its title bar (deco_rect); its border is inside.
        node = self.find(title)
        return node and node["rect"]["x"] == x and node["rect"]["y"] - node["deco_rect"]["height"] == y

    def close_window(self, title, timeout=10):
        proc = self._windows.pop(title, None)
        if proc is None:
            raise DesktopError("no window titled %r" % title)
        self._stop_process(proc)
        wait_until(lambda: self.find(title) is None, timeout, "window %r to leave sway's tree" % title)

    def focus(self, title, timeout=5):
        if self.find(title) is None:
            raise DesktopError("no window titled %r in sway's tree" % title)
        self._command("%s focus" % self._criteria(title))
        wait_until(lambda: (self.find(title) or {}).get("focused"), timeout, "focus on %r" % title)

    def screenshot(self, path):
        """Saves the output as PNG (what a person would see). grim writes to a pipe, so the
        file belongs to the caller, wherever it is."""
        png = self._run(["grim", "-o", OUTPUT, "-t", "png", "-"], timeout=20)
        with open(path, "wb") as f:
            f.write(png)


# --------------------------------------------------------------------------------------
# Command line


def _serve(desktop, out):
    def answer(text):
        # One line per answer, whatever an error message holds.
        out.write(" | ".join(text.splitlines()) + "\n")
        out.flush()

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        try:
            animate = command == "window" and args[-1:] == ["animate"]
            if animate:
                args = args[:-1]
            if command == "window" and len(args) in (2, 4, 6):
                numbers = [int(a) for a in args[2:]]
                size = numbers[:2] or [640, 480]
                desktop.start_window(args[0], args[1], *size, *numbers[2:], animate=animate)
                answer("mapped")
            elif command == "close" and len(args) == 1:
                desktop.close_window(args[0])
                answer("closed")
            elif command == "focus" and len(args) == 1:
                desktop.focus(args[0])
                answer("focused")
            elif command == "tree" and not args:
                answer(json.dumps(desktop.tree()))
            elif command == "screenshot" and len(args) == 1:
                desktop.screenshot(args[0])
                answer("saved")
            elif command == "quit":
                answer("bye")
                return
            else:
                answer("error: unknown command: " + line.strip())
        except Exception as error:  # one failed step does not end the desktop
            answer("error: %s" % error)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=["start"])
    parser.add_argument("--size", default="1280x800")
    parser.add_argument("--user", help="the desktop user (default: orvo-test as root, else yourself)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    desktop = SwayDesktop(width, height, user=args.user, keep_dir=args.keep, verbose=args.verbose)
    out = sys.stdout
    # The commands' answers are the only thing on stdout.
    sys.stdout = sys.stderr
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    try:
        desktop.start()
        for name, value in desktop.client_env().items():
            out.write("%s=%s\n" % (name, value))
        out.write("ORVO_DESKTOP_DIR=%s\n" % desktop.dir)
        out.write("ready\n")
        out.flush()
        print("[sway_desktop] ready in %.2f s" % desktop.timings["ready"], file=sys.stderr, flush=True)
        _serve(desktop, out)
    except KeyboardInterrupt:
        pass
    except DesktopError as error:
        out.write("error: %s\n" % error)
        out.flush()
        return 1
    finally:
        desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
