"""Shared part of the studio's tests: virtual cameras, a running `brindle studio`, plain HTTP
requests to it, and a headless Chromium."""
import http.client
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

BIN = os.environ.get("BRINDLE_BIN", "")
TIME_SCALE = float(os.environ.get("BRINDLE_TEST_TIME_SCALE", "1"))


def wait_for(predicate, timeout, what):
    """Polls predicate until it returns a true value (returned) or the bound passes."""
    end = time.monotonic() + timeout * TIME_SCALE
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class Station:
    """Virtual cameras on ptys and one studio serving them, in a folder of the test's own."""

    def __init__(self, name):
        root = os.environ.get("BRINDLE_TEST_TMP", tempfile.gettempdir())
        os.makedirs(root, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix=name + ".", dir=root)
        self.cameras = []
        self.ports_dir = None
        self.studio = None
        self.env = dict(os.environ)
        self.env["ALLUSERSPROFILE"] = self.dir
        self.env.pop("CLSERIALPATH", None)

    def camera(self, serial, *options):
        """Starts a virtual camera; returns (port, process, control folder)."""
        control = os.path.join(self.dir, "control-" + serial)
        os.makedirs(control, exist_ok=True)
        out = open(os.path.join(self.dir, "camsim-" + serial + ".out"), "w+")
        # The camera's own name for its pty, in a short folder (port names have a fixed room): a pty
        # number goes to the next camera once this one ends.
        if self.ports_dir is None:
            base = os.environ.get("TMPDIR", "/tmp")
            self.ports_dir = tempfile.mkdtemp(prefix="brindle-studio.", dir=base if len(base) <= 16 else "/tmp")
        link = os.path.join(self.ports_dir, serial)
        proc = subprocess.Popen(
            [os.path.join(BIN, "brindle-camsim"), "--exit-with-parent", "--serial", serial,
             "--control-dir", control, "--link", link, *options],
            stdout=out, stderr=subprocess.STDOUT)

        def ready():
            out.seek(0)
            m = re.search(r"^READY (\S+)", out.read(), re.M)
            assert proc.poll() is None, "brindle-camsim exited"
            return m and m.group(1)
        wait_for(ready, 10, "brindle-camsim " + serial)
        port = link
        self.cameras.append((port, proc, control))
        ports = [c[0] for c in self.cameras]
        self.env["BRINDLE_SERIAL_PORTS"] = ";".join(ports)
        return port, proc, control

    def start(self, *options, command=None):
        """Starts the studio; sets url, port, token, cookie."""
        out = open(os.path.join(self.dir, "studio.out"), "w+")
        err = open(os.path.join(self.dir, "studio.err"), "w+")
        cmd = command or [os.path.join(BIN, "brindle")]
        self.studio = subprocess.Popen(cmd + ["studio", "--no-browser", *options], stdout=out, stderr=err,
                                       env=self.env, cwd=self.dir)
        self.out, self.err = out, err

        def url():
            out.seek(0)
            m = re.search(r"^Studio = (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))", out.read(), re.M)
            if self.studio.poll() is not None:
                err.seek(0)
                raise AssertionError("brindle studio exited: " + err.read())
            return m
        m = wait_for(url, 20, "the studio's URL")
        self.url, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)
        self.cookie = "brindle-studio-%d=%s" % (self.port, self.token)
        return self

    def request(self, method, path, body=None, headers=None, host=None, cookie=True, token=True,
                origin=True, timeout=30):
        """One request with the page's credentials unless told otherwise; returns (status, headers, body)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        h = {"Host": host or "127.0.0.1:%d" % self.port}
        if cookie:
            h["Cookie"] = self.cookie if cookie is True else cookie
        if method == "POST":
            if token:
                h["X-Brindle-Token"] = self.token if token is True else token
            if origin:
                h["Origin"] = "http://127.0.0.1:%d" % self.port if origin is True else origin
        h.update(headers or {})
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in h.items():
            conn.putheader(k, v)
        data = body.encode() if isinstance(body, str) else body
        if data is not None and "Content-Length" not in h:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders()
        if data:
            try:
                conn.send(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
        r = conn.getresponse()
        result = (r.status, dict(r.getheaders()), r.read())
        conn.close()
        return result

    def json(self, method, path, payload=None, **kw):
        import json
        status, _, body = self.request(method, path, None if payload is None else json.dumps(payload), **kw)
        assert status == 200, (status, body)
        return json.loads(body)

    def stop(self):
        if self.studio and self.studio.poll() is None:
            self.studio.send_signal(signal.SIGINT)
            try:
                self.studio.wait(15 * TIME_SCALE)
            except subprocess.TimeoutExpired:
                self.studio.kill()
                self.studio.wait()
        for _, proc, _ in self.cameras:
            if proc.poll() is None:
                proc.terminate()
                proc.wait()
        # A sanitizer's report in the studio's own output fails the test (the process is ended by a
        # signal, so its exit status cannot say).
        report = ""
        if self.studio:
            self.err.seek(0)
            text = self.err.read()
            m = re.search(r"^(WARNING: ThreadSanitizer|==\d+==ERROR: \w+Sanitizer|.*: runtime error: )", text, re.M)
            if m:
                report = text[m.start():m.start() + 4000]
        if self.ports_dir:
            shutil.rmtree(self.ports_dir, ignore_errors=True)
        shutil.rmtree(self.dir, ignore_errors=True)
        if report:
            raise AssertionError("brindle studio reported:\n" + report)


def chromium(download_dir, width=1280, height=800):
    """Debian's headless Chromium through its chromedriver, with a profile of its own."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=%d,%d" % (width, height),
                 "--user-data-dir=" + os.path.join(download_dir, "profile")]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    options.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # The page's own area at exactly this size, whatever the window's frame takes.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    return driver
