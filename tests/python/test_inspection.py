"""Vemra.get_names / get_values / get_frequencies / get_parameter_groups."""
import math

import numpy as np
import pytest

import vemra

WEATHER = """
rain <- source("/w/rain", Probability).
temp <- source("/w/temp", Number).
{sunny, cloudy} <- source("/w/sky", Categorical).
wet <- P(0.3) if rain and not sunny.
hot if temp > 30.
q(a). q(b).
p(X) <- P(0.4) if q(X).
alarm if p(a).
alarm if p(b).
wet -> target("/wet").
hot -> target("/hot").
alarm -> target("/alarm").
"""
NAMES = ["rain", "-rain", "u_temp_0", "u_temp_1", "sunny", "cloudy", "wet_cause_0", "-wet_cause_0",
         "p_cause_0(a)", "-p_cause_0(a)", "p_cause_0(b)", "-p_cause_0(b)"]
# Probabilities right after compiling: unobserved sources 0, complements 1,
# interval leaf 0 holds the whole mass, causes their rule probability.
START = [0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.3, 0.7, 0.4, 0.6, 0.4, 0.6]
# Boolean: a cause is true, so its complement is false.
START_BOOLEAN = [0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0]


def test_empty_model_has_no_leaves_or_groups():
    model = vemra.Vemra.compile("")
    assert model.get_names() == []
    assert model.get_values() == []
    frequencies = model.get_frequencies()
    assert isinstance(frequencies, np.ndarray) and frequencies.dtype == np.float64 and frequencies.shape == (0,)
    assert model.get_parameter_groups() == {}


@pytest.mark.parametrize("semiring", ["LogProb", "MaxProduct", "Fuzzy", "Boolean"])
def test_leaves_in_set_up_order_with_their_start_values(semiring):
    model = vemra.Vemra.compile(WEATHER, value_size=3, semiring=semiring)
    assert model.get_names() == NAMES
    values = model.get_values()
    assert all(v.dtype == np.float64 and v.shape == (3,) for v in values)
    expected = START_BOOLEAN if semiring == "Boolean" else START
    assert [list(v) for v in values] == [pytest.approx([p] * 3, abs=1e-12) for p in expected]
    assert list(model.get_frequencies()) == [0.0] * len(NAMES)


def test_prob_gradient_values_are_the_stored_vectors():
    model = vemra.Vemra.compile(WEATHER, semiring="ProbGradient")
    values = model.get_values()
    width = len(NAMES) + 1
    for i, (value, p) in enumerate(zip(values, START)):
        expected = np.zeros(width)
        expected[0] = p
        expected[i + 1] = 1.0
        assert value == pytest.approx(expected), NAMES[i]


def test_critical_explanation_tag_block_holds_the_leaf_index():
    model = vemra.Vemra.compile(WEATHER, value_size=8, semiring="CriticalExplanation")
    for i, (value, p) in enumerate(zip(model.get_values(), START)):
        # Blocks P, v, w read back through exp; the tag block unchanged.
        assert list(value) == pytest.approx([p, p, p, p, i, i, p, p]), NAMES[i]


def test_parameter_groups():
    groups = vemra.Vemra.compile(WEATHER).get_parameter_groups()
    assert groups == {"wet#0": ["wet_cause_0"], "p#0": ["p_cause_0(a)", "p_cause_0(b)"]}


def test_results_are_copies():
    model = vemra.Vemra.compile(WEATHER)
    model.get_values()[0][0] = 0.9
    model.get_names()[0] = "changed"
    model.get_parameter_groups()["wet#0"].append("x")
    assert model.get_values()[0][0] == 0.0
    assert model.get_names()[0] == "rain"
    assert model.get_parameter_groups()["wet#0"] == ["wet_cause_0"]


def test_leaves_added_on_the_shared_circuit_come_last_also_under_a_repeated_name():
    model = vemra.Vemra.compile('a <- source("/a", Probability). a -> target("/a").')
    circuit = model.get_reactive_circuit()
    assert circuit.add_leaf([0.25], 7.5, "a") == 2
    assert model.get_names() == ["a", "-a", "a"]
    assert model.get_values()[2] == pytest.approx([0.25])
    # Until its first change a new leaf's frequency is its initial timestamp.
    assert list(model.get_frequencies()) == [0.0, 0.0, 7.5]


def test_frequencies_follow_leaf_changes():
    model = vemra.Vemra.compile('a <- source("/a", Probability). a -> target("/a").')
    circuit = model.get_reactive_circuit()
    circuit.update_leaf(0, [0.5], 10.0)   # first change: only the time is recorded
    assert model.get_frequencies()[0] == 0.0
    circuit.update_leaf(0, [0.6], 10.5)
    circuit.update_leaf(0, [0.7], 11.0)
    frequency = model.get_frequencies()[0]
    assert frequency > 0.0 and math.isfinite(frequency)
    circuit.update_leaf(0, [0.7], 20.0)   # unchanged: the tracker is not fed
    assert model.get_frequencies()[0] == frequency
    assert model.get_frequencies()[1] == 0.0


@pytest.mark.parametrize("timestamp", [math.nan, math.inf, 1e308])
def test_one_unusable_timestamp_does_not_stop_the_frequency_for_good(timestamp):
    model = vemra.Vemra.compile('a <- source("/a", Probability). a -> target("/a").')
    circuit = model.get_reactive_circuit()
    for t, p in ((10.0, 0.5), (10.5, 0.6)):
        circuit.update_leaf(0, [p], t)
    frequency = model.get_frequencies()[0]
    circuit.update_leaf(0, [0.7], timestamp)          # the value is applied, the frequency kept
    assert model.get_values()[0] == pytest.approx([0.7]) and model.get_frequencies()[0] == frequency
    for t, p in ((11.0, 0.8), (11.5, 0.9)):
        circuit.update_leaf(0, [p], t)
    assert math.isfinite(model.get_frequencies()[0]) and model.get_frequencies()[0] != frequency


def test_a_refused_leaf_leaves_the_model_readable(internal_error):
    model = vemra.Vemra.compile(WEATHER)
    circuit = model.get_reactive_circuit()
    with pytest.raises(internal_error, match="^add_leaf: "):
        circuit.add_leaf([0.5, 0.5], 0.0, "too wide")   # the model's circuit has width 1
    with pytest.raises(internal_error, match="^add_sum_product for target 'bad': "):
        circuit.add_sum_product([[len(NAMES)]], "bad")
    circuit.update()
    assert model.get_names() == NAMES
    assert "wet#0" in model.get_parameter_groups()
    for call in (model.get_values, model.get_frequencies):
        assert len(call()) == len(NAMES)


def test_signatures_and_docs():
    for name in ("get_names", "get_values", "get_frequencies", "get_parameter_groups"):
        method = getattr(vemra.Vemra, name)
        assert method.__text_signature__ == "($self)"
        assert method.__doc__ is None
    with pytest.raises(TypeError):
        vemra.Vemra.compile("").get_names(1)
