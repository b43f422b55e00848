"""Vemra.source_gradients / source_gradients_for / fit_parameters."""
import math

import pytest

import vemra
from polling import eventually

MODEL = """
rain <- source("/w/rain", Probability).
temp <- source("/w/temp", Number).
idle <- source("/w/idle", Number).
{sunny, cloudy} <- source("/w/sky", Categorical).
shade <- source("/w/shade", Probability).
{day, night} <- source("/w/shade", Categorical).
{up, down} <- source("/w/lift", Categorical).
wet <- P(0.3) if rain and not sunny.
hot if temp > 30.
cold if temp < 10.
q(a). q(b).
p(X) <- P(0.4) if q(X).
alarm if p(a).
alarm if p(b).
wet -> target("/wet").
hot -> target("/hot").
alarm -> target("/alarm").
"""
LEAVES = ["rain", "-rain", "u_temp_0", "u_temp_1", "u_temp_2", "shade", "-shade", "sunny", "cloudy",
          "day", "night", "up", "down", "wet_cause_0", "-wet_cause_0",
          "p_cause_0(a)", "-p_cause_0(a)", "p_cause_0(b)", "-p_cause_0(b)"]
# One distinct gradient per leaf name (and one for a name that is no leaf).
GRADIENTS = {name: float(i + 1) for i, name in enumerate(LEAVES)} | {"u_idle_0": 99.0}


@pytest.fixture(scope="module")
def model():
    m = vemra.Vemra.compile(MODEL, semiring="ProbGradient")
    assert m.get_names() == LEAVES
    return m


@pytest.mark.parametrize("name, leaves", [
    ("/w/rain", ["rain"]),                             # the complement leaf is left out
    ("rain", ["rain"]),                                # atoms and channels match alike
    ("/w/temp", ["u_temp_0", "u_temp_1", "u_temp_2"]),
    ("temp", ["u_temp_0", "u_temp_1", "u_temp_2"]),
    ("/w/idle", ["u_idle_0"]),                         # uncompared: its one name is looked up as is
    ("/w/sky", ["sunny", "cloudy"]),                   # categorical: by channel only
    ("sunny", []),
    ("/w/shade", ["shade"]),                           # the source hides the categorical one on its channel
    ("/w/lift", ["up", "down"]),
    ("w/rain", []),                                    # no leading slash: no match
    ("/W/RAIN", []),
    ("", []),
])
def test_source_gradients_by_channel_or_atom(model, name, leaves):
    expected = {leaf: GRADIENTS[leaf] for leaf in leaves}
    assert model.source_gradients(GRADIENTS, name) == expected
    assert model.source_gradients_for(GRADIENTS, name) == expected


def test_names_missing_from_the_gradients_are_left_out(model):
    assert model.source_gradients({"u_temp_1": 0.5, "x": 1.0}, "/w/temp") == {"u_temp_1": 0.5}
    assert model.source_gradients({}, "/w/temp") == {}


def test_uncompared_source_gives_nothing_from_real_gradients(model):
    gradients = model.get_reactive_circuit().full_gradient_update()["/alarm"]["gradients"]
    assert set(gradients) == set(LEAVES)
    assert model.source_gradients(gradients, "/w/idle") == {}
    assert set(model.source_gradients(gradients, "/w/temp")) == {"u_temp_0", "u_temp_1", "u_temp_2"}


def test_thresholds_closer_than_1e_12_make_one_bin_edge():
    m = vemra.Vemra.compile('t <- source("/t", Number). hot if t > 30. cold if t < 30.0000000000001. '
                            'hot -> target("/h").', semiring="ProbGradient")
    assert m.source_gradients({"u_t_0": 1.0, "u_t_1": 2.0, "u_t_2": 3.0}, "/t") == {"u_t_0": 1.0, "u_t_1": 2.0}


@pytest.mark.parametrize("semiring", ["LogProb", "Fuzzy", "CriticalExplanation"])
def test_other_semirings_are_refused(semiring):
    m = vemra.Vemra.compile(MODEL, semiring=semiring, value_size=4 if semiring == "CriticalExplanation" else 1)
    before = [list(v) for v in m.get_values()]
    for method in (m.source_gradients, m.source_gradients_for):
        with pytest.raises(RuntimeError, match=r"^source_gradients requires the ProbGradient semiring$"):
            method(GRADIENTS, "nothing")
    with pytest.raises(RuntimeError, match=r"^fit_parameters requires the ProbGradient semiring$"):
        m.fit_parameters(GRADIENTS, 0.1, 1.0, None, 1.0)
    assert [list(v) for v in m.get_values()] == before


@pytest.mark.parametrize("call, exc_type, prefix", [
    (lambda m: m.source_gradients([], "/w/rain"), TypeError, "argument 'gradients': "),
    (lambda m: m.source_gradients({1: 1.0}, "/w/rain"), TypeError, "argument 'gradients': "),
    (lambda m: m.source_gradients({"a": None}, "/w/rain"), TypeError, "argument 'gradients': "),
    (lambda m: m.source_gradients({}, None), TypeError, "argument 'channel': "),
    (lambda m: m.source_gradients_for({}, 3), TypeError, "argument 'atom_name': "),
    (lambda m: m.fit_parameters({}, "x", 1.0, None, 1.0), TypeError, "argument 'lr': "),
    (lambda m: m.fit_parameters({}, 1.0, None, None, 1.0), TypeError, "argument 'loss': "),
    (lambda m: m.fit_parameters({}, 1.0, 1.0, "p#0", 1.0), TypeError, "argument 'parameters': "),
    (lambda m: m.fit_parameters({}, 1.0, 1.0, [1], 1.0), TypeError, "argument 'parameters': "),
    (lambda m: m.fit_parameters({}, 1.0, 1.0, None, None), TypeError, "argument 'timestamp': "),
    (lambda m: m.fit_parameters({}, 1.0, 1.0, None), TypeError,
     "Vemra.fit_parameters() missing 1 required positional argument: 'timestamp'"),
])
def test_argument_failures_on_any_semiring(call, exc_type, prefix):
    # Conversion comes before the semiring check.
    with pytest.raises(exc_type) as info:
        call(vemra.Vemra.compile(MODEL))
    assert str(info.value).startswith(prefix)


# ---- fit_parameters

def probabilities(m):
    return dict(zip(m.get_names(), (v[0] for v in m.get_values())))


@pytest.fixture
def fresh():
    return vemra.Vemra.compile(MODEL, semiring="ProbGradient")


def test_one_step_per_group_shared_by_its_groundings(fresh):
    # A complement holds 1 - p: its gradient counts against the group's.
    gradients = {"p_cause_0(a)": 0.5, "p_cause_0(b)": 0.25, "-p_cause_0(a)": 0.125, "-p_cause_0(b)": -0.0625}
    fresh.fit_parameters(gradients, 0.2, 2.0, None, 1.0)
    p = probabilities(fresh)
    step = 0.4 - (0.2 * 2.0) * (0.5 - 0.125 + 0.25 + 0.0625)
    assert p["p_cause_0(a)"] == p["p_cause_0(b)"] == pytest.approx(step)
    assert p["-p_cause_0(a)"] == p["-p_cause_0(b)"] == pytest.approx(1 - step)
    # A group without any gradient keeps its probability; sources are never touched.
    assert (p["wet_cause_0"], p["-wet_cause_0"], p["rain"], p["-rain"]) == pytest.approx((0.3, 0.7, 0.0, 1.0))


def test_written_leaves_keep_their_gradient_slots_and_take_effect_at_the_next_update(fresh):
    circuit = fresh.get_reactive_circuit()
    circuit.full_gradient_update()
    fresh.fit_parameters({"wet_cause_0": -1.0}, 0.5, 1.0, None, 1.0)
    index = LEAVES.index("wet_cause_0")
    value = fresh.get_values()[index]
    assert value[0] == pytest.approx(0.8)
    assert value[index + 1] == 1.0 and value.sum() == pytest.approx(1.8)
    assert "/wet" in circuit.gradient_update()


@pytest.mark.parametrize("model, inputs, goal, theta", [
    # The rule reaches the target only through `not`: its cause has no gradient of its own.
    ('rain <- source("/rain", Probability). wet <- P(0.3) if rain. dry if not wet. dry -> target("/t").',
     {"/rain": 1.0}, 0.9, 0.1),
    # The rule lowers the target: t = 0.2 theta + 0.8 (1 - theta), so raising t lowers theta.
    ('a <- source("/a", Probability). b <- source("/b", Probability). w <- P(0.3). '
     't if w and a. t if not w and b. t -> target("/t").',
     {"/a": 0.2, "/b": 0.8}, 0.7, 1 / 6),
])
def test_fitting_follows_the_derivative_through_complements(model, inputs, goal, theta):
    m = vemra.Vemra.compile(model, semiring="ProbGradient", update_threshold=1e-12)
    for channel, value in inputs.items():
        m.make_writer(channel).write([value], None)
    assert eventually(lambda: all(probabilities(m)[c[1:]] == v for c, v in inputs.items()))
    circuit = m.get_reactive_circuit()
    (cause,) = m.get_parameter_groups().values()
    start = circuit.full_gradient_update()["/t"]["probability"]
    for step in range(300):
        result = circuit.full_gradient_update()["/t"]
        m.fit_parameters(result["gradients"], 0.5, result["probability"] - goal, None, float(step + 1))
        if step == 0:  # the first step already moves the target towards the goal
            assert abs(circuit.full_gradient_update()["/t"]["probability"] - goal) < abs(start - goal)
    values = probabilities(m)
    assert values[cause[0]] == pytest.approx(theta, abs=1e-6)
    assert values["-" + cause[0]] == pytest.approx(1 - theta, abs=1e-6)
    assert circuit.full_gradient_update()["/t"]["probability"] == pytest.approx(goal, abs=1e-6)


@pytest.mark.parametrize("parameters, changed", [
    (None, {"wet_cause_0", "p_cause_0(a)"}),
    ([], set()),
    (["wet#0"], {"wet_cause_0"}),
    (["p#0", "nope", "P#0"], {"p_cause_0(a)"}),
    (["nope"], set()),
])
def test_parameters_select_groups(fresh, parameters, changed):
    before = probabilities(fresh)
    fresh.fit_parameters({"wet_cause_0": 1.0, "p_cause_0(a)": 1.0}, 0.1, 1.0, parameters, 1.0)
    after = probabilities(fresh)
    moved = {name for name in LEAVES if after[name] != pytest.approx(before[name])}
    groups = {"wet_cause_0": ["wet_cause_0"], "p_cause_0(a)": ["p_cause_0(a)", "p_cause_0(b)"]}
    expected = {leaf for key in changed for cause in groups[key] for leaf in (cause, "-" + cause)}
    assert moved == expected


@pytest.mark.parametrize("gradient, p, q", [(10.0, 0.0, 1.0), (-10.0, 1.0, 0.0)])
def test_steps_past_the_bounds_are_clamped_exactly(fresh, gradient, p, q):
    fresh.fit_parameters({"p_cause_0(b)": gradient}, 1.0, 1.0, ["p#0"], 1.0)
    values = probabilities(fresh)
    assert values["p_cause_0(a)"] == values["p_cause_0(b)"] == p
    assert values["-p_cause_0(a)"] == values["-p_cause_0(b)"] == q


@pytest.mark.parametrize("gradients, lr, loss", [
    ({"wet_cause_0": math.nan}, 0.1, 1.0),
    ({"wet_cause_0": 1.0}, math.nan, 1.0),
    ({"wet_cause_0": 1.0}, 0.1, math.nan),
    ({}, math.inf, 0.0),     # inf * 0 is NaN even without a gradient
])
def test_nan_passes_the_clamp(fresh, gradients, lr, loss):
    fresh.fit_parameters(gradients, lr, loss, ["wet#0"], 1.0)
    values = probabilities(fresh)
    assert math.isnan(values["wet_cause_0"]) and math.isnan(values["-wet_cause_0"])


def test_unchanged_leaves_keep_their_update_frequency(fresh):
    names = fresh.get_names()
    for t in (1.0, 2.0, 3.0):
        fresh.fit_parameters({"p_cause_0(a)": 0.1}, 1.0, 1.0, None, t)
    frequencies = dict(zip(names, fresh.get_frequencies()))
    assert frequencies["p_cause_0(a)"] > 0.0
    assert frequencies["p_cause_0(a)"] == frequencies["p_cause_0(b)"] == frequencies["-p_cause_0(b)"]
    assert frequencies["wet_cause_0"] == 0.0   # stepped by zero every time: within the threshold
    fresh.fit_parameters({}, 1.0, 1.0, None, 9.0)
    assert dict(zip(names, fresh.get_frequencies())) == frequencies


def test_a_leaf_without_gradient_slots_is_refused_and_fitting_goes_on(fresh, internal_error):
    circuit = fresh.get_reactive_circuit()
    width = len(LEAVES) + 1
    with pytest.raises(internal_error) as info:
        circuit.add_leaf([0.5, 0.5, 0.5], 0.0, "too short")
    assert str(info.value) == (f"add_leaf: leaf {len(LEAVES)} ('too short') would hold 3 value(s), but a "
                               f"ProbGradient circuit of value_size {width} reads at least {width}")
    assert set(circuit.full_update()) == {"/wet", "/hot", "/alarm"}
    fresh.fit_parameters({"wet_cause_0": 1.0}, 0.1, 1.0, None, 1.0)
    assert fresh.source_gradients(GRADIENTS, "/w/rain") == {"rain": 1.0}
    assert set(circuit.update()) == {"/wet", "/hot", "/alarm"}   # every target's products hold the cause
