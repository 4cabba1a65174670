"""What the generators of docs/ pages share: the listing a host prints, the
escape of a table cell, and writing a page or checking that it is current."""
import json
import os
import subprocess
import sys
import tempfile


def listing_from_host(glimra, command):
    """`glimra COMMAND --json` of a build or install tree, its class library
    registered in a registry of its own, in a temporary profile."""
    with tempfile.TemporaryDirectory(prefix=f"glimra-{command}-") as work:
        os.makedirs(os.path.join(work, "profile"))
        env = dict(os.environ, GLIMRA_CLASS_REGISTRY=os.path.join(work, "classes.ini"),
                   USERPROFILE=os.path.join(work, "profile"), HOME=work)
        subprocess.run([glimra, "register"], env=env, check=True, stdout=subprocess.DEVNULL)
        out = subprocess.run([glimra, command, "--json"], env=env, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)


def add_arguments(ap, command, out):
    """The options every generator takes: where the listing comes from
    (--glimra or a saved --COMMAND-json), the page (--out) and --check."""
    source = ap.add_mutually_exclusive_group(required=True)
    source.add_argument("--glimra", help="the glimra program of a build or install tree")
    source.add_argument(f"--{command}-json", help=f"a saved `glimra {command} --json` listing")
    ap.add_argument("--out", default=out)
    ap.add_argument("--check", action="store_true",
                    help="compare with --out instead of writing it; exit 1 when they differ")


def listing(a, command):
    """The listing the parsed options `a` name."""
    if a.glimra:
        return listing_from_host(a.glimra, command)
    with open(getattr(a, f"{command}_json"), encoding="utf-8") as f:
        return json.load(f)


def cell(text):
    return text.replace("|", "\\|")


def write_or_check(out, text, check, source, regenerate, summary):
    """With `check`, 0 when `out` holds `text` already, else 1 with what to run;
    without, writes `text` to `out` whole (through a temporary). `summary` ends
    the line printed ("18 settings")."""
    if check:
        try:
            with open(out, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        if current != text:
            print(f"{os.path.relpath(out)} is not what {source}; regenerate it: {regenerate}",
                  file=sys.stderr)
            return 1
        print(f"{os.path.relpath(out)}: {summary}, up to date")
        return 0
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, out)
    print(f"wrote {out}: {summary}")
    return 0
