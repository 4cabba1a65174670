"""Synthetic monitoring in Python: three timed transactions, each uploaded to
the reporting service (here zelmor-receiver on loopback, given as argument)."""
import pathlib
import sys
import tempfile

import glimra

service = sys.argv[1]  # e.g. http://127.0.0.1:8080
with glimra.GlimraTest() as t:
    t.InitialiseAgent("sZelmorServiceURL", service)
    work = pathlib.Path(tempfile.mkdtemp())
    with t.transaction("Open start page"):
        page = work / "start.ini"
        page.write_text("[page]\ntitle=Welcome\n")
    with t.transaction("Read title"):
        title = t.ReadIni("page", "title", str(page))
    with t.transaction("Compare copies"):
        (work / "copy.ini").write_text(page.read_text())
        same = t.CompareFiles(str(page), str(work / "copy.ini"))
    print(f"title={title} compare={same}")
