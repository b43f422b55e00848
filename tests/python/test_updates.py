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
