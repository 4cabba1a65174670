"""A browser check: four steps through a web shop in Chromium, each a timed
transaction; a step that fails is reported failed with the browser's picture.
Usage: browser_check.py SERVICE_URL [--headful] [--fail-checkout] [--site URL]"""
import argparse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as shown
from selenium.webdriver.support.ui import WebDriverWait

import glimra
import shop

parser = argparse.ArgumentParser()
parser.add_argument("service")                          # e.g. http://127.0.0.1:8080
parser.add_argument("--site", help="the shop to check (default: start the example shop)")
parser.add_argument("--headful", action="store_true", help="show the browser on $DISPLAY")
parser.add_argument("--fail-checkout", action="store_true", help="look for a button that is not there")
args = parser.parse_args()

options = webdriver.ChromeOptions()
options.add_argument("--no-sandbox")                    # Chromium refuses to run as root without it
options.add_argument("--window-size=1024,768")
if not args.headful:
    options.add_argument("--headless=new")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
wait = WebDriverWait(driver, 10)
see = shown.visibility_of_element_located
try:
    with glimra.GlimraTest() as t:
        t.InitialiseAgent("sZelmorServiceURL", args.service)

        def step(name):
            return t.transaction(name, screenshot="on-failure", picture=driver.get_screenshot_as_png)

        with step("Open shop"):
            driver.get(args.site or shop.serve())
            wait.until(see((By.ID, "user")))
        with step("Log in"):
            driver.find_element(By.ID, "user").send_keys("alice")
            driver.find_element(By.ID, "password").send_keys("wonderland")
            driver.find_element(By.ID, "login").click()
            wait.until(see((By.ID, "q"))).send_keys("teapot\n")
        with step("Search"):
            wait.until(shown.element_to_be_clickable((By.CSS_SELECTOR, ".result .add"))).click()
        with step("Check out"):
            wait.until(see((By.ID, "total")))
            pay = "#gift-card" if args.fail_checkout else "#pay"   # no such button: a time-out
            wait.until(shown.element_to_be_clickable((By.CSS_SELECTOR, pay))).click()
            wait.until(shown.text_to_be_present_in_element((By.ID, "status"), "Paid"))
    print("all steps passed")
finally:
    driver.quit()
