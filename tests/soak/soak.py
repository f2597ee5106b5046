#!/usr/bin/python3
"""The soak: drives the real program for a chosen time as a user's day would, with provider faults
and slow answers, and reports what it did, every crash and the memory of the program's processes.

- The page (soak_page.js, through the self-test seam) refreshes, reads history, connects and
  forgets with the page's two-phase change, switches language and theme in Settings, moves between
  views, opens dialogs, queues notices and tray summaries, asks for large answers that come 11 to
  30 s later (the test hooks' echo), and falls quiet for 11 to 40 s at a time.
- Codex is the test helpers' fake app-server on PATH; every minute or two its scenario changes
  (normal, answering after 25 s, rate-limited, signed out, garbage, exiting, silent).
- Every HTTPS request of the program goes to a local proxy (https_proxy) that never connects
  anywhere: it refuses, answers after 25 s (the program gives up at 15 s), resets, sends garbage
  instead of TLS, or holds the connection open.
- From outside: tray activations over D-Bus, second starts, and Escape for the dialogs that open.

A crash (the program ending other than through the soak's end) is counted, its core file kept (the
first two; later ones give only their backtraces) and, with gdb installed, its backtrace written
beside it; the program then starts again in the same home
and the page goes on. Core dumps are kept by running each start in a folder of its own with no
limit on their size (the sanitizer build reports instead). The memory (VmRSS) of the program, its
web process and its network process is sampled every minute.

Usage: soak.py <build folder> <minutes> <output folder> [seed]
The build folder holds `tallyvane` (a build with test hooks) and `test-helpers/fake_app_server`.
Run it through scripts/soak.sh (a display, a private session bus and a keyring of its own).
"""
import json
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.dont_write_bytecode = True  # no cache of the shared modules in the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(here), "smoke"))
from desktop_driver import XInput, home_environment, page_script  # noqa: E402
from layout_pass import seed_local_sign_ins, write  # noqa: E402

PANEL_TITLE = "Tallyvane"
CODEX_SCENARIOS = ["rate_limits_file", "rate_limits_file", "slow", "slow", "rate_limited", "auth_required",
                   "not_json", "exit_without_answer", "silent"]
PROXY_MODES = ["refuse", "slow", "slow", "reset", "garbage", "hang"]
PROXY_SLOW_S = 25
CODEX_SLOW_MS = 25000
SAMPLE_EVERY_S = 60
KEEP_CORES = 2


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.table = {}

    def add(self, kind):
        with self.lock:
            self.table[kind] = self.table.get(kind, 0) + 1

    def copy(self):
        with self.lock:
            return dict(self.table)


class Proxy:
    """An HTTPS proxy that never reaches the internet: every CONNECT meets one of the faults."""

    def __init__(self, counts, seed):
        self.counts = counts
        self.random = random.Random(seed)
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        self.open = threading.BoundedSemaphore(64)
        self.stopping = threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            if not self.open.acquire(blocking=False):
                connection.close()
                continue
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        try:
            connection.settimeout(10)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 8192:
                part = connection.recv(1024)
                if not part:
                    return
                head += part
            if not head.startswith(b"CONNECT "):
                connection.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
            mode = self.random.choice(PROXY_MODES)
            self.counts.add(f"proxy {mode}")
            if mode == "refuse":
                connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            elif mode == "slow":
                connection.settimeout(PROXY_SLOW_S)
                try:
                    connection.recv(1)  # the client gives up first, or the time runs out
                except socket.timeout:
                    connection.sendall(b"HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\n\r\n")
            elif mode == "garbage":
                connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                connection.sendall(bytes(self.random.randrange(256) for _ in range(512)))
            elif mode == "hang":
                connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                connection.settimeout(60)
                try:
                    while connection.recv(4096):
                        pass
                except socket.timeout:
                    pass
            # "reset": closed at once
        except OSError:
            pass
        finally:
            connection.close()
            self.open.release()

    def stop(self):
        self.stopping.set()
        self.server.close()


def children(pid):
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as text:
                parent = int(text.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if parent == pid:
            found.append(int(entry))
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as text:
            return text.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as text:
            for line in text:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def memory(pid):
    """VmRSS in KiB of the program and of WebKit's web and network processes."""
    sample = {"program": rss_kib(pid)}
    for child in children(pid):
        line = command_line(child)
        for name, marker in (("web", "WebKitWebProcess"), ("network", "WebKitNetworkProcess")):
            if marker in line:
                sample[name] = (sample.get(name) or 0) + (rss_kib(child) or 0)
    return sample


class Run:
    """One start of the program in the soak's home."""

    def __init__(self, soak, number):
        self.folder = os.path.join(soak.out, f"start-{number}")
        os.makedirs(self.folder)
        self.out = open(os.path.join(self.folder, "stdout.txt"), "w")
        self.err = open(os.path.join(self.folder, "stderr.txt"), "w")

        def keep_core_dumps():
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

        self.process = subprocess.Popen([soak.exe, f"--self-test={soak.page}", "--test-dismiss-dialogs"],
                                        env=soak.env, cwd=self.folder, stdout=self.out, stderr=self.err,
                                        preexec_fn=keep_core_dumps)

    def lines(self):
        self.out.flush()
        with open(self.out.name) as text:
            return [line.rstrip("\n") for line in text if line.startswith("TVSELFTEST ")]


class Soak:
    def __init__(self, build, minutes, out, seed):
        build = os.path.abspath(build)
        self.exe = os.path.join(build, "tallyvane")
        self.fake_codex = os.path.join(build, "test-helpers", "fake_app_server")
        self.minutes = minutes
        self.out = out
        self.seed = seed
        self.random = random.Random(seed)
        self.counts = Counts()
        self.crashes = []
        self.samples = []
        self.home = os.path.join(out, "home")
        self.stop = threading.Event()
        self.run = None
        self.run_lock = threading.Lock()
        self.proxy = Proxy(self.counts, seed)
        self.prepare_home()
        self.until_ms = int((time.time() + minutes * 60) * 1000)
        self.page = page_script(out, "soak-page.js", os.path.join(here, "soak_page.js"),
                                prefix=f"globalThis.__soak = {json.dumps({'until': self.until_ms, 'seed': seed})};")

    def prepare_home(self):
        home = self.home
        env = home_environment(home)
        env.update({
            "https_proxy": f"http://127.0.0.1:{self.proxy.port}",
            "HTTPS_PROXY": f"http://127.0.0.1:{self.proxy.port}",
            "no_proxy": "",
            # Leaks at exit are not crashes; the memory samples show growth.
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:disable_coredump=1",
            "UBSAN_OPTIONS": "print_stacktrace=1",
        })
        seed_local_sign_ins(home, env, self.fake_codex)
        write(os.path.join(home, "bin", "delay_ms"), f"{CODEX_SLOW_MS}\n")
        far = int((time.time() + 365 * 86400) * 1000)
        write(os.path.join(home, ".claude", ".credentials.json"), json.dumps({"claudeAiOauth": {
            "accessToken": "sk-ant-oat01-soak", "expiresAt": far, "scopes": ["user:inference", "user:profile"],
            "subscriptionType": "pro"}}))
        self.env = env

    # ---- outside actions ----

    def pid(self):
        with self.run_lock:
            return self.run.process.pid if self.run and self.run.process.poll() is None else None

    def every(self, low, high, action):
        while not self.stop.wait(self.random.uniform(low, high)):
            try:
                action()
            except Exception as error:  # an outside step may meet the program mid-restart
                self.counts.add(f"{action.__name__} failed: {type(error).__name__}")

    def tray_activation(self):
        pid = self.pid()
        if pid is None:
            return
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        x, y = self.random.choice([(0, 0), (1200, 790), (20, 10)])
        bus.call_sync(f"org.kde.StatusNotifierItem-{pid}-1", "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                      "Activate", GLib.Variant("(ii)", (x, y)), None, Gio.DBusCallFlags.NONE, 5000, None)
        self.counts.add("tray activation")

    def second_start(self):
        if self.pid() is None:
            return
        subprocess.run([self.exe], env=self.env, cwd=self.out, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        self.counts.add("second start")

    def codex_scenario(self):
        scenario = self.random.choice(CODEX_SCENARIOS)
        write(os.path.join(self.home, "bin", "scenario"), scenario + "\n")
        self.counts.add(f"codex scenario {scenario}")

    def close_dialogs(self):
        """Escape over every window on screen other than the panel, after it has been open a while."""
        x = XInput()
        seen = {}
        while not self.stop.wait(0.5):
            listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
            now = time.monotonic()
            for line in listing.splitlines():
                parts = line.strip().split(" ", 1)
                if len(parts) < 2 or not parts[0].startswith("0x") or '"' not in parts[1]:
                    continue
                name = parts[1].split('"')[1]
                if not name or name == PANEL_TITLE:
                    continue
                info = subprocess.run(["xwininfo", "-id", parts[0]], capture_output=True, text=True).stdout
                if "IsViewable" not in info:
                    continue
                fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
                opened = seen.setdefault(parts[0], (now, self.random.uniform(0.5, 20)))
                if now - opened[0] < opened[1]:
                    continue
                try:
                    left = int(fields["Absolute upper-left X"])
                    top = int(fields["Absolute upper-left Y"])
                    width, height = int(fields["Width"]), int(fields["Height"])
                except (KeyError, ValueError):
                    continue
                x.move(left + width // 2, top + height // 2)
                time.sleep(0.2)
                x.keys("Escape")
                seen.pop(parts[0], None)
                self.counts.add("dialog closed")

    def sample_memory(self):
        while True:
            pid = self.pid()
            if pid is not None:
                self.samples.append({"at": round(time.time()), **memory(pid)})
            if self.stop.wait(SAMPLE_EVERY_S):
                return

    # ---- runs ----

    def record_crash(self, run, code):
        crash = {"start": os.path.basename(run.folder), "exitCode": code,
                 "signal": signal.Signals(-code).name if code < 0 else None,
                 "afterMinutes": round((time.time() - self.started) / 60, 1)}
        cores = [name for name in os.listdir(run.folder) if name.startswith("core")]
        crash["cores"] = cores
        if cores and shutil.which("gdb"):
            backtrace = subprocess.run(["gdb", "-q", "-batch", "-ex", "thread apply all bt 30", self.exe,
                                        os.path.join(run.folder, cores[0])], capture_output=True, text=True)
            with open(os.path.join(run.folder, "backtrace.txt"), "w") as text:
                text.write(backtrace.stdout)
            crash["backtrace"] = os.path.join(run.folder, "backtrace.txt")
        # A core of the debug build takes gigabytes: the first ones are kept, later crashes keep
        # their backtraces only.
        if len(self.crashes) >= KEEP_CORES and crash.get("backtrace"):
            for name in cores:
                os.remove(os.path.join(run.folder, name))
            crash["cores"] = []
        with open(run.err.name) as text:
            errors = text.read()
        crash["sanitizer"] = "ERROR: AddressSanitizer" in errors or "runtime error:" in errors
        self.crashes.append(crash)
        print(f"soak: crash {len(self.crashes)}: {json.dumps(crash)}", flush=True)

    def go(self):
        self.started = time.time()
        threads = [threading.Thread(target=self.every, args=(20, 90, self.tray_activation), daemon=True),
                   threading.Thread(target=self.every, args=(120, 400, self.second_start), daemon=True),
                   threading.Thread(target=self.every, args=(45, 150, self.codex_scenario), daemon=True),
                   threading.Thread(target=self.close_dialogs, daemon=True),
                   threading.Thread(target=self.sample_memory, daemon=True)]
        number = 0
        result = None
        for thread in threads:
            thread.start()
        deadline = self.until_ms / 1000 + 300
        while result is None and time.time() < deadline:
            number += 1
            run = Run(self, number)
            with self.run_lock:
                self.run = run
            try:
                code = run.process.wait(timeout=max(1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                # A program that never ends is a hang: abort it for a core and count it as a crash.
                print("soak: the program did not end in time; aborting it for a core", flush=True)
                run.process.send_signal(signal.SIGABRT)
                try:
                    code = run.process.wait(timeout=120)
                except subprocess.TimeoutExpired:
                    run.process.kill()
                    code = run.process.wait()
            shown = [line for line in run.lines() if line.startswith("TVSELFTEST shown ")]
            if code == 0 and shown:
                result = json.loads(shown[0][len("TVSELFTEST shown "):])
            else:
                self.record_crash(run, code)
                if time.time() * 1000 >= self.until_ms:
                    break
        self.stop.set()
        self.proxy.stop()
        return result

    def report(self, page):
        minutes = round((time.time() - self.started) / 60, 1)
        running = [sample for sample in self.samples if sample.get("program")]
        summary = {
            "executable": self.exe,
            "minutes": minutes,
            "starts": len([name for name in os.listdir(self.out) if name.startswith("start-")]),
            "crashes": self.crashes,
            "pageActions": (page or {}).get("actions"),
            "pageAnswers": (page or {}).get("answers"),
            "unanswered": (page or {}).get("unanswered"),
            "outsideActions": self.counts.copy(),
            "memoryKiB": {"start": running[0] if running else None, "end": running[-1] if running else None},
        }
        with open(os.path.join(self.out, "summary.json"), "w") as text:
            json.dump(summary, text, indent=1, sort_keys=True)
        print(f"soak: {self.exe}: {minutes} min, {summary['starts']} start(s), {len(self.crashes)} crash(es)")
        for title, table in (("page actions", summary["pageActions"]), ("page answers", summary["pageAnswers"]),
                             ("outside actions and faults", summary["outsideActions"])):
            print(f"soak: {title}:")
            for kind, count in sorted((table or {}).items()):
                print(f"  {count:6d}  {kind}")
        print(f"soak: calls never answered: {summary['unanswered']}")
        for when in ("start", "end"):
            sample = summary["memoryKiB"][when] or {}
            print(f"soak: memory at {when} (VmRSS MiB): " + ", ".join(
                f"{name} {sample[name] / 1024:.0f}" for name in ("program", "web", "network") if sample.get(name)))
        print(f"soak: summary in {os.path.join(self.out, 'summary.json')}")
        return summary


def main():
    build, minutes, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else int(time.time())
    os.makedirs(out, exist_ok=False)
    soak = Soak(build, minutes, out, seed)
    print(f"soak: {minutes} min of {soak.exe}, seed {seed}, output in {out}", flush=True)
    page = soak.go()
    summary = soak.report(page)
    return 0 if page is not None and not summary["crashes"] and not summary["unanswered"] else 1


if __name__ == "__main__":
    sys.exit(main())
