#!/usr/bin/python3
# Runs Debian's Orca as /usr/bin/orca does, with its arguments, for the
# screen reader test. Two things differ, both outside what Orca says:
# - its debug log is written line by line: Orca writes it through a buffer
#   of several kilobytes, and the test reads it while Orca speaks;
# - its refusal to start while any other Orca of the same user runs, in
#   whatever session, is left out: this one has a display and a session bus
#   of its own, and other test runs on the machine may have theirs.
import functools
import sys

ORCA = "/usr/bin/orca"

script = {"__name__": "orca_for_test", "__file__": ORCA}
with open(ORCA, encoding="utf-8") as source:
    exec(compile(source.read(), ORCA, "exec"), script)
script["open"] = functools.partial(open, buffering=1)
script["otherOrcas"] = lambda: []
sys.argv[0] = ORCA
sys.exit(script["main"]())
