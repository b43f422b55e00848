"""InternalError: its place in the hierarchy, what raises it, and poisoned circuit locks."""
import re
import pytest

import vemra
from polling import eventually
from sanitizers import needs_bad_alloc

RC = vemra.ReactiveCircuit


def test_internal_error_derives_directly_from_base_exception(internal_error):
    assert internal_error.__bases__ == (BaseException,)
    assert not issubclass(internal_error, Exception)


def test_internal_error_escapes_except_exception(internal_error):
    caught_by = None
    with pytest.raises(internal_error) as info:
        try:
            RC(0)
        except Exception:  # must not catch it
            caught_by = "Exception"
    assert caught_by is None
    assert info.value.args == ("value_size needs to be positive integer greater than 0!",)
    try:
        RC(0)
    except BaseException as exc:
        assert type(exc) is internal_error


def test_internal_failure_is_reported_on_standard_error(internal_error, capfd):
    with pytest.raises(internal_error):
        RC(0)
    err = capfd.readouterr().err
    assert "ReactiveCircuit.__new__()" in err
    assert "value_size needs to be positive integer greater than 0!" in err
    # the source location of the broken invariant, file and line, named
    # relative to the repository rather than as a path of the build machine
    assert re.search(r"\(src/\S+\.(?:h|cpp):\d+\)", err), err
    assert "(/" not in err


# (call, message); every one an internal failure before any circuit is shared.
FAILURES = [
    (lambda: RC.from_sum_product(0, [], ""), "sum_product cannot be empty!"),
    (lambda: RC.from_sum_product(1, [[0]], ""), "target_token cannot be empty!"),
    (lambda: RC.from_sum_product(0, [[0]], "t"), "value_size needs to be positive integer greater than 0!"),
    # Memory that cannot exist: bad_alloc / length_error become InternalError, not a crash.
    pytest.param(lambda: RC.from_sum_product(2 ** 40, [[0]], "t"), None, marks=needs_bad_alloc),
    (lambda: RC.from_sum_product(2 ** 62, [[0]], "t"), None),
]


@pytest.mark.parametrize("call,message", FAILURES)
def test_internal_failures(internal_error, call, message):
    with pytest.raises(internal_error) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_huge_width_fails_at_evaluation_without_crashing(internal_error):
    c = RC(2 ** 62)
    c.add_sum_product([[]], "t")
    with pytest.raises(internal_error):
        c.update()


def test_failed_update_poisons_the_circuit_lock(internal_error):
    c = RC(2 ** 62)                 # an evaluation that runs out of memory half-way
    c.add_sum_product([[]], "t")
    with pytest.raises(internal_error):
        c.update()
    # Every method that takes this circuit's lock now fails ...
    for call in (c.update, c.full_update, lambda: c.add_leaf([0.5], 0.0, "b"),
                 lambda: c.update_leaf(0, [0.5, 0.5], 1.0), lambda: c.add_sum_product([[0]], "u")):
        with pytest.raises(internal_error, match="poisoned"):
            call()
    # ... while methods that take no lock, and other circuits, keep working.
    with pytest.raises(RuntimeError, match="gradient_update requires the ProbGradient semiring"):
        c.gradient_update()
    other = RC.from_sum_product(1, [[0]], "t")
    assert other.full_update()["t"] == pytest.approx([0.0])


@pytest.mark.parametrize("refused,message", [
    (lambda c: c.update_leaf(7, [0.5], 1.0), "leaf 7 does not exist in a circuit of 1 leaves"),
    (lambda c: c.add_sum_product([[0], [9]], "t2"),
     "add_sum_product for target 't2': leaf index 9 is out of range (1 leaves)"),
    (lambda c: c.update_leaf(0, [0.5, 0.5, 0.5], 1.0),
     "Leaf 0 ('a') cannot take 3 value(s): a LogProb circuit of value_size 2 takes 2 or 1"),
    (lambda c: c.update_leaf(0, [], 1.0),
     "Leaf 0 ('a') cannot take 0 value(s): a LogProb circuit of value_size 2 takes 2 or 1"),
    (lambda c: c.add_leaf([0.5, 0.5, 0.5], 0.0, "too wide"),
     "add_leaf: leaf 1 ('too wide') would hold 3 value(s), but a LogProb circuit of value_size 2 reads 2 or 1"),
])
def test_refused_input_leaves_the_circuit_usable(internal_error, refused, message):
    c = RC(2)
    c.add_leaf([0.5], 0.0, "a")
    c.add_sum_product([[0]], "t")
    with pytest.raises(internal_error) as info:
        refused(c)
    assert str(info.value) == message
    assert set(c.update()) == {"t"}   # nothing of the refused call took effect
    c.update_leaf(0, [0.25, 0.5], 2.0)
    assert c.update()["t"] == pytest.approx([0.25, 0.5])


def test_dict_changing_size_during_conversion(internal_error):
    gradients = {}

    class Grows:
        def __float__(self):
            gradients["added"] = 1.0
            return 0.5

    gradients["a"] = Grows()
    with pytest.raises(internal_error, match="dictionary changed size during iteration"):
        RC(1).fit(gradients, 0.1, 1.0, None, 0.0)


@pytest.mark.parametrize("swap", [("b", "c"), ("a", "c")])  # a key not yet read, one already read
def test_dict_changing_keys_during_conversion(internal_error, swap):
    gradients = {}
    removed, added = swap

    class Swaps:
        def __float__(self):
            del gradients[removed]
            gradients[added] = 1.0
            return 0.5

    gradients["a"] = Swaps()
    gradients["b"] = 2.0
    with pytest.raises(internal_error, match="dictionary keys changed during iteration"):
        RC(1).fit(gradients, 0.1, 1.0, None, 0.0)


def test_unchanged_dict_converts_before_the_semiring_check():
    # A valid map is converted whole before the semiring check refuses the call.
    with pytest.raises(RuntimeError, match="fit requires"):
        RC(1).fit({"a": 1, "b": 2.5}, 0.1, 1.0, ["a"], 0.0)


@pytest.mark.parametrize("semiring,value_size", [("ProbGradient", 1), ("CriticalExplanation", 4),
                                                 ("Fuzzy", 2), ("LogProb", 2)])
def test_refused_inputs_never_disable_a_compiled_model(internal_error, semiring, value_size):
    model = vemra.Vemra.compile('a <- source("/a", Probability). x if a. x -> target("/x").',
                                value_size=value_size, semiring=semiring)
    c = model.get_reactive_circuit()
    writer = model.make_writer("/a")
    width = len(model.get_values()[0])          # the circuit's width: 3 for ProbGradient
    # A leaf the circuit cannot read would leave every update failing.
    unreadable = width - 1 if semiring in ("ProbGradient", "CriticalExplanation") else width + 1
    with pytest.raises(internal_error, match="^add_leaf: leaf 2 "):
        c.add_leaf([0.5] * unreadable, 0.0, "unreadable")
    with pytest.raises(internal_error, match="^add_sum_product for target 'bad': leaf index 2 is out of range"):
        c.add_sum_product([[2]], "bad")
    with pytest.raises(internal_error, match="^Leaf 0 \\('a'\\) cannot take"):
        c.update_leaf(0, [0.5] * (width + 1) if semiring != "ProbGradient" else [], 1.0)
    # The runtime lock and the circuit lock are both usable.
    assert model.get_names() == ["a", "-a"]
    assert set(c.full_update()) == {"/x"}
    assert model.get_reactive_circuit() is not None
    writer.write([0.5] * (value_size // 4 if semiring == "CriticalExplanation" else value_size), None)
    assert eventually(lambda: model.get_values()[0][0] == pytest.approx(0.5))
    assert c.update()["/x"][0] == pytest.approx(0.5)
