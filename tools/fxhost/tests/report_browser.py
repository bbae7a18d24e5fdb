#!/usr/bin/env python3
"""Opens fxhost's HTML report of a folder run in a real browser (headless
Chromium driven through Selenium) and checks what a person sees and does.

  report_browser.py tree  --fxhost F --plugin P --work DIR
  report_browser.py scale --fxhost F --plugin P --work DIR [--pairs 1000]

tree: a small tree of pairs with every verdict; the counts, the rows and
their order, sorting by columns, filtering by path and verdict, a pair's
section opened from the table with its plot drawn and its links pointing at
files that exist, the same report read with scripts off (the table and the
figures all there), and no error in the browser's console.
scale: a report of many pairs; what makes it open fast, checked exactly (the
table is whole at load, no picture is drawn but those in view, a section
opened by a link draws its own), and the time to first render and the bytes
per pair printed, not judged.

Chromium is found through FXHOST_CHROMIUM and FXHOST_CHROMEDRIVER, else as
chromium (or chromium-browser) and chromedriver on PATH. Where it cannot run
the test exits with 77, which CTest counts as skipped, after saying why.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import wave

SKIP = 77
RATE = 48000


def fail(message):
    print("report_browser: FAILED: " + message)
    sys.exit(1)


def skip(message):
    print("report_browser: SKIPPED: " + message)
    sys.exit(SKIP)


def check(condition, message):
    if not condition:
        fail(message)


# ---------------------------------------------------------------- signals
def noise(frames, seed):
    """Repeatable 16-bit noise at about -12 dBFS."""
    x = seed * 2654435761 + 1
    out = []
    for _ in range(frames):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append(((x >> 16) - 32768) // 4)
    return out


def with_step(samples, start, delta):
    """The samples with `delta` added from `start` on: a difference of
    20*log10(|delta|/32768) dBFS there."""
    return [s + delta if i >= start else s for i, s in enumerate(samples)]


def write_wav(path, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


def run_fxhost(args, expect):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    print("$ " + " ".join(args) + "\n" + done.stdout + done.stderr)
    check(done.returncode == expect, "fxhost ended with %d, expected %d" % (done.returncode, expect))
    return done


# ---------------------------------------------------------------- the browser
def find_program(variable, names):
    given = os.environ.get(variable)
    if given:
        return given if os.access(given, os.X_OK) else None
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """Headless Chromium with a new, empty profile, as this closed network
    needs: no first-run, background or update connections."""

    def __init__(self, scripts=True):
        chromium = find_program("FXHOST_CHROMIUM", ["chromium", "chromium-browser"])
        driver = find_program("FXHOST_CHROMEDRIVER", ["chromedriver"])
        if chromium is None:
            skip("no Chromium to run (install Debian's chromium, or set FXHOST_CHROMIUM)")
        if driver is None:
            skip("no chromedriver to drive Chromium (install chromium-driver, or set "
                 "FXHOST_CHROMEDRIVER)")
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError:
            fail("python3-selenium is missing (scripts/install-deps.sh installs it)")
        self.profile = tempfile.mkdtemp(prefix="fxhost-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ["--headless", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--user-data-dir=" + self.profile, "--window-size=1280,900"]:
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        if not scripts:
            options.add_experimental_option(
                "prefs", {"profile.managed_default_content_settings.javascript": 2})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service(executable_path=driver), options=options)
        except Exception as error:  # the browser cannot start here
            shutil.rmtree(self.profile, ignore_errors=True)
            skip("Chromium (%s) cannot run here: %s" % (chromium, str(error).strip()))
        self.driver.set_page_load_timeout(300)

    def open(self, path):
        self.driver.get("file://" + urllib.parse.quote(os.path.abspath(path)))
        self.wait("return document.readyState === 'complete'")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, seconds=120):
        """Waits until the script `condition` returns true; the limit only
        turns a page that never gets there into a failure."""
        deadline = time.monotonic() + seconds
        while not self.js(condition):
            if time.monotonic() > deadline:
                fail("the page never got to: " + condition)
            time.sleep(0.05)

    def settle(self):
        """Waits for two frames, so that what the script does on the frames
        after an event (drawing the pictures in view) is done."""
        self.driver.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "requestAnimationFrame(function () { requestAnimationFrame(function () { done(); }); });")

    def console_errors(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


# What the page says, read by the tests.
ROWS = """return Array.from(document.querySelectorAll('#pair-table tbody tr'))
  .filter(function (r) { return !r.hidden; })
  .map(function (r) { return [r.getAttribute('data-verdict'), r.querySelector('td.path').textContent]; });"""
COUNTS = """var c = {}; document.querySelectorAll('#counts li').forEach(function (li) {
  c[li.getAttribute('data-verdict')] = parseInt(li.getAttribute('data-count')); }); return c;"""
# Every picture holder: whether it is drawn, still packed, and in the
# viewport. A holder's own box is asked for only when its section is in view:
# asking it of a section the browser skips (content-visibility) lays that
# section out, which for a thousand sections takes seconds.
HOLDERS = """function inView(e) { var r = e.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight && r.height > 0; }
return Array.from(document.querySelectorAll('figure.plot')).map(function (f) {
  return {id: f.id, drawn: f.querySelector('svg') !== null, kept: f.hasAttribute('data-picture'),
          inView: inView(f.closest('section')) && inView(f)}; });"""


def click_header(browser, words):
    browser.js("""var want = arguments[0];
      Array.from(document.querySelectorAll('#pair-table thead th'))
        .find(function (h) { return h.textContent === want; }).click();""", words)


def check_no_console_errors(browser):
    errors = browser.console_errors()
    check(not errors, "errors in the browser's console: %s" % json.dumps(errors, indent=1))


def set_filter(browser, path, verdict):
    browser.js("""var p = document.getElementById('filter-path');
      p.value = arguments[0]; p.dispatchEvent(new Event('input'));
      var v = document.getElementById('filter-verdict');
      v.value = arguments[1]; v.dispatchEvent(new Event('change'));""", path, verdict)


def expect_rows(browser, want, what):
    rows = [tuple(r) for r in browser.js(ROWS)]
    check(rows == want, "%s: rows %s, expected %s" % (what, rows, want))


def check_drawn_only_in_view(browser, what, opened=None):
    """Every picture in view is drawn, and none other is but that of the
    section a link opened: drawn pictures are in the DOM as SVG, the others
    still packed in their holder's data-picture."""
    browser.settle()
    browser.wait(HOLDERS.replace("return Array", "var holders = Array") +
                 " return holders.every(function (h) { return !h.inView || h.drawn; });")
    holders = browser.js(HOLDERS)
    drawn_out_of_view = [h["id"] for h in holders
                         if h["drawn"] and not h["inView"] and h["id"] != opened]
    check(not drawn_out_of_view, "%s: %d pictures drawn out of view: %s" %
          (what, len(drawn_out_of_view), drawn_out_of_view[:10]))
    check(all(h["drawn"] != h["kept"] for h in holders), "%s: a picture both drawn and kept" % what)
    return holders


# ---------------------------------------------------------------- tree
def tree_test(args):
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    a = noise(12000, 1)
    # name: (IN0, IN1); the differences are steps of 3277, 33 and 3 (-20,
    # -60 and -80.8 dBFS), and the odd name has what HTML and URLs escape.
    pairs = {
        "same.wav": (a, a),
        "sub dir/take 1.wav": (a, with_step(a, 6000, 33)),
        "loud.wav": (a, with_step(a, 3000, 3277)),
        "quiet.wav": (a, with_step(a, 9000, 3)),
        "odd & 'name' <1>#.wav": (a, a),
    }
    for name, (x, y) in pairs.items():
        write_wav(os.path.join(work, "a", name), x)
        write_wav(os.path.join(work, "b", name), y)
    write_wav(os.path.join(work, "a", "only.wav"), a)
    for side in "ab":
        with open(os.path.join(work, side, "bad.wav"), "w") as f:
            f.write("not audio\n")
    report = os.path.join(work, "report", "tree.html")
    os.makedirs(os.path.dirname(report))
    run_fxhost([args.fxhost, "process", args.plugin, os.path.join(work, "a"), os.path.join(work, "b"),
                "-o", os.path.join(work, "out"), "--outputs", os.path.join(work, "outs"),
                "--fail-above", "-50", "--jobs", "2", "--report", report], 9)
    check(os.listdir(os.path.dirname(report)) == ["tree.html"],
          "beside the report: %s" % os.listdir(os.path.dirname(report)))

    worst_first = [("error", "bad.wav"), ("missing", "only.wav"), ("failed", "loud.wav"),
                   ("passed", "sub dir/take 1.wav"), ("passed", "quiet.wav"),
                   ("identical", "odd & 'name' <1>#.wav"), ("identical", "same.wav")]
    browser = Browser()
    try:
        browser.open(report)
        browser.wait("return document.documentElement.hasAttribute('data-ready')")
        counts = browser.js(COUNTS)
        check(counts == {"error": 1, "missing": 1, "failed": 1, "passed": 2, "identical": 2},
              "counts %s" % counts)
        overall = browser.js("return document.getElementById('overall').textContent")
        check(overall.startswith("errors: 1 pair could not be processed"), "verdict line: " + overall)
        expect_rows(browser, worst_first, "at load")
        check(browser.js("return document.getElementById('shown').textContent") == "7 pairs",
              "the count of rows shown")

        # Sorting: the largest difference first (its first click), then the
        # smallest; rows without one stay last in their worst-first order.
        no_difference = [("error", "bad.wav"), ("missing", "only.wav"),
                         ("identical", "odd & 'name' <1>#.wav"), ("identical", "same.wav")]
        click_header(browser, "largest difference")
        expect_rows(browser, [("failed", "loud.wav"), ("passed", "sub dir/take 1.wav"),
                              ("passed", "quiet.wav")] + no_difference, "largest difference first")
        click_header(browser, "largest difference")
        expect_rows(browser, [("passed", "quiet.wav"), ("passed", "sub dir/take 1.wav"),
                              ("failed", "loud.wav")] + no_difference, "smallest difference first")
        click_header(browser, "first difference")
        expect_rows(browser, [("failed", "loud.wav"), ("passed", "sub dir/take 1.wav"),
                              ("passed", "quiet.wav")] + no_difference, "earliest difference first")
        click_header(browser, "pair")
        expect_rows(browser, sorted(worst_first, key=lambda r: r[1]), "by path")
        click_header(browser, "verdict")
        expect_rows(browser, worst_first, "by verdict again")

        # Filtering by a part of the path, then by verdict, then both.
        set_filter(browser, "SUB", "")
        expect_rows(browser, [("passed", "sub dir/take 1.wav")], "path filter 'SUB'")
        check(browser.js("return document.getElementById('shown').textContent") ==
              "1 of 7 pairs shown", "the count of rows shown, filtered")
        set_filter(browser, "", "passed")
        expect_rows(browser, [("passed", "sub dir/take 1.wav"), ("passed", "quiet.wav")],
                    "verdict filter")
        set_filter(browser, ".wav", "identical")
        expect_rows(browser, [("identical", "odd & 'name' <1>#.wav"), ("identical", "same.wav")],
                    "both filters")
        set_filter(browser, "", "")
        expect_rows(browser, worst_first, "no filter")

        # A pair's section, opened from its row: its figures, its plot drawn,
        # its links to files that exist.
        browser.js("""Array.from(document.querySelectorAll('#pair-table a'))
          .find(function (a) { return a.textContent === 'loud.wav'; }).click();""")
        section = browser.js("return location.hash.slice(1)")
        check(section.startswith("pair-"), "the row's link went to " + section)
        browser.wait("return document.querySelector('#%s figure.plot[data-drawn] svg') !== null" % section)
        plot = browser.js("""var f = document.querySelector('#' + arguments[0] + ' figure.plot svg');
          if (!f) return null; var r = f.getBoundingClientRect();
          return {width: r.width, height: r.height, lines: f.querySelectorAll('polyline').length,
                  top: r.top};""", section)
        check(plot is not None, "the plot of loud.wav is not drawn")
        check(plot["width"] > 500 and plot["height"] > 200 and plot["lines"] >= 3,
              "the plot of loud.wav is not drawn whole: %s" % plot)
        text = browser.js("return document.getElementById(arguments[0]).innerText", section)
        for words in ["FAILED", "largest difference", "-20.00 dBFS", "frame 3000",
                      "threshold (--fail-above)", "-50.00 dBFS", "sample rate", "48000 Hz"]:
            check(words in text, "the section of loud.wav lacks '%s':\n%s" % (words, text))
        links = browser.js("""return Array.from(document.querySelectorAll('#' + arguments[0] +
          ' .files a')).map(function (a) { return [a.previousElementSibling.textContent, a.href]; });""",
                           section)
        roles = [role for role, _ in links]
        check(roles == ["IN0", "IN1", "output 2", "output 0", "output 1"], "links %s" % links)
        for role, href in links:
            path = urllib.request.url2pathname(urllib.parse.urlparse(href).path)
            check(os.path.isfile(path), "the %s link %s names no file" % (role, href))
        # The odd name's links too: escaped in the HTML and in the URL.
        odd = browser.js("""return Array.from(document.querySelectorAll('section.pair'))
          .find(function (s) { return s.querySelector('h3').textContent.indexOf('odd & ') >= 0; })
          .querySelector('.files a').href;""")
        check(os.path.isfile(urllib.request.url2pathname(urllib.parse.urlparse(odd).path)),
              "the odd name's link %s names no file" % odd)
        problems = browser.js("return document.getElementById('problems').innerText")
        for words in ["bad.wav: error", "not an audio file", "only.wav: missing, only in"]:
            check(words in problems, "the list of problems lacks '%s': %s" % (words, problems))
        check_no_console_errors(browser)
    finally:
        browser.close()

    # With scripts off the table, the figures and the pictures are all there.
    plain = Browser(scripts=False)
    try:
        plain.open(report)
        check(not plain.js("return document.documentElement.hasAttribute('data-ready')"),
              "the script ran in a browser with scripts off")
        expect_rows(plain, worst_first, "with scripts off")
        notes = plain.js("return Array.from(document.querySelectorAll('figure.plot'))"
                         ".filter(function (f) { return f.textContent.indexOf('drawn by the page') >= 0; })"
                         ".length")
        check(notes == 5, "with scripts off %d of the 5 pictures say why they are not drawn" % notes)
        # (textContent: sections out of view are not laid out, so have no innerText)
        text = plain.js("return document.body.textContent")
        for words in ["-59.94 dBFS", "-80.77 dBFS", "Missing files, errors and crashes",
                      "first difference", "frame 9000, time 0.188 s, channel 1"]:
            check(words in text, "with scripts off the page lacks '%s'" % words)
    finally:
        plain.close()
    spectrum_table_test(args)
    print("report_browser: the report of %d pairs reads and works as it should" % len(worst_first))


def spectrum_table_test(args):
    """With --spectrum the table gains the residual's loudness: it sorts
    loudest first, and the path filter still reads the paths."""
    work = os.path.join(args.work, "spectrum")
    a = noise(RATE, 3)
    other = noise(RATE, 4)
    pairs = {"loud.wav": 16, "soft.wav": 256, "same.wav": None}  # the residual: other / this
    for name, divisor in pairs.items():
        write_wav(os.path.join(work, "a", name), a)
        write_wav(os.path.join(work, "b", name),
                  a if divisor is None else [x + d // divisor for x, d in zip(a, other)])
    report = os.path.join(work, "spectrum.html")
    run_fxhost([args.fxhost, "process", args.plugin, os.path.join(work, "a"), os.path.join(work, "b"),
                "-o", os.path.join(work, "out"), "--spectrum", "--report", report], 8)
    browser = Browser()
    try:
        browser.open(report)
        browser.wait("return document.documentElement.hasAttribute('data-ready')")
        click_header(browser, "residual loudness")
        expect_rows(browser, [("failed", "loud.wav"), ("failed", "soft.wav"), ("identical", "same.wav")],
                    "the loudest residual first")
        cells = browser.js("""return Array.from(document.querySelectorAll('#pair-table tbody tr'))
          .map(function (r) { return r.cells[3].textContent; });""")
        check(cells[0].endswith(" LU)") and cells[2] == "silent", "the loudness cells: %s" % cells)
        set_filter(browser, "SOFT", "")
        expect_rows(browser, [("failed", "soft.wav")], "path filter 'SOFT' with --spectrum")
        check_no_console_errors(browser)
    finally:
        browser.close()


# ---------------------------------------------------------------- scale
def make_pairs(work, count):
    """count pairs in folders of 100, as hard links to four pairs of files
    (identical, and three differences), so that the tree costs no room."""
    base = os.path.join(work, "base")
    a = noise(12000, 7)
    kinds = [(a, a), (a, with_step(a, 2000, 33)), (a, with_step(a, 8000, 330)), (a, with_step(a, 500, 3))]
    for k, (x, y) in enumerate(kinds):
        write_wav(os.path.join(base, "a%d.wav" % k), x)
        write_wav(os.path.join(base, "b%d.wav" % k), y)
    for i in range(count):
        rel = os.path.join("group-%02d" % (i // 100), "take-%04d.wav" % i)
        for side in "ab":
            path = os.path.join(work, side, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.link(os.path.join(base, "%s%d.wav" % (side, i % len(kinds))), path)


def scale_test(args):
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    sizes = {}
    for count in (args.pairs // 10, args.pairs):
        tree = os.path.join(work, str(count))
        make_pairs(tree, count)
        report = os.path.join(work, "report-%d.html" % count)
        run_fxhost([args.fxhost, "process", args.plugin, os.path.join(tree, "a"),
                    os.path.join(tree, "b"), "-o", os.path.join(tree, "out"), "--jobs", "4",
                    "--report", report], 8)
        sizes[count] = os.path.getsize(report)
        shutil.rmtree(tree)  # the outputs: 24 kB a pair
    small, large = args.pairs // 10, args.pairs
    per_pair = (sizes[large] - sizes[small]) / (large - small)
    report = os.path.join(work, "report-%d.html" % large)

    browser = Browser()
    try:
        browser.open(report)
        browser.wait("return document.documentElement.hasAttribute('data-ready')")
        timing = browser.js("""var n = performance.getEntriesByType('navigation')[0];
          var paint = performance.getEntriesByName('first-contentful-paint')[0];
          var ready = performance.getEntriesByName('fxhost-report-ready')[0];
          return {paint: paint ? paint.startTime : null, ready: ready ? ready.startTime : null,
                  interactive: n.domInteractive, loaded: n.loadEventEnd};""")
        # The table is there whole at load, and every section with it.
        rows = browser.js("return document.querySelectorAll('#pair-table tbody tr').length")
        check(rows == large, "%d rows at load, expected %d" % (rows, large))
        sections = browser.js("return document.querySelectorAll('section.pair').length")
        check(sections == large, "%d sections, expected %d" % (sections, large))
        holders = check_drawn_only_in_view(browser, "at load")
        check(len(holders) == large, "%d pictures, expected %d" % (len(holders), large))
        drawn_at_load = sum(h["drawn"] for h in holders)
        # A section far down, opened by a link: its picture is drawn, and
        # still none out of view.
        target = browser.js("return document.querySelectorAll('section.pair')[arguments[0]].id",
                            large * 3 // 4 + 1)
        browser.js("location.hash = arguments[0]", "#" + target)
        browser.wait("return document.querySelector('#%s figure.plot[data-drawn] svg') !== null" % target)
        holders = check_drawn_only_in_view(browser, "after opening " + target,
                                           opened=target.replace("pair-", "plot-"))
        drawn = sum(h["drawn"] for h in holders)
        check(0 < drawn <= 3, "%d pictures drawn after opening one section" % drawn)
        check_no_console_errors(browser)
    finally:
        browser.close()

    def ms(value):
        return "n/a" if value is None else "%.0f ms" % value
    print("report_browser: %d pairs: %d bytes (%d pairs: %d bytes), %.0f bytes per pair" %
          (large, sizes[large], small, sizes[small], per_pair))
    print("report_browser: time to first render of %d pairs: first contentful paint %s, "
          "table ready (script done) %s, DOM interactive %s, load event %s; "
          "%d pictures drawn at load" %
          (large, ms(timing["paint"]), ms(timing["ready"]), ms(timing["interactive"]),
           ms(timing["loaded"]), drawn_at_load))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["tree", "scale"])
    parser.add_argument("--fxhost", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--pairs", type=int, default=1000)
    args = parser.parse_args()
    if args.mode == "tree":
        tree_test(args)
    else:
        scale_test(args)


if __name__ == "__main__":
    main()
