"""A pytest file whose results land in the results database:
    pytest -p glimra.pytest_plugin --glimra --glimra-build 1.4 --glimra-suite checkout test_checkout.py
"""
import pytest


@pytest.mark.glimra_case(101)
def test_login_page(glimra_object, glimra_transaction, tmp_path):
    page = tmp_path / "login.ini"
    page.write_text("[form]\nuser=alice\n")
    with glimra_transaction("Login page"):
        assert glimra_object.ReadIni("form", "user", str(page)) == "alice"


@pytest.mark.glimra_case(102)
def test_computer_name(glimra_object):
    assert glimra_object.GetComputerName() != ""


@pytest.mark.glimra_case(103)
def test_basket_total():
    assert 2 * 21 == 42
