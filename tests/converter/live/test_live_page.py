"""The live page in a real browser: Debian's chromium, headless, driven by
chromium-driver through python3-selenium, on a running brevonix-cli while
the two simulators relay. Exit code 77 (skipped) only when the browser
cannot be started at all.

Environment: QX_CLI_PROGRAM, QX_SIMULATOR, QX_EXAMPLES_DIR; QX_SCREENSHOT
(optional) where the page's screenshot goes."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SKIP = 77
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                  "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync",
                  "--window-size=1500,900"]


def eventually(pred, limit, step=0.05):
    end = time.monotonic() + limit
    while True:
        value = pred()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def http_get(url, timeout=5):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def start_browser(profile):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        return None, "python3-selenium missing: %s" % e
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in CHROMIUM_FLAGS + ["--user-data-dir=" + profile]:
        options.add_argument(flag)
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    try:
        service = Service(executable_path=driver_path)
        driver = webdriver.Chrome(service=service, options=options)
    except Exception as e:  # the browser cannot start here
        return None, "chromium did not start: %s" % e
    driver.set_page_load_timeout(20)
    return driver, ""


class Scratch:
    """A copy of the shipped settings with both converter ports chosen by the system."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="brevonix-live-")
        os.makedirs(os.path.join(self.dir, "log", "sim"))
        for f in ("Brevonix.ini", "secs-sim.ini", "gem.sml", "equipment.rules", "host.rules"):
            shutil.copy(os.path.join(os.environ["QX_EXAMPLES_DIR"], f), self.dir)
        self.set_ports("Brevonix.ini", 0, 0)
        self.procs = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def set_ports(self, name, hsms, secs):
        out = []
        for line in open(self.path(name)).read().splitlines():
            if line.startswith("PORT") and "5000" in line:
                line = "PORT = %d" % hsms
            elif line.startswith("PORT") and "5001" in line:
                line = "PORT = %d" % secs
            out.append(line)
        open(self.path(name), "w").write("\n".join(out) + "\n")

    def run(self, argv, out):
        p = subprocess.Popen(argv, cwd=self.dir, stdout=open(self.path(out), "w"),
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    @staticmethod
    def stop(p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def close(self, keep):
        for p in reversed(self.procs):
            self.stop(p)
        if keep:
            print("kept", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


class LivePage(unittest.TestCase):
    def setUp(self):
        self.s = Scratch()
        self.profile = tempfile.mkdtemp(prefix="brevonix-chromium-")
        self.driver = None

    def tearDown(self):
        if self.driver is not None:
            self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
        failed = any(e for _, e in self._outcome.errors) if hasattr(self._outcome, "errors") \
            else not self._outcome.success
        self.s.close(keep=failed)

    def text(self, css):
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", css)

    def test_page_of_a_relaying_converter(self):
        s = self.s
        sim = os.environ["QX_SIMULATOR"]
        cli = s.run([os.environ["QX_CLI_PROGRAM"], "+i", "Brevonix.ini", "--metrics", "127.0.0.1:0"],
                    "cli.out")
        port = eventually(lambda: int(m.group(1)) if (m := re.search(
            r"Metrics on http://127\.0\.0\.1:(\d+)/", open(s.path("cli.out")).read())) else 0, 30)
        self.assertTrue(port, open(s.path("cli.out")).read())
        base = "http://127.0.0.1:%d" % port

        def peers():
            code, body = http_get(base + "/live/state")
            if code != 200:
                return None
            ports = [l["peer"] for l in json.loads(body)["links"]]
            if all(re.fullmatch(r":[1-9]\d*", p) for p in ports):
                return [int(p[1:]) for p in ports]
            return None
        listening = eventually(peers, 30)
        self.assertTrue(listening, "the links never listened")
        s.set_ports("secs-sim.ini", hsms=listening[1], secs=listening[0])
        equipment = s.run([sim, "+i", "secs-sim.ini", "+s", "EQUIPMENT", "--rules",
                           "equipment.rules", "--quiet"], "equipment.out")
        s.run([sim, "+i", "secs-sim.ini", "+s", "HOST", "--rules", "host.rules", "--quiet",
               "--send", "S1F1 W", "--every", "200", "--count", "100000", "--linger", "600000"],
              "host.out")

        def both_ready():
            code, body = http_get(base + "/readyz")
            return code == 200
        self.assertTrue(eventually(both_ready, 30), http_get(base + "/readyz"))

        self.driver, why = start_browser(self.profile)
        if self.driver is None:
            print("SKIP:", why)
            raise unittest.SkipTest(why)
        d = self.driver
        d.get(base + "/")
        self.assertTrue(eventually(lambda: "live" in self.text("#conn"), 10), self.text("#conn"))

        # Fresh lines: S1F1 and S1F2 in both panes within 2 s of a clear.
        d.find_element("id", "clear").click()
        began = time.monotonic()

        def relayed_in_both():
            return all("S1F1" in self.text("#pane%d" % p) and "S1F2" in self.text("#pane%d" % p)
                       for p in (0, 1))
        self.assertTrue(eventually(relayed_in_both, 2.0),
                        "pane0: %r\npane1: %r" % (self.text("#pane0")[-500:], self.text("#pane1")[-500:]))
        print("S1F1/S1F2 in both panes after %.2f s" % (time.monotonic() - began))

        # The hex switch shows the bytes of the lines already there.
        def visible_hex():
            return d.execute_script(
                "return [...document.querySelectorAll('#pane1 .x')]"
                ".filter(e => e.offsetParent !== null).map(e => e.textContent).join('\\n');")
        self.assertEqual(visible_hex(), "")
        d.find_element("id", "showHex").click()
        shown = visible_hex()
        self.assertIn("Head:", shown)
        self.assertRegex(shown, r"\b[0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2}\b")

        # Counters and the round-trip history arrive with the state events.
        self.assertTrue(eventually(lambda: self.text("#counters tbody") != "", 5))
        status0 = self.text("#status0")
        self.assertTrue(status0.startswith("SECS"), status0)

        # A trace file from the list the page offers, byte for byte.
        d.find_element("id", "refreshTraces").click()
        self.assertTrue(eventually(lambda: d.find_elements("css selector", "#traces a"), 10))
        link = d.find_elements("css selector", "#traces a")[0]
        name = link.text
        code, body = http_get(link.get_attribute("href"))
        self.assertEqual(code, 200)
        on_disk = open(os.path.join(s.dir, "log", name), "rb").read()
        self.assertGreater(len(body), 0)
        self.assertEqual(body, on_disk[:len(body)])

        # Nothing outside the list: a path in the request is never followed.
        for bad in ["/live/trace?dir=0&name=../Brevonix.ini",
                    "/live/trace?dir=0&name=..%2FBrevonix.ini",
                    "/live/trace?dir=0&name=%2Fetc%2Fpasswd",
                    "/live/trace?dir=0&name=sim/../../Brevonix.ini",
                    "/live/trace?dir=1&name=" + name,
                    "/live/../Brevonix.ini",
                    "/../Brevonix.ini"]:
            with self.subTest(request=bad):
                code, body = http_get(base + bad)
                self.assertNotEqual(code, 200)
                self.assertNotIn(b"SECSCOMMON", body)

        # The screenshot for the documentation, while the traffic runs.
        shot = os.environ.get("QX_SCREENSHOT")
        if shot:
            time.sleep(0.5)  # let the last batch draw
            d.save_screenshot(shot)

        # The equipment goes away: the SECS-I status text and state change.
        Scratch.stop(equipment)
        self.assertTrue(eventually(lambda: self.text("#status0") != status0, 15),
                        "status stayed %r" % status0)
        self.assertTrue(eventually(
            lambda: "down" in d.find_element("id", "link0").get_attribute("class")
            or "half" in d.find_element("id", "link0").get_attribute("class"), 10))
        self.assertIsNone(cli.poll())


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if result.skipped and not result.failures and not result.errors:
        sys.exit(SKIP)
    sys.exit(0 if result.wasSuccessful() else 1)
