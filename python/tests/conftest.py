"""Fixtures of the module's tests: the real class library registered in a
registry of the session's own, a profile folder in a temp folder, the
receiver stand-in on loopback and a private Xvfb, all started here."""
import os
import pathlib
import re
import subprocess
import time

import pytest

BUILD = pathlib.Path(os.environ.get("GLIMRA_BUILD_DIR", pathlib.Path(__file__).resolve().parents[2] / "build"))
GLIMRA = BUILD / "bin" / "glimra"
LIBRARY = BUILD / "lib" / "glimra" / "libMQZelmorAPI.so"
RECEIVER = BUILD / "bin" / "zelmor-receiver"
SOURCE = pathlib.Path(__file__).resolve().parents[2]


def host_env(home: pathlib.Path) -> dict:
    """Environment of a host whose profile and class registry lie below `home`."""
    (home / "profile").mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, USERPROFILE=str(home / "profile"), GLIMRA_CLASS_REGISTRY=str(home / "classes.ini"),
               COMPUTERNAME="pc7", USERNAME="alice", PYTHONPATH=str(BUILD / "python"))
    subprocess.run([str(GLIMRA), "register", str(LIBRARY)], env=env, check=True, stdout=subprocess.DEVNULL)
    return env


def glimra_cli(env, *args, input_text=None) -> str:
    return subprocess.run([str(GLIMRA), *args], env=env, check=True, stdout=subprocess.PIPE,
                          input=input_text, text=True).stdout


@pytest.fixture(scope="session", autouse=True)
def session_env(tmp_path_factory):
    """This process as a host: its own registry and profile."""
    home = tmp_path_factory.mktemp("home")
    env = host_env(home)
    saved = dict(os.environ)
    os.environ.update({k: env[k] for k in ("USERPROFILE", "GLIMRA_CLASS_REGISTRY", "COMPUTERNAME", "USERNAME")})
    yield env
    os.environ.clear()
    os.environ.update(saved)


@pytest.fixture(scope="session")
def profile(session_env) -> pathlib.Path:
    return pathlib.Path(session_env["USERPROFILE"])


class Receiver:
    def __init__(self, folder: pathlib.Path, *options: str):
        self.log = folder / "requests.jsonl"
        out = folder / "receiver.out"
        (folder / "media").mkdir()
        self._out = open(out, "w")
        self.process = subprocess.Popen([str(RECEIVER), "--port", "0", "--log", str(self.log),
                                         "--media-dir", str(folder / "media"), *options],
                                        stdout=self._out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            m = re.search(r"listening on (\S+)", out.read_text())
            if m:
                self.url = m.group(1)
                return
            time.sleep(0.02)
        raise RuntimeError("zelmor-receiver did not start: " + out.read_text())

    def requests(self) -> list:
        import json
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self._out.close()


@pytest.fixture(scope="session")
def receiver(tmp_path_factory):
    r = Receiver(tmp_path_factory.mktemp("receiver"))
    yield r
    r.stop()


@pytest.fixture(scope="session")
def display(tmp_path_factory):
    """A private Xvfb; its display name."""
    yield from _xvfb(tmp_path_factory.mktemp("xvfb"))


@pytest.fixture
def steady_display(tmp_path_factory):
    """A private Xvfb that keeps what is drawn on its screen when a client leaves."""
    yield from _xvfb(tmp_path_factory.mktemp("xvfb"), "-noreset")


def _xvfb(folder, *options):
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                             *options],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=open(folder / "xvfb.err", "w"))
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    assert number, "Xvfb gave no display number"
    yield ":" + number
    proc.terminate()
    proc.wait(10)
