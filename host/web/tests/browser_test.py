#!/usr/bin/python3
"""The web page in a real browser (headless Chromium through Selenium) over the demo: a wrong
password refused, the overview's values changing without a reload, a sensor's chart drawn from
its history, the CSV, a reader refused a write and an admin's rename; pictures of the overview
and a chart at desktop and phone sizes.

browser_test.py ZULKERNEL SCREENSHOT_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from prometheus_client.parser import text_string_to_metric_families
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ZULKERNEL, SHOTS = sys.argv[1], sys.argv[2]
SIZES = {"desktop": (1280, 900), "phone": (390, 844)}


def command(data, *words, stdin=""):
    subprocess.run([ZULKERNEL, "--data", data, *words], input=stdin, text=True, check=True,
                   stdout=subprocess.DEVNULL)


def start_host(data):
    env = dict(os.environ, ZUL_INTERVAL_UNIT_MS="200")  # a reading about every second
    host = subprocess.Popen([ZULKERNEL, "--demo", "--data", data, "--headless"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.time() + 30
    for line in host.stdout:
        found = re.search(r"\[Web\] the web page is at (http://\S+)", line)
        if found:
            return host, found.group(1).rstrip("/")
        if time.time() > deadline:
            break
    host.kill()
    raise SystemExit("the host did not name its web page")


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def check_metrics(url):
    """/metrics with HTTP Basic authentication, as Prometheus scrapes it, read by its own parser."""
    passwords = urllib.request.HTTPPasswordMgrWithDefaultRealm()
    passwords.add_password(None, url, "bob", "reader password")
    opener = urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(passwords))
    deadline = time.time() + 30
    while True:  # until every demo sensor has read once
        text = opener.open(url + "/metrics", timeout=20).read().decode()
        families = {f.name: f for f in text_string_to_metric_families(text)}
        values = families["zulkernel_sensor_value"].samples
        if len(values) >= 6 or time.time() > deadline:
            break
        time.sleep(0.5)
    assert len(values) >= 6 and all(s.labels["rom"] and s.labels["bus"] for s in values), values
    assert families["zulkernel_bus_port_ok"].samples, text


def log_in(driver, url, user, password):
    driver.get(url + "/login")
    driver.find_element(By.NAME, "user").send_keys(user)
    driver.find_element(By.NAME, "password").send_keys(password)
    driver.find_element(By.CSS_SELECTOR, "form.login button").click()


def shoot(driver, name, element=None):
    for size, (width, height) in SIZES.items():
        driver.set_window_size(width, height)
        time.sleep(0.3)
        if element:
            driver.execute_script("document.querySelector(arguments[0]).scrollIntoView()", element)
        driver.save_screenshot(os.path.join(SHOTS, "web-%s-%s.png" % (name, size)))
    driver.set_window_size(*SIZES["desktop"])


def main():
    os.makedirs(SHOTS, exist_ok=True)
    data = tempfile.mkdtemp(prefix="zul-web-")
    profile = tempfile.mkdtemp(prefix="zul-chromium-")
    host = driver = None
    try:
        command(data, "web", "--listen", "127.0.0.1:0")
        command(data, "web-user", "add", "anna", "--admin", stdin="admin password\n")
        command(data, "web-user", "add", "bob", stdin="reader password\n")
        host, url = start_host(data)
        check_metrics(url)
        driver = browser(profile)
        driver.set_window_size(*SIZES["desktop"])
        wait = WebDriverWait(driver, 30)

        log_in(driver, url, "bob", "wrong")
        error = wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "p.error"))
        assert "Wrong user name or password" in error.text, "a wrong password was not refused"
        log_in(driver, url, "bob", "reader password")
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "body[data-page=overview]"))

        # The values follow the stream: a row's reading time moves on, the page stays the same.
        driver.execute_script("window.notReloaded = true")
        row = wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "tr[data-changed]:not([data-changed='0'])"))
        before = row.get_attribute("data-changed")
        row_id = row.get_attribute("id")
        wait.until(lambda d: d.execute_script(
            "return document.getElementById(arguments[0]).dataset.changed", row_id) != before)
        assert driver.execute_script("return window.notReloaded === true"), "the page was loaded anew"
        assert "°C" in row.find_element(By.CSS_SELECTOR, ".value").text
        assert re.match(r"\d+ s", row.find_element(By.CSS_SELECTOR, ".age").text)
        shoot(driver, "overview")

        # A sensor's chart, its points from the history.
        row.find_element(By.CSS_SELECTOR, "a").click()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "body[data-drawn=yes]"))
        wait.until(lambda d: int(d.find_element(By.TAG_NAME, "body").get_attribute("data-points") or 0) > 0)
        assert driver.execute_script("return document.getElementById('chart').width") > 0
        shoot(driver, "chart", ".history")
        csv = driver.execute_script(
            "return fetch(document.getElementById('csv').href).then((r) => r.text())")
        assert csv.startswith("time,value\n") and csv.count("\n") > 1, csv[:200]

        # A reader has no forms, and a write made by hand is refused.
        assert not driver.find_elements(By.CSS_SELECTOR, "section.admin")
        status = driver.execute_script(
            "const f = new FormData(); f.append('csrf', document.querySelector('header input[name=csrf]').value);"
            "f.append('name', 'Renamed'); return fetch(location.pathname + '/rename', "
            "{method: 'POST', body: new URLSearchParams(f)}).then((r) => r.status)")
        assert status == 403, status
        sensor = driver.current_url

        # An admin renames it through the form.
        driver.find_element(By.CSS_SELECTOR, "header button").click()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "body[data-page=login]"))
        log_in(driver, url, "anna", "admin password")
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "body[data-page=overview]"))
        driver.get(sensor)
        name = driver.find_element(By.NAME, "name")
        name.clear()
        name.send_keys("Renamed in the browser")
        driver.find_element(By.CSS_SELECTOR, "form[action$=rename] button").click()
        # Read by a script: the page before the form's answer may go at any moment.
        wait.until(lambda d: "Renamed in the browser" in d.execute_script(
            "const h = document.querySelector('h1'); return h ? h.textContent : ''"))
        print("the web page works in Chromium; pictures in", SHOTS)
    finally:
        if driver:
            driver.quit()
        if host:
            host.terminate()
            try:
                host.wait(20)
            except subprocess.TimeoutExpired:
                host.kill()
        shutil.rmtree(data, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
