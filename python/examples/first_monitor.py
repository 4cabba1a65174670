"""A first monitoring script: one timed transaction, whether the reporting
service took it, and a comment with a verdict. The service is the argument."""
import sys
import time

import glimra

with glimra.GlimraTest() as t:
    t.InitialiseAgent("sZelmorServiceURL", sys.argv[1])
    print(t.Start_Synthetic("Checkout"))     # OK: the clock runs
    time.sleep(0.5)                          # the work being measured
    print(t.Stop_Synthetic("Checkout"))      # OK, whatever became of the upload
    print(t.sRunAgainError)                  # PASS: the service took it; ERROR: it did not
    verdict = "pass" if t.sRunAgainError == "PASS" else "fail"
    print(t.SavePerfLog("checkout as usual", verdict))  # OK
