"""Updates of ReactiveCircuit objects: what is recomputed and what comes back."""
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import vemra

RC = vemra.ReactiveCircuit


def test_nothing_to_update():
    c = RC(3)
    assert c.update() == {}
    assert c.full_update() == {}


def test_update_reports_only_recomputed_targets(two_leaf_circuit):
    c = two_leaf_circuit
    first = c.update()
    assert set(first) == {"t", "u"}
    np.testing.assert_allclose(first["t"], [0.1, 0.2], rtol=1e-12)
    np.testing.assert_allclose(first["u"], [0.2, 0.4], rtol=1e-12)
    assert c.update() == {}                       # nothing pending any more
    c.update_leaf(0, [1.0, 0.0], 5.0)             # only t depends on a
    second = c.update()
    assert set(second) == {"t"}
    np.testing.assert_allclose(second["t"], [0.2, 0.0], rtol=1e-12)
    assert set(c.full_update()) == {"t", "u"}     # the full form recomputes everything


def test_change_within_threshold_marks_nothing(two_leaf_circuit):
    c = two_leaf_circuit
    c.update()
    c.update_leaf(1, [0.2, 0.4], 9.0)   # the stored probabilities again
    assert c.update() == {}


def test_log_domain_extremes_come_back_as_probabilities():
    c = RC(2)
    c.add_leaf([0.0, 1.0], 0.0, "a")
    c.add_sum_product([[0]], "t")
    value = c.full_update()["t"]
    assert value[0] == 0.0 and value[1] == 1.0


def test_sum_of_products_values():
    # t = a*b + c with a=0.5, b=0.4, c=0.1 in both slots
    c = RC.from_sum_product(2, [[0, 1], [2]], "t")
    assert c.update()["t"] == pytest.approx([0.0, 0.0])   # leaves start unobserved
    for leaf, p in enumerate((0.5, 0.4, 0.1)):
        c.update_leaf(leaf, [p, p], 1.0)
    np.testing.assert_allclose(c.update()["t"], [0.3, 0.3], rtol=1e-12)


def test_from_sum_product_makes_the_named_leaves():
    c = RC.from_sum_product(1, [[2, 2, 0]], "t")   # leaves 0..2; leaf 1 in no product
    assert c.add_leaf([1.0], 0.0, "next") == 3
    c.update_leaf(0, [0.5], 1.0)
    c.update_leaf(2, [0.5], 1.0)
    assert c.update()["t"] == pytest.approx([0.25])   # leaf 2 enters its product once
    c.update_leaf(1, [0.5], 2.0)
    assert c.update() == {}


def test_empty_product_contributes_one():
    c = RC.from_sum_product(1, [[]], "t")
    assert c.update()["t"] == pytest.approx([1.0])


def test_results_are_fresh_float64_copies(two_leaf_circuit):
    c = two_leaf_circuit
    value = c.full_update()["t"]
    assert value.dtype == np.float64 and value.ndim == 1
    assert value.flags.owndata and value.flags.c_contiguous
    value[:] = 42.0
    np.testing.assert_allclose(c.full_update()["t"], [0.1, 0.2], rtol=1e-12)


@pytest.mark.parametrize("method", ["gradient_update", "full_gradient_update"])
def test_gradient_forms_need_prob_gradient_and_change_nothing(two_leaf_circuit, method):
    c = two_leaf_circuit
    with pytest.raises(RuntimeError) as info:
        getattr(c, method)()
    assert str(info.value) == f"{method} requires the ProbGradient semiring"
    assert set(c.update()) == {"t", "u"}   # what was pending is still pending


def test_fit_needs_prob_gradient_and_changes_nothing(two_leaf_circuit):
    c = two_leaf_circuit
    c.update()
    with pytest.raises(RuntimeError, match=r"^fit requires the ProbGradient semiring$"):
        c.fit({"a": 1.0}, 0.1, 1.0, None, 3.0)
    assert c.update() == {}


def test_add_sum_product_extends_the_same_target():
    c = RC(1)
    c.add_leaf([0.25], 0.0, "a")
    c.add_sum_product([[0]], "t")
    c.add_sum_product([[0]], "t")   # an equal product is added again
    assert c.full_update()["t"] == pytest.approx([0.5])
    c.add_sum_product([], "empty")   # a node without products: the semiring's zero
    result = c.update()
    assert list(result) == ["empty"] and result["empty"][0] == 0.0


def test_concurrent_calls_on_one_circuit():
    c = RC(1)
    indices = []

    def grow():
        for _ in range(200):
            index = c.add_leaf([0.5], 0.0, "x")
            c.add_sum_product([[index]], f"t{index}")
            indices.append(index)
            c.update()

    threads = [threading.Thread(target=grow) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(indices) == list(range(1600))   # every leaf got its own index
    values = c.full_update()
    assert len(values) == 1600 and all(v[0] == pytest.approx(0.5) for v in values.values())


def test_interpreter_exit_while_daemon_threads_update():
    # Threads that re-take the interpreter lock during shutdown are ended by
    # the interpreter; the process must still exit cleanly.
    script = textwrap.dedent("""
        import threading, time, vemra
        c = vemra.ReactiveCircuit(64)
        for i in range(200):
            c.add_leaf([0.5] * 64, 0.0, f"l{i}")
        c.add_sum_product([[i, (i + 1) % 200] for i in range(200)], "t")
        def spin():
            while True:
                c.full_update()
                c.update_leaf(0, [0.25] * 64, 1.0)
        for _ in range(4):
            threading.Thread(target=spin, daemon=True).start()
        time.sleep(0.1)
    """)
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stderr


RAIN = """
rain <- source("/w/rain", Probability).
wet <- P(0.3) if rain.
wet -> target("/wet").
"""


def circuit_of_one_leaf():
    c = RC(1)
    c.add_leaf([0.5], 0.0, "a")
    c.add_sum_product([[0]], "t")
    return c


@pytest.mark.parametrize("make,target", [
    (circuit_of_one_leaf, "t"),
    (lambda: RC.from_sum_product(1, [[0]], "t"), "t"),
    (lambda: vemra.Vemra.compile(RAIN).get_reactive_circuit(), "/wet"),
], ids=["constructor", "from_sum_product", "compile"])
def test_default_update_threshold_is_one_thousandth(make, target):
    c = make()
    c.update_leaf(0, [0.5], 1.0)
    c.update()
    # The stored log value moves by 0.0009: ignored; then by 0.0011: a change.
    c.update_leaf(0, [0.5 * np.exp(0.0009)], 2.0)
    assert c.update() == {}
    c.update_leaf(0, [0.5 * np.exp(0.0011)], 3.0)
    assert set(c.update()) == {target}


def test_two_names_of_one_node_both_come_back():
    c = RC(1)
    c.add_leaf([0.5], 0.0, "a")
    c.add_leaf([0.25], 0.0, "b")
    c.add_sum_product([[0, 1]], "t")
    c.add_sum_product([[0, 1]], "u")
    c.lift_leaf(0, True)   # the two equal nodes are merged into one named t and u
    c.full_update()
    c.update_leaf(1, [0.5], 1.0)
    result = c.update()
    assert set(result) == {"t", "u"}
    np.testing.assert_array_equal(result["t"], [0.25])
    np.testing.assert_array_equal(result["u"], result["t"])
    assert result["t"] is not result["u"]


EITHER = """
a <- source("/a", Probability).
b <- source("/b", Probability).
w if a.
w if b.
w -> target("/w").
"""


def test_critical_explanation_blocks():
    # Two cells: blocks P, v, tag, w of two entries each. w's models are
    # {a, b}, {a, -b}, {-a, b}; the most probable one is a * -b in both cells.
    c = vemra.Vemra.compile(EITHER, value_size=8, semiring="CriticalExplanation").get_reactive_circuit()
    for leaf, cells in enumerate(([0.5, 0.9], [0.5, 0.1], [0.25, 0.2], [0.75, 0.8])):   # a, -a, b, -b
        c.update_leaf(leaf, cells, 1.0)
    value = c.full_update()["/w"]
    np.testing.assert_allclose(value[0:2], [0.625, 0.92], rtol=1e-12)   # P: probability of w
    np.testing.assert_allclose(value[2:4], [0.375, 0.72], rtol=1e-12)   # v: the best product
    assert list(value[4:6]) == [0.0, 3.0]   # tag: leaf index of its least probable leaf, not exp'd
    np.testing.assert_allclose(value[6:8], [0.5, 0.8], rtol=1e-12)      # w: that leaf's probability


def test_gradients_of_leaves_sharing_a_name():
    # Two sources of one atom: leaves a, -a, a, -a. The name keeps the later leaf's derivative.
    model = 'a <- source("/a1", Probability).\na <- source("/a2", Probability).\nw if a.\nw -> target("/w").\n'
    c = vemra.Vemra.compile(model, semiring="ProbGradient").get_reactive_circuit()
    for leaf, p in enumerate((0.5, 0.5, 0.25, 0.75)):
        c.update_leaf(leaf, [p], 1.0)
    raw = c.full_update()["/w"]
    assert list(raw[1:]) == [0.0, 0.0, 1.0, 0.0]
    result = c.full_gradient_update()["/w"]
    assert result["gradients"] == {"a": 1.0, "-a": 0.0}
    assert result["probability"] == pytest.approx(0.25)


def test_targets_of_another_width_are_left_out_of_gradients():
    c = vemra.Vemra.compile(RAIN, semiring="ProbGradient").get_reactive_circuit()
    c.full_update()
    c.add_leaf([0.5] * 5, 0.0, "extra")   # one leaf more than the values have derivatives
    c.update_leaf(0, [0.5], 1.0)
    assert c.gradient_update() == {}
    assert c.update() == {}   # ... although the target was recomputed
    c.update_leaf(0, [0.25], 2.0)
    assert len(c.update()["/wet"]) == 1 + 4   # probability and the four compiled leaves
