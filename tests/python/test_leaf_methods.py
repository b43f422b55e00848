"""ReactiveCircuit.add_leaf / update_leaf / add_sum_product / fit, seen through a compiled
model's inspection methods where the circuit itself shows nothing."""
import math

import pytest

import vemra

RC = vemra.ReactiveCircuit
TWO_SOURCES = ('a <- source("/a", Probability). b <- source("/b", Probability). '
               'x if b. x -> target("/x").')


def test_add_leaf_counts_from_zero():
    c = RC(1)
    assert [c.add_leaf([0.5], 0.0, name) for name in "xyz"] == [0, 1, 2]


def test_add_leaf_with_a_value_the_circuit_reads_and_its_frequency(internal_error):
    model = vemra.Vemra.compile("", value_size=2)
    c = model.get_reactive_circuit()
    with pytest.raises(internal_error, match=r"^add_leaf: leaf 0 \('empty'\) would hold 0 value\(s\)"):
        c.add_leaf([], 3.25, "empty")
    assert c.add_leaf([0.5], 3.25, "one for every slot") == 0
    assert list(model.get_frequencies()) == [3.25]
    empty = vemra.Vemra.compile("", value_size=0, semiring="fuzzy").get_reactive_circuit()
    assert empty.add_leaf([], 1.0, "no slots") == 0


def test_threshold_rule_of_update_leaf():
    model = vemra.Vemra.compile("", value_size=2)
    c = model.get_reactive_circuit()
    c.add_leaf([0.5], 7.5, "x")
    c.add_sum_product([[0]], "t")
    c.update()
    c.update_leaf(0, [0.5005], 1.0)          # within 1e-3 after encoding: nothing changes
    assert list(model.get_frequencies()) == [7.5] and c.update() == {}
    c.update_leaf(0, [0.6], 2.0)             # the first change only records the time
    assert list(model.get_frequencies()) == [0.0] and set(c.update()) == {"t"}
    c.update_leaf(0, [0.6, 0.6], 3.0)        # another length always counts as a change
    assert model.get_values()[0] == pytest.approx([0.6, 0.6])
    assert model.get_frequencies()[0] > 0.0


def test_leaf_in_no_product_marks_nothing():
    model = vemra.Vemra.compile("")
    c = model.get_reactive_circuit()
    c.add_leaf([0.5], 0.0, "used")
    c.add_leaf([0.5], 0.0, "unused")
    c.add_sum_product([[0]], "t")
    c.update()
    c.update_leaf(1, [0.9], 1.0)
    assert model.get_values()[1] == pytest.approx([0.9])
    assert c.update() == {}


def test_add_sum_product_edge_cases():
    c = RC(1)
    for p in (0.2, 0.3, 0.5):
        c.add_leaf([p], 0.0, "l")
    c.add_sum_product([], "empty")           # a node without products, pending
    c.add_sum_product([[0]], "twice")
    c.add_sum_product([[0]], "twice")        # equal products are both kept
    c.add_sum_product([[2, 2, 1]], "")       # a repeated leaf multiplies once; any name
    result = c.update()
    assert result["empty"] == pytest.approx([0.0])
    assert result["twice"] == pytest.approx([0.4])
    assert result[""] == pytest.approx([0.15])
    c.add_sum_product([], "empty")           # keeps the node, marks it pending again
    assert set(c.update()) == {"empty"}


# ---- fit (ProbGradient circuits come from a compiled model)

@pytest.fixture
def gradient_model():
    return vemra.Vemra.compile(TWO_SOURCES, semiring="ProbGradient")


def first_elements(model):
    return [v[0] for v in model.get_values()]


@pytest.mark.parametrize("gradients, lr, loss, atoms, expected", [
    ({"a": -0.5, "b": -1.0}, 0.2, 2.0, None, [0.2, 1.0, 0.4, 1.0]),
    ({"a": -0.5, "b": -1.0}, 0.2, 2.0, ["b", "zzz"], [0.0, 1.0, 0.4, 1.0]),
    ({"a": -0.5, "b": -1.0}, 0.2, 2.0, [], [0.0, 1.0, 0.0, 1.0]),
    ({"a": -10.0, "-a": 10.0}, 1.0, 1.0, None, [1.0, 0.0, 0.0, 1.0]),   # clamped exactly
    ({"a": 1e-4}, -1.0, 1.0, None, [0.0, 1.0, 0.0, 1.0]),               # within the threshold
    ({"nobody": 1.0}, 1.0, 1.0, None, [0.0, 1.0, 0.0, 1.0]),
])
def test_fit_steps(gradient_model, gradients, lr, loss, atoms, expected):
    gradient_model.get_reactive_circuit().fit(gradients, lr, loss, atoms, 1.0)
    assert first_elements(gradient_model) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("gradients, lr, loss", [
    ({"a": math.nan}, 0.1, 1.0), ({"a": 1.0}, math.nan, 1.0), ({"a": 1.0}, 0.1, math.nan)])
def test_fit_lets_nan_through(gradient_model, gradients, lr, loss):
    gradient_model.get_reactive_circuit().fit(gradients, lr, loss, None, 1.0)
    assert math.isnan(first_elements(gradient_model)[0])


def test_fit_writes_gradient_slots_and_takes_effect_at_the_next_update(gradient_model):
    c = gradient_model.get_reactive_circuit()
    c.full_gradient_update()
    c.fit({"b": -1.0}, 0.25, 1.0, None, 1.0)
    assert list(gradient_model.get_values()[2]) == pytest.approx([0.25, 0.0, 0.0, 1.0, 0.0])
    result = c.gradient_update()
    assert set(result) == {"/x"}
    assert result["/x"]["probability"] == pytest.approx(0.25)
    assert result["/x"]["gradients"]["b"] == pytest.approx(1.0)
