"""The studio's refusals, through plain HTTP: every request outside the browser session that
brindle printed is turned away, and the one session works."""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import studio_support as s  # noqa: E402


class Security(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.st = s.Station("security")
        cls.port1 = cls.st.camera("SEC-1")[0]
        cls.st.start()
        s.wait_for(lambda: cls.st.json("GET", "/api/state")["discovered"], 20, "the first discovery")

    @classmethod
    def tearDownClass(cls):
        cls.st.stop()

    def test_entry_url_sets_a_strict_cookie_named_for_the_port(self):
        status, headers, _ = self.st.request("GET", "/?token=" + self.st.token, cookie=False)
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], "/")
        cookie = headers["Set-Cookie"]
        self.assertTrue(cookie.startswith("brindle-studio-%d=%s;" % (self.st.port, self.st.token)), cookie)
        for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(attribute, cookie)
        # The page itself carries the token for its changes, and forbids framing and foreign code.
        status, headers, body = self.st.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(('content="%s"' % self.st.token).encode(), body)
        self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])

    def test_refusals(self):
        st = self.st
        other = "http://127.0.0.1:%d" % st.port
        big = 1024 * 1024 + 1
        cases = [
            # (what, method, path, options, body, expected status)
            ("no token at all", "GET", "/", {"cookie": False}, None, 403),
            ("a wrong token in the URL", "GET", "/?token=" + "0" * 64, {"cookie": False}, None, 403),
            ("a wrong cookie", "GET", "/api/state", {"cookie": "brindle-studio-%d=%s" % (st.port, "f" * 64)}, None, 403),
            ("another port's cookie", "GET", "/api/state", {"cookie": "brindle-studio-1=" + st.token}, None, 403),
            ("the token in the URL of an API call", "GET", "/api/state?token=" + st.token, {"cookie": False}, None, 403),
            ("DNS rebinding: a foreign Host", "GET", "/api/state", {"host": "attacker.example:%d" % st.port}, None, 403),
            ("a Host with another port", "GET", "/api/state", {"host": "127.0.0.1:1"}, None, 403),
            ("no Host", "GET", "/api/state", {"host": " "}, None, 403),
            ("a cross-site read", "GET", "/api/state", {"headers": {"Origin": "http://attacker.example"}}, None, 403),
            ("a cross-site change", "POST", "/api/discover", {"origin": "http://attacker.example"}, "{}", 403),
            ("a null origin", "POST", "/api/discover", {"origin": "null"}, "{}", 403),
            ("a change without Origin", "POST", "/api/discover", {"origin": False}, "{}", 403),
            ("a change without the token header", "POST", "/api/discover", {"token": False}, "{}", 403),
            ("a change with a wrong token header", "POST", "/api/discover", {"token": "1" * 64}, "{}", 403),
            ("a change by GET", "GET", "/api/camera/1/set", {}, None, 405),
            ("a connect's progress without the session", "GET", "/api/camera/1/progress", {"cookie": False}, None, 403),
            ("a cancel of a connect without the token header", "POST", "/api/camera/1/cancel-connect", {"token": False}, "{}", 403),
            ("a cancel of a connect by GET", "GET", "/api/camera/1/cancel-connect", {}, None, 405),
            ("another method", "PUT", "/api/state", {}, None, 405),
            ("a configuration over 1 MiB", "POST", "/api/camera/1/load", {"headers": {"Content-Length": str(big)}}, b"", 413),
            ("a compare over 1 MiB", "POST", "/api/camera/1/compare", {}, b"#" * big, 413),
            ("firmware over the library's limit", "POST", "/api/camera/1/upgrade", {"headers": {"Content-Length": str(2 ** 31)}}, b"", 413),
            ("a JSON call over its bound", "POST", "/api/discover", {}, b" " * (256 * 1024 + 1), 413),
            ("a body on a GET", "GET", "/api/state", {"headers": {"Content-Length": "10"}}, b"0123456789", 413),
            ("a server file by path", "GET", "/assets/../../../etc/passwd", {}, None, 404),
            ("a server file, encoded", "GET", "/assets/%2e%2e/%2e%2e/etc/passwd", {}, None, 404),
            ("an absolute path", "GET", "//etc/passwd", {}, None, 404),
            ("a request that is no JSON", "POST", "/api/open", {}, "not json", 400),
        ]
        for what, method, path, options, body, expected in cases:
            with self.subTest(what):
                status, _, _ = st.request(method, path, body, **options)
                self.assertEqual(status, expected, what)
        # Still serving after all that, with the right credentials.
        self.assertTrue(st.json("GET", "/api/state")["discovered"])
        self.assertEqual(st.request("GET", "/", origin=other)[0], 200)

    def test_listens_on_127_0_0_1_only(self):
        # 127.0.0.2 reaches this machine too: a server bound to every address would answer there.
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.2", self.st.port), timeout=2).close()

    def test_upload_names_no_server_file(self):
        # Loading takes the file's text, never a path on the server's disk.
        st = self.st
        opened = st.json("POST", "/api/open", {"port": self.port1})
        self.assertTrue(opened["ok"], opened)
        cam = opened["camera"]["id"]
        status, _, body = st.request("POST", "/api/camera/%d/load" % cam, "/etc/passwd\n")
        self.assertEqual(status, 200)
        report = json.loads(body)
        self.assertEqual(report["lines"][0]["name"], "/etc/passwd")
        self.assertFalse(report["lines"][0]["ok"])
        st.json("POST", "/api/close", {"camera": cam})


class Workers(unittest.TestCase):
    """Each camera's calls run on its own thread: a silent camera holds up nobody else."""

    def test_silent_camera_does_not_stall_another(self):
        st = s.Station("workers")
        try:
            port1, proc1, control1 = st.camera("W-1")
            port2 = st.camera("W-2")[0]
            st.start()
            s.wait_for(lambda: len(st.json("GET", "/api/state")["cameras"]) == 2, 20, "two cameras")
            a = st.json("POST", "/api/open", {"port": port1})["camera"]["id"]
            b = st.json("POST", "/api/open", {"port": port2})["camera"]["id"]
            # Camera 1 goes silent (unplugged); a read of a register it never caches waits out the
            # serial time-out there.
            unplug = os.path.join(control1, "unplug")
            open(unplug, "w").close()
            s.wait_for(lambda: not os.path.exists(unplug), 10, "the camera to take the unplug")
            slow = {}

            def read_silent():
                t = time.monotonic()
                slow["reply"] = st.json("POST", "/api/camera/%d/refresh" % a, {"names": ["DeviceTemperature"]})
                slow["time"] = time.monotonic() - t
            thread = threading.Thread(target=read_silent)
            thread.start()
            # Camera 2 answers again and again while camera 1's read is still waiting.
            answered = 0
            while thread.is_alive():
                t = time.monotonic()
                fast = st.json("POST", "/api/camera/%d/refresh" % b, {"names": ["DeviceTemperature"]})
                elapsed = time.monotonic() - t
                self.assertIn("value", fast["features"]["DeviceTemperature"])
                self.assertLess(elapsed, 0.2 * s.TIME_SCALE, "camera 2 waited for silent camera 1")
                if thread.is_alive():
                    answered += 1
            thread.join()
            self.assertNotIn("value", slow["reply"]["features"]["DeviceTemperature"])
            self.assertGreaterEqual(answered, 3, "camera 1's read ended before camera 2 was asked (%.3f s)" % slow["time"])
        finally:
            st.stop()

    def test_polling_slows_down_on_a_slow_line(self):
        # At 9600 baud a register read takes some 40 ms (here: every answer 40 ms late, so the
        # description still comes quickly): ten features every 50 ms cannot all be read.
        st = s.Station("polling")
        try:
            port = st.camera("POLL-1", "--delay-ms", "40")[0]
            st.start()
            s.wait_for(lambda: st.json("GET", "/api/state")["discovered"], 30, "the first discovery")
            cam = st.json("POST", "/api/open", {"port": port}, timeout=120)["camera"]["id"]
            conn = http.client.HTTPConnection("127.0.0.1", st.port, timeout=30 * s.TIME_SCALE)
            conn.request("GET", "/api/events", headers={"Host": "127.0.0.1:%d" % st.port, "Cookie": st.cookie})
            events = conn.getresponse()
            self.assertEqual(events.status, 200)
            names = ["Width", "Height", "Gain", "SensorWidth", "SensorHeight", "TestPattern", "AcquisitionMode",
                     "AcquisitionFrameRate", "DeviceLinkHeartbeatTimeout", "DeviceClockFrequency"]
            st.json("POST", "/api/camera/%d/watch" % cam, {"shown": [], "charted": names, "period": 50})
            seen_values = False
            while True:
                line = events.fp.readline().decode()
                self.assertTrue(line, "the event stream ended")
                if line.startswith("data: ") and '"values"' in line:
                    seen_values = True
                if line.startswith("data: ") and '"slowdown"' in line:
                    data = json.loads(line[6:])
                    self.assertGreater(data["slowdown"], 1)
                    self.assertGreater(data["busy"], 0.5)
                    break
            self.assertTrue(seen_values)
            conn.close()
        finally:
            st.stop()


class Interrupt(unittest.TestCase):
    def test_ctrl_c_waits_while_a_camera_writes_its_flash(self):
        st = s.Station("interrupt")
        try:
            port, _, _ = st.camera("INT-1", "--upgrade-flash-ms", "2500")
            st.start()
            s.wait_for(lambda: st.json("GET", "/api/state")["discovered"], 20, "the first discovery")
            cam = st.json("POST", "/api/open", {"port": port})["camera"]["id"]
            status, _, body = st.request("POST", "/api/camera/%d/upgrade" % cam, os.urandom(20000))
            self.assertEqual(status, 200, body)
            self.assertIn(b'"ok":true', body)
            st.studio.send_signal(signal.SIGINT)

            def said():
                st.err.seek(0)
                return "writes its flash" in st.err.read()
            s.wait_for(said, 10, "the refusal to end")
            # Still serving while it waits; then it ends by itself once the upgrade is done.
            self.assertTrue(st.json("GET", "/api/state")["open"][0]["upgrading"])
            self.assertEqual(st.studio.wait(30 * s.TIME_SCALE), 130)
            # The camera was released on the way out: the library can take its port.
            r = subprocess.run([os.path.join(s.BIN, "brindle"), "-p", port, "info"], env=st.env,
                               capture_output=True, text=True, timeout=60 * s.TIME_SCALE)
            self.assertEqual(r.returncode, 0, r.stderr)
        finally:
            st.stop()

    def test_cancel_stops_the_transfer_only(self):
        st = s.Station("cancel")
        try:
            port, _, _ = st.camera("CAN-1", "--delay-ms", "3", "--upgrade-flash-ms", "500")
            st.start()
            s.wait_for(lambda: st.json("GET", "/api/state")["discovered"], 20, "the first discovery")
            cam = st.json("POST", "/api/open", {"port": port})["camera"]["id"]
            status, _, body = st.request("POST", "/api/camera/%d/upgrade" % cam, os.urandom(400000))
            self.assertIn(b'"ok":true', body)
            self.assertTrue(st.json("POST", "/api/camera/%d/cancel-upgrade" % cam, {})["ok"])
            s.wait_for(lambda: not st.json("GET", "/api/state")["open"][0]["upgrading"], 20, "the upgrade to end")
            # Nothing left to cancel; and the camera is still there for the page.
            self.assertFalse(st.json("POST", "/api/camera/%d/cancel-upgrade" % cam, {})["ok"])
            self.assertTrue(st.json("POST", "/api/camera/%d/refresh" % cam, {"names": ["Width"]})["ok"])
        finally:
            st.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
