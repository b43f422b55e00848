"""ReactiveCircuit.adapt / lift_leaf / drop_leaf.

adapt is checked against a twin circuit on which the expected lift_leaf and
drop_leaf calls are made by hand: both must end in the same DOT text.
"""
import math

import pytest

import vemra

RC = vemra.ReactiveCircuit


def dot(circuit, tmp_path):
    path = tmp_path / "circuit.dot"
    circuit.to_dot(str(path))
    return path.read_text()


def three_leaves(frequencies):
    """t = a*b + a*c, u = b*c; each leaf's update frequency is its initial timestamp."""
    c = RC(1)
    for name, frequency in zip("abc", frequencies):
        c.add_leaf([0.5], frequency, name)
    c.add_sum_product([[0, 1], [0, 2]], "t")
    c.add_sum_product([[1, 2]], "u")
    return c


def five_leaves():
    """t = a*b + a*c, u = d*b + d*c; a, d, e change often (5), b and c rarely (1); e is in no product."""
    c = RC(1)
    for name, frequency in zip("abcde", (5, 1, 1, 5, 5)):
        c.add_leaf([0.5], frequency, name)
    c.add_sum_product([[0, 1], [0, 2]], "t")
    c.add_sum_product([[3, 1], [3, 2]], "u")
    return c


def apply(circuit, moves, dag=True):
    for kind, leaf in moves:
        getattr(circuit, f"{kind}_leaf")(leaf, dag)


NAN, INF = math.nan, math.inf


@pytest.mark.parametrize("frequencies, bin_size, number_bins, moves", [
    ([1, 5, 1], 2.0, 3, [("lift", 1)]),                  # classes [1, 0, 1], median 1
    ([1, 5, 1], 2.0, 0, []),                             # only the catch-all bin: all class 0
    ([1, 1, 1], 2.0, 3, []),                             # one bin
    ([2.0, 2.5, 2.0], 2.0, 3, [("lift", 1)]),            # a value on a boundary is in its bin
    ([1, 100, 1], 2.0, 3, [("lift", 1)]),                # above the last boundary: catch-all
    ([7, 9, 1], 2.0, 3, [("drop", 2)]),                  # classes [0, 0, 1], median 0
    ([1, 3, 5], 2.0, 3, [("drop", 0), ("lift", 2)]),     # classes [2, 1, 0], median 1
    ([1, 5, 9], 1.0, 6, [("drop", 0), ("lift", 2)]),     # classes [2, 1, 0] over sparse bins
    ([NAN, 5, 1], 2.0, 3, [("lift", 1)]),                # no class: stays, not in the median
    ([INF, INF, NAN], 2.0, 3, []),                       # no leaf in a bin: nothing to do
])
def test_first_adapt_moves_relative_to_the_median_class(tmp_path, frequencies, bin_size, number_bins, moves):
    adapted, twin = three_leaves(frequencies), three_leaves(frequencies)
    before = dot(adapted, tmp_path)
    values = adapted.full_update()
    adapted.adapt(bin_size, number_bins)
    apply(twin, moves)
    after = dot(adapted, tmp_path)
    assert after == dot(twin, tmp_path)
    assert (after != before) == bool(moves)
    # Moves keep every target's value.
    full = adapted.full_update()
    assert {k: list(v) for k, v in full.items()} == pytest.approx({k: list(v) for k, v in values.items()})
    # Unchanged frequencies: the next adapt compares with the stored classes and moves nothing.
    evaluated = dot(adapted, tmp_path)
    adapted.adapt(bin_size, number_bins)
    assert dot(adapted, tmp_path) == evaluated


def test_later_adapts_move_by_the_change_of_class(tmp_path):
    adapted, twin = five_leaves(), five_leaves()
    adapted.adapt(2.0, 3)                      # classes [0, 1, 1, 0, 0], median 0
    apply(twin, [("drop", 1), ("drop", 2)])
    assert dot(adapted, tmp_path) == dot(twin, tmp_path)

    # a's first change makes its frequency 0.0: class 0 -> 1, so it is dropped once.
    for c in (adapted, twin):
        c.update_leaf(0, [0.25], 10.0)
    adapted.adapt(2.0, 3)
    apply(twin, [("drop", 0)])
    assert dot(adapted, tmp_path) == dot(twin, tmp_path)

    # A leaf added since has no stored class: it is not moved (by the median
    # rule of a first adapt it would be lifted), only its class is stored.
    for c in (adapted, twin):
        c.add_leaf([0.5], 5.0, "f")
        c.add_sum_product([[5, 3]], "v")
    before = dot(adapted, tmp_path)
    adapted.adapt(2.0, 3)
    assert dot(adapted, tmp_path) == before == dot(twin, tmp_path)


def test_dag_flag_reaches_every_move(tmp_path):
    texts = {}
    for dag in (True, False):
        adapted, twin = five_leaves(), five_leaves()
        adapted.adapt(2.0, 3, dag=dag)
        apply(twin, [("drop", 1), ("drop", 2)], dag)
        texts[dag] = dot(adapted, tmp_path)
        assert texts[dag] == dot(twin, tmp_path)
    # With dag the two equal children b + c are merged into one node.
    assert texts[True].count("b + c") == 1 and texts[False].count("b + c") == 2
    # The default of lift_leaf and drop_leaf is dag=True.
    default, merged = five_leaves(), five_leaves()
    default.drop_leaf(1)
    default.drop_leaf(2)
    apply(merged, [("drop", 1), ("drop", 2)], True)
    assert dot(default, tmp_path) == dot(merged, tmp_path)


@pytest.mark.parametrize("circuit", [
    lambda: RC(1),                                           # no leaves
    lambda: three_leaves([NAN, INF, NAN]),                   # no frequency in a bin
])
def test_adapt_without_classes_leaves_the_circuit_usable(tmp_path, circuit):
    c = circuit()
    before = dot(c, tmp_path)
    c.adapt(1.0, 4)
    assert dot(c, tmp_path) == before
    c.add_leaf([0.5], 0.0, "x")
    c.add_sum_product([[c.add_leaf([0.5], 0.0, "y")]], "w")
    assert set(c.update()) >= {"w"}


def test_moves_of_leaves_that_no_node_holds_change_nothing(tmp_path):
    c = three_leaves([1, 1, 1])
    c.add_leaf([0.5], 0.0, "unused")
    before = dot(c, tmp_path)
    for index in (3, 99, 2**32 - 1):
        c.lift_leaf(index)
        c.drop_leaf(index, False)
    assert dot(c, tmp_path) == before


def test_restructuring_a_compiled_circuit_of_another_semiring(tmp_path):
    model = vemra.Vemra.compile('a <- source("/a", Probability). b <- source("/b", Probability). '
                                'c <- source("/c", Probability). x if a and b. x if a and c. '
                                'x -> target("/x").', semiring="Fuzzy")
    c = model.get_reactive_circuit()
    for leaf, p in ((0, 0.7), (2, 0.4), (4, 0.9)):
        c.update_leaf(leaf, [p], 1.0)
    expected = c.full_update()["/x"]
    assert expected == pytest.approx([0.7])
    before = dot(c, tmp_path)
    c.drop_leaf(0)
    assert dot(c, tmp_path) != before
    c.adapt(1.0, 2)
    assert c.full_update()["/x"] == pytest.approx(expected)


@pytest.mark.parametrize("call, exc_type, message", [
    (lambda c: c.lift_leaf(2**32), OverflowError, "out of range integral type conversion attempted"),
    (lambda c: c.drop_leaf(-1), OverflowError, None),
    (lambda c: c.lift_leaf(1.0), TypeError, "argument 'index': "),
    (lambda c: c.drop_leaf(0, 1), TypeError, "argument 'dag': "),
    (lambda c: c.adapt("x", 3), TypeError, "argument 'bin_size': "),
    (lambda c: c.adapt(1.0, -1), OverflowError, None),
    (lambda c: c.adapt(1.0, 3, None), TypeError, "argument 'dag': "),
    (lambda c: c.adapt(1.0, 3, True, 4), TypeError,
     "ReactiveCircuit.adapt() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda c: c.adapt(1.0), TypeError,
     "ReactiveCircuit.adapt() missing 1 required positional argument: 'number_bins'"),
    (lambda c: c.lift_leaf(0, dag=True, index=0), TypeError,
     "ReactiveCircuit.lift_leaf() got multiple values for argument 'index'"),
])
def test_argument_failures(call, exc_type, message):
    with pytest.raises(exc_type) as info:
        call(three_leaves([1, 1, 1]))
    if message is not None:
        assert str(info.value).startswith(message)


def test_keyword_arguments_and_signatures():
    c = three_leaves([1, 5, 1])
    assert c.adapt(bin_size=2.0, number_bins=3, dag=False) is None
    assert c.lift_leaf(index=1, dag=False) is None
    assert c.drop_leaf(index=1) is None
    note = "`dag=True` merges equivalent sub-circuits; `dag=False` keeps a tree."
    for name, signature in (("adapt", "($self, bin_size, number_bins, dag=True)"),
                            ("lift_leaf", "($self, index, dag=True)"), ("drop_leaf", "($self, index, dag=True)")):
        method = getattr(RC, name)
        assert method.__text_signature__ == signature
        assert method.__doc__ == note
