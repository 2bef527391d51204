#!/usr/bin/python3
"""The plant page in headless Chromium against a running PyrolanWeb.

    page_test.py CASE URL --shots DIR [--shots DIR ...] [--server-pid PID] [--user NAME --password TEXT]

CASE: plant (every plane drawn in palette colours, cold-spot labels in the alarm colour), history (the
timeline moves the picture), noserver (a killed server: the no-server band, then the picture again),
logins (every path 401 without a session, then the login form opens the page). Exits 0 when the case
holds, 1 with the reason on standard error otherwise; screenshots go to every --shots folder.
"""
import argparse
import os
import shutil
import signal
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

SIZES = [(1920, 1080), (1280, 720), (1024, 768)]


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


class Page:
    def __init__(self, shots):
        self.shots = shots
        self.profile = tempfile.mkdtemp(prefix='pyrolan-chromium-')
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for flag in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--user-data-dir=' + self.profile, '--window-size=1920,1080']:
            options.add_argument(flag)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        self.driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        self.driver.set_script_timeout(10)

    def close(self):
        try:
            for entry in self.driver.get_log('browser'):
                print('browser:', entry.get('message', ''), file=sys.stderr)
        finally:
            self.driver.quit()
            shutil.rmtree(self.profile, ignore_errors=True)

    def size(self, width, height):
        # The viewport itself, not the window around it.
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                    {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def hook(self):
        return self.js('return window.pyrolanTest || null')

    def wait(self, what, condition, seconds):
        deadline = time.monotonic() + seconds
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failed(f'{what}: not within {seconds} s; page state {self.hook()}')
            time.sleep(0.05)

    def shot(self, name):
        for folder in self.shots:
            self.driver.save_screenshot(os.path.join(folder, f'web-{name}.png'))

    def click(self, selector):
        self.driver.find_element(By.CSS_SELECTOR, selector).click()


# Counts a canvas's pixels by kind: palette (blue through cyan to green: no red, blue or green strong),
# alarm (the alarm colour, orange), all.
PIXELS = """
const [canvas, alarm] = arguments;
const ctx = canvas.getContext('2d');
const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
const a = [1, 3, 5].map((i) => parseInt(alarm.slice(i, i + 2), 16));
let palette = 0, orange = 0, all = 0;
for (let i = 0; i < data.length; i += 4) {
    const [r, g, b, o] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
    if (o < 255) continue;
    ++all;
    if (r < 30 && (g > 120 || b > 120)) ++palette;
    if (Math.abs(r - a[0]) < 25 && Math.abs(g - a[1]) < 25 && Math.abs(b - a[2]) < 25) ++orange;
}
return {palette, orange, all};
"""

# Every plane's canvas holds as many pixels as it shows: drawn since the last resize.
DRAWN_AT_SIZE = """
return [...document.querySelectorAll('.plane-canvas')].every(
    (c) => c.width === Math.max(1, Math.round(c.clientWidth * devicePixelRatio)) &&
           c.height === Math.max(1, Math.round(c.clientHeight * devicePixelRatio)));
"""

CANVAS_SUM = """
const data = arguments[0].getContext('2d').getImageData(0, 0, arguments[0].width, arguments[0].height).data;
let sum = 0;
for (let i = 0; i < data.length; i += 7) sum = (sum * 31 + data[i]) % 1000000007;
return sum;
"""


def live_plant(page, url):
    page.driver.get(url)
    page.wait('every plane drawn with an image',
              lambda: (h := page.hook()) and h['planes'] > 0 and h['planesDrawn'] == h['planes'], 20)
    return page.hook()


def case_plant(page, url, _args):
    live_plant(page, url)
    alarm = '#ff8000'
    # Labels come and go with the simulated spots: wait for a plane with one drawn.
    page.wait('a cold-spot label drawn', lambda: any(page.hook()['labels'].values()), 20)
    # The planes' freshness follows their images by up to a second of the server's status.
    page.wait('a plane live without a band', lambda: not all(page.hook()['bands'].values()), 20)
    canvases = page.driver.find_elements(By.CSS_SELECTOR, '.plane-canvas')
    hook = page.hook()
    check(len(canvases) == hook['planes'], f'{len(canvases)} canvases for {hook["planes"]} planes')
    labelled = 0
    coloured = 0
    for canvas in canvases:
        counts = page.js(PIXELS, canvas, alarm)
        # A plane under a freshness band is greyed, not in the palette's colours.
        if not hook['bands'][canvas.get_attribute('data-slot')]:
            check(counts['palette'] > counts['all'] // 4, f'a live plane without palette colours: {counts}')
            coloured += 1
        if counts['orange'] > 20:
            labelled += 1
    check(coloured > 0, f'no live plane; bands {hook["bands"]}')
    check(labelled > 0, f'no plane shows pixels of the alarm colour; labels {hook["labels"]}')
    for width, height in SIZES:
        page.size(width, height)
        page.wait(f'every plane drawn at {width}x{height}', lambda: page.js(DRAWN_AT_SIZE), 5)
        page.shot(f'plant-{width}x{height}')


def case_history(page, url, _args):
    live_plant(page, url)
    page.click('.plane-card')
    page.wait('the plane shown large', lambda: page.hook()['large'] >= 0, 5)
    canvas = page.driver.find_element(By.ID, 'large-canvas')
    ActionChains(page.driver).move_to_element(canvas).perform()
    page.wait('the hover readout', lambda: '°C' in page.driver.find_element(By.ID, 'readout').text
              or 'нет данных' in page.driver.find_element(By.ID, 'readout').text, 5)
    page.click('#enter-history')
    page.wait('the first history image', lambda: page.hook()['history']['frames'] >= 1 and
              page.hook()['history']['counter'] >= 0, 15)
    page.shot('history-entered')

    def step(what, action):
        before = page.hook()['history']
        picture = page.js(CANVAS_SUM, canvas)
        action()
        page.wait(f'the answer to {what}', lambda: page.hook()['history']['frames'] > before['frames']
                  and not page.hook()['history']['busy'], 15)
        after = page.hook()['history']
        check(after['time'] != before['time'], f'{what}: the shown time stayed {after["timeText"]}')
        check(page.driver.find_element(By.ID, 'shown-time').text.endswith(after['timeText']),
              f'{what}: the shown time is not written')
        page.wait(f'{what}: the picture redrawn', lambda: page.js(CANVAS_SUM, canvas) != picture, 5)
        return after

    first = page.hook()['history']
    previous = step('previous image', lambda: page.click('#prev-image'))
    check(previous['time'] < first['time'], f'previous image at {previous["timeText"]} after {first["timeText"]}')
    timeline = page.driver.find_element(By.ID, 'timeline')
    # A click on the timeline's first tenth: an image well before the shown one.
    step('timeline click', lambda: ActionChains(page.driver).move_to_element_with_offset(
        timeline, -timeline.size['width'] * 2 // 5, 0).click().perform())
    check(page.hook()['history']['time'] < previous['time'], 'the timeline click did not go back')
    step('next image', lambda: page.click('#next-image'))
    page.shot('history-moved')
    page.click('#live')
    page.wait('back to live', lambda: page.driver.find_element(By.ID, 'shown-time').text == 'Текущие данные', 5)


def case_noserver(page, url, args):
    live_plant(page, url)
    before = page.hook()['framesReceived']
    os.kill(args.server_pid, signal.SIGKILL)
    killed = time.monotonic()
    page.wait('the no-server band', lambda: page.hook()['lastState'] == 'noserver' and any(
        band and band[0] == 'НЕТ СВЯЗИ С СЕРВЕРОМ' for band in page.hook()['bands'].values()), 2)
    print(f'no-server band after {time.monotonic() - killed:.2f} s', file=sys.stderr)
    page.shot('noserver')
    page.wait('the picture back', lambda: page.hook()['lastState'] == 'live' and
              page.hook()['framesReceived'] > before and not any(page.hook()['bands'].values()), 30)
    page.shot('server-back')


def case_logins(page, url, args):
    opener = urllib.request.build_opener()
    paths = ['/', '/index.html', '/app.js', '/api/session', '/api/journal?from=0&to=1&limit=1',
             '/api/history?tank=0&plane=0&op=load&time=0', '/ws', '/nothing-here']
    for path in paths:
        try:
            status = opener.open(url.rstrip('/') + path, timeout=5).status
        except urllib.error.HTTPError as error:
            status = error.code
        check(status == 401, f'{path} answered {status} without a session')
    page.driver.get(url.rstrip('/') + '/login.html')
    page.driver.find_element(By.ID, 'user').send_keys(args.user)
    page.driver.find_element(By.ID, 'password').send_keys('wrong' + args.password)
    page.click('#submit')
    page.wait('the refusal', lambda: page.driver.find_element(By.ID, 'error').text != '', 5)
    page.driver.find_element(By.ID, 'password').clear()
    page.driver.find_element(By.ID, 'password').send_keys(args.password)
    page.click('#submit')
    page.wait('the plant after the login', lambda: (h := page.hook()) and h['connected'] and h['planes'] > 0, 15)
    page.shot('after-login')


CASES = {'plant': case_plant, 'history': case_history, 'noserver': case_noserver, 'logins': case_logins}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('case', choices=CASES)
    parser.add_argument('url')
    parser.add_argument('--shots', action='append', default=[])
    parser.add_argument('--server-pid', type=int, default=0)
    parser.add_argument('--user', default='')
    parser.add_argument('--password', default='')
    args = parser.parse_args()
    page = Page(args.shots)
    try:
        CASES[args.case](page, args.url, args)
    except Failed as failure:
        page.shot(f'{args.case}-failed')
        print(f'{args.case}: {failure}', file=sys.stderr)
        return 1
    finally:
        page.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
