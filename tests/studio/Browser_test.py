"""The studio's page in headless Chromium against virtual cameras: the flows a technician goes
through, with screenshots of the main screens in the build folder."""
import fcntl
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import studio_support as s  # noqa: E402

if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
    print("no chromium and chromedriver: skipped")
    sys.exit(77)
try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError:
    print("no python3-selenium: skipped")
    sys.exit(77)

SHOTS = os.environ.get("BRINDLE_SCREENSHOTS", "")


class Page:
    """The page in one browser, with waits for what the page shows."""

    def __init__(self, station, width=1280, height=800):
        self.st = station
        self.driver = s.chromium(station.dir, width, height)
        self.driver.get(station.url)

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.driver.save_screenshot(os.path.join(SHOTS, name + ".png"))

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, script, what, timeout=10, *args):
        return s.wait_for(lambda: self.js("return " + script, *args), timeout, what)

    def row(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, '.row[data-name="%s"]' % name)

    def value(self, name):
        return self.js("const r = document.querySelector('.row[data-name=\"' + arguments[0] + '\"]');"
                       "return r ? r.children[1].textContent : null;", name)

    def open_camera(self, serial):
        self.wait("document.querySelectorAll('#found li button').length >= 1", "the camera list")
        self.driver.find_element(By.CSS_SELECTOR, '#found button[aria-label^="Open %s "]' % serial).click()
        self.wait("document.querySelectorAll('#rows .row').length > 20", "the feature tree", 20)

    def edit(self, name, text):
        self.row(name).click()
        self.row(name).send_keys(Keys.ENTER)
        field = self.row(name).find_element(By.CSS_SELECTOR, "input[type=text]")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text, Keys.ENTER)

    def upload(self, input_id, path):
        element = self.driver.find_element(By.ID, input_id)
        # A file input takes keys only when shown; the page's own button opens the chooser.
        self.js("arguments[0].hidden = false", element)
        element.send_keys(path)
        self.js("arguments[0].hidden = true", element)

    def quit(self):
        self.driver.quit()


def brindle(station, *args):
    return subprocess.run([os.path.join(s.BIN, "brindle"), *args], env=station.env, capture_output=True,
                          text=True, timeout=60 * s.TIME_SCALE)


class Features(unittest.TestCase):
    def test_features_flow(self):
        st = s.Station("browser-features")
        page = None
        try:
            port_a = st.camera("CAM-A")[0]
            st.camera("CAM-B")
            st.start()
            page = Page(st)
            # Both cameras in the list; open one.
            page.wait("document.querySelectorAll('#found li button').length == 2", "two cameras", 20)
            page.shot("studio-cameras")
            page.open_camera("CAM-A")
            self.assertEqual(page.js("return document.querySelector('#tabs button').textContent"), "CamSim-CL · CAM-A")
            # Open, the camera's list entry also says what only the connection tells: its rate.
            page.wait("document.querySelector('#found li.open').textContent.includes('9600 Bd')", "the camera's rate")

            # Dense: 30 rows or more in view at 1280x800, and the values from the camera.
            in_view = page.js("""const t = document.getElementById('tree').getBoundingClientRect();
                return [...document.querySelectorAll('#rows .row')].filter(r => {
                  const b = r.getBoundingClientRect(); return b.top >= t.top && b.bottom <= t.bottom; }).length""")
            self.assertGreaterEqual(in_view, 30)
            self.assertEqual(page.value("Width"), "1024")
            page.shot("studio-features")

            # Keyboard: arrows walk the tree, Left folds a category, Esc leaves an edit unchanged.
            page.row("Width").click()
            page.row("Width").send_keys(Keys.ARROW_DOWN)
            self.assertEqual(page.js("return document.activeElement.dataset.name"), "Height")
            page.driver.switch_to.active_element.send_keys(Keys.ENTER)
            field = page.row("Height").find_element(By.CSS_SELECTOR, "input[type=text]")
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys("99", Keys.ESCAPE)
            self.assertEqual(page.value("Height"), "768")
            self.assertEqual(page.js("return document.activeElement.dataset.name"), "Height")
            page.driver.switch_to.active_element.send_keys(Keys.ARROW_LEFT)  # to the category
            page.driver.switch_to.active_element.send_keys(Keys.ARROW_LEFT)  # folds it
            self.assertIsNone(page.value("Width"))
            page.driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
            self.assertEqual(page.value("Width"), "1024")

            # A write the camera's range refuses says why; the old value stays.
            page.edit("Width", "5000")
            page.wait("document.querySelector('.row[data-name=\"Width\"]').classList.contains('refused')", "the refusal")
            self.assertIn("Width", page.js("return document.querySelector('.row[data-name=\"Width\"] .why').textContent"))
            self.assertEqual(page.value("Width"), "1024")
            # The library's own record of it reaches the log panel.
            page.wait("[...document.querySelectorAll('#log li.lib')].some(li => li.textContent.includes('Width'))",
                      "the library's record", 10)
            # A good one goes to the camera.
            page.edit("Width", "640")
            page.wait("document.querySelector('.row[data-name=\"Width\"]').children[1].textContent == '640'", "Width 640")

            # An enumeration entry from its list; unavailable entries cannot be picked.
            page.row("PixelFormat").click()
            page.row("PixelFormat").send_keys(Keys.ENTER)
            select = Select(page.row("PixelFormat").find_element(By.TAG_NAME, "select"))
            self.assertIn("Mono10", [o.get_attribute("value") for o in select.options])
            select.select_by_value("Mono10")
            page.wait("document.querySelector('.row[data-name=\"PixelFormat\"]').children[1].textContent == 'Mono10'", "Mono10")

            # Chart the temperature (an Expert feature), which the camera raises on its own once it acquires.
            self.assertIsNone(page.value("DeviceTemperature"))
            Select(page.driver.find_element(By.ID, "visibility")).select_by_value("1")
            page.row("DeviceTemperature").click()
            page.driver.find_element(By.ID, "chart-start").click()
            page.wait("!document.getElementById('chart-box').hidden", "the chart")
            # Acquisition starts behind the page's back: only polling can show what it changed.
            cam = st.json("GET", "/api/state")["open"][0]["id"]
            self.assertTrue(st.json("POST", "/api/camera/%d/execute" % cam, {"name": "AcquisitionStart"})["ok"])
            page.wait("document.querySelector('.row[data-name=\"DeviceTemperature\"]').children[1].textContent.startsWith('42')",
                      "the polled temperature", 10)
            # Now Width is locked while the camera acquires, and the page says so.
            self.assertTrue(st.json("POST", "/api/camera/%d/execute" % cam, {"name": "AcquisitionStop"})["ok"])
            # A command from the page: its button runs it and shows when it is done.
            page.row("AcquisitionStart").find_element(By.TAG_NAME, "button").click()
            page.wait("document.querySelector('.row[data-name=\"AcquisitionStart\"] .done') !== null", "the command done")
            page.wait("(document.querySelector('.row[data-name=\"Width\"] .a') || {}).textContent == 'RO'", "Width locked")
            page.row("Width").click()
            page.row("Width").send_keys(Keys.ENTER)
            page.wait("document.getElementById('status-text').textContent.includes('Width')", "the lock explained")
            # The page names the feature that locks it and that feature's value.
            lock_text = page.js("return document.querySelector('#detail .lock').textContent")
            self.assertTrue(lock_text.startswith("Not writable: "), lock_text)
            self.assertIn("AcquisitionActive", lock_text)
            self.assertIn("AcquisitionActive", page.js("return document.getElementById('status-text').textContent"))
            page.shot("studio-locked")
            page.row("AcquisitionStop").find_element(By.TAG_NAME, "button").click()
            page.wait("(document.querySelector('.row[data-name=\"Width\"] .a') || null) === null", "Width writable again")

            # Save: the browser downloads the camera's configuration.
            page.driver.find_element(By.ID, "save").click()
            saved = os.path.join(st.dir, "CAM-A.txt")
            s.wait_for(lambda: os.path.exists(saved) and "Width\t640" in open(saved).read(), 10, "the saved file")
            # Load a changed copy: the comparison first, then each line's outcome.
            text = open(saved).read().replace("Width\t640", "Width\t512")
            changed = os.path.join(st.dir, "changed.txt")
            with open(changed, "w") as f:
                f.write(text + "NoSuchFeature\t1\n")
            page.driver.find_element(By.ID, "load").click()
            page.upload("file-config", changed)
            page.wait("document.getElementById('dialog').open", "the comparison")
            body = page.driver.find_element(By.ID, "dialog-body").text
            self.assertIn("Width", body)
            self.assertIn("512", body)
            page.shot("studio-compare")
            page.driver.find_element(By.ID, "dialog-ok").click()
            page.wait("document.getElementById('dialog').open && document.getElementById('dialog-title').textContent.includes('loaded')",
                      "the load report")
            report = page.driver.find_element(By.ID, "dialog-body").text
            self.assertIn("NoSuchFeature", report)
            self.assertIn("1 line(s) failed", report)
            page.driver.find_element(By.CSS_SELECTOR, "#dialog button[value=cancel]").click()
            page.wait("document.querySelector('.row[data-name=\"Width\"]').children[1].textContent == '512'", "Width 512")

            # Released from the page, the camera's register reads what the page wrote, through the library.
            page.driver.find_element(By.ID, "release").click()
            page.wait("!document.getElementById('empty').hidden", "the release")
            r = brindle(st, "-p", port_a, "read", "0x50000", "--u32")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("0x00000200", r.stdout)  # 512
            self.assertEqual(page.js("return document.documentElement.scrollWidth <= innerWidth"), True)
            # Every change from the page left an audit line, as the CLI's changes do.
            audit = open(os.path.join(st.dir, "RoDAVOdi", "brindle-audit.log")).read()
            for line in ("\tCAM-A\tset Width\t1024 -> 640", "\tCAM-A\tset PixelFormat\tMono8 -> Mono10",
                         "\tCAM-A\texec AcquisitionStart\t", "\tCAM-A\tload changed.txt: Width\t640 -> 512"):
                self.assertIn(line, audit)
            self.assertNotIn("5000", audit)  # the refused write changed nothing
        finally:
            if page:
                page.quit()
            st.stop()

    def test_narrow_window_and_tab_order(self):
        st = s.Station("browser-narrow")
        page = None
        try:
            st.camera("CAM-N")
            st.start()
            page = Page(st, 800, 800)
            page.open_camera("CAM-N")
            # No horizontal scrolling at 800 px, in the page or the tree.
            self.assertTrue(page.js("return document.documentElement.scrollWidth <= 800"))
            self.assertTrue(page.js("const t = document.getElementById('tree'); return t.scrollWidth <= t.clientWidth"))
            page.shot("studio-800px")
            # Tab reaches every control of the toolbar and the tree, each with a visible focus.
            page.js("document.activeElement.blur()")
            reached = []
            for _ in range(40):
                page.driver.switch_to.active_element.send_keys(Keys.TAB)
                info = page.js("""const e = document.activeElement; const st = getComputedStyle(e);
                    return [e.id || e.dataset.name || e.textContent.trim().slice(0, 20), st.outlineStyle !== 'none' && st.outlineWidth !== '0px'];""")
                if page.js("return document.activeElement === document.body"):
                    continue
                reached.append(info[0])
                self.assertTrue(info[1], "no visible focus on " + info[0])
            for control in ("discover", "scan", "visibility", "search", "save", "load", "compare", "firmware", "release"):
                self.assertIn(control, reached)
            self.assertTrue(any(r not in ("discover", "scan") and page.js(
                "return !!document.querySelector('.row[data-name=\"' + arguments[0] + '\"]')", r) for r in reached),
                "Tab never reached the tree: %s" % reached)
        finally:
            if page:
                page.quit()
            st.stop()


class Firmware(unittest.TestCase):
    def test_upgrade_and_link_loss(self):
        st = s.Station("browser-firmware")
        page = None
        try:
            received = os.path.join(st.dir, "received.bin")
            # Slow answers stretch the transfer, so the bar has time to move.
            _, _, control = st.camera("CAM-U", "--upgrade-flash-ms", "1500", "--upgrade-out", received,
                                      "--delay-ms", "4")
            st.start()
            page = Page(st)
            page.open_camera("CAM-U")
            firmware = os.path.join(st.dir, "firmware.bin")
            with open(firmware, "wb") as f:
                f.write(os.urandom(300000))
            page.driver.find_element(By.ID, "firmware").click()
            page.upload("file-firmware", firmware)
            page.wait("document.getElementById('dialog').open", "the confirmation")
            confirm = page.driver.find_element(By.ID, "dialog-body").text
            self.assertIn("CAM-U", confirm)
            self.assertIn("300,000 bytes", confirm)
            page.driver.find_element(By.ID, "dialog-ok").click()
            seen = set()

            def finished():
                done = page.js("return document.getElementById('up-text').textContent.includes('done')")
                seen.add(page.js("return document.querySelector('#upgrade .bar').getAttribute('aria-valuenow')"))
                return done
            s.wait_for(finished, 120, "the upgrade to finish")
            self.assertIn("100", seen)
            self.assertGreaterEqual(len(seen - {"0", "100"}), 2, "the bar did not move: %s" % sorted(seen))
            self.assertIn("→", page.js("return document.getElementById('up-text').textContent"))
            page.shot("studio-upgrade")
            with open(received, "rb") as got, open(firmware, "rb") as sent:
                self.assertEqual(got.read(), sent.read())
            audit = open(os.path.join(st.dir, "RoDAVOdi", "brindle-audit.log")).read()
            self.assertIn("\tCAM-U\tupgrade firmware.bin\t1.0.0 -> 1.0.0", audit)

            # Unplugged: the page shows the loss at once; plugged back, the camera is connected again,
            # on the same handle: a second loss is reported through the loss callback registered at
            # the first connect, and the camera keeps its place in the page.
            cam_id = st.json("GET", "/api/state")["open"][0]["id"]
            for round in (1, 2):
                open(os.path.join(control, "unplug"), "w").close()
                page.wait("!document.getElementById('banner').hidden && document.getElementById('banner').textContent.includes('lost')",
                          "loss %d" % round, 15)
                self.assertTrue(page.js("return document.querySelector('#tabs button').classList.contains('lost')"))
                if round == 1:
                    page.shot("studio-link-lost")
                open(os.path.join(control, "replug"), "w").close()
                page.wait("document.getElementById('banner').hidden", "reconnection %d" % round, 20)
                self.assertFalse(page.js("return document.querySelector('#tabs button').classList.contains('lost')"))
            self.assertEqual([(c["id"], c["state"]) for c in st.json("GET", "/api/state")["open"]], [(cam_id, "open")])
            self.assertEqual(page.js("return document.querySelectorAll('#tabs button').length"), 1)
            # The camera's panel counts both: the handle's statistics outlive its reconnects.
            page.driver.find_element(By.ID, "tab-info").click()
            stat = "(document.querySelector('#info-body dd[data-stat=\"%s\"]') || {}).textContent"
            page.wait(stat % "reconnects" + " == '2' && " + stat % "losses" + " == '2'", "two losses and reconnects", 10)
            self.assertGreater(int(page.js("return " + stat % "exchanges").replace(",", "")), 100)
            self.assertIn("CAM-U", page.js("return document.getElementById('info-body').textContent"))
            page.shot("studio-camera-info")
        finally:
            if page:
                page.quit()
            st.stop()


class Terminal(unittest.TestCase):
    def test_terminal_on_an_ascii_camera(self):
        st = s.Station("browser-terminal")
        page = None
        try:
            ascii_port = st.camera("ASCII-1", "--ascii")[0]
            gencp_port = st.camera("GENCP-1")[0]
            st.start()
            page = Page(st)
            page.open_camera("GENCP-1")
            ports = page.wait("[...document.querySelectorAll('#term-port option')].map(o => o.value)", "the port list")
            self.assertIn(ascii_port, ports)
            # The camera the page holds keeps its port: a terminal there is refused, and says why.
            Select(page.driver.find_element(By.ID, "term-port")).select_by_value(gencp_port)
            page.driver.find_element(By.ID, "term-start").click()
            page.wait("document.getElementById('status-text').textContent.includes('refused')", "the refusal")
            self.assertIn("in use", page.js("return document.getElementById('log').textContent"))
            # The ASCII camera answers what is typed, with the escapes understood.
            Select(page.driver.find_element(By.ID, "term-port")).select_by_value(ascii_port)
            page.driver.find_element(By.ID, "term-start").click()
            page.wait("!document.getElementById('terminal').hidden", "the terminal")
            field = page.driver.find_element(By.ID, "term-in")
            field.send_keys("id", Keys.ENTER)
            page.wait("document.getElementById('term-out').textContent.includes('ASCII-1')", "the camera's answer")
            field.send_keys("echo a\\x41b", Keys.ENTER)
            page.wait("document.getElementById('term-out').textContent.includes('aAb')", "the echo")
            page.shot("studio-terminal")
            page.driver.find_element(By.ID, "term-close").click()
            page.wait("document.getElementById('terminal').hidden", "the terminal closed")
            # Closed, the port is free for the library again.
            r = st.request("POST", "/api/terminal/open", '{"port": "%s", "baud": 9600}' % ascii_port)
            self.assertEqual(r[0], 200)
            self.assertIn(b'"ok":true', r[2])
        finally:
            if page:
                page.quit()
            st.stop()


def found_serials(page):
    return page.js("return [...document.querySelectorAll('#found li .cam')].map(e => e.firstChild.textContent)")


class Discovery(unittest.TestCase):
    def test_rescan_and_scan_every_rate(self):
        st = s.Station("browser-discovery")
        page = None
        held = None
        try:
            st.camera("CAM-A")
            port_b, _, control_b = st.camera("CAM-B")
            # Left at 115200 by its last user; it hears a host at another rate as noise.
            port_c = st.camera("CAM-C", "--initial-baud", "115200", "--check-host-baud")[0]
            # CAM-B is there but silent (unplugged) until the page holds CAM-A.
            open(os.path.join(control_b, "unplug"), "w").close()
            # Another program holds CAM-D's port.
            port_d = st.camera("CAM-D")[0]
            held = os.open(port_d, os.O_RDWR | os.O_NOCTTY)
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            st.start()
            page = Page(st)
            busy = page.wait("[...document.querySelectorAll('#busy div')].map(d => d.textContent)", "the busy port", 20)
            self.assertEqual(len(busy), 1, busy)
            self.assertTrue(busy[0].startswith("⚠ " + port_d + ": in use by another program: "), busy)
            self.assertEqual(busy[0].count(port_d), 1, busy)  # the reason does not name it again
            # The first discovery listens at 9600 only: CAM-C, left at 115200, is a port that did
            # not answer, and the page says so.
            page.wait("document.querySelectorAll('#found li button').length == 1", "CAM-A alone", 20)
            self.assertEqual(found_serials(page), ["CamSim-CL · CAM-A"])
            probes = page.wait("[...document.querySelectorAll('#probes li')].map(li => li.textContent)"
                               ".filter(t => t.startsWith(arguments[0] + ' ') || t.startsWith(arguments[1] + ' '))",
                               "the two silent ports", 10, port_b, port_c)
            self.assertEqual(len(probes), 2, probes)
            self.assertTrue(all("no answer" in p and "9600" in p for p in probes), probes)
            # Scan every rate: CAM-C answers at its rate.
            page.driver.find_element(By.ID, "scan").click()
            page.wait("[...document.querySelectorAll('#found li')].some(li => li.textContent.includes('CAM-C'))",
                      "CAM-C after the scan", 30)
            c_entry = page.js("return [...document.querySelectorAll('#found li')].find(li => li.textContent.includes('CAM-C')).textContent")
            self.assertIn("115200 Bd", c_entry)
            page.driver.find_element(By.CSS_SELECTOR, "#probes summary").click()
            page.shot("studio-scan-every-rate")

            # With CAM-A open, a rescan probes the other ports and reports CAM-A from its handle: a
            # camera plugged in meanwhile appears, and CAM-A stays listed as open here.
            page.open_camera("CAM-A")
            open(os.path.join(control_b, "replug"), "w").close()
            page.driver.find_element(By.ID, "discover").click()
            page.wait("[...document.querySelectorAll('#found li')].some(li => li.textContent.includes('CAM-B'))",
                      "CAM-B after the rescan", 30)
            serials = found_serials(page)
            self.assertIn("CamSim-CL · CAM-A", serials)
            self.assertIn("CamSim-CL · CAM-B", serials)
            self.assertIn("open here", page.js("return document.querySelector('#found li.open').textContent"))
            self.assertIn("CAM-A", page.js("return document.querySelector('#found li.open').textContent"))
            page.shot("studio-rescan")

            # The camera the page holds answers it as before.
            page.edit("Width", "800")
            page.wait("document.querySelector('.row[data-name=\"Width\"]').children[1].textContent == '800'", "Width 800")
        finally:
            if page:
                page.quit()
            if held is not None:
                os.close(held)
            st.stop()

    def test_idle_release(self):
        st = s.Station("browser-idle")
        page = None
        try:
            port = st.camera("CAM-I")[0]
            st.start("--idle-release", "2s")
            page = Page(st)
            page.open_camera("CAM-I")
            # Left alone, the camera is released, and the page says so.
            page.wait("document.getElementById('empty-note').textContent.includes('released')", "the release", 20)
            note = page.js("return document.getElementById('empty-note').textContent")
            self.assertIn("CAM-I", note)
            self.assertIn("unused for 2 s", note)
            self.assertFalse(page.js("return document.querySelector('#found li.open') !== null"))
            page.shot("studio-idle-release")
            # Its port is free for another program.
            r = brindle(st, "-p", port, "read", "0x50000", "--u32")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("0x00000400", r.stdout)  # Width 1024
        finally:
            if page:
                page.quit()
            st.stop()


class Connect(unittest.TestCase):
    def test_download_progress_cancel_and_cache(self):
        st = s.Station("browser-connect")
        page = None
        try:
            # Paced like a real line. CAM-S talks 9600 baud only: its description takes some 40 s.
            # CAM-P takes the download at 115200: some 3 s.
            st.camera("CAM-S", "--baud-mask", "0x1", "--line-rate")
            st.camera("CAM-P", "--baud-mask", "0x11", "--line-rate")
            st.start()
            page = Page(st)
            page.wait("document.querySelectorAll('#found li button').length == 2", "two cameras", 20)
            co_text = "document.getElementById('co-text').textContent"

            def logged(text):
                return page.js("return [...document.querySelectorAll('#log li')].filter(li => li.textContent.includes(arguments[0]))"
                               ".map(li => li.textContent)", text)

            # The download shows its bytes and the time left, and Cancel ends it.
            page.driver.find_element(By.CSS_SELECTOR, '#found button[aria-label^="Open CAM-S "]').click()
            page.wait("!document.getElementById('connect').hidden && %s.includes(' left')" % co_text,
                      "the download's progress", 30)
            text = page.js("return " + co_text)
            self.assertRegex(text, r"Downloading the description of CAM-S on .*: [\d,]+ of [\d,]+ bytes · \d+:\d\d left")
            self.assertFalse(page.js("return document.getElementById('co-bar').hidden"))
            page.shot("studio-connect-progress")
            page.driver.find_element(By.ID, "co-cancel").click()
            s.wait_for(lambda: [t for t in logged("cancelled") if "Connect to" in t], 15, "the cancel")
            self.assertEqual(page.js("return document.querySelectorAll('#tabs button').length"), 0)
            self.assertEqual(st.json("GET", "/api/state")["open"], [])

            # A download to its end: the bytes grow while the camera's tab waits for its tree.
            page.driver.find_element(By.CSS_SELECTOR, '#found button[aria-label^="Open CAM-P "]').click()
            seen = set()

            def connected(times):
                if page.js("return !document.getElementById('connect').hidden"):
                    seen.add(page.js("return " + co_text))
                return len(logged("CAM-P connected")) >= times
            s.wait_for(lambda: connected(1), 60, "CAM-P connected")
            downloads = {t for t in seen if " bytes" in t}
            self.assertGreaterEqual(len(downloads), 2, "the bytes did not grow: %s" % sorted(seen))
            self.assertIn("description downloaded, 35,", logged("CAM-P connected")[0])
            page.wait("document.querySelectorAll('#rows .row').length > 20", "the feature tree", 20)
            page.driver.find_element(By.ID, "release").click()
            page.wait("!document.getElementById('empty').hidden", "the release")

            # Again, from the cache: no download to show.
            seen.clear()
            page.driver.find_element(By.CSS_SELECTOR, '#found button[aria-label^="Open CAM-P "]').click()
            s.wait_for(lambda: connected(2), 30, "CAM-P connected again")
            self.assertIn("description from the cache", logged("CAM-P connected")[1])
            self.assertFalse([t for t in seen if " bytes" in t], seen)
            page.driver.find_element(By.ID, "tab-info").click()
            page.wait("(document.querySelector('#info-body dd[data-stat=\"description\"]') || {}).textContent == 'from the cache'",
                      "the panel saying so")
        finally:
            if page:
                page.quit()
            st.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
