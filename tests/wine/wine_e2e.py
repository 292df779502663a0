#!/usr/bin/env python3
"""ospush7.exe end to end under wine: the Windows binary in a tmux pane (wine's conhost draws the
console there), COM1 or COM2 a fresh pseudo-terminal per run held by the Linux CPU simulator (or
by the test). Each case stands alone and runs the Linux binary on the same scenario in a pane of
its own: whole screens cell for cell, the cursor, the bytes the simulator received, the exit
status and the line on standard error must be the same, paths written the Windows way. Where the
behaviour fixes a screen, ospush7.exe's is also checked against it.

Usage: wine_e2e.py --exe ospush7.exe --linux ospush7 --sim ospush7-sim --crash-probe crash_probe.exe
                   --rig DIR [--only CASE...]
The wine prefix in DIR/prefix must map COM1 to DIR/ttyCOM1 and COM2 to DIR/ttyCOM2 through its
registry Ports key (tests/wine/run makes it). Prints one "CASE <name> PASS|FAIL" line per case.
"""

import argparse
import hashlib
import os
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
W, H = 80, 25


# ---- the expected texts, read from the Linux end-to-end tests so both compare the same screens

def cpp_strings(text):
    """The C++ string literals in text, escapes resolved, adjacent literals joined."""
    out = []
    for match in re.finditer(r'"((?:[^"\\\n]|\\.)*)"(\s*"((?:[^"\\\n]|\\.)*)")*', text):
        parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', match.group(0))
        out.append("".join(bytes(p, "utf-8").decode("unicode_escape") for p in parts))
    return out


def linux_texts():
    with open(os.path.join(SOURCE, "tests/screen_texts.h")) as f:
        shared = f.read()
    with open(os.path.join(SOURCE, "tests/e2e/download_e2e_test.cpp")) as f:
        download = f.read()
    with open(os.path.join(SOURCE, "tests/e2e/invocation_e2e_test.cpp")) as f:
        invocation = f.read()
    texts = {}
    for name, body in re.findall(r'constexpr const char\* (k\w+) =\s*(".*?");', shared, re.S):
        texts[name] = cpp_strings(body)[0]
    usage = re.search(r"kUsageScreen = \{(.*?)\};", invocation, re.S).group(1)
    texts["usage"] = cpp_strings(usage)
    advice = re.search(r'With\(LongDialogue\("N", "N"\),\s*\{(.*?)\}\)', download, re.S).group(1)
    texts["advice"] = cpp_strings(advice)
    return texts


T = linux_texts()


def answered(question, typed=""):
    """A question's row after the answer, as the Linux tests' Answered() gives it."""
    return (question + "? " + typed).rstrip(" ")


def long_dialogue(step2="N", step4="Y"):
    return ["", T["kStep1"], T["kStep1PowerCycle"], "", answered(T["kStep2"], step2), "",
            answered(T["kStep3"]), "", answered(T["kStep4"], step4)]


def short_dialogue(step2=""):
    return ["", T["kStep1"], T["kStep1PowerCycle"], "", answered(T["kStep2"], step2), "",
            answered(T["kStep3"])]


def cannot_find_screen(path):
    """As the Linux test builds it: the screen and the row the cursor ends on."""
    head = "Cannot Find "
    if len(head) + len(path) <= W:
        return [head + path], 3 if len(head) + len(path) == W else 2
    if len(path) <= W:
        return [head, path], 4 if len(path) == W else 3
    text = head + path
    lines = [text[i:i + W] for i in range(0, len(text), W)] + [""]
    if len(text) % W == 0:
        lines.append("")
    lines = lines[-H:]
    return lines, len(lines)


def counting(n):
    return bytes(0x1B if i % 256 == 0x1A else i % 256 for i in range(n))


def sample(n, seed=5):
    state = seed
    out = bytearray()
    while len(out) < n:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        b = (state >> 33) & 0xFF
        if b != 0x1A:
            out.append(b)
    return bytes(out)


# ---- the rig

class Rig:
    def __init__(self, exe, linux, sim, rig, probe):
        self.exe, self.linux, self.sim, self.rig, self.probe = exe, linux, sim, rig, probe
        self.server = "ospush7-wine-%d" % os.getpid()
        self.env = dict(os.environ, WINEPREFIX=os.path.join(rig, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.count = 0
        # Exit statuses, case folders and saved images of this invocation only.
        self.work = tempfile.mkdtemp(dir=rig, prefix="e2e-")
        # The wine server is started here, persistent, with its output in a file: one started by
        # the first run would write into that run's pane.
        # A server already running (the prefix's set-up, the unit tests) may end at any time.
        with open(os.path.join(self.work, "wineserver.log"), "wb") as log:
            for flags, check in ((["-k"], False), (["-w"], False), (["-p"], True)):
                subprocess.run(["wineserver"] + flags, env=self.env, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, check=check)
        # One idle session keeps the tmux server up between runs: a server that is just shutting
        # down after its last session refuses the next one.
        self.tmux("new-session", "-d", "-s", "keep", "sleep 86400")

    def check_ports(self):
        """COM1 and COM2 must reach the rig's paths, never a /dev/ttyS* device."""
        for port in ("com1", "com2"):
            link = os.path.join(self.rig, "prefix", "dosdevices", port)
            target = os.readlink(link) if os.path.islink(link) else None
            if target != os.path.join(self.rig, "tty" + port.upper()):
                raise SystemExit("%s links to %r: not running ospush7.exe" % (port, target))

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null"] + list(args),
                              capture_output=True, text=True, check=check, env=self.env).stdout

    def close(self):
        self.tmux("kill-server", check=False)
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        shutil.rmtree(self.work, ignore_errors=True)


class Sim:
    """The CPU simulator on a fresh pseudo-terminal that COM1 (through the prefix's registry) reaches."""

    def __init__(self, rig, *options, image_size=None, port=1):
        self.save = tempfile.NamedTemporaryFile(dir=rig.work, delete=False).name
        link = os.path.join(rig.rig, "ttyCOM%d" % port)
        if os.path.lexists(link):
            os.unlink(link)
        self.process = subprocess.Popen([rig.sim, "--link", link, "--save", self.save] +
                                        list(options), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        assert first.startswith("slave: "), first

    def report(self, timeout=30):
        try:
            out, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            out, _ = self.process.communicate()
        fields = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
        with open(self.save, "rb") as f:
            fields["saved"] = f.read()
        os.unlink(self.save)
        return fields

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class Run:
    """One ospush7.exe run in a tmux pane (80x25 unless size says columns, rows)."""

    def __init__(self, rig, args, cwd, env=None, program=None, exe=None, size=(W, H),
                 before=None, after=None):
        rig.check_ports()
        rig.count += 1
        self.rig, self.name = rig, "run%d" % rig.count
        self.columns, self.rows = size
        self.status_file = os.path.join(rig.work, self.name + ".status")
        exports = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in (env or {}).items())
        # program: a Linux binary run in the same pane in place of ospush7.exe under wine.
        # exe: another Windows program run under wine in place of ospush7.exe.
        launcher = shlex.quote(program) if program else "wine " + shlex.quote(exe or rig.exe)
        # Standard error goes to a file, as in the Linux tests: the pane shows what was drawn.
        self.stderr_file = os.path.join(rig.work, self.name + ".stderr")
        # before: a shell command run in the pane first (text already in the window).
        # after: a shell command run in the pane once the program has ended.
        command = "%scd %s && %s %s %s 2>%s; status=$?; %secho $status > %s; exec sleep 600" % (
            before + "; " if before else "", shlex.quote(cwd), ("env " + exports) if exports else "", launcher,
            " ".join(shlex.quote(a) for a in args), shlex.quote(self.stderr_file),
            after + "; " if after else "", shlex.quote(self.status_file))
        self.started = time.monotonic()
        rig.tmux("new-session", "-d", "-s", self.name, "-x", str(self.columns), "-y",
                 str(self.rows), command)

    def screen(self):
        rows = self.rig.tmux("capture-pane", "-p", "-t", self.name).split("\n")
        rows = (rows + [""] * self.rows)[:self.rows]
        return [r.rstrip() for r in rows]

    def wait_for_text(self, text, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in row for row in self.screen()):
                return True
            time.sleep(0.05)
        return False

    def wait_for_row(self, row, timeout=30):
        """Waits until one row of the screen is exactly row."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if row in self.screen():
                return True
            time.sleep(0.05)
        return False

    def keys(self, *keys):
        for key in keys:
            if isinstance(key, float):
                time.sleep(key)
            elif key in ("Enter", "C-c", "C-\\", "Escape", "BSpace", "Left"):
                self.rig.tmux("send-keys", "-t", self.name, key)
            else:
                self.rig.tmux("send-keys", "-t", self.name, "-l", key)

    def wait_for_key_reads(self, timeout=30):
        """Waits until the program reads keys from the pane: until its terminal has left canonical
        mode. Under wine that happens only when ospush7.exe first waits for a key, a little after
        its question is drawn; a key typed before then is echoed and held by the terminal, and
        what the console makes of it later differs from a key typed at the question."""
        tty = self.rig.tmux("display-message", "-p", "-t", self.name, "#{pane_tty}").strip()
        fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                if not termios.tcgetattr(fd)[3] & termios.ICANON:
                    return True
                time.sleep(0.002)
            return False
        finally:
            os.close(fd)

    def answer(self, *pairs):
        for question, keys in pairs:
            if not self.wait_for_text(question):
                raise Failure("no question %s on the screen:\n%s\n%s" % (question, self.dump(),
                                                                      self.state()))
            if not self.wait_for_key_reads():
                raise Failure("no key read at %s:\n%s\n%s" % (question, self.dump(), self.state()))
            self.keys(*keys)

    def ended_status(self):
        """The run's exit status once it has ended, else None."""
        if not os.path.exists(self.status_file):
            return None
        with open(self.status_file) as f:
            text = f.read().strip()
        return int(text) if text else None

    def wait_for_exit(self, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            status = self.ended_status()
            if status is not None:
                return status
            time.sleep(0.05)
        return None

    def stderr(self):
        with open(self.stderr_file, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def cursor(self):
        x, y, flag = re.split(r"[ ,]", self.rig.tmux(
            "display", "-p", "-t", self.name, "#{cursor_x},#{cursor_y} #{cursor_flag}").strip())
        return int(y) + 1, int(x) + 1, flag == "1"

    def dump(self):
        return "\n".join("|%s|" % r for r in self.screen())

    def state(self):
        """What a wait that gives up can tell: how long the run has gone on, whether it has ended,
        its standard error so far, and the wine processes alive (what each waits in)."""
        status = self.ended_status()
        stderr = self.stderr() if os.path.exists(self.stderr_file) else ""
        try:
            table = subprocess.run(["ps", "-eo", "pid,ppid,stat,etimes,wchan:24,args"],
                                   capture_output=True, text=True).stdout.splitlines()
        except OSError as error:
            table = ["no process table: %s" % error]
        wine = [row for row in table[1:] if re.search(r"wine|\.exe", row, re.I)]
        return "after %.1f s: %s; standard error %r\n%s\n%s" % (
            time.monotonic() - self.started,
            "not ended" if status is None else "ended with status %d" % status, stderr, table[0],
            "\n".join(wine))

    def close(self):
        self.rig.tmux("kill-session", "-t", self.name, check=False)


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


def expect_end(run, status, screen, cursor_row=None):
    got = run.wait_for_exit()
    expect(got == status, "exit status %r, expected %r\n%s" % (got, status, run.dump()))
    want = (screen + [""] * run.rows)[:run.rows]
    got_rows = run.screen()
    for row, (a, b) in enumerate(zip(got_rows, want), 1):
        expect(a == b.rstrip(), "row %d: %r, expected %r\n%s" % (row, a, b, run.dump()))
    row, column, visible = run.cursor()
    expect(visible, "the cursor was left hidden")
    if cursor_row is not None:
        expect(row == cursor_row and column == 1,
               "cursor at %d,%d, expected %d,1" % (row, column, cursor_row))


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


def case_dir(rig, files=None):
    path = tempfile.mkdtemp(dir=rig.work, prefix="case")
    for name, data in (files or {}).items():
        full = os.path.join(path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    return path


# ---- the same scenario on both binaries

WIN, LINUX = "ospush7.exe", "the Linux binary"
RIG_DIR = [""]  # the rig's folder, set once at the start
# The Break key of each: Ctrl+C in a Windows console, Ctrl+\ in a Linux terminal.
BREAK = {WIN: "C-c", LINUX: "C-\\"}


def launch(rig, side, args, cwd, env=None, **pane):
    """A run of either binary. The Linux one reaches the rig's COM1 and COM2 paths directly.
    pane: the Run's size, before and after."""
    if side == LINUX:
        ports = {"OSPUSH7_COM1": os.path.join(rig.rig, "ttyCOM1"),
                 "OSPUSH7_COM2": os.path.join(rig.rig, "ttyCOM2")}
        return Run(rig, args, cwd, dict(ports, **(env or {})), program=rig.linux, **pane)
    return Run(rig, args, cwd, env, **pane)


def observe(run, timeout=60):
    """What a run left: exit status, the whole screen, the cursor, standard error."""
    status = run.wait_for_exit(timeout)
    return {"status": status, "screen": run.screen(), "cursor": run.cursor(),
            "stderr": run.stderr()}


def on_both(rig, scenario):
    """scenario(side) -> observation, run for ospush7.exe and then for the Linux binary."""
    return {side: scenario(side) for side in (WIN, LINUX)}


def expect_same(seen, maps=()):
    """The Linux run's observation, its paths written the Windows way (maps: pairs of Linux and
    Windows text), equals that of ospush7.exe in every key both have."""
    def windows_words(value):
        if isinstance(value, str):
            for linux, windows in maps:
                value = value.replace(linux, windows)
            return value
        if isinstance(value, list):
            return [windows_words(v) for v in value]
        return value

    maps = list(maps) + [("stopped by Ctrl+\\", "stopped by Ctrl+C")]  # each one's Break key
    # The Linux binary reaches COM1 and COM2 by the rig's paths, ospush7.exe by their names.
    maps += [(os.path.join(RIG_DIR[0], "ttyCOM%d" % n), "COM%d" % n) for n in (1, 2)]
    win, linux = seen[WIN], seen[LINUX]
    for key in sorted(set(win) & set(linux)):
        a, b = win[key], windows_words(linux[key])
        if key == "screen":
            for row, (x, y) in enumerate(zip(a, b), 1):
                expect(x == y, "row %d differs:\n  %s: %r\n  %s: %r\n%s" % (
                    row, WIN, x, LINUX, y, "\n".join("|%s|" % r for r in a)))
        else:
            expect(a == b, "%s differs:\n  %s: %r\n  %s: %r" % (key, WIN, a, LINUX, b))


def dir_maps(d):
    """The case folder and its separator as each binary shows them."""
    return [(d + "/", windows_path(d) + "\\"), (d, windows_path(d))]


def run_case(rig, name, function, cases):
    if cases and name not in cases:
        return True
    started = time.monotonic()
    try:
        function(rig)
        ok, why = True, ""
    except (Failure, AssertionError) as error:
        ok, why = False, str(error)
    except Exception:  # a fault of the rig fails the case, and the others still run
        ok, why = False, traceback.format_exc()
    print("CASE %s %s (%.1f s)" % (name, "PASS" if ok else "FAIL", time.monotonic() - started),
          flush=True)
    if why:
        print("  " + why.replace("\n", "\n  "), flush=True)
    return ok


# ---- the cases

def expect_seen(seen, status, screen, cursor_row=None):
    """An observation (see observe) against the screen the behaviour gives."""
    expect(seen["status"] == status, "exit status %r, expected %r; standard error %r\n%s" % (
        seen["status"], status, seen.get("stderr"), "\n".join("|%s|" % r for r in seen["screen"])))
    want = (screen + [""] * H)[:H]
    for row, (a, b) in enumerate(zip(seen["screen"], want), 1):
        expect(a == b.rstrip(), "row %d: %r, expected %r" % (row, a, b))
    row, column, visible = seen["cursor"]
    expect(visible, "the cursor was left hidden")
    if cursor_row is not None:
        expect(row == cursor_row and column == 1,
               "cursor at %d,%d, expected %d,1" % (row, column, cursor_row))


def case_usage(rig):
    for args in (["3", "OS.IMG"], ["1IMAGE.BIN"], [], ["1"]):
        d = case_dir(rig, {"OS.IMG": b"image", "MAGE.BIN": b"image"})

        def scenario(side):
            run = launch(rig, side, args, d)
            try:
                return observe(run)
            finally:
                run.close()
        seen = on_both(rig, scenario)
        try:
            expect_seen(seen[WIN], 2, T["usage"], cursor_row=5)
            expect_same(seen)
        except Failure as error:
            raise Failure("%s: %s" % (args, error))


def case_cannot_find(rig):
    d = case_dir(rig, {".OS.IMG": b"hidden", "img/os.bin": b"image"})
    os.mkdir(os.path.join(d, "adir"))
    cwd = windows_path(d)
    cases = [
        (["2", "name.bin"], "\\name.bin"),
        (["7", "OS.IMG"], "\\OS.IMG"),
        ([], "\\"),
        (["2", "\\img\\os.bin"], "\\\\img\\os.bin"),  # rooted: shown, never looked up
        (["1", "*.BIN"], "\\*.BIN"),
        (["1", "adir"], "\\adir"),
        (["1", "adir\\"], "\\adir\\"),
        (["2", "n" * (150 - len(cwd) - 1)], "\\" + "n" * (150 - len(cwd) - 1)),
        # Over 4 KiB: the line wraps and the screen scrolls (drawn as rows).
        (["1", "folder\\" * 586 + "OS.IMG"], "\\" + "folder\\" * 586 + "OS.IMG"),
    ]
    # The Linux binary types the same paths with '/'; its screen and line, written the Windows
    # way, are those of ospush7.exe where the text is as long on both (a path that wraps wraps
    # two columns apart: "Z:" in front).
    windows_words = [(d, cwd), ("/", "\\")]
    for args, shown in cases:
        def scenario(side):
            typed = args if side == WIN else [a.replace("\\", "/") for a in args]
            run = launch(rig, side, typed, d)
            try:
                return observe(run)
            finally:
                run.close()
        seen = on_both(rig, scenario)
        try:
            screen, row = cannot_find_screen(cwd + shown)
            expect_seen(seen[WIN], 1, screen, cursor_row=row)
            if len("Cannot Find " + cwd + shown) > W:
                for side in (WIN, LINUX):
                    del seen[side]["screen"], seen[side]["cursor"]
            expect_same(seen, windows_words)
        except Failure as error:
            raise Failure("%s: %s" % (args, error))


def transfer_run(rig, image, sim_options=(), side=WIN):
    d = case_dir(rig, {"OS.IMG": image})
    sim = Sim(rig, *sim_options)
    run = launch(rig, side, ["1", "OS.IMG"], d)
    return d, sim, run


def dialogue_on_both(rig, image, play, sim_options=(), timeout=60):
    """play(run, side) drives one run; the observation adds the simulator's report."""
    def scenario(side):
        _, sim, run = transfer_run(rig, image, sim_options, side=side)
        try:
            play(run, side)
            seen = observe(run, timeout)
            report = sim.report()
            seen["sent"], seen["request"] = report["saved"], report["request"]
            seen["sha256"] = report.get("sha256")
            return seen
        finally:
            sim.stop()
            run.close()
    return on_both(rig, scenario)


def case_short_path(rig):
    image = counting(300)
    seen = dialogue_on_both(rig, image, lambda run, side: run.answer(*SHORT_KEYS))
    expect_seen(seen[WIN], 0, short_dialogue() + ["", "(5) Opening OS.IMG.", "", T["kStep6"], "",
                                                 "    Loaded  300  of  299  Bytes", "",
                                                 T["kStep7"]], cursor_row=16)
    expect(seen[WIN]["request"] == "no", "the request was sent")
    expect(seen[WIN]["sent"] == image, "image: %d bytes arrived" % len(seen[WIN]["sent"]))
    expect_same(seen)


def case_long_path(rig):
    image = counting(300)
    keys = (("(2)", ["N", "Enter"]), ("(3)", ["Enter"]), ("(4)", ["Y", "Enter"]))
    seen = dialogue_on_both(rig, image, lambda run, side: run.answer(*keys))
    expect_seen(seen[WIN], 0, long_dialogue() + ["", "(5) Opening OS.IMG.", "", T["kStep6"],
                                                "    Loaded  300  of  299  Bytes", "",
                                                T["kStep7"]], cursor_row=17)
    expect(seen[WIN]["request"] == "yes", "no request seen")
    expect(seen[WIN]["sent"] == image, "image: %d bytes arrived" % len(seen[WIN]["sent"]))
    expect_same(seen)


def case_keys(rig):
    # Escape clears the answer, Backspace and Left arrow remove one character each: the short
    # path with "Y". Each key's effect is awaited before the next is typed: a console (wine's, or
    # the Linux binary's own decoder) reads an ESC with a key right behind it as Alt+key, and on
    # a busy machine a fixed pause does not keep the two apart.
    def play(run, side):
        expect(run.wait_for_text("(2)"), "no question (2)")
        expect(run.wait_for_key_reads(), "no key read at (2)\n" + run.dump())
        for keys, typed in ((["N"], "N"), (["Escape"], ""), (["Yxy"], "Yxy"), (["BSpace"], "Yx"),
                            (["Left"], "Y")):
            run.keys(*keys)
            row = answered(T["kStep2"], typed)
            expect(run.wait_for_row(row), "after %s, no row %r:\n%s" % (keys, row, run.dump()))
        run.keys("Enter")
        expect(run.wait_for_text("(3)"), "no question (3)\n" + run.dump())
        run.keys("Enter")
    seen = dialogue_on_both(rig, b"abc", play)
    expect_seen(seen[WIN], 0, short_dialogue("Y") + ["", "(5) Opening OS.IMG.", "", T["kStep6"],
                                                    "", "    Loaded  3  of  2  Bytes", "",
                                                    T["kStep7"]])
    expect(seen[WIN]["request"] == "no", "the request was sent")
    expect_same(seen)


def case_advice(rig):
    keys = (("(2)", ["N", "Enter"]), ("(3)", ["Enter"]), ("(4)", ["N", "Enter"]))
    seen = dialogue_on_both(rig, b"abc", lambda run, side: run.answer(*keys))
    advice = [line + "1" if line.endswith("COM ") else line for line in T["advice"]]
    expect_seen(seen[WIN], 1, long_dialogue("N", "N") + advice, cursor_row=17)
    expect(seen[WIN]["request"] == "yes" and seen[WIN]["sent"] == b"",
           "sent: request %s, %d image bytes" % (seen[WIN]["request"], len(seen[WIN]["sent"])))
    expect_same(seen)


def case_break(rig):
    # Break at a question (Ctrl+C; Ctrl+\ on Linux): nothing sent.
    seen = dialogue_on_both(rig, b"abc", lambda run, side: run.answer(("(2)", [BREAK[side]])))
    expect_seen(seen[WIN], 130, ["", T["kStep1"], T["kStep1PowerCycle"], "",
                                 answered(T["kStep2"])])
    expect(seen[WIN]["request"] == "no" and seen[WIN]["sent"] == b"", "bytes were sent")
    expect_same(seen)
    # Ctrl+C during the transfer: it stops after the byte of that pass.
    image = sample(1 << 20)
    _, sim, run = transfer_run(rig, image)
    try:
        run.answer(("(2)", ["Enter"]), ("(3)", ["Enter"]))
        expect(run.wait_for_text("    Loaded  "), "no progress line")
        time.sleep(0.3)
        run.keys("C-c")
        status = run.wait_for_exit()
        expect(status == 130, "exit status %r after Ctrl+C in the transfer" % status)
        report = sim.report()
        sent = int(report["bytes"])
        expect(0 < sent < len(image), "%d bytes sent" % sent)
        expect(report["saved"] == image[:sent], "the bytes sent are not the image's head")
        row13 = run.screen()[12]
        match = re.match(r"    Loaded  (\d+)", row13)
        expect(match, "row 13: %r" % row13)
        shown = int(match.group(1))
        expect(shown == sent or shown + 1 == sent, "%d shown, %d sent" % (shown, sent))
        expect("(7)" not in run.screen()[14], "step (7) shown after the break")
        expect(run.cursor()[2], "the cursor was left hidden")
    finally:
        sim.stop()
        run.close()


def case_xoff_noise(rig):
    # XOFF runs and noise from the CPU during the transfer: the image arrives whole, and the end
    # is that of the Linux binary under the same simulator. A pseudo-terminal lets the program
    # run thousands of bytes ahead of a simulator that is not scheduled, and the answers to them
    # then come at once; 129 answer bytes in all never fill the 256-byte receive buffer.
    image = sample(64 * 1024)
    options = ("--noise-every", "1000", "--xoff-every", "4000", "--xoff-run", "4")
    seen = dialogue_on_both(rig, image, lambda run, side: run.answer(*SHORT_KEYS),
                            sim_options=options, timeout=120)
    win = seen[WIN]
    expect(win["status"] == 0, "exit status %r\n%s" % (win["status"], "\n".join(win["screen"])))
    expect(win["screen"][14] == T["kStep7"], "row 15: %r" % win["screen"][14])
    expect(win["sent"] == image, "image: %d of %d bytes, intact: %s" % (
        len(win["sent"]), len(image), win["sent"] == image[:len(win["sent"])]))
    expect(win["sha256"] == hashlib.sha256(image).hexdigest(), "sha256 differs")
    expect_same(seen)


WHERE_TO_LOOK = "; Device Manager lists the COM ports there are under Ports (COM & LPT)"


def case_port_missing(rig):
    # The same report as on Linux; the cause in Windows words with where to look, and the port's
    # name with its backslashes. COM2 is a path with nothing there in the prefix: a device wine
    # opens but no serial port.
    rows = [
        (["1", "OS.IMG"], "\\\\.\\OSPUSH7-NO-SUCH-PORT",
         "COM1 is \\\\.\\OSPUSH7-NO-SUCH-PORT: no such port" + WHERE_TO_LOOK),
        (["1", "OS.IMG"], "OSPUSH7NOPORT", "COM1 is OSPUSH7NOPORT: no such port" + WHERE_TO_LOOK),
        (["2", "OS.IMG"], None, "COM2 is COM2: not a serial device"),
    ]
    for args, com1, cause in rows:
        d = case_dir(rig, {"OS.IMG": b"abc"})

        def scenario(side):
            env = {}
            if com1 and side == WIN:
                env = {"OSPUSH7_COM1": com1}
            elif com1:
                env = {"OSPUSH7_COM1": os.path.join(d, "no-such-port")}
            run = launch(rig, side, args, d, env)
            try:
                return observe(run)
            finally:
                run.close()
        seen = on_both(rig, scenario)
        try:
            expect(seen[WIN]["status"] == 1 and
                   seen[WIN]["screen"][4] == "Error 68 at pgm-ctr: 320",
                   "status %r, row 5 %r" % (seen[WIN]["status"], seen[WIN]["screen"][4]))
            expect(seen[WIN]["stderr"] == "ospush7: %s\n" % cause,
                   "standard error: %r" % seen[WIN]["stderr"])
            del seen[WIN]["stderr"], seen[LINUX]["stderr"]
            expect_same(seen)
        except Failure as error:
            raise Failure("%s: %s" % (com1 or "COM2", error))


def without_console(rig, args, cwd):
    """ospush7.exe run with no console: (status, stdout, stderr). Its output goes to files, not
    pipes: the wine processes a first start leaves running would hold a pipe open."""
    out_path, err_path = (os.path.join(rig.work, "no-console." + n) for n in ("out", "err"))
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        status = subprocess.run(["setsid", "wine", rig.exe] + args, cwd=cwd, env=rig.env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=60).returncode
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return status, out.read(), err.read()


def case_exit_codes(rig):
    # No console at all (every other case checks the status its run ended with).
    d = case_dir(rig, {"OS.IMG": b"abc"})
    status, out, err = without_console(rig, ["1", "OS.IMG"], d)
    expect(status == 1, "without a console: status %d" % status)
    expect(err == b"ospush7: no terminal\n", "stderr %r" % err)
    expect(out == b"", "stdout %r" % out)
    # --version needs no console.
    status, out, _ = without_console(rig, ["--version"], d)
    expect(status == 0 and out.startswith(b"ospush7 ") and b"for Windows" in out,
           "--version: %d %r" % (status, out))


def case_device_names(rig):
    # Device names are no image: "Cannot Find " before step (1), as a missing name on Linux. (No
    # COMn or LPTn here: a lookup that let one through would open it at step (5).)
    d = case_dir(rig, {"OS.IMG": b"abc", "img/os.bin": b"abc"})
    for name in ("NUL", "con", "Aux.img", "CONOUT$", "nul.tar.gz", "img\\Nul.txt"):
        def scenario(side):
            typed = name if side == WIN else name.replace("\\", "/")
            run = launch(rig, side, ["1", typed], d)
            try:
                return observe(run)
            finally:
                run.close()
        seen = on_both(rig, scenario)
        try:
            expect(seen[WIN]["status"] == 1 and seen[WIN]["screen"][0].startswith("Cannot Find "),
                   "status %r, row 1 %r" % (seen[WIN]["status"], seen[WIN]["screen"][0]))
            expect_same(seen, dir_maps(d) + [("img/", "img\\")])
        except Failure as error:
            raise Failure("%s: %s" % (name, error))


class Peer:
    """A fresh pseudo-terminal on COM1 whose settings nobody but the program under test changes
    (the CPU simulator sets its slave to raw 9600 itself)."""

    def __init__(self, rig):
        import pty
        self.master, self.slave = pty.openpty()
        self.link = os.path.join(rig.rig, "ttyCOM1")
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)

    def line(self):
        """The settings the slave holds now, as stty names them."""
        iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(self.slave)
        speed = {termios.B9600: "9600", termios.B38400: "38400"}.get(ispeed, str(ispeed))
        size = {termios.CS5: "cs5", termios.CS6: "cs6", termios.CS7: "cs7",
                termios.CS8: "cs8"}[cflag & termios.CSIZE]
        flag = lambda word, on: ("" if on else "-") + word
        return {"speed": speed if ispeed == ospeed else "%s/%s" % (ispeed, ospeed), "size": size,
                "parodd": flag("parodd", cflag & termios.PARODD),
                "cstopb": flag("cstopb", cflag & termios.CSTOPB),
                "crtscts": flag("crtscts", cflag & termios.CRTSCTS),
                "ixon": flag("ixon", iflag & termios.IXON),
                "ixoff": flag("ixoff", iflag & termios.IXOFF)}

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def case_line_settings(rig):
    # The line as the program sets it, read back on the far side of the pseudo-terminal: the same
    # from both binaries, and 9600 8O1 without flow control (a pseudo-terminal keeps no PARENB).
    d = case_dir(rig, {"OS.IMG": b"abc"})

    def scenario(side):
        peer = Peer(rig)
        before = peer.line()
        run = launch(rig, side, ["1", "OS.IMG"], d)
        try:
            expect(run.wait_for_text("(2)"), "%s: no question (2)\n%s" % (side, run.dump()))
            line = peer.line()
            run.answer(("(2)", [BREAK[side]]))
            seen = observe(run)
            seen["line"] = line
            expect(before["speed"] != "9600", "the pseudo-terminal starts at 9600 already")
            return seen
        finally:
            run.close()
            peer.close()
    seen = on_both(rig, scenario)
    want = {"speed": "9600", "size": "cs8", "parodd": "parodd", "cstopb": "-cstopb",
            "crtscts": "-crtscts", "ixon": "-ixon", "ixoff": "-ixoff"}
    expect(seen[WIN]["line"] == want, "%s set %r" % (WIN, seen[WIN]["line"]))
    expect(seen[WIN]["status"] == 130, "status %r" % seen[WIN]["status"])
    expect_same(seen)


def case_crash_guard(rig):
    # A program that crashes with the console taken (the cursor's mark hidden) and COM1 open: the
    # crash guard shows the cursor again before the process ends with the crash's status
    # (0xC0000005 reaches the shell as 5, abort() as 3).
    for how, status in (("access-violation", 5), ("abort", 3)):
        d = case_dir(rig)
        peer = Peer(rig)
        run = Run(rig, [how], d, exe=rig.probe)
        try:
            got = run.wait_for_exit()
            expect(got == status, "%s: status %r, expected %r\n%s" % (how, got, status, run.dump()))
            expect(run.cursor()[2], "%s: the cursor was left hidden" % how)
        finally:
            run.close()
            peer.close()


def shown_count(run):
    """The count on the progress line, None before it is drawn."""
    for row in run.screen():
        match = re.match(r"    Loaded  (\d+)  of ", row)
        if match:
            return int(match.group(1))
    return None


def settled_count(run, since, above=-1, quiet=1.0, timeout=30):
    """Polls the progress line from since on until its count has risen above `above` and then
    stayed the same for quiet seconds: (that count, its last step: how long after the count
    before it, or since, if later, it was first seen, and the pace at which the poll saw the row
    change before that step: the median time between changes, None with fewer than two)."""
    end = time.monotonic() + timeout
    count, first, before = None, since, since
    seen = []  # when each new count was first seen
    while time.monotonic() < end:
        now = time.monotonic()
        got = shown_count(run)
        if got != count:
            count, first, before = got, now, first
            seen.append(now)
        elif count is not None and count > above and now - first >= quiet:
            gaps = sorted(b - a for a, b in zip(seen, seen[1:-1]))
            pace = gaps[len(gaps) // 2] if len(gaps) >= 2 else None
            return count, first - max(before, since), pace
        time.sleep(0.002)
    raise Failure("the progress line did not settle above %d:\n%s" % (above, run.dump()))


def read_exactly(fd, n, timeout=30):
    got = b""
    end = time.monotonic() + timeout
    while len(got) < n and time.monotonic() < end:
        if select.select([fd], [], [], 0.1)[0]:
            got += os.read(fd, n - len(got))
    return got


def read_all(fd, quiet=0.5):
    got = b""
    while select.select([fd], [], [], quiet)[0]:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        got += chunk
    return got


# A full pseudo-terminal wakes a writer that waits for room (wine's pending write) only once enough
# has been read from it: less than 4 KiB never, 4 KiB not always.
STALL_CHUNK = 8192


def case_stall(rig):
    # The far end stops reading, so wine's pseudo-terminal fills and the write of a byte waits for
    # room; then it takes a chunk now and then. While the line is stalled the progress line shows
    # what the line has taken, less at most the bytes under way. A Break ends the wait, and the
    # byte that waited is not sent.
    # After a chunk the line takes bytes for a while, the row following each frame, until the line
    # stalls again. The row's last step, to the count the line has taken, then waits for the stall
    # to be seen: a frame or two. A time-out of 100 ms per stall, as a write of its own would have,
    # never makes it in under 60 ms. A busy machine slows the row's every step and this poll with
    # it, so a step counts as quick under 60 ms or under three times the pace at which the poll saw
    # the row follow the running line just before; the row need be quick once only, in up to 30
    # chunks.
    image = counting(1 << 20)
    d = case_dir(rig, {"OS.IMG": image})
    peer = Peer(rig)
    run = Run(rig, ["1", "OS.IMG"], d)
    try:
        run.answer(*SHORT_KEYS)
        expect(run.wait_for_text("    Loaded  "), "no progress line\n" + run.dump())
        taken = b""
        shown, _, _ = settled_count(run, time.monotonic())
        steps, quick = [], False
        while len(steps) < 30 and (len(steps) < 4 or not quick):
            expect(shown <= len(image) // 2, "%d shown: the line did not stall" % shown)
            chunk = read_exactly(peer.master, STALL_CHUNK)
            expect(len(chunk) == STALL_CHUNK, "the line held %d bytes" % len(chunk))
            taken += chunk
            before = shown
            for further in range(4):
                try:
                    shown, step, pace = settled_count(run, time.monotonic(), above=before,
                                                      timeout=10)
                    break
                except Failure:
                    # The room the read made did not wake wine's pending write: the kernel wakes
                    # a writer as the reader's buffer empties, and a busy machine times that
                    # otherwise. The far end reads on, as a real one would.
                    if further == 3:
                        raise
                    chunk = read_exactly(peer.master, STALL_CHUNK, timeout=2)
                    if not chunk:
                        raise
                    taken += chunk
                    print("  stall: no wake-up at %d bytes read; %d more read" % (
                        len(taken) - len(chunk), len(chunk)), flush=True)
            steps.append((step, pace))
            quick = quick or step < max(0.06, 3 * (pace or 0))
            # The far end has had all it read, and less only what is under way.
            expect(len(taken) <= shown + 2, "%d shown (%d before), %d read" % (
                shown, before, len(taken)))
        print("  stall: the row's last step after each chunk took %s ms (its pace before, in ms)" %
              " ".join("%.0f (%s)" % (step * 1000, "%.0f" % (pace * 1000) if pace else "-")
                       for step, pace in steps), flush=True)
        expect(quick, "the row was never brought up to date within 60 ms, or three times its pace,"
               " of a stall")
        run.keys("C-c")
        status = run.wait_for_exit()
        taken += read_all(peer.master)
        expect(status == 130, "exit status %r after Ctrl+C in the stall" % status)
        expect(taken == image[:len(taken)], "the bytes the line took are not the image's head")
        expect(shown <= len(taken) <= shown + 2,
               "%d shown during the stall, %d taken by the line" % (shown, len(taken)))
    finally:
        run.close()
        peer.close()


# ---- the console window: the program takes the whole window as its grid and draws every row

def case_text_in_window(rig):
    # Lines of an earlier command and keys echoed early are in the window when the program starts:
    # they are blanked, and the first screen starts at the window's top row.
    before = "for i in $(seq 1 30); do echo earlier output $i; done; printf 'typed early'"
    d = case_dir(rig, {"OS.IMG": b"image"})
    run = Run(rig, ["3", "OS.IMG"], d, before=before)
    try:
        expect_end(run, 2, T["usage"], cursor_row=5)
    finally:
        run.close()


def dialogue_in_window(rig, size, answers, image=b"abc"):
    """The dialogue in a window of size (columns, rows) on both binaries, the same simulator."""
    def scenario(side):
        d = case_dir(rig, {"OS.IMG": image})
        sim = Sim(rig)
        run = launch(rig, side, ["1", "OS.IMG"], d, size=size)
        try:
            run.answer(*answers)
            seen = observe(run)
            seen["sent"] = sim.report()["saved"]
            return seen
        finally:
            sim.stop()
            run.close()
    return on_both(rig, scenario)


LONG_DIALOGUE_KEYS = (("(2)", ["N", "Enter"]), ("(3)", ["Enter"]), ("(4)", ["Y", "Enter"]))


def case_window_40x12(rig):
    # The texts wrap at 40 columns and the window scrolls at every question; the progress line's
    # row is off a window of 12 rows, which ends the program with its error report.
    seen = dialogue_in_window(rig, (40, 12), LONG_DIALOGUE_KEYS, counting(300))
    expect(seen[WIN]["status"] == 1, "exit status %r" % seen[WIN]["status"])
    expect_same(seen)


def case_window_132x43(rig):
    image = counting(300)
    seen = dialogue_in_window(rig, (132, 43), LONG_DIALOGUE_KEYS, image)
    expect(seen[WIN]["status"] == 0 and seen[WIN]["sent"] == image,
           "exit status %r, %d bytes sent" % (seen[WIN]["status"], len(seen[WIN]["sent"])))
    expect_same(seen)


def case_scroll_of_many_rows(rig):
    # The failure advice comes in one frame: on 12 rows the window moves up by many rows at once,
    # over rows that were drawn before.
    keys = (("(2)", ["N", "Enter"]), ("(3)", ["Enter"]), ("(4)", ["N", "Enter"]))
    seen = dialogue_in_window(rig, (40, 12), keys)
    expect(seen[WIN]["status"] == 1, "exit status %r" % seen[WIN]["status"])
    expect_same(seen)


def download_on_both(rig, d, args, answers, image=None, port=1, typed_ahead=(), **pane):
    """One run per binary in the same case folder d against a fresh simulator on COMport:
    args[side] the command line, answers as for Run.answer, typed_ahead keys sent at the start.
    The observation holds what the simulator saved and whether the request came."""
    def scenario(side):
        sim = Sim(rig, port=port)
        run = launch(rig, side, args[side], d, **pane)
        try:
            run.keys(*typed_ahead)
            run.answer(*answers)
            seen = observe(run)
            report = sim.report()
            seen["sent"], seen["request"] = report["saved"], report.get("request")
            return seen
        finally:
            sim.stop()
            run.close()
    return on_both(rig, scenario)


def same_args(*args):
    return {WIN: list(args), LINUX: list(args)}


SHORT_KEYS = (("(2)", ["Enter"]), ("(3)", ["Enter"]))


def case_download_on_com2(rig):
    image = sample(3000)
    d = case_dir(rig, {"OS.IMG": image})
    seen = download_on_both(rig, d, same_args("2", "OS.IMG"), SHORT_KEYS, port=2)
    expect(seen[WIN]["status"] == 0 and seen[WIN]["sent"] == image,
           "status %r, %d bytes arrived" % (seen[WIN]["status"], len(seen[WIN]["sent"])))
    expect_same(seen)


def case_typed_ahead(rig):
    # Every answer typed before the first question: N and Enter, Enter, Y and Enter.
    image = counting(500)
    d = case_dir(rig, {"OS.IMG": image})
    seen = download_on_both(rig, d, same_args("1", "OS.IMG"), (),
                            typed_ahead=("N", "Enter", "Enter", "Y", "Enter"))
    expect(seen[WIN]["status"] == 0 and seen[WIN]["request"] == "yes" and
           seen[WIN]["sent"] == image, "status %r, request %r, %d bytes" % (
               seen[WIN]["status"], seen[WIN]["request"], len(seen[WIN]["sent"])))
    expect_same(seen)


def case_lowercase_answers(rig):
    # "n" and "y" answer as N and Y do.
    d = case_dir(rig, {"OS.IMG": b"abcdef"})
    keys = (("(2)", ["n", "Enter"]), ("(3)", ["Enter"]), ("(4)", ["y", "Enter"]))
    seen = download_on_both(rig, d, same_args("1", "OS.IMG"), keys)
    expect(seen[WIN]["status"] == 0 and seen[WIN]["request"] == "yes",
           "status %r, request %r" % (seen[WIN]["status"], seen[WIN]["request"]))
    expect_same(seen)


def case_wildcard_found(rig):
    # The lookup finds OS.IMG for *.IMG, but the image is opened as typed: error 64 at step (5).
    d = case_dir(rig, {"OS.IMG": b"abcdef"})
    seen = download_on_both(rig, d, same_args("1", "*.IMG"), SHORT_KEYS)
    expect(seen[WIN]["status"] == 1 and
           any(row.startswith("Error 64 at pgm-ctr: ") for row in seen[WIN]["screen"]),
           "status %r\n%s" % (seen[WIN]["status"], "\n".join(seen[WIN]["screen"])))
    expect_same(seen)


def case_spaces_in_path(rig):
    # Blanks in a folder and a file name (one quoted argument, or several joined by blanks).
    image = counting(200)
    d = case_dir(rig, {"my images/OS 1.IMG": image})
    for win_args, linux_args in ((["1", "my images\\OS 1.IMG"], ["1", "my images/OS 1.IMG"]),
                                 (["1", "my", "images\\OS", "1.IMG"],
                                  ["1", "my", "images/OS", "1.IMG"])):
        seen = download_on_both(rig, d, {WIN: win_args, LINUX: linux_args}, SHORT_KEYS)
        expect(seen[WIN]["status"] == 0 and seen[WIN]["sent"] == image,
               "%s: status %r" % (win_args, seen[WIN]["status"]))
        expect_same(seen, [("my images/OS 1.IMG", "my images\\OS 1.IMG")])


def case_drive_letter_path(rig):
    # A full path with its drive letter is found; the Linux binary gets the same file by its
    # absolute path.
    image = counting(200)
    d = case_dir(rig, {"OS.IMG": image})
    elsewhere = case_dir(rig)
    seen = download_on_both(rig, elsewhere, {WIN: ["1", windows_path(d) + "\\OS.IMG"],
                                             LINUX: ["1", d + "/OS.IMG"]}, SHORT_KEYS)
    expect(seen[WIN]["status"] == 0 and seen[WIN]["sent"] == image,
           "status %r\n%s" % (seen[WIN]["status"], "\n".join(seen[WIN]["screen"])))
    expect_same(seen, dir_maps(d))


def case_terminal_settings(rig):
    # The pane's terminal settings after the run are those before it, after a download and after
    # a Break.
    for keys, status in ((SHORT_KEYS, 0), ((), 130)):
        d = case_dir(rig, {"OS.IMG": b"abc"})
        stty = {side: [os.path.join(d, "%d-%s" % (i, when)) for when in ("before", "after")]
                for i, side in enumerate((WIN, LINUX))}

        def scenario(side):
            before, after = stty[side]
            sim = Sim(rig)
            # Under wine the console host gives the terminal back on its own, a moment after the
            # program ended (under load once after the shell's next command): the settings are
            # read again for up to 10 s until they are back.
            look = "stty -a > %s" % shlex.quote(after)
            if side == WIN:
                look = "for i in $(seq 100); do %s; cmp -s %s %s && break; sleep 0.1; done" % (
                    look, shlex.quote(before), shlex.quote(after))
            run = launch(rig, side, ["1", "OS.IMG"], d, before="stty -a > " + before,
                         after=look)
            try:
                run.answer(*(keys or [("(2)", [BREAK[side]])]))
                seen = observe(run)
                with open(before) as f_before, open(after) as f_after:
                    seen["settings kept"] = f_before.read() == f_after.read()
                return seen
            finally:
                sim.stop()
                run.close()
        seen = on_both(rig, scenario)
        expect(seen[WIN]["status"] == status and seen[WIN]["settings kept"],
               "status %r, settings kept %r" % (seen[WIN]["status"], seen[WIN]["settings kept"]))
        expect_same(seen)


def case_list(rig):
    # --list needs no console and opens no port. Wine fills SERIALCOMM with COM1 to COM3 (no
    # device manager entries behind them, so no names Windows shows).
    status, out, err = without_console(rig, ["--list"], rig.work)
    out = out.decode("ascii", "replace").replace("\r\n", "\n")
    expect(status == 0, "status %d, stderr %r" % (status, err))
    for number in (1, 2):
        entry = ("COM%d: serial port, \\Device\\Serial%d\n"
                 "  access       you may open it\n"
                 "  in use       not known without opening it; Resource Monitor (resmon), CPU, "
                 "Associated Handles, finds the program by the \\Device name above\n"
                 "  use          set OSPUSH7_COM1=COM%d\n") % (number, number - 1, number)
        expect(entry in out, "no entry for COM%d in:\n%s" % (number, out))


# ---- the diagnostic log: written only into the user's own file on a disk

def short_download(rig, d, env, quiet=True):
    """ospush7.exe in folder d with env, against a fresh simulator on COM1, the short path
    answered: it must end with status 0, OS.IMG sent whole, and (when quiet) nothing on standard
    error. Its standard error."""
    with open(os.path.join(d, "OS.IMG"), "rb") as f:
        image = f.read()
    sim = Sim(rig)
    run = Run(rig, ["1", "OS.IMG"], d, env)
    try:
        run.answer(*SHORT_KEYS)
        status = run.wait_for_exit()
        saved = sim.report()["saved"]
        expect(status == 0 and saved == image, "status %r, %d of %d bytes sent" % (
            status, len(saved), len(image)))
        stderr = run.stderr()
        expect(not quiet or stderr == "", "standard error %r" % stderr)
        return stderr
    finally:
        sim.stop()
        run.close()


def case_log_refused(rig):
    # A log path that may not be the log: the file is left as it was, the download is the same
    # byte for byte, and one line at the end says why, in the words of the Linux binary where the
    # cause is the same. (wine 8 makes no Windows symbolic links, CreateSymbolicLinkW does
    # nothing, and it follows Unix ones as if they were the file: a dangling one is refused as
    # the file that is there, and none is created where it points.)
    image = counting(300)

    def directory(d):
        os.mkdir(os.path.join(d, "logs"))
        return windows_path(os.path.join(d, "logs"))

    def hard_link(d):
        with open(os.path.join(d, "other"), "wb") as f:
            f.write(b"kept\n")
        os.link(os.path.join(d, "other"), os.path.join(d, "log.txt"))
        return windows_path(os.path.join(d, "log.txt"))

    def other_users(d):
        with open(os.path.join(d, "theirs.log"), "wb") as f:
            f.write(b"theirs\n")
        os.chown(os.path.join(d, "theirs.log"), 65534, 65534)
        return windows_path(os.path.join(d, "theirs.log"))

    def dangling(d):
        os.symlink(os.path.join(d, "made.log"), os.path.join(d, "link.log"))
        return windows_path(os.path.join(d, "link.log"))

    rows = [("a directory", directory, "it is a directory"),
            ("the null device", lambda d: "NUL", "it is not a regular file"),
            ("COM2 by its name", lambda d: "com2.log", "it is the serial device of COM2"),
            ("the image", lambda d: windows_path(os.path.join(d, "OS.IMG")), "it is the image"),
            ("a hard link", hard_link, "it has another hard link"),
            # The system's own words for ERROR_FILE_EXISTS, which differ between wine and Windows.
            ("a dangling Unix link", dangling,
             re.compile(r".*file exists \(Windows error 80\)", re.I))]
    if os.geteuid() == 0:
        rows.append(("another user's file", other_users, "it belongs to another user"))
    for name, make, why in rows:
        d = case_dir(rig, {"OS.IMG": image})
        log = make(d)
        before = {f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d)
                  if os.path.isfile(os.path.join(d, f))}
        try:
            stderr = short_download(rig, d, {"OSPUSH7_LOG": log}, quiet=False)
            after = {f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d)
                     if os.path.isfile(os.path.join(d, f))}
            expect(after == before, "the files changed: %r" % (
                sorted(set(after.items()) ^ set(before.items()))))
            line = "ospush7: log %s not written: " % log
            cause = stderr[len(line):-1] if stderr.startswith(line) else None
            expect(cause is not None and stderr.endswith("\n") and
                   (why.fullmatch(cause) if isinstance(why, re.Pattern) else cause == why),
                   "standard error %r" % stderr)
        except Failure as error:
            raise Failure("%s: %s" % (name, error))


def case_log_written(rig):
    # A new log is made and then appended to, a line per event of each run.
    d = case_dir(rig, {"OS.IMG": b"abc"})
    log = os.path.join(d, "ospush7.log")
    for _ in range(2):
        short_download(rig, d, {"OSPUSH7_LOG": windows_path(log)})
    with open(log, "rb") as f:
        starts = [line for line in f.read().split(b"\n") if b" start argv=[" in line]
    expect(len(starts) == 2, "%d start lines in the log" % len(starts))


def case_log_name_outside_cp437(rig):
    # A log name with a sign code page 437 has not (the program's own bytes are code page 437) is
    # still the file the variable names.
    d = case_dir(rig, {"OS.IMG": b"abc"})
    short_download(rig, d, {"OSPUSH7_LOG": windows_path(os.path.join(d, "ospush7-\u0142.log"))})
    logs = [name for name in os.listdir(d) if name.startswith("ospush7-") and name.endswith(".log")]
    expect(len(logs) == 1, "log files %r" % logs)
    if len(logs) == 1:
        with open(os.path.join(d, logs[0]), "rb") as f:
            expect(b" start argv=[" in f.read(), "no start line in %s" % logs[0])


CASES = [("win-usage", case_usage), ("win-cannot-find", case_cannot_find),
         ("win-short-path", case_short_path), ("win-long-path", case_long_path),
         ("win-keys", case_keys), ("win-advice", case_advice), ("win-break", case_break),
         ("win-xoff-noise", case_xoff_noise), ("win-port-missing", case_port_missing),
         ("win-exit-codes", case_exit_codes), ("win-device-names", case_device_names),
         ("win-line-settings", case_line_settings), ("win-crash-guard", case_crash_guard),
         ("win-text-in-window", case_text_in_window), ("win-window-40x12", case_window_40x12),
         ("win-window-132x43", case_window_132x43),
         ("win-scroll-of-many-rows", case_scroll_of_many_rows), ("win-list", case_list),
         ("win-download-on-com2", case_download_on_com2), ("win-typed-ahead", case_typed_ahead),
         ("win-lowercase-answers", case_lowercase_answers),
         ("win-wildcard-found", case_wildcard_found), ("win-spaces-in-path", case_spaces_in_path),
         ("win-drive-letter-path", case_drive_letter_path),
         ("win-terminal-settings", case_terminal_settings), ("win-stall", case_stall)]
CASES += [("win-log-refused", case_log_refused), ("win-log-written", case_log_written),
          ("win-log-name-outside-cp437", case_log_name_outside_cp437)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linux", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--crash-probe", required=True)
    parser.add_argument("--rig", required=True)
    parser.add_argument("--only", nargs="*", default=[])
    options = parser.parse_args()
    rig = Rig(os.path.abspath(options.exe), os.path.abspath(options.linux),
              os.path.abspath(options.sim), os.path.abspath(options.rig),
              os.path.abspath(options.crash_probe))
    RIG_DIR[0] = rig.rig
    ok = True
    try:
        for name, function in CASES:
            ok &= run_case(rig, name, function, options.only)
    finally:
        rig.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
