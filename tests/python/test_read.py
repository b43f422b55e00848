"""Vemra.read: single-leaf listeners on a named channel."""
import gc

import numpy as np
import pytest

import vemra
from polling import drop_line, ended, eventually, started_threads, wait_for_values

Vemra = vemra.Vemra

TWO = """
p <- source("/p", Probability).
q <- source("/q", Probability).
"""   # leaves p (0), -p (1), q (2), -q (3)


@pytest.fixture
def model():
    return Vemra.compile(TWO, semiring="fuzzy")


def test_timed_writer_feeds_the_leaf_read_on_its_channel(model):
    assert model.read(3, "/x", False) is None
    shared = model.make_timed_writer("/x", 10.0)
    wait_for_values(model, {"-q": [0.0]})            # no leaf named x: the writer starts from zeros
    shared.set([0.35])
    wait_for_values(model, {"-q": [0.35]})
    wait_for_values(model, {"p": [0.0], "-p": [1.0], "q": [0.0]})   # nothing else was touched
    model.stop_timed_writers()


def test_inverted_listener_writes_one_minus_the_value(model):
    model.read(receiver_idx=0, channel="/inv", invert=True)
    shared = model.make_timed_writer("/inv", 100.0)
    shared.set([0.2])
    wait_for_values(model, {"p": [1 - 0.2]})
    shared.set([1.0])
    wait_for_values(model, {"p": [0.0]})
    model.stop_timed_writers()


def test_read_takes_over_a_source_channel_for_later_writers(model):
    before = model.make_writer("/p")
    model.read(2, "/p", False)
    after = model.make_writer("/p")
    before.write([0.3], None)                          # still the source's pair listener
    wait_for_values(model, {"p": [0.3], "-p": [0.7]})
    after.write([0.6], None)                           # only the new single-leaf listener
    wait_for_values(model, {"q": [0.6], "p": [0.3], "-p": [0.7]})
    del before
    gc.collect()
    after.write([0.65], None)
    wait_for_values(model, {"q": [0.65], "p": [0.3]})


def test_second_read_on_a_channel_replaces_the_first(model):
    model.read(0, "/r", False)
    first = model.make_timed_writer("/r", 200.0)
    first.set([0.4])
    wait_for_values(model, {"p": [0.4]})
    model.read(2, "/r", False)
    second = model.make_timed_writer("/r", 200.0)
    second.set([0.45])
    wait_for_values(model, {"q": [0.45]})
    # The first timed writer keeps its copy of the old sender: it still reaches leaf 0 only.
    first.set([0.5])
    wait_for_values(model, {"p": [0.5], "q": [0.45]})
    model.stop_timed_writers()


def test_empty_channel_name_is_a_channel(model):
    model.read(1, "", False)
    shared = model.make_timed_writer("", 100.0)
    shared.set([0.7])
    wait_for_values(model, {"-p": [0.7]})
    model.stop_timed_writers()


def test_listener_of_a_leaf_added_later(model, capfd):
    # Messages for an index that names no leaf yet are dropped with a line on
    # standard error; the listener keeps running and serves the leaf once the
    # shared circuit has it.
    _, listener = started_threads(lambda: model.read(4, "/late", False))
    shared = model.make_timed_writer("/late", 200.0)
    shared.set([0.6])
    circuit = model.get_reactive_circuit()
    reported = []
    assert eventually(lambda: reported.append(capfd.readouterr().err) or "leaf 4 does not exist" in "".join(reported))
    assert circuit.add_leaf([0.1], 0.0, "late") == 4
    wait_for_values(model, {"late": [0.6]})
    model.stop_timed_writers()
    model.read(0, "/late", False)    # the listener's channel loses its last sender: it ends, reporting the rest
    assert ended(listener)
    lines = "".join(reported + [capfd.readouterr().err]).splitlines()
    reason = "leaf 4 does not exist in a circuit of 4 leaves"
    assert lines[0] == f"vemra: listener on channel '/late' dropped a message: {reason}"
    assert all(drop_line("/late", reason).fullmatch(line) for line in lines), lines
    model.make_writer("/p").write([0.9], None)       # the model stays usable
    wait_for_values(model, {"p": [0.9]})


@pytest.mark.parametrize("args,error,pattern", [
    ((2 ** 32, "/x", False), OverflowError, r"^out of range integral type conversion attempted$"),
    ((-1, "/x", False), OverflowError, None),
    ((1.0, "/x", False), TypeError, r"^argument 'receiver_idx': "),
    ((0, b"/x", False), TypeError, r"^argument 'channel': 'bytes' object cannot be cast as 'str'$"),
    ((0, "/x", 1), TypeError, r"^argument 'invert': 'int' object cannot be cast as 'bool'$"),
    ((0, "/x"), TypeError, r"^Vemra\.read\(\) missing 1 required positional argument: 'invert'$"),
])
def test_read_argument_errors(model, args, error, pattern):
    with pytest.raises(error, match=pattern):
        model.read(*args)


def test_numpy_bool_is_accepted_for_invert(model):
    model.read(0, "/nb", np.bool_(True))
    shared = model.make_timed_writer("/nb", 100.0)
    shared.set([0.25])
    wait_for_values(model, {"p": [0.75]})
    model.stop_timed_writers()
