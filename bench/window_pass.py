#!/usr/bin/env python3
"""The write pass as a user runs it, through the real application: it starts under Xvfb with
a settings file of its own, the folder of COUNT camera JPEGs is queued by typing its path into
"Add Images", "Process" analyses it against the write-pass benchmark's zero-latency loopback
services (run by that benchmark in a process of its own, as a real service is), and "Save
Metadata" writes the copies beside their sources. The clicks are real X input (xdotool, and
libxdo for the release of "Save Metadata").

Prints one JSON object: the pass's wall time from the release of "Save Metadata" to the last copy
on disk, per file, and the import's and the analysis's wall times.

usage: window_pass.py COUNT

BENCH_BIN is the bench folder of a build; the application is BENCH_BIN/../Tesmora/tesmora.
TESMORA_WINDOW_PASS_WRAP is put before the application's command (e.g. "taskset -c 3"), and
TESMORA_WINDOW_PASS_ATTACH is a profiler or tracer to watch the pass with (see below).
"""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

COUNT = int(sys.argv[1])
BENCH_BIN = os.environ["BENCH_BIN"]
APP = os.path.join(BENCH_BIN, "..", "Tesmora", "tesmora")
FOLDER_SIZE = 1000
# The window's size, as the benchmark shows it; the buttons are found from its right edge.
WIDTH, HEIGHT = 1200, 780


def fail(message):
    sys.exit("window_pass: " + message)


def wait_for(check, what, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(step)
    fail("timed out waiting for " + what)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds of each of the process's threads, by thread id: (name, seconds)."""
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        threads[tid] = (name, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
    return threads


def wait_idle(pid, what, timeout):
    """Until the process used under 5% of a core for two seconds running."""
    quiet = 0
    last = cpu_seconds(pid)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(1)
        now = cpu_seconds(pid)
        quiet = quiet + 1 if now - last < 0.05 else 0
        last = now
        if quiet >= 2:
            return
    fail("timed out waiting for " + what)


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def run(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.name), check=True,
                              capture_output=True, text=True).stdout

    def releaser(self, button):
        """A call that releases the mouse button at once, from this process: an xdotool run takes
        70-170 ms on its own, far more than a pass of 1,000 files has to share with it."""
        xdo = ctypes.CDLL("libxdo.so.3")
        xdo.xdo_new.restype = ctypes.c_void_p
        xdo.xdo_new.argtypes = [ctypes.c_char_p]
        xdo.xdo_mouse_up.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        handle = xdo.xdo_new(self.name.encode())
        if not handle:
            fail("libxdo could not open the display")

        def release():
            # The window 0 is the pointer's: the release goes through XTest and is flushed.
            if xdo.xdo_mouse_up(handle, 0, button) != 0:
                fail("the button release was not sent")
        return release

    def pixels(self, x, y, w, h):
        text = subprocess.run(["import", "-display", self.name, "-window", "root", "-crop",
                               "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "txt:-"],
                              check=True, capture_output=True, text=True).stdout
        colours = []
        for line in text.splitlines()[1:]:
            hexa = line.split("#", 1)[1][:6]
            colours.append(tuple(int(hexa[i:i + 2], 16) for i in (0, 2, 4)))
        return colours

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()


def bright_blue(c):
    return c[2] > 200 and c[0] < 60


def cyan(c):
    return c[2] > 200 and c[1] > 170 and c[0] < 150


def mostly(colours, test):
    return sum(1 for c in colours if test(c)) * 2 > len(colours)


def main():
    server = subprocess.Popen([os.path.join(BENCH_BIN, "tesmora_bench_WritePass"), "--serve-loopback", str(COUNT)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    said = {}
    while len(said) < 3:
        line = server.stdout.readline()
        if not line:
            fail("the loopback services did not start")
        key, value = line.split(" ", 1)
        said[key] = value.strip()
    sources = said["sources"]
    answered = [0]

    def read_answers():
        line = server.stdout.readline()
        while line:
            if line.startswith("answered "):
                answered[0] = int(line.split()[1])
            line = server.stdout.readline()

    threading.Thread(target=read_answers, daemon=True).start()

    for folder, _, names in os.walk(sources):
        for name in names:
            if name.endswith("_processed.jpg"):
                os.remove(os.path.join(folder, name))

    home = tempfile.mkdtemp(prefix="tesmora-window-pass.")
    config = os.path.join(home, ".config", "Tesmora")
    os.makedirs(config)
    # The benchmark's batch: the file sent as it is, concurrency 3, nothing filled in, copies
    # beside their sources under their own names. No Secret Service answers, so the key is the
    # plain one of the settings file.
    with open(os.path.join(config, "Tesmora.ini"), "w") as f:
        f.write("[General]\n"
                "tesmora_api_key=bench-key\n"
                "tesmora_gemini_base_url=%s\n"
                "tesmora_nominatim_base_url=%s\n"
                "tesmora_geocoding_contact=bench@example.org\n"
                "tesmora_reduce_image_size=false\n"
                "tesmora_max_concurrent_requests=3\n"
                "tesmora_skip_existing_coordinates=false\n"
                "tesmora_extrapolate_dates=false\n"
                "tesmora_extrapolate_coordinates=false\n"
                "tesmora_overwrite_originals=false\n"
                "tesmora_filename_pattern=original\n"
                "tesmora_processing_mode=both\n"
                "tesmora_certainty_threshold=80\n" % (said["gemini"], said["nominatim"]))

    display = Display()
    env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=home,
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"))
    app = subprocess.Popen(os.environ.get("TESMORA_WINDOW_PASS_WRAP", "").split() + [APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = display.run("search", "--sync", "--onlyvisible", "--name", "^Tesmora$").split()[0]
        display.run("windowmove", window, "0", "0")
        display.run("windowsize", window, str(WIDTH), str(HEIGHT))
        time.sleep(1)

        display.run("mousemove", str(WIDTH - 198), "45", "click", "1")
        display.run("search", "--sync", "--onlyvisible", "--name", "^Choose Images or Folders$")
        time.sleep(0.5)
        started = time.monotonic()
        display.run("type", "--delay", "5", sources)
        time.sleep(0.5)
        display.run("key", "Return")
        wait_idle(app.pid, "the import", 1800)
        imported = time.monotonic() - started

        process = (WIDTH - 76, 52)
        if not mostly(display.pixels(process[0] - 5, process[1] + 8, 10, 1), bright_blue):
            fail("no Process button to press after the import")
        started = time.monotonic()
        display.run("mousemove", str(process[0]), str(process[1]), "click", "1")
        wait_for(lambda: answered[0] >= COUNT, "the analysis", 7200, 0.5)
        save = (WIDTH - 141, 143)
        wait_for(lambda: mostly(display.pixels(save[0] - 60, save[1] + 7, 120, 1), cyan), "Save Metadata", 600, 0.5)
        analysed = time.monotonic() - started
        wait_idle(app.pid, "the analysis to settle", 600)

        display.run("mousemove", str(save[0]), str(save[1]))
        last = os.path.join(sources, str((COUNT - 1) // FOLDER_SIZE), "IMG_%06d_processed.jpg" % (COUNT - 1))
        # A profiler or tracer to watch the pass with, e.g. "perf record -o pass.data" or
        # "strace -f -c -o pass.txt": run with "-p <pid>" added, stopped by SIGINT.
        attach = os.environ.get("TESMORA_WINDOW_PASS_ATTACH")
        perf = None
        if attach:
            perf = subprocess.Popen(attach.split() + ["-p", str(app.pid)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
        # The button acts on its release, which alone is timed.
        display.run("mousedown", "1")
        release = display.releaser(1)
        before = thread_cpu(app.pid)
        started = time.monotonic()
        release()
        wait_for(lambda: os.path.exists(last), "the last copy", 3600, 0.002)
        passed = time.monotonic() - started
        after = thread_cpu(app.pid)
        if perf:
            perf.send_signal(2)
            perf.wait()
        # The threads that worked during the pass, the busiest first: name and CPU seconds.
        busy = sorted(((after[t][1] - before.get(t, (None, 0))[1], after[t][0]) for t in after), reverse=True)
        threads = [[name, round(cpu, 2)] for cpu, name in busy if cpu >= 0.05]
        copies = sum(1 for _, _, names in os.walk(sources) for n in names if n.endswith("_processed.jpg"))
        if copies != COUNT:
            fail("%d copies written of %d" % (copies, COUNT))
        with open("/proc/%d/status" % app.pid) as f:
            peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:")) / 1024
    finally:
        app.terminate()
        try:
            app.wait(30)
        except subprocess.TimeoutExpired:
            app.kill()
        display.close()
        server.stdin.close()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)

    print(json.dumps({"count": COUNT, "import_s": imported, "analysis_s": analysed, "pass_s": passed,
                      "us_per_file": passed * 1e6 / COUNT, "files_per_s": COUNT / passed, "peak_mib": peak,
                      "pass_threads_cpu_s": threads}))


main()
