"""Writer factories and the writers' values: what each write sends, and that it
reaches the source's leaves. Fuzzy models store written values unchanged, so
the leaves show the exact layouts."""
import gc
import math
import time

import numpy as np
import pytest

import vemra
from polling import drop_line, ended, eventually, started_threads, wait_for_values

Vemra = vemra.Vemra
NAN = float("nan")
INF = float("inf")

SOURCES = """
p <- source("/p", Probability).
b <- source("/b", Boolean).
t <- source("/t", Number).
d <- source("/d", Density).
n <- source("/n", Number).
twice <- source("/first", Probability).
twice <- source("/second", Boolean).
{red, green, blue} <- source("/colour", Categorical).
hot if t > 20.
cold if t < 5.
again if t > 20.
dense if d > 0.
alarm if hot and p.
alarm -> target("/alarm").
"""


@pytest.fixture
def model():
    return Vemra.compile(SOURCES, semiring="fuzzy")


# ---- factories ---------------------------------------------------------------

@pytest.mark.parametrize("channel,atom,cls", [
    ("/p", "p", vemra.ProbabilityWriter),
    ("/b", "b", vemra.BooleanWriter),
    ("/t", "t", vemra.NumberWriter),
    ("/d", "d", vemra.DensityWriter),
    ("/n", "n", vemra.NumberWriter),
    ("/first", "twice", vemra.ProbabilityWriter),
    ("/second", "twice", vemra.ProbabilityWriter),   # the first source with the atom serves both channels
])
def test_factories_pick_the_writer_class(model, channel, atom, cls):
    assert type(model.make_writer(channel)) is cls
    assert type(model.make_writer(channel=channel)) is cls
    assert type(model.make_writer_for(atom)) is cls
    assert type(model.make_writer_for(source_name=atom)) is cls


@pytest.mark.parametrize("method,argument,message", [
    ("make_writer", "/colour", "No source with channel '/colour' found"),
    ("make_writer", "/P", "No source with channel '/P' found"),
    ("make_writer", "p", "No source with channel 'p' found"),
    ("make_writer", "/alarm", "No source with channel '/alarm' found"),
    ("make_writer_for", "alarm", "Source 'alarm' not found"),
    ("make_writer_for", "red", "Source 'red' not found"),
    ("make_writer_for", "P", "Source 'P' not found"),
    ("make_writer_for", "/p", "Source '/p' not found"),
    ("make_categorical_writer", "/p", "No categorical source with channel '/p' found"),
    ("make_categorical_writer", "colour", "No categorical source with channel 'colour' found"),
])
def test_factories_refuse_what_nothing_declares(model, method, argument, message):
    with pytest.raises(RuntimeError) as info:
        getattr(model, method)(argument)
    assert str(info.value) == message
    model.make_writer("/p").write([0.25], None)       # the model is still usable
    wait_for_values(model, {"p": [0.25]})


@pytest.mark.parametrize("method,param", [
    ("make_writer", "channel"), ("make_writer_for", "source_name"), ("make_categorical_writer", "channel"),
])
def test_factory_arguments(model, method, param):
    with pytest.raises(TypeError, match=rf"^argument '{param}': 'int' object cannot be cast as 'str'$"):
        getattr(model, method)(1)
    with pytest.raises(TypeError, match=rf"^Vemra\.{method}\(\) takes 1 positional arguments but 2 were given$"):
        getattr(model, method)("/p", "/q")
    with pytest.raises(TypeError, match=rf"missing 1 required positional argument: '{param}'$"):
        getattr(model, method)()


def test_writer_classes_cannot_be_called():
    for cls in (vemra.ProbabilityWriter, vemra.DensityWriter, vemra.NumberWriter, vemra.BooleanWriter,
                vemra.CategoricalWriter, vemra.SharedVector):
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize("semiring,value_size,width", [("logprob", 4, 4), ("fuzzy", 3, 3), ("probgradient", 1, 8)])
def test_categorical_writer_shape(semiring, value_size, width):
    # a, -a, red, green, blue, x_cause_0, -x_cause_0: a ProbGradient value is 1 + 7 wide.
    m = Vemra.compile("""
        a <- source("/a", Probability).
        {red, green, blue} <- source("/colour", Categorical).
        x <- P(0.5) if a and red.
        x -> target("/x").""", value_size=value_size, semiring=semiring)
    w = m.make_categorical_writer("/colour")
    assert type(w) is vemra.CategoricalWriter
    for _ in range(2):
        assert w.n_categories() == 3 and w.value_size() == width
        w.write([0.0] * (3 * width), None)
    with pytest.raises(TypeError):
        w.n_categories(1)


# ---- plain writers -----------------------------------------------------------

def test_probability_values_pass_unchanged_to_leaf_and_complement():
    m = Vemra.compile(SOURCES, value_size=3, semiring="fuzzy")
    w = m.make_writer("/p")
    w.write([1.5, -2.0, NAN], 7.0)
    wait_for_values(m, {"p": [1.5, -2.0, NAN], "-p": [-0.5, 3.0, NAN]})
    w.write(np.array([0.1, 0.2, 0.3, 0.4, 0.5, 0.6])[::2], None)     # strided arrays are copied in order
    wait_for_values(m, {"p": [0.1, 0.3, 0.5], "-p": [0.9, 0.7, 0.5]})


@pytest.mark.parametrize("semiring,value_size,taken,refused,accepts", [
    ("fuzzy", 3, [[0.5] * 3], [[], [0.5], [0.5] * 4], "3"),
    ("logprob", 3, [[0.5] * 3, [0.5]], [[], [0.5] * 2], "3 or 1"),
    ("probgradient", 1, [[0.5], [0.5, 0.5]], [[]], "at least 1"),
    ("criticalexplanation", 8, [[0.5, 0.5], [0.5]], [[], [0.5] * 8], "2 or 1"),
])
def test_probability_writes_the_listener_cannot_apply_are_refused(semiring, value_size, taken, refused, accepts):
    m = Vemra.compile(SOURCES, value_size=value_size, semiring=semiring)
    w = m.make_writer("/p")
    for value in taken:
        w.write(value, None)
    for value in refused:
        with pytest.raises(ValueError) as info:
            w.write(value, None)
        assert str(info.value).startswith(f"ProbabilityWriter.write(): got {len(value)} value(s), but the leaves of")
        assert str(info.value).endswith(f"take {accepts} value(s) each")
    w.write([0.25] * len(taken[0]), None)
    assert eventually(lambda: m.get_values()[0][0] == pytest.approx(0.25))    # the model is still usable


def test_writes_carry_their_timestamp():
    # The tracker turns the changes at 100.0 and 100.5 into about two per second.
    m = Vemra.compile('p <- source("/p", Probability).', semiring="fuzzy")
    w = m.make_writer("/p")
    w.write([0.2], 100.0)
    wait_for_values(m, {"p": [0.2]})
    w.write([0.4], 100.5)
    wait_for_values(m, {"p": [0.4]})
    assert m.get_frequencies()[0] == pytest.approx(2.0018, abs=1e-4)


@pytest.mark.parametrize("semiring,one,zero", [
    ("fuzzy", [1.0] * 3, [0.0] * 3),          # one value per slot, which Fuzzy and Boolean read
    ("boolean", [1.0] * 3, [0.0] * 3),
    ("logprob", [1.0], [0.0]),                # one value for every slot
    ("maxproduct", [1.0], [0.0]),
])
def test_boolean_writes_one_value_for_every_slot(semiring, one, zero):
    m = Vemra.compile('b <- source("/b", Boolean).', value_size=3, semiring=semiring)
    w = m.make_writer("/b")
    w.write(True, None)
    wait_for_values(m, {"b": one, "-b": zero})
    w.write(np.bool_(False), 3.25)
    wait_for_values(m, {"b": zero, "-b": one})
    with pytest.raises(TypeError, match=r"^argument 'value': 'int' object cannot be cast as 'bool'$"):
        w.write(1, None)


def test_boolean_writer_in_a_model_of_no_slots():
    m = Vemra.compile('b <- source("/b", Boolean). a if b. a -> target("/a").', value_size=0, semiring="boolean")
    m.make_writer("/b").write(True, None)
    circuit = m.get_reactive_circuit()
    assert eventually(lambda: list(m.get_frequencies()) == [0.0, 0.0])
    assert circuit.update()["/a"].shape == (0,)


@pytest.mark.parametrize("written,expected", [
    ([1, 2, 3, 4, 5, 6], {"red": [1, 2], "green": [3, 4], "blue": [5, 6]}),
    ([1, 2, 3, 4, 5, 6, 7], {"red": [1, 2], "green": [3, 4], "blue": [5, 6]}),   # the seventh is ignored
])
def test_categorical_layout_is_category_major(written, expected):
    m = Vemra.compile('{red, green, blue} <- source("/colour", Categorical).', value_size=2, semiring="fuzzy")
    w = m.make_categorical_writer("/colour")
    w.write([9.0] * 6, None)
    wait_for_values(m, {"red": [9, 9], "green": [9, 9], "blue": [9, 9]})
    w.write(written, None)
    wait_for_values(m, expected)


@pytest.mark.parametrize("written", [[1, 2, 3, 4, 5], [], [1] * 9])
def test_categorical_blocks_the_leaves_cannot_take_are_refused(written):
    m = Vemra.compile('{red, green, blue} <- source("/colour", Categorical).', value_size=2, semiring="fuzzy")
    w = m.make_categorical_writer("/colour")
    with pytest.raises(ValueError) as info:
        w.write(written, None)
    block = len(written) // 3
    assert str(info.value) == (f"CategoricalWriter.write(): got {len(written)} value(s), {block} for each of 3 "
                               f"categories, but the leaves of this Fuzzy model (value_size 2) take 2 value(s) each")


@pytest.mark.parametrize("cls_channel,args", [
    ("/p", ([0.5],)), ("/b", (True,)), ("/t", ([1.0],)), ("/d", ("normal", [[0], [1]])),
])
def test_timestamp_is_required_but_may_be_none(model, cls_channel, args):
    w = model.make_writer(cls_channel)
    with pytest.raises(TypeError, match=r"write\(\) missing 1 required positional argument: 'timestamp'$"):
        w.write(*args)
    with pytest.raises(TypeError, match=r"^argument 'timestamp': "):
        w.write(*args, "now")
    w.write(*args, None)
    w.write(*args, timestamp=3)


def test_array_argument_errors_name_the_parameter(model):
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        model.make_writer("/p").write("0.5", None)
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        model.make_writer("/t").write([[1.0, 2.0], [3.0, 4.0]], None)
    with pytest.raises(TypeError, match=r"^argument 'probabilities': "):
        model.make_categorical_writer("/colour").write(None, None)


def test_receiver_of_another_class_is_refused(model):
    write = vemra.ProbabilityWriter.write
    with pytest.raises(TypeError):
        write(model.make_writer("/b"), [0.5], None)


def test_two_writers_on_one_channel_and_one_dropped(model):
    first, second = model.make_writer("/p"), model.make_writer("/p")
    first.write([0.25], None)
    wait_for_values(model, {"p": [0.25]})
    second.write([0.75], None)
    wait_for_values(model, {"p": [0.75]})
    del first
    gc.collect()
    second.write([0.5], None)
    wait_for_values(model, {"p": [0.5]})


def test_writer_outlives_its_model():
    m = Vemra.compile('p <- source("/p", Probability). q if p. q -> target("/out").', semiring="fuzzy")
    circuit = m.get_reactive_circuit()
    w = m.make_writer("/p")
    del m
    gc.collect()
    w.write([0.625], None)
    seen = {}

    def arrived():
        seen.update(circuit.update())
        return "/out" in seen and list(seen["/out"]) == [0.625]
    assert eventually(arrived), seen


# ---- NumberWriter ------------------------------------------------------------

@pytest.mark.parametrize("rules,value,rows", [
    # thresholds [10, 20]: a number equal to a threshold lies in the lower bin, NaN in the top one
    ("a if t > 10. b if t < 20.", [5, 10, 15, 20, 25, NAN],
     [[1, 1, 0, 0, 0, 0], [0, 0, 1, 1, 0, 0], [0, 0, 0, 0, 1, 1]]),
    ("a if t > 0.5.", [0.5], [[1], [0]]),
    ("a if t > 1.", [-INF, INF], [[1, 0], [0, 1]]),
    ("a if t > 20. b if t < 5. c if t > 20.", [1, 5, 10, 20, 30], [[1, 1, 0, 0, 0], [0, 0, 1, 1, 0], [0, 0, 0, 0, 1]]),
    ("a if t > 20. b if t < 20.", [20, 20.5], [[1, 0], [0, 1]]),
])
def test_number_writer_sends_one_hot_rows(rules, value, rows):
    m = Vemra.compile('t <- source("/t", Number). ' + rules, value_size=len(value), semiring="fuzzy")
    w = m.make_writer("/t")
    names = [f"u_t_{i}" for i in range(len(rows))]
    assert [n for n in m.get_names() if n.startswith("u_t_")] == names
    w.write(value, 1.0)
    wait_for_values(m, dict(zip(names, rows)))


def test_uncompared_number_source_sends_ones():
    # No thresholds, no interval leaves, no listener: the writer sends n ones,
    # which only a single-leaf listener on the channel receives.
    m = Vemra.compile('p <- source("/p", Probability). n <- source("/n", Number).', value_size=2,
                      semiring="fuzzy")
    assert m.get_names() == ["p", "-p"]
    m.make_writer("/n").write([3.0], None)           # nobody listens: lost without a word
    m.read(0, "/n", False)
    m.make_writer("/n").write([3.0, 4.0], None)
    wait_for_values(m, {"p": [1.0, 1.0]})


@pytest.mark.parametrize("semiring,value_size,numbers,accepts", [
    ("Fuzzy", 2, [1.0], "2"), ("LogProb", 3, [1.0, 2.0], "3 or 1"), ("Boolean", 1, [], "1"),
])
def test_number_rows_the_interval_leaves_cannot_take_are_refused(semiring, value_size, numbers, accepts):
    m = Vemra.compile('t <- source("/t", Number). a if t > 10.', value_size=value_size, semiring=semiring)
    with pytest.raises(ValueError) as info:
        m.make_writer("/t").write(numbers, None)
    assert str(info.value) == (f"NumberWriter.write(): got {len(numbers)} number(s), but the leaves of this "
                               f"{semiring} model (value_size {value_size}) take {accepts} value(s) each")


# ---- DensityWriter -----------------------------------------------------------

DENSITY_CASES = [
    # rules, distribution, params, expected rows (interval leaf i gets row i)
    ("a if d > 0.", "normal", [[0], [1]], [[0.5000000005], [0.4999999995]]),
    ("a if d > -1. b if d > 1.", "exponential", [[1, 2]],
     [[0, 0], [1 - math.exp(-1), 1 - math.exp(-2)], [1 - (1 - math.exp(-1)), 1 - (1 - math.exp(-2))]]),
    ("a if d > 2.5. b if d < 5.", "uniform", [[0], [10]], [[0.25], [0.25], [0.5]]),
    ("a if d > 3.", "Uniform", [[3], [3]], [[0], [1]]),
    ("a if d > 0.", "lognormal", [[0], [1]], [[0], [1]]),
    ("a if d > 1.", "LOGNORMAL", [[0], [1]], [[0.5000000005], [0.4999999995]]),
    ("a if d > 100.", "NORMAL", [[0, 0, 0], [1, 1], [5]], [[1, 1], [0, 0]]),    # two slots; extra vectors ignored
    ("a if d > -1. b if d > 0. c if d > 1.", "normal", [[0], [0]], [[0], [0], [0], [0]]),   # NaN column
]


@pytest.mark.parametrize("rules,distribution,params,rows", DENSITY_CASES)
def test_density_writer_sends_bin_masses(rules, distribution, params, rows):
    m = Vemra.compile('d <- source("/d", Density). ' + rules, value_size=len(rows[0]), semiring="fuzzy")
    names = [f"u_d_{i}" for i in range(len(rows))]
    assert [n for n in m.get_names() if n.startswith("u_d_")] == names
    m.make_writer("/d").write(distribution, params, None)
    values = dict(zip(m.get_names(), m.get_values()))

    def arrived():
        values.update(zip(m.get_names(), m.get_values()))
        return all(len(values[n]) == len(r) and np.allclose(values[n], r, rtol=0, atol=1e-15)
                   for n, r in zip(names, rows))
    assert eventually(arrived), values


def test_normal_at_its_mean_uses_the_approximation():
    # std::erf would give exactly 0.5; the approximation gives 0.5 + 5e-10.
    m = Vemra.compile('d <- source("/d", Density). a if d > 0.', semiring="fuzzy")
    m.make_writer("/d").write("normal", [np.zeros(1), np.ones(1)], None)
    assert eventually(lambda: m.get_values()[0][0] != 1.0)
    assert m.get_values()[0][0] - 0.5 == pytest.approx(5e-10, abs=1e-16)


def test_uncompared_density_source_sends_one_element():
    m = Vemra.compile('p <- source("/p", Probability). d <- source("/d", Density).', semiring="fuzzy")
    m.read(0, "/d", False)
    m.make_writer("/d").write("normal", [[0, 1, 2], [1, 1, 1]], None)
    wait_for_values(m, {"p": [1.0]})


def test_density_slots_the_interval_leaves_cannot_take_are_refused():
    m = Vemra.compile('d <- source("/d", Density). a if d > 0.', value_size=2, semiring="fuzzy")
    with pytest.raises(ValueError) as info:
        m.make_writer("/d").write("normal", [[0, 0, 0], [1, 1, 1]], None)
    assert str(info.value) == ("DensityWriter.write(): the parameters give 3 slot(s), but the leaves of this Fuzzy "
                               "model (value_size 2) take 2 value(s) each")
    m.make_writer("/d").write("normal", [[0, 0], [1, 1]], None)
    assert eventually(lambda: len(m.get_values()[0]) == 2 and m.get_values()[0][0] != 1.0)


@pytest.mark.parametrize("distribution,params,message", [
    ("Gauss", [[0], [1]], "Unknown distribution 'gauss'. Supported: normal, lognormal, exponential, uniform"),
    (" normal", [[0], [1]], "Unknown distribution ' normal'. Supported: normal, lognormal, exponential, uniform"),
    ("Gauss", [], "Unknown distribution 'gauss'. Supported: normal, lognormal, exponential, uniform"),
    ("normal", [[0]], "Normal requires [[means], [stds]]"),
    ("lognormal", [[0]], "LogNormal requires [[log_means], [log_stds]]"),
    ("exponential", [], "Exponential requires [[rates]]"),
    ("uniform", [[0]], "Uniform requires [[lows], [highs]]"),
])
@pytest.mark.parametrize("source", ["d", "e"])   # compared, and with no thresholds at all
def test_density_value_errors(distribution, params, message, source):
    m = Vemra.compile('d <- source("/d", Density). e <- source("/e", Density). a if d > 0.', semiring="fuzzy")
    with pytest.raises(ValueError) as info:
        m.make_writer_for(source).write(distribution, params, None)
    assert str(info.value) == message


def test_density_argument_errors_name_the_parameter(model):
    w = model.make_writer("/d")
    with pytest.raises(TypeError, match=r"^argument 'distribution': 'int' object cannot be cast as 'str'$"):
        w.write(1, [[0], [1]], None)
    with pytest.raises(TypeError, match=r"^argument 'params': 'str' object cannot be extracted as a list$"):
        w.write("normal", "01", None)
    with pytest.raises(TypeError, match=r"^argument 'params': 'int' object cannot be cast as 'Sequence'$"):
        w.write("normal", 5, None)
    with pytest.raises(TypeError, match=r"^argument 'params': "):
        w.write("normal", [[0], "x"], None)
    # An argument error comes before the name is looked at.
    with pytest.raises(TypeError, match=r"^argument 'timestamp': "):
        w.write("Gauss", [[0], [1]], "now")


# ---- method tables -----------------------------------------------------------

METHODS = {
    (Vemra, "read"): "($self, receiver_idx, channel, invert)",
    (Vemra, "make_writer"): "($self, channel)",
    (Vemra, "make_writer_for"): "($self, source_name)",
    (Vemra, "make_categorical_writer"): "($self, channel)",
    (Vemra, "make_timed_writer"): "($self, channel, frequency)",
    (Vemra, "stop_timed_writers"): "($self)",
    (vemra.SharedVector, "set"): "($self, value)",
    (vemra.SharedVector, "get"): "($self)",
    (vemra.ProbabilityWriter, "write"): "($self, value, timestamp)",
    (vemra.DensityWriter, "write"): "($self, distribution, params, timestamp)",
    (vemra.NumberWriter, "write"): "($self, value, timestamp)",
    (vemra.BooleanWriter, "write"): "($self, value, timestamp)",
    (vemra.CategoricalWriter, "write"): "($self, probabilities, timestamp)",
    (vemra.CategoricalWriter, "n_categories"): "($self)",
    (vemra.CategoricalWriter, "value_size"): "($self)",
}


@pytest.mark.parametrize("owner,name", sorted(METHODS, key=lambda k: (k[0].__name__, k[1])))
def test_signatures_and_no_docstring_text(owner, name):
    method = getattr(owner, name)
    assert method.__text_signature__ == METHODS[owner, name]
    assert method.__doc__ is None


def test_method_table_order():
    def order(cls):
        return [n for n in vars(cls) if (cls, n) in METHODS]
    assert order(Vemra) == ["read", "make_writer", "make_writer_for", "make_categorical_writer",
                            "make_timed_writer", "stop_timed_writers"]
    names = list(vars(Vemra))
    assert names.index("get_reactive_circuit") < names.index("read")
    assert names.index("stop_timed_writers") < names.index("get_names")
    assert order(vemra.SharedVector) == ["set", "get"]
    assert order(vemra.CategoricalWriter) == ["write", "n_categories", "value_size"]


# ---- values the circuit cannot read never disable a model --------------------

def test_a_wrong_length_never_disables_the_model(capfd):
    m = Vemra.compile('p <- source("/p", Probability). x if p. x -> target("/x").', value_size=2)
    w = m.make_writer("/p")
    for value in ([0.1, 0.2, 0.3], []):
        with pytest.raises(ValueError, match=r"^ProbabilityWriter\.write\(\): got \d value\(s\), but the leaves of "
                                             r"this LogProb model \(value_size 2\) take 2 or 1 value\(s\) each$"):
            w.write(value, None)
    # The same values reaching the listener another way are dropped there.
    _, listener = started_threads(lambda: m.read(0, "/raw", False))
    shared = m.make_timed_writer("/raw", 100.0)
    shared.set([0.1, 0.2, 0.3])
    circuit = m.get_reactive_circuit()
    reported = []
    assert eventually(lambda: reported.append(capfd.readouterr().err) or " dropped " in "".join(reported))
    circuit.update()
    assert m.get_names() == ["p", "-p"] and len(m.get_values()) == 2
    m.stop_timed_writers()
    w.write([0.25, 0.5], None)
    wait_for_values(m, {"p": [0.25, 0.5]})
    assert circuit.update()["/x"] == pytest.approx([0.25, 0.5])
    del m, w                                         # the listeners end, reporting what they have not yet
    assert ended(listener)
    lines = "".join(reported + [capfd.readouterr().err]).splitlines()
    reason = "Leaf 0 ('p') cannot take 3 value(s): a LogProb circuit of value_size 2 takes 2 or 1"
    assert lines[0] == f"vemra: listener on channel '/raw' dropped a message: {reason}"
    assert all(drop_line("/raw", reason).fullmatch(line) for line in lines), lines


@pytest.mark.parametrize("semiring", ["fuzzy", "boolean"])
def test_a_model_of_no_slots_takes_empty_values(semiring):
    m = Vemra.compile('p <- source("/p", Probability). x if p. x -> target("/x").', value_size=0,
                      semiring=semiring)
    with pytest.raises(ValueError, match=r"take 0 value\(s\) each$"):
        m.make_writer("/p").write([0.5], None)
    m.make_writer("/p").write([], None)
    circuit = m.get_reactive_circuit()
    assert circuit.full_update()["/x"].shape == (0,)


def test_drops_are_reported_at_most_once_a_second(capfd):
    # A 1000 Hz timed writer for a leaf index that does not exist.
    m = Vemra.compile('p <- source("/p", Probability).')
    _, listener = started_threads(lambda: m.read(7, "/nowhere", False))
    shared = m.make_timed_writer("/nowhere", 1000.0)
    shared.set([0.5])
    lines = []
    start = time.monotonic()
    assert eventually(lambda: lines.extend(capfd.readouterr().err.splitlines()) or len(lines) >= 2)
    m.stop_timed_writers()
    del m
    assert ended(listener)
    elapsed = time.monotonic() - start
    lines.extend(capfd.readouterr().err.splitlines())
    reason = "leaf 7 does not exist in a circuit of 2 leaves"
    assert lines[0] == f"vemra: listener on channel '/nowhere' dropped a message: {reason}"
    assert lines[1].startswith("vemra: listener on channel '/nowhere' dropped ")
    assert lines[1].endswith(f" messages since its last report; the latest: {reason}")
    assert all(drop_line("/nowhere", reason).fullmatch(line) for line in lines), lines
    assert len(lines) <= elapsed + 2     # one at once, one a second at most, one at the end
