"""Waiting for listener threads: values written to a channel reach the circuit
a little later, on another thread."""
import os
import re
import time

import numpy as np

POLLS = 2000          # upper bound on the number of looks
PAUSE = 0.005         # seconds between two looks


def eventually(predicate, polls=POLLS):
    """True as soon as predicate() holds, False if it never did within the bound."""
    for _ in range(polls):
        if predicate():
            return True
        time.sleep(PAUSE)
    return predicate()


def same(a, b):
    """Equal shape and elements, NaN equal to NaN."""
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def wait_for_values(model, expected):
    """Waits until the leaves named in `expected` hold exactly those probabilities;
    fails the test with what they hold otherwise."""
    names = model.get_names()

    def current():
        values = model.get_values()
        return {name: values[names.index(name)] for name in expected}

    if not eventually(lambda: all(same(v, expected[n]) for n, v in current().items())):
        raise AssertionError(f"leaves hold {current()}, expected {expected}")


def stays(model, name, expected, polls=40):
    """The leaf keeps `expected` over a number of looks (a writer still sending
    something else would change it)."""
    names = model.get_names()
    return not eventually(lambda: not same(model.get_values()[names.index(name)], expected), polls)


def threads():
    """The ids of this process's threads."""
    return set(os.listdir("/proc/self/task"))


def started_threads(action):
    """Runs action(); returns its result and the ids of the threads it started
    (the listeners of a compile or of a read)."""
    before = threads()
    result = action()
    return result, threads() - before


def ended(ids):
    """True as soon as every thread of `ids` has ended."""
    return eventually(lambda: not ids & threads())


def drop_line(channel, reason):
    """A pattern for the lines with which the listener on `channel` reports
    dropped messages whose (latest) reason is `reason`: one message, or a count."""
    return re.compile(rf"vemra: listener on channel '{re.escape(channel)}' dropped "
                      rf"(a message|\d+ messages since its last report; the latest): {re.escape(reason)}")
