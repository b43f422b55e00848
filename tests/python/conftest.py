import pytest

import vemra


@pytest.fixture
def internal_error():
    """The module's InternalError class, taken from a failure (it is not a module attribute)."""
    try:
        vemra.ReactiveCircuit(0)
    except BaseException as exc:  # noqa: B036 - the class derives from BaseException only
        return type(exc)
    pytest.fail("ReactiveCircuit(0) did not fail")


@pytest.fixture
def two_leaf_circuit():
    """LogProb circuit of width 2: leaves a (0) and b (1), target t = a*b, target u = b."""
    c = vemra.ReactiveCircuit(2)
    assert c.add_leaf([0.5, 0.5], 1.0, "a") == 0
    assert c.add_leaf([0.2, 0.4], 1.0, "b") == 1
    c.add_sum_product([[0, 1]], "t")
    c.add_sum_product([[1]], "u")
    return c
