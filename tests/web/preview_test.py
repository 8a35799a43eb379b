#!/usr/bin/python3
"""The live preview page in a real browser (headless Chromium through
Selenium), served by scripts/preview.sh: for every operator, pictures set
through the page's own controls must equal `ophost render` of the same
sources and values byte for byte (compared as R'G'B'A, the page's bytes
against ophost's PNG, both from the same conversion), and so must the
command the page offers to copy when it is run.

Usage: preview_test.py --web build/web --ophost build/bin/ophost
                       [--artefacts DIR] [--latency]
--latency measures instead how long a slider move takes to show a
1280x720 render, per operator, and prints the table.
"""
import argparse
import base64
import os
import shlex
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    print('preview_test.py: skipped: no Selenium for this python3 (Debian: python3-selenium)')
    sys.exit(77)

from pngfile import png_rgba, write_png  # noqa: E402

ARGS = None
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def browser():
    options = webdriver.ChromeOptions()
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--window-size=1600,1100',
                 '--user-data-dir=' + tempfile.mkdtemp(prefix='preview-chromium-')):
        options.add_argument(flag)
    # Chromium refuses to start as root inside its sandbox.
    if hasattr(os, 'geteuid') and os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    chromium = os.environ.get('CHROMIUM') or '/usr/bin/chromium'
    options.binary_location = chromium
    driver = os.environ.get('CHROMEDRIVER') or '/usr/bin/chromedriver'
    return webdriver.Chrome(service=Service(driver), options=options)


class Page:
    """The page's controls as a user works them, and what it shows."""

    def __init__(self, driver):
        self.driver = driver

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, before, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            state = self.js('return [opsPreview.idle, opsPreview.renders, opsPreview.error];')
            if state[0] and (state[1] > before or state[2]):
                if state[2]:
                    raise AssertionError('the page says: ' + state[2])
                return
            time.sleep(0.02)
        raise AssertionError('no render within %d s' % timeout)

    def renders(self):
        return self.js('return opsPreview.renders;')

    def change(self, action):
        before = self.renders()
        action()
        self.wait(before)

    # Each control below is worked only when its value changes, as a user's
    # change would be: the page renders on every change.
    def choose(self, element_id, text):
        select = Select(self.driver.find_element(By.ID, element_id))
        if select.first_selected_option.text != text:
            self.change(lambda: select.select_by_visible_text(text))

    def set_input(self, css, value, event):
        if self.js('return document.querySelector(arguments[0]).value;', css) == str(value):
            return
        self.change(lambda: self.js(
            'const e = document.querySelector(arguments[0]); e.value = arguments[1];'
            'e.dispatchEvent(new Event(arguments[2]));', css, str(value), event))

    def set_param(self, param, value):
        if param['choice']:
            select = Select(self.driver.find_element(By.CSS_SELECTOR, '#params select[name="%s"]' % param['name']))
            if select.first_selected_option.get_attribute('value') != str(value):
                self.change(lambda: select.select_by_index(value))
        else:
            self.set_input('#params input[type=range][name="%s"]' % param['name'], value, 'input')

    def rgba(self):
        text = self.js('''
            const bytes = opsPreview.rgba; let text = '';
            for (let i = 0; i < bytes.length; i += 32768)
              text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
            return [opsPreview.width, opsPreview.height, btoa(text)];''')
        return text[0], text[1], base64.b64decode(text[2])

    def command(self):
        return self.js('return opsPreview.command;')


def other_value(param):
    """A value other than the default: the last entry, or two thirds up the range."""
    if param['choice']:
        return len(param['entries']) - 1 if param['default'] != len(param['entries']) - 1 else 0
    value = param['min'] + (param['max'] - param['min']) * 2 // 3
    return value if value != param['default'] else param['max']


def value_word(param, value):
    return param['entries'][value] if param['choice'] else str(value)


class PreviewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.server = subprocess.Popen([os.path.join(SOURCE_DIR, 'scripts', 'preview.sh'), str(cls.port), ARGS.web],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(('127.0.0.1', cls.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        cls.driver = browser()
        cls.page = Page(cls.driver)
        cls.scratch = tempfile.mkdtemp(prefix='preview-test-')

    def setUp(self):
        # Each test starts from the page as a user first sees it.
        self.driver.get('http://127.0.0.1:%d/' % self.port)
        self.page.wait(0)
        self.operators = self.page.js('return opsPreview.operators;')

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.terminate()
        cls.server.wait()

    def ophost(self, words, cwd=None):
        out = os.path.join(self.scratch, 'expected.png')
        if os.path.exists(out):
            os.unlink(out)
        run = subprocess.run([ARGS.ophost] + words + ['-o', out], cwd=cwd, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, ' '.join(words) + ': ' + run.stderr)
        return png_rgba(out)

    def page_command(self, cwd=None):
        """The first line of the page's command, run with this build's ophost into a scratch file."""
        words = shlex.split(self.page.command().splitlines()[0])
        self.assertEqual(words[:2], ['ophost', 'render'])
        self.assertEqual(words[-2], '-o')
        return self.ophost(words[1:-2], cwd=cwd)

    def assert_same(self, expected, what):
        width, height, shown = self.page.rgba()
        self.assertEqual((width, height), expected[:2], what)
        if shown != expected[2]:
            first = next(i for i in range(len(shown)) if shown[i] != expected[2][i]) // 4
            self.fail('%s: the page differs from ophost first at pixel %d,%d' % (what, first % width, first // width))

    def screenshot(self, name):
        if ARGS.artefacts:
            os.makedirs(ARGS.artefacts, exist_ok=True)
            self.driver.save_screenshot(os.path.join(ARGS.artefacts, name + '.png'))

    def test_every_operator_equals_ophost(self):
        self.page.choose('size', '320x240')
        self.page.set_input('#frames', 25, 'change')
        for index, op in enumerate(self.operators):
            self.page.choose('operator', op['name'])
            # The page explains the operator in the registry's words.
            self.assertTrue(op['description'])
            self.assertEqual(self.driver.find_element(By.ID, 'description').text, op['description'])
            transition = op['kind'] == 'transition'
            for combination in ('defaults', 'others'):
                values = [p['default'] if combination == 'defaults' else other_value(p) for p in op['params']]
                for param, value in zip(op['params'], values):
                    self.page.set_param(param, value)
                uses_run = transition or (op['lengthUse'] == 'while' and values[op['lengthParam']] == op['lengthValue'])
                for position in ((0, 12, 24) if uses_run else (None,)):
                    with self.subTest(op=op['name'], values=combination, position=position):
                        words = ['render', op['name'], '--in0', 'pattern:bars', '--size', '320x240']
                        if transition:
                            words += ['--in1', 'pattern:rings']
                        for param, value in zip(op['params'], values):
                            words += ['--set', '%s=%s' % (param['name'], value_word(param, value))]
                        if position is not None:
                            self.page.set_input('#position', position, 'input')
                            words += ['--position', str(position), '--length', '24']
                        expected = self.ophost(words)
                        self.assert_same(expected, ' '.join(words))
                        self.assert_same(self.page_command(), 'the page\'s command ' + self.page.command())
            for param in op['params']:
                self.page.set_param(param, param['default'])
            self.screenshot(op['name'])

    def test_area_drawn_and_rendered(self):
        op = next(o for o in self.operators if o['area'] and o['kind'] == 'filter')
        self.page.choose('size', '320x240')
        self.page.choose('operator', op['name'])
        for field, value in (('x', 40), ('y', 30), ('w', 150), ('h', 90)):
            self.page.set_input('#area-' + field, value, 'change')
        self.page.change(lambda: self.driver.find_element(By.ID, 'area-on').click())
        expected = self.ophost(['render', op['name'], '--in0', 'pattern:bars', '--size', '320x240',
                                '--area', '40,30,150,90'])
        self.assert_same(expected, op['name'] + ' with an area')
        self.assert_same(self.page_command(), 'the page\'s command ' + self.page.command())
        # The rectangle is drawn on the overlay (its left edge at x = 40),
        # not into the rendered pixels.
        painted = self.page.js('''const o = document.getElementById('overlay').getContext('2d');
            const edge = o.getImageData(40, 30, 1, 90).data, inside = o.getImageData(100, 60, 1, 1).data;
            let most = 0; for (let i = 3; i < edge.length; i += 4) most = Math.max(most, edge[i]);
            return [most, inside[3]];''')
        self.assertEqual(painted, [255, 0])

    def test_a_chosen_picture_renders(self):
        # An odd size and every byte value, as a user's PNG might have.
        width, height = 151, 101
        rgba = bytes(((x * 7 + y * 3) & 255 if c == 0 else (x * y) & 255 if c == 1 else (x + 5 * y) & 255 if c == 2
                      else 255) for y in range(height) for x in range(width) for c in range(4))
        picture = os.path.join(self.scratch, 'my picture.png')
        write_png(picture, width, height, rgba)
        tint = next(o for o in self.operators if o['name'] == 'Tint')
        angle = next(p for p in tint['params'] if p['name'] == 'angle')
        for name, words in (('Tint', ['--set', 'angle=200']), ('Wave', ['--in1', 'pattern:rings'])):
            with self.subTest(op=name):
                self.page.choose('operator', name)
                if name == 'Tint':
                    self.page.set_param(angle, 200)
                    self.page.change(lambda: self.driver.find_element(
                        By.CSS_SELECTOR, '.source[data-source="0"] .file').send_keys(picture))
                else:
                    self.page.set_input('#position', 12, 'input')
                    words += ['--position', '12', '--length', '24']
                expected = self.ophost(['render', name, '--in0', picture] + words)
                self.assert_same(expected, name + ' on a chosen picture')
                self.assert_same(self.page_command(cwd=self.scratch), 'the page\'s command ' + self.page.command())
        self.screenshot('chosen-picture')


def latency():
    """The time from a slider move to the shown 1280x720 render, per operator (median of 7 moves)."""
    port = free_port()
    server = subprocess.Popen([os.path.join(SOURCE_DIR, 'scripts', 'preview.sh'), str(port), ARGS.web],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    driver = browser()
    try:
        page = Page(driver)
        driver.get('http://127.0.0.1:%d/' % port)
        page.wait(0)
        page.choose('size', '1280x720')
        print('| operator | render in the worker (ms) | slider move to picture shown (ms) |')
        print('|---|---|---|')
        for op in page.js('return opsPreview.operators;'):
            page.choose('operator', op['name'])
            slider = next((p for p in op['params'] if not p['choice']), None)
            shown, worker = [], []
            for i in range(7):
                before = page.renders()
                if slider:
                    css = '#params input[type=range][name="%s"]' % slider['name']
                    value = slider['min'] + (slider['max'] - slider['min']) * (i + 1) // 9
                else:
                    css, value = '#position', 3 + i
                start = page.js('''const e = document.querySelector(arguments[0]); const t = performance.now();
                    e.value = arguments[1]; e.dispatchEvent(new Event('input')); return t;''', css, str(value))
                page.wait(before)
                shown.append(page.js('return opsPreview.shownAt;') - start)
                worker.append(page.js('return opsPreview.ms;'))
            print('| %s | %.1f | %.1f |' % (op['name'], statistics.median(worker), statistics.median(shown)))
    finally:
        driver.quit()
        server.terminate()


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', required=True)
    parser.add_argument('--ophost', required=True)
    parser.add_argument('--artefacts')
    parser.add_argument('--latency', action='store_true')
    ARGS, rest = parser.parse_known_args()
    ARGS.web = os.path.abspath(ARGS.web)
    ARGS.ophost = os.path.abspath(ARGS.ophost)
    for tool in (os.environ.get('CHROMIUM') or '/usr/bin/chromium', os.environ.get('CHROMEDRIVER') or '/usr/bin/chromedriver'):
        if not os.access(tool, os.X_OK):
            print('preview_test.py: skipped: no %s (Debian: chromium, chromium-driver)' % tool)
            sys.exit(77)
    if ARGS.latency:
        latency()
        sys.exit(0)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
