"""Argument binding messages and the argument kinds, table-driven."""
import numpy as np
import pytest

import vemra

RC = vemra.ReactiveCircuit


def circuit():
    c = RC(2)
    c.add_leaf([0.5, 0.5], 0.0, "a")
    return c


BINDING_CASES = [
    # (call, exact message)
    (lambda: RC(), "ReactiveCircuit.__new__() missing 1 required positional argument: 'value_size'"),
    (lambda: circuit().add_sum_product(),
     "ReactiveCircuit.add_sum_product() missing 2 required positional arguments: 'sum_product' and 'target_token'"),
    (lambda: circuit().add_leaf(),
     "ReactiveCircuit.add_leaf() missing 3 required positional arguments: "
     "'initial_value', 'initial_timestamp', and 'token'"),
    (lambda: circuit().add_leaf([1.0], token="x"),
     "ReactiveCircuit.add_leaf() missing 1 required positional argument: 'initial_timestamp'"),
    (lambda: circuit().fit({}),
     "ReactiveCircuit.fit() missing 4 required positional arguments: 'lr', 'loss', 'atoms', and 'timestamp'"),
    (lambda: RC(3, foo=1), "ReactiveCircuit.__new__() got an unexpected keyword argument 'foo'"),
    (lambda: circuit().update_leaf(0, [1.0], 0.0, bar=2),
     "ReactiveCircuit.update_leaf() got an unexpected keyword argument 'bar'"),
    (lambda: RC(3, value_size=3), "ReactiveCircuit.__new__() got multiple values for argument 'value_size'"),
    (lambda: circuit().add_sum_product([[0]], "t", sum_product=[[0]]),
     "ReactiveCircuit.add_sum_product() got multiple values for argument 'sum_product'"),
    (lambda: RC(1, 2, 3), "ReactiveCircuit.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: circuit().add_sum_product([[0]], "t", 3),
     "ReactiveCircuit.add_sum_product() takes 2 positional arguments but 3 were given"),
    (lambda: RC.from_sum_product(1, [[0]], "t", 4),
     "ReactiveCircuit.from_sum_product() takes 3 positional arguments but 4 were given"),
]


@pytest.mark.parametrize("call,message", BINDING_CASES)
def test_binding_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_every_parameter_by_keyword():
    c = RC(value_size=2, update_threshold=0.5)
    index = c.add_leaf(token="a", initial_timestamp=0.0, initial_value=[0.5, 0.5])
    c.add_sum_product(target_token="t", sum_product=[[index]])
    c.update_leaf(timestamp=1.0, new_value=[0.25, 0.25], leaf_index=index)
    assert list(c.update()) == ["t"]


# (call, exception type, message prefix or None for the interpreter's own wording)
KIND_CASES = [
    # unsigned size
    (lambda: RC(-1), OverflowError, None),
    (lambda: RC(2 ** 64), OverflowError, None),
    (lambda: RC(1.5), TypeError, "argument 'value_size': "),
    (lambda: RC(None), TypeError, "argument 'value_size': "),
    (lambda: RC("3"), TypeError, "argument 'value_size': "),
    # unsigned 32-bit
    (lambda: circuit().update_leaf(2 ** 32, [1.0], 0.0), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: circuit().update_leaf(-1, [1.0], 0.0), OverflowError, None),
    (lambda: circuit().update_leaf(1.0, [1.0], 0.0), TypeError, "argument 'leaf_index': "),
    # float
    (lambda: RC(2, None), TypeError, "argument 'update_threshold': "),
    (lambda: RC(2, "0.5"), TypeError, "argument 'update_threshold': "),
    (lambda: circuit().add_leaf([1.0], None, "x"), TypeError, "argument 'initial_timestamp': "),
    # str
    (lambda: circuit().add_leaf([1.0], 0.0, 5), TypeError, "argument 'token': 'int' object cannot be cast as 'str'"),
    (lambda: circuit().add_leaf([1.0], 0.0, None), TypeError,
     "argument 'token': 'NoneType' object cannot be cast as 'str'"),
    (lambda: circuit().add_leaf([1.0], 0.0, "\ud800"), UnicodeEncodeError, None),
    # array
    (lambda: circuit().add_leaf("0.5", 0.0, "x"), TypeError, "argument 'initial_value': "),
    (lambda: circuit().add_leaf(0.5, 0.0, "x"), TypeError, "argument 'initial_value': "),
    (lambda: circuit().add_leaf([[0.1, 0.2], [0.3, 0.4]], 0.0, "x"), TypeError, "argument 'initial_value': "),
    (lambda: circuit().add_leaf(np.zeros((2, 2)), 0.0, "x"), TypeError, "argument 'initial_value': "),
    (lambda: circuit().add_leaf(["a"], 0.0, "x"), TypeError, "argument 'initial_value': "),
    (lambda: circuit().add_leaf([1.0, [2.0, 3.0]], 0.0, "x"), ValueError, None),  # numpy.asarray's own failure
    (lambda: circuit().update_leaf(0, None, 0.0), TypeError, "argument 'new_value': "),
    # sum of products
    (lambda: circuit().add_sum_product("01", "t"), TypeError, "argument 'sum_product': "),
    (lambda: circuit().add_sum_product(["01"], "t"), TypeError, "argument 'sum_product': "),
    (lambda: circuit().add_sum_product(5, "t"), TypeError,
     "argument 'sum_product': 'int' object cannot be cast as 'Sequence'"),
    (lambda: circuit().add_sum_product([[0.0]], "t"), TypeError, "argument 'sum_product': "),
    (lambda: circuit().add_sum_product([[2 ** 32]], "t"), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: circuit().add_sum_product([[-1]], "t"), OverflowError, None),
    # gradient map
    (lambda: circuit().fit([("a", 1.0)], 0.1, 1.0, None, 0.0), TypeError,
     "argument 'gradients': 'list' object cannot be cast as 'dict'"),
    (lambda: circuit().fit({1: 1.0}, 0.1, 1.0, None, 0.0), TypeError, "argument 'gradients': "),
    (lambda: circuit().fit({"a": "x"}, 0.1, 1.0, None, 0.0), TypeError, "argument 'gradients': "),
    # optional list of str
    (lambda: circuit().fit({}, 0.1, 1.0, "a", 0.0), TypeError, "argument 'atoms': "),
    (lambda: circuit().fit({}, 0.1, 1.0, [1], 0.0), TypeError, "argument 'atoms': "),
    # plain timestamp: None refused
    (lambda: circuit().fit({}, 0.1, 1.0, None, None), TypeError, "argument 'timestamp': "),
    # conversions run in parameter order: the first failure is reported
    (lambda: circuit().fit([], None, None, "a", None), TypeError, "argument 'gradients': "),
    (lambda: circuit().fit({}, None, None, "a", None), TypeError, "argument 'lr': "),
]


@pytest.mark.parametrize("call,exc_type,prefix", KIND_CASES)
def test_argument_kind_failures(call, exc_type, prefix):
    with pytest.raises(exc_type) as info:
        call()
    assert type(info.value) is exc_type
    if prefix is not None:
        assert str(info.value).startswith(prefix)


def test_named_type_error_keeps_the_interpreters_text():
    with pytest.raises(TypeError) as info:
        RC(1.5)
    assert str(info.value) == "argument 'value_size': 'float' object cannot be interpreted as an integer"


class Index:
    def __index__(self):
        return 2


@pytest.mark.parametrize("value_size", [2, True, np.int64(2), Index()])
def test_sizes_accept_integers_and_index_objects(value_size):
    c = RC(value_size)
    c.add_leaf([0.5], 0.0, "a")
    c.add_sum_product([[0]], "t")
    assert len(c.full_update()["t"]) == int(value_size)


@pytest.mark.parametrize("value", [
    [0.5, 0.25],
    [1, 0],                                   # ints become floats
    (0.5, 0.25),
    np.array([0.5, 0.25]),
    np.array([0.5, 0.25], dtype=np.float32),  # float32 becomes a float64 copy
    np.array([0.0, 0.5, 0.0, 0.25])[1::2],    # strided view
    np.array([[0.5], [0.25]]),                # rows of one element read as floats
    range(0, 1),
])
def test_array_kinds(value):
    c = RC(len(np.asarray(value).ravel()))
    c.add_leaf(value, 0.0, "a")
    c.add_sum_product([[0]], "t")
    expected = np.asarray(value, dtype=np.float64).ravel()
    np.testing.assert_allclose(c.full_update()["t"], expected, rtol=1e-12)


def test_update_threshold_takes_an_int():
    # A threshold of 1 (taken as 1.0) ignores a change of the log value by less than 1.
    c = RC(1, 1)
    c.add_leaf([0.5], 0.0, "a")
    c.add_sum_product([[0]], "t")
    c.update()
    c.update_leaf(0, [0.6], 1.0)
    assert c.update() == {}
    c.update_leaf(0, [0.1], 2.0)
    assert c.update()["t"] == pytest.approx([0.1])


def test_sum_product_accepts_any_sequences():
    c = RC(1)
    for p in (0.5, 0.4, 0.1):
        c.add_leaf([p], 0.0, "x")
    c.add_sum_product(([0, 1], (2,)), "t")   # two products: a*b + c
    assert c.full_update()["t"] == pytest.approx([0.5 * 0.4 + 0.1])
