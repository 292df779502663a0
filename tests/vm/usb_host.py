#!/usr/bin/env python3
"""The host side of the USB stage: boots the test machine with QEMU's FTDI model (usb-serial
behind qemu-xhci) on a pseudo-terminal here, and serves the guest driver's requests.

The guest asks on its console (guest ttyS0) with one line, `USBRIG <request> [args]`, and reads
one answer line from the same console:
  SYNC                 "go"
  SIM [options]        (re)starts the CPU simulator on the adapter's far end: "ok"
  SIMREPORT            ends the simulator: "request=yes|no bytes=N sha256=H"
  UNPLUG / REPLUG      device_del / device_add of the adapter through QMP: "ok MS" or "fail why"
  MARK                 remembers where QEMU's trace stands: "ok"
  TRACE                what the chip was told since the mark:
                       "lines=V,V,... parity=P data=D stop=S baud=B flow=F unsupported=U"
While no simulator runs, bytes from the guest are read here and dropped.

Prints the guest's `CASE` lines and the host's own, then exits 1 when any failed.
"""

import argparse
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import termios
import time
import tty


def log(text):
    print(f"vm-usb: {text}", file=sys.stderr, flush=True)


class Qmp:
    """A QMP client on QEMU's unix socket: commands one at a time, events kept."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.buffer = b""
        self.events = []
        self._message(5)  # greeting
        self.command("qmp_capabilities")

    def _message(self, timeout):
        end = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("QMP did not answer")
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("QMP closed")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self._message(5)
            if "event" in reply:
                self.events.append(reply)
            elif "return" in reply:
                return reply["return"]
            elif "error" in reply:
                raise RuntimeError(reply["error"].get("desc", str(reply["error"])))

    def wait_event(self, name, timeout):
        end = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event["event"] == name:
                    del self.events[i]
                    return event
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                self.events.append(self._message(left))
            except TimeoutError:
                return None


class Simulator:
    """tools/q7r-sim on the adapter's far end, one download at a time."""

    def __init__(self, program, pty, work):
        self.program = program
        self.pty = pty
        self.work = work
        self.process = None
        self.count = 0

    def start(self, options):
        self.stop()
        self.count += 1
        base = os.path.join(self.work, f"sim{self.count}")
        self.out = base + ".out"
        with open(self.out, "wb") as out, open(base + ".err", "wb") as err:
            self.process = subprocess.Popen(
                [self.program, "--device", self.pty, "--save", base + ".bin", "--until-quit"]
                + options,
                stdin=subprocess.PIPE, stdout=out, stderr=err)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def report(self):
        if self.process is None:
            return "request=? bytes=? sha256=? (no simulator)"
        try:
            self.process.stdin.write(b"report\n")
            self.process.stdin.flush()
        except OSError:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None
        found = {}
        with open(self.out, encoding="utf-8", errors="replace") as out:
            for line in out:
                key, _, value = line.strip().partition(": ")
                found[key] = value
        return " ".join(f"{key}={found.get(key, '?')}" for key in ("request", "bytes", "sha256"))

    def stop(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process = None


# usb_serial_handle_control ... got control 0x4001, value 0x303 (the modem lines); the chip's
# line settings; what QEMU's model refused.
CONTROL = re.compile(r"usb_serial_handle_control .*got control 0x4001, value (0x[0-9a-f]+)")
SETTING = re.compile(r"usb_serial_set_(baud|data|flow_control|xonxoff) (.*)")
UNSUPPORTED = re.compile(r"usb_serial_unsupported_(\w+)")


def summarise_trace(text):
    lines = [m.group(1) for m in CONTROL.finditer(text)]
    settings = {}
    for m in SETTING.finditer(text):
        settings[m.group(1)] = m.group(2).strip()
    data = settings.get("data", "")
    parity = re.search(r"parity (\S+)", data)
    bits = re.search(r"data bits (\d+)", data)
    stop = re.search(r"stop bits (\d+)", data)
    baud = re.search(r"baud rate (\d+)", settings.get("baud", ""))
    flow = re.search(r"flow control (\d+)", settings.get("flow_control", ""))
    unsupported = sorted({m.group(1) for m in UNSUPPORTED.finditer(text)})
    def value(m):
        return m.group(1).rstrip(",") if m else "?"
    return (f"lines={','.join(lines) or '-'} parity={value(parity)} data={value(bits)} "
            f"stop={value(stop)} baud={value(baud)} flow={value(flow)} "
            f"unsupported={','.join(unsupported) or '-'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sim", default="")
    parser.add_argument("--limit", type=float, required=True)
    parser.add_argument("--stall", type=float, required=True,
                        help="seconds the guest console may stay silent")
    parser.add_argument("--expect", default="", help="guest case names, comma-separated")
    args = parser.parse_args()
    work = args.work
    results = []
    started = time.monotonic()
    deadline = started + args.limit
    heard = started
    silent = False

    qmp_path = os.path.join(work, "qmp")
    trace_path = os.path.join(work, "trace.log")
    command = [
        "qemu-system-x86_64", "-m", "256", "-no-reboot", "-nic", "none",
        "-kernel", args.kernel, "-initrd", args.initrd,
        "-append", "console=ttyS0 quiet panic=-1 no_timer_check",
        "-nographic", "-serial", "mon:stdio",
        "-accel", "tcg", "-device", "qemu-xhci,id=xhci",
        "-chardev", "pty,id=usbser",
        "-device", "usb-serial,id=ftdi,chardev=usbser,bus=xhci.0",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-trace", "enable=usb_serial_*", "-D", trace_path,
    ]
    console_log = open(os.path.join(work, "console.log"), "wb")
    qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=open(os.path.join(work, "qemu.err"), "wb"),
                            start_new_session=True)
    sim = None
    pty_fd = -1
    qmp = None
    trace_mark = 0

    def stop_all(*_):
        if sim is not None:
            sim.stop()
        if qemu.poll() is None:
            qemu.kill()
        sys.exit(130)

    signal.signal(signal.SIGTERM, stop_all)
    signal.signal(signal.SIGINT, stop_all)

    def answer(text):
        try:
            qemu.stdin.write(text.encode() + b"\n")
            qemu.stdin.flush()
        except OSError:
            pass

    def trace_text():
        try:
            with open(trace_path, "rb") as trace:
                return trace.read().decode(errors="replace")
        except OSError:
            return ""

    pending = b""
    ended = None
    driver_status = None
    pty_pattern = re.compile(rb"char device redirected to (/dev/pts/\d+) \(label usbser\)")
    while time.monotonic() < deadline and ended is None:
        if time.monotonic() - heard > args.stall:
            silent = True
            break
        watch = [qemu.stdout]
        if pty_fd >= 0 and not (sim and sim.running()):
            watch.append(pty_fd)
        ready, _, _ = select.select(watch, [], [], 0.2)
        if pty_fd in ready:
            try:
                os.read(pty_fd, 65536)
            except OSError:
                pass
        if qemu.stdout not in ready:
            if qemu.poll() is not None:
                break
            continue
        chunk = os.read(qemu.stdout.fileno(), 65536)
        if not chunk:
            break
        heard = time.monotonic()
        console_log.write(chunk)
        console_log.flush()
        pending += chunk
        while b"\n" in pending:
            raw, pending = pending.split(b"\n", 1)
            line = raw.rstrip(b"\r").decode(errors="replace")
            found = pty_pattern.search(raw)
            if found and pty_fd < 0:
                pty = found.group(1).decode()
                # Opened and made raw at once: QEMU shows the adapter only once its pty is open.
                pty_fd = os.open(pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                tty.setraw(pty_fd, termios.TCSANOW)
                log(f"the adapter's far end is {pty} here")
                qmp = Qmp(qmp_path, time.monotonic() + 10)
                if args.sim:
                    sim = Simulator(args.sim, pty, work)
                continue
            if line.startswith("CASE "):
                log(f"guest: {line}")
                results.append(line)
                continue
            if line.startswith("VMRIG END "):
                driver_status = line[len("VMRIG END "):].strip()
                ended = True
                break
            if line.startswith("VMRIG "):
                if not line.startswith("VMRIG PROGRESS "):
                    log(f"guest: {line}")
                continue
            if not line.startswith("USBRIG "):
                continue
            request, _, rest = line[len("USBRIG "):].partition(" ")
            if request == "SYNC":
                answer("go")
            elif request == "SIM":
                if sim is None:
                    answer("fail no simulator")
                else:
                    sim.start(rest.split())
                    answer("ok")
            elif request == "SIMREPORT":
                answer(sim.report() if sim else "request=? bytes=? sha256=?")
            elif request in ("UNPLUG", "REPLUG"):
                try:
                    begun = time.monotonic()
                    if request == "UNPLUG":
                        qmp.command("device_del", id="ftdi")
                        if qmp.wait_event("DEVICE_DELETED", 5) is None:
                            raise RuntimeError("no DEVICE_DELETED within 5 s")
                    else:
                        qmp.command("device_add", driver="usb-serial", id="ftdi",
                                    chardev="usbser", bus="xhci.0")
                    answer(f"ok {int((time.monotonic() - begun) * 1000)}")
                    log(f"{request.lower()} done")
                except Exception as error:  # reported to the guest, which fails the case
                    answer(f"fail {error}")
            elif request == "MARK":
                trace_mark = len(trace_text())
                answer("ok")
            elif request == "TRACE":
                answer(summarise_trace(trace_text()[trace_mark:]))
            else:
                answer(f"fail unknown request {request}")

    # The guest powers off by itself once it has ended; otherwise QEMU is stopped here.
    try:
        qemu.wait(10 if ended else 0.1)
    except subprocess.TimeoutExpired:
        pass
    if qemu.poll() is None:
        os.killpg(qemu.pid, signal.SIGKILL)
        qemu.wait()
    if sim is not None:
        sim.stop()
    machine_seconds = time.monotonic() - started
    if ended and driver_status == "0":
        results.append(f"CASE guest-finished PASS in {machine_seconds:.0f} s")
    elif ended:
        results.append(f"CASE guest-finished FAIL the guest driver ended with status "
                       f"{driver_status}")
    elif silent:
        results.append(f"CASE guest-finished FAIL the guest console was silent for "
                       f"{args.stall:.0f} s; QEMU stopped")
    elif time.monotonic() >= deadline:
        results.append(f"CASE guest-finished FAIL time limit of {args.limit:.0f} s reached")
    else:
        results.append(f"CASE guest-finished FAIL QEMU ended (status {qemu.returncode}) before "
                       f"the guest driver finished")
    reported = {line.split()[1] for line in results}
    for name in filter(None, args.expect.split(",")):
        if name not in reported:
            results.append(f"CASE {name} FAIL not reported by the guest")
    for line in results:
        print(line, flush=True)
    print(f"machine-seconds {machine_seconds:.0f}", flush=True)


if __name__ == "__main__":
    main()
