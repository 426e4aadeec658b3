"""The desktop a screen reader sees, made for one test: an X server (Xvfb), the accessibility bus
(at-spi2-core) on the session bus the test runs in, the development account service on
127.0.0.1 and the real client, started with accessibility on. Everything it starts it ends by
process id, in reverse order. Run it inside scripts/with-keyring, which gives the private session
bus and an unlocked keyring.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
DEFAULT_TIMEOUT = 60.0


class Failure(Exception):
    pass


def wait_for(condition, what, timeout=DEFAULT_TIMEOUT, pump=None):
    """Returns condition()'s first true value; polls it until `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        if pump:
            pump()
        try:
            value = condition()
        except Exception:  # a node that went away while it was read: ask again
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


class Session:
    def __init__(self, build_dir, output_dir=None):
        self.build_dir = build_dir
        self.output_dir = output_dir
        self.processes = []  # (name, Popen), ended in reverse order
        self.scratch = tempfile.mkdtemp(prefix="norvane-a11y-")
        self.display = None
        self.service_url = None
        self.client = None

    # --- start ---------------------------------------------------------------------------------

    def start(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise Failure("no session bus: run this inside scripts/with-keyring")
        self._start_x()
        self._start_accessibility_bus()
        self._start_account_service()

    def _start_x(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(("Xvfb", xvfb))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number

    def _start_accessibility_bus(self):
        env = dict(os.environ, DISPLAY=self.display)
        launcher = subprocess.Popen([AT_SPI_BUS_LAUNCHER, "--launch-immediately"], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(("at-spi-bus-launcher", launcher))
        wait_for(lambda: self._a11y_bus_address(), "the accessibility bus")

    def _a11y_bus_address(self):
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
        return reply.returncode == 0 and reply.stdout.strip()

    def _start_account_service(self):
        program = os.path.join(self.build_dir,
                               "tools/dev-account-service/norvane-dev-account-service")
        service = subprocess.Popen([program, "--listen", "127.0.0.1", "--port", "0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(("account service", service))
        ready = service.stdout.readline().strip()
        if not ready.startswith("Listening on "):
            raise Failure(f"the account service did not start: {ready!r}")
        self.service_url = ready[len("Listening on "):]

    def start_client(self):
        home = os.path.join(self.scratch, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ,
                   DISPLAY=self.display,
                   HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_STATE_HOME=os.path.join(home, "state"),
                   QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        env.pop("WAYLAND_DISPLAY", None)
        self.client = subprocess.Popen(
            [os.path.join(self.build_dir, "norvane"), "--account-service", self.service_url,
             "--no-tunnel"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(("client", self.client))
        return self.client.pid

    # --- end -----------------------------------------------------------------------------------

    def stop(self):
        self._keep_client_log()
        for _name, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def _keep_client_log(self):
        """The client's log goes where the suite's secret scan reads every test's files."""
        if not self.output_dir:
            return
        log = os.path.join(self.scratch, "home", "state", "norvane", "norvane.log")
        if os.path.exists(log):
            target = os.path.join(self.output_dir, "a11y_screen_reader_path")
            os.makedirs(target, exist_ok=True)
            shutil.copy(log, os.path.join(target, "norvane.log"))

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
