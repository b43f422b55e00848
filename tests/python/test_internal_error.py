"""InternalError: its place in the hierarchy, what raises it, and poisoned circuit locks."""
import re
import pytest

import vemra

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
    (lambda: RC.from_sum_product(2 ** 40, [[0]], "t"), None),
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
    c = RC(2)
    c.add_leaf([0.5, 0.5, 0.5], 0.0, "wrong width")  # 3 values in a circuit of width 2
    c.add_sum_product([[0]], "t")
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


@pytest.mark.parametrize("refused", [
    lambda c: c.update_leaf(7, [0.5], 1.0),           # no such leaf
    lambda c: c.add_sum_product([[0], [9]], "t2"),    # a product over a missing leaf
])
def test_refused_leaf_index_leaves_the_circuit_usable(internal_error, refused):
    c = RC(1)
    c.add_leaf([0.5], 0.0, "a")
    c.add_sum_product([[0]], "t")
    with pytest.raises(internal_error):
        refused(c)
    assert set(c.update()) == {"t"}   # nothing of the refused call took effect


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


def test_poisoned_circuit_of_a_compiled_model(internal_error):
    model = vemra.Vemra.compile('a <- source("/a", Probability). a -> target("/a").')
    c = model.get_reactive_circuit()
    c.add_leaf([0.5, 0.5], 0.0, "too wide")   # the model's circuit has width 1
    c.add_sum_product([[2]], "bad")
    with pytest.raises(internal_error):
        c.update()
    # Taking the runtime lock alone still works; every object of this circuit is unusable.
    again = model.get_reactive_circuit()
    for call in (again.update, c.full_update, lambda: again.update_leaf(0, [1.0], 1.0)):
        with pytest.raises(internal_error, match="poisoned"):
            call()
    # A Vemra method that finds the circuit lock poisoned fails under the
    # runtime lock, which stays poisoned too: get_reactive_circuit now fails,
    # while a writer, which takes no lock, still sends.
    writer = model.make_writer("/a")
    with pytest.raises(internal_error, match="poisoned"):
        model.get_names()
    with pytest.raises(internal_error, match="poisoned"):
        model.get_reactive_circuit()
    assert writer.write([0.5], None) is None
