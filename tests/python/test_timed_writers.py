"""Timed writers and SharedVector: the initial vector, sending at a rate,
replacing the vector, stopping, and what outlives the model."""
import gc
import math
import time

import numpy as np
import pytest

import vemra
from polling import drop_line, ended, eventually, same, started_threads, stays, wait_for_values

Vemra = vemra.Vemra

RAIN = """
rain <- source("/rain", Probability).
t <- source("/t", Number).
warm if t > 20.
wet if rain and not warm.
wet -> target("/wet").
"""   # leaves rain, -rain, u_t_0, u_t_1


@pytest.mark.parametrize("semiring", ["logprob", "maxproduct", "fuzzy", "probgradient"])
def test_initial_vector_is_the_leaf_named_like_the_channel(semiring):
    value_size = 1 if semiring == "probgradient" else 3
    m = Vemra.compile(RAIN, value_size=value_size, semiring=semiring)
    m.make_writer("/rain").write([0.3] * value_size, None)
    names = m.get_names()
    assert eventually(lambda: np.allclose(m.get_values()[names.index("rain")][:1], 0.3))
    expected = m.get_values()[names.index("rain")]      # the stored value read back, as the writer reads it
    for channel in ("/rain", "rain"):
        shared = m.make_timed_writer(channel, 1.0)
        assert same(shared.get(), expected)
    width = len(m.get_values()[0]) if semiring == "probgradient" else value_size
    for channel in ("//rain", "/nothing", ""):
        assert same(m.make_timed_writer(channel, 1.0).get(), [0.0] * width)
    m.stop_timed_writers()


@pytest.mark.parametrize("semiring,value_size", [
    ("logprob", 2), ("maxproduct", 2), ("fuzzy", 2), ("boolean", 2), ("probgradient", 1), ("criticalexplanation", 8),
])
def test_every_initial_vector_is_one_its_listener_takes(semiring, value_size, capfd):
    m, listeners = started_threads(lambda: Vemra.compile(RAIN, value_size=value_size, semiring=semiring))
    names = m.get_names()
    width = len(m.get_values()[0])            # the circuit's: 5 for ProbGradient, 8 for CriticalExplanation
    per_leaf = width // 4 if semiring == "criticalexplanation" else width
    rain, t = m.make_timed_writer("/rain", 200.0), m.make_timed_writer("/t", 200.0)
    assert len(rain.get()) == per_leaf                   # the leaf named rain, in the shape a leaf update takes
    assert list(t.get()) == [0.0] * (2 * per_leaf)       # no leaf named t: zeros for both interval leaves
    # Interval leaf 0 starts at 1.0; the zeros arrive.
    assert eventually(lambda: m.get_values()[names.index("u_t_0")][0] == 0.0)
    m.stop_timed_writers()
    del m                                                # the listeners end; a drop not yet reported would show now
    assert ended(listeners)
    assert " dropped " not in capfd.readouterr().err


def test_logprob_initial_vector_is_read_back_through_exp():
    m = Vemra.compile(RAIN, value_size=2)
    m.make_writer("/rain").write([0.3, 0.3], None)
    assert eventually(lambda: np.allclose(m.get_values()[0], 0.3))
    assert list(m.make_timed_writer("/rain", 1.0).get()) == [math.exp(math.log(0.3))] * 2


def test_sends_the_vector_and_its_replacements():
    m = Vemra.compile(RAIN, semiring="fuzzy")
    shared = m.make_timed_writer("/rain", 50.0)
    shared.set([0.8])
    wait_for_values(m, {"rain": [0.8], "-rain": [1 - 0.8]})
    shared.set(np.array([0.3]))
    wait_for_values(m, {"rain": [0.3]})
    m.stop_timed_writers()


def test_a_vector_the_listener_cannot_apply_is_sent_and_dropped(capfd):
    # Any length is sent unchanged; the listener drops what the leaves cannot
    # take and says so at once, then at most once a second with a count, and
    # when it ends with the count of what it has not reported yet.
    m, listeners = started_threads(lambda: Vemra.compile(RAIN, semiring="fuzzy"))
    shared = m.make_timed_writer("/rain", 1000.0)
    shared.set(np.array([0.1, 0.2, 0.3]))
    assert shared.get().tolist() == [0.1, 0.2, 0.3]
    reported = []
    assert eventually(lambda: reported.append(capfd.readouterr().err) or " dropped " in "".join(reported))
    shared.set([0.4])
    wait_for_values(m, {"rain": [0.4]})
    m.stop_timed_writers()
    del m
    assert ended(listeners)
    lines = "".join(reported + [capfd.readouterr().err]).splitlines()
    reason = "Leaf 0 ('rain') cannot take 3 value(s): a Fuzzy circuit of value_size 1 takes 1"
    assert lines[0] == f"vemra: listener on channel '/rain' dropped a message: {reason}"
    assert all(drop_line("/rain", reason).fullmatch(line) for line in lines), lines


def test_number_channel_gets_the_vector_raw():
    # No one-hot encoding: the split listener cuts the vector as it is.
    m = Vemra.compile(RAIN, semiring="fuzzy")
    shared = m.make_timed_writer("/t", 100.0)
    shared.set([0.25, 0.75])
    wait_for_values(m, {"u_t_0": [0.25], "u_t_1": [0.75]})
    m.stop_timed_writers()


@pytest.mark.parametrize("frequency,value", [(math.inf, 0.51), (-math.inf, 0.52), (5e9, 0.53)])
def test_frequencies_with_a_zero_period_send_until_stopped(frequency, value):
    m = Vemra.compile(RAIN, semiring="fuzzy")
    shared = m.make_timed_writer("/rain", frequency)
    shared.set([value])
    wait_for_values(m, {"rain": [value]})
    m.stop_timed_writers()


def test_stop_timed_writers_stops_every_writer():
    m = Vemra.compile(RAIN, semiring="fuzzy")
    assert m.stop_timed_writers() is None               # none yet
    first, second = m.make_timed_writer("/rain", 200.0), m.make_timed_writer("/rain", 200.0)
    first.set([0.9])
    second.set([0.9])
    wait_for_values(m, {"rain": [0.9]})
    assert m.stop_timed_writers() is None
    m.make_writer("/rain").write([0.1], None)
    wait_for_values(m, {"rain": [0.1]})
    assert stays(m, "rain", [0.1])                       # no timed writer sends 0.9 any more
    assert m.stop_timed_writers() is None               # the list is empty now
    # The shared vectors live on: get returns the last vector set, set still works.
    assert list(first.get()) == [0.9]
    second.set([0.4, 0.5])
    assert list(second.get()) == [0.4, 0.5]
    third = m.make_timed_writer("/rain", 200.0)         # a new list
    third.set([0.3])
    wait_for_values(m, {"rain": [0.3]})
    m.stop_timed_writers()


def test_timed_writer_on_a_channel_nobody_reads():
    m = Vemra.compile(RAIN, semiring="fuzzy")
    lost = m.make_timed_writer("/nowhere", 200.0)       # stores a sender without receiver
    lost.set([0.4])
    m.read(0, "/nowhere", False)                         # replaces it; the first writer's copy stays lost
    found = m.make_timed_writer("/nowhere", 200.0)
    found.set([0.6])
    wait_for_values(m, {"rain": [0.6]})
    assert stays(m, "rain", [0.6])
    m.stop_timed_writers()


def test_dropping_the_model_stops_its_writers():
    m = Vemra.compile(RAIN, semiring="fuzzy")
    circuit = m.get_reactive_circuit()
    shared = m.make_timed_writer("/rain", 200.0)
    shared.set([0.7])
    seen = {}
    assert eventually(lambda: seen.update(circuit.update()) or same(seen.get("/wet", []), [0.7])), seen
    del m
    gc.collect()                                         # the teardown joins the writer thread
    shared.set([0.2])                                    # the vector lives on, nobody sends it
    assert list(shared.get()) == [0.2]
    assert not eventually(lambda: circuit.update() != {}, polls=40)


def test_get_returns_a_copy_and_set_copies_its_argument():
    m = Vemra.compile(RAIN, value_size=2, semiring="fuzzy")
    shared = m.make_timed_writer("/rain", 1.0)
    given = np.array([0.1, 0.2])
    shared.set(given)
    given[0] = 9.0
    got = shared.get()
    assert got.dtype == np.float64 and list(got) == [0.1, 0.2]
    got[1] = 9.0
    assert list(shared.get()) == [0.1, 0.2]
    shared.set([1, 2, 3])
    assert list(shared.get()) == [1.0, 2.0, 3.0]
    shared.set([])
    assert list(shared.get()) == []
    m.stop_timed_writers()


@pytest.mark.parametrize("call,error,pattern", [
    (lambda m: m.make_timed_writer(1, 1.0), TypeError, r"^argument 'channel': "),
    (lambda m: m.make_timed_writer("/rain", "fast"), TypeError, r"^argument 'frequency': "),
    (lambda m: m.make_timed_writer("/rain", None), TypeError, r"^argument 'frequency': "),
    (lambda m: m.make_timed_writer("/rain"), TypeError, r"missing 1 required positional argument: 'frequency'$"),
    (lambda m: m.make_timed_writer("/rain", 1.0).set("abc"), TypeError, r"^argument 'value': "),
    (lambda m: m.make_timed_writer("/rain", 1.0).get(1), TypeError, None),
    (lambda m: m.stop_timed_writers(1), TypeError, None),
])
def test_argument_errors(call, error, pattern):
    m = Vemra.compile(RAIN, semiring="fuzzy")
    with pytest.raises(error, match=pattern):
        call(m)
    m.stop_timed_writers()


@pytest.mark.parametrize("frequency,message", [
    (0.0, "value is either too big or NaN"),
    (-0.0, "value is negative"),
    (-2.0, "value is negative"),
    (math.nan, "value is either too big or NaN"),
    (2.0 ** -65, "value is either too big or NaN"),
])
def test_frequency_without_a_period_is_refused_before_anything_changes(frequency, message, internal_error):
    m = Vemra.compile(RAIN, semiring="fuzzy")
    with pytest.raises(internal_error, match=message):
        m.make_timed_writer("/rain", frequency)
    # Nothing was locked up: the model keeps working, and an int frequency is a float.
    shared = m.make_timed_writer("/rain", 100)
    shared.set([0.55])
    wait_for_values(m, {"rain": [0.55]})
    m.stop_timed_writers()
