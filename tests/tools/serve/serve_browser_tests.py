"""The page of qf serve in a real browser: headless Chromium driven through
chromedriver (Debian's chromium, chromium-driver and python3-selenium). The
page must show the answer, a row added by POST /api/changes within a second
and in its sorted place (marked as entering, without a reload), drop a
deleted row, show a syntax error at its column, sort on a header click and
show a value that looks like markup as its characters. A screenshot is kept
in QF_ARTIFACTS (the build folder) as serve-page.png.

The browser is found on PATH (chromium, chromedriver) or through QF_CHROMIUM
and QF_CHROMEDRIVER."""
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import Server, write_file  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import NoAlertPresentException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

TABLE = ('id:LINT,name:STRING,level:LREAL\n'
         '1,pump,2.5\n'
         '2,"<script>alert(1)</script>",3\n'
         '3,valve,1.5\n'
         '5,mixer,4\n')
SCRIPT_TEXT = "<script>alert(1)</script>"


def browser(profile):
    chromium = os.environ.get("QF_CHROMIUM") or shutil.which("chromium")
    driver = os.environ.get("QF_CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not driver:
        raise AssertionError("no chromium/chromedriver on PATH (scripts/install-deps.sh "
                             "installs them; or set QF_CHROMIUM and QF_CHROMEDRIVER)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1000,700"]:
        options.add_argument(flag)
    # Chromium refuses to run as root with its sandbox.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(driver), options=options)


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(0.02)


class Page(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.csv = write_file(self.dir.name, "t.csv", TABLE)
        self.driver = browser(os.path.join(self.dir.name, "profile"))

    def tearDown(self):
        self.driver.quit()
        self.dir.cleanup()

    def live_rows(self):
        """(name cells, classes) of the rows not on their way out, in page order."""
        return self.driver.execute_script("""
            return Array.from(document.querySelectorAll('#result tbody tr'))
              .filter(tr => !tr.classList.contains('leaving'))
              .map(tr => [Array.from(tr.cells).map(td => td.textContent), tr.className]);""")

    def names(self):
        return [cells[1] for cells, _ in self.live_rows()]

    def test_live_table(self):
        d = self.driver
        with Server(["--csv", self.csv, "--writable"]) as s:
            query = "SELECT id, name, level FROM t ORDER BY name"
            d.get(s.url + "?q=" + urllib.parse.quote(query))
            wait_for(lambda: len(self.live_rows()) == 4, 10, "the answer")
            self.assertEqual(self.names(), [SCRIPT_TEXT, "mixer", "pump", "valve"])
            self.assertEqual(d.find_element(By.ID, "count").text, "4 rows")
            self.assertEqual(d.find_element(By.ID, "query").get_attribute("value"), query)
            # The markup-like value is text: no element came of it, no alert ran.
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#result script"), [])
            with self.assertRaises(NoAlertPresentException):
                d.switch_to.alert.text
            d.execute_script("window.notReloaded = true;"
                             "window.kept = document.querySelector('#result tbody tr');")

            # A row added on the server shows up in its sorted place, marked.
            self.assertEqual(s.changes("+,4,nozzle,1\ncommit\n")[0], 200)
            posted = time.monotonic()
            wait_for(lambda: "nozzle" in self.names(), 1.0, "the added row")
            shown = time.monotonic() - posted
            self.assertEqual(self.names(), [SCRIPT_TEXT, "mixer", "nozzle", "pump", "valve"])
            self.assertIn("entering", dict((c[1], k) for c, k in self.live_rows())["nozzle"])
            self.assertEqual(d.find_element(By.ID, "count").text, "5 rows")
            self.assertTrue(d.execute_script("return window.notReloaded === true;"))
            # Rows the update did not touch are the same elements (no re-rendering).
            self.assertTrue(d.execute_script("return window.kept.isConnected;"))
            os.makedirs(os.environ.get("QF_ARTIFACTS", "."), exist_ok=True)
            shot = os.path.join(os.environ.get("QF_ARTIFACTS", "."), "serve-page.png")
            d.save_screenshot(shot)
            print("serve browser: added row shown after %.3f s; screenshot %s" % (shown, shot))

            # A deleted row is marked as leaving, then gone.
            self.assertEqual(s.changes("-,1\ncommit\n")[0], 200)
            wait_for(lambda: "pump" not in self.names(), 1.0, "the removed row")
            wait_for(lambda: not d.execute_script(
                "return Array.from(document.querySelectorAll('#result tbody tr'))"
                ".some(tr => tr.cells[1].textContent === 'pump');"), 5, "the leaving row to go")
            self.assertEqual(d.find_element(By.ID, "count").text, "4 rows")

            # A click on a header sorts by that column, a second click the other way.
            header = [th for th in d.find_elements(By.CSS_SELECTOR, "#result th")
                      if th.text.startswith("level")][0]
            header.click()
            by_level = ["nozzle", "valve", SCRIPT_TEXT, "mixer"]
            wait_for(lambda: self.names() == by_level, 5, "rows sorted by level")
            self.assertIn("sort=level", d.current_url)
            header = [th for th in d.find_elements(By.CSS_SELECTOR, "#result th")
                      if th.text.startswith("level")][0]
            header.click()
            wait_for(lambda: self.names() == list(reversed(by_level)), 5, "rows sorted back")

            # A query that does not parse: the error with its line and column.
            box = d.find_element(By.ID, "query")
            box.clear()
            box.send_keys("SELECT * FRM t")
            d.find_element(By.ID, "run").click()
            error = wait_for(lambda: d.find_element(By.ID, "error").is_displayed() and
                             d.find_element(By.ID, "error"), 5, "the syntax error")
            self.assertIn("column 13", error.text)
            self.assertIn("syntax error", error.text)
            self.assertEqual(error.get_attribute("data-column"), "13")
            where = d.find_element(By.ID, "error-where").text.split("\n")
            self.assertEqual(where[1].index("^"), 13)
            d.save_screenshot(os.path.join(os.environ.get("QF_ARTIFACTS", "."),
                                           "serve-page-error.png"))
            code, _ = s.stop()
            self.assertEqual(code, 0, s.stderr())

    def test_ten_thousand_rows(self):
        d = self.driver
        rows = "".join("%d,r%05d,%d\n" % (2 * i, i, i % 10) for i in range(1, 10001))
        csv = write_file(self.dir.name, "big.csv", "id:LINT,name:STRING,level:LREAL\n" + rows)
        with Server(["--csv", csv, "--writable"]) as s:
            d.get(s.url + "?q=" + urllib.parse.quote("SELECT * FROM big ORDER BY id"))
            wait_for(lambda: d.find_element(By.ID, "count").text == "10000 rows", 20,
                     "10,000 rows")
            d.execute_script("window.first = document.querySelector('#result tbody tr');")
            self.assertEqual(s.changes("+,5001,inserted,1\n+,2,renamed,1\ncommit\n")[0], 200)
            placed = ("const tr = document.querySelectorAll('#result tbody tr');"
                      "return [tr[2500].cells[1].textContent, tr[0].cells[1].textContent,"
                      " window.first === tr[0], tr.length];")
            wait_for(lambda: d.execute_script(placed) == ["inserted", "renamed", True, 10001], 5,
                     "the update in place")
            self.assertEqual(d.find_element(By.ID, "count").text, "10001 rows")


if __name__ == "__main__":
    unittest.main()
