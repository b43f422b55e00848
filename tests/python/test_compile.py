"""Vemra.compile: arguments, semiring names, errors, progress output; the shared circuit."""
import subprocess
import sys
import textwrap

import pytest

import vemra

Vemra = vemra.Vemra

# w holds when a or b holds; three stable models: {a, b}, {a, -b}, {-a, b}.
EITHER = """
a <- source("/a", Probability).
b <- source("/b", Probability).
w if a.
w if b.
w -> target("/w").
"""

# With every leaf at 0.5 each semiring folds the three models its own way.
EXPECTED_W = {"logprob": 0.75, "maxproduct": 0.25, "fuzzy": 0.5, "boolean": 1.0, "probgradient": 0.75}


def value_of_w(model):
    c = model.get_reactive_circuit()
    for leaf in range(4):   # a, -a, b, -b
        c.update_leaf(leaf, [0.5], 1.0)
    return c.full_update()["/w"][0]


@pytest.mark.parametrize("spelling,canonical", [
    (None, "logprob"), ("LogProb", "logprob"), ("LOG_PROB", "logprob"), ("Log_Prob", "logprob"),
    ("logprob", "logprob"), ("MaxProduct", "maxproduct"), ("max_product", "maxproduct"),
    ("FUZZY", "fuzzy"), ("Boolean", "boolean"), ("ProbGradient", "probgradient"),
    ("prob_gradient", "probgradient"),
])
def test_semiring_spellings(spelling, canonical):
    model = Vemra.compile(EITHER, semiring=spelling)
    assert value_of_w(model) == pytest.approx(EXPECTED_W[canonical])
    c = model.get_reactive_circuit()
    if canonical == "probgradient":
        assert set(c.full_gradient_update()) == {"/w"}
    else:
        with pytest.raises(RuntimeError):
            c.full_gradient_update()


def test_default_semiring_when_omitted():
    assert value_of_w(Vemra.compile(EITHER)) == pytest.approx(0.75)


@pytest.mark.parametrize("spelling", ["CriticalExplanation", "CRITICAL_EXPLANATION", "criticalexplanation"])
def test_critical_explanation_spellings(spelling, internal_error):
    # The default width 1 is refused by the semiring itself: an internal failure, not a RuntimeError.
    with pytest.raises(internal_error, match=r"value_size must be 4 \* n_cells .*got 1$"):
        Vemra.compile(EITHER, semiring=spelling)
    model = Vemra.compile(EITHER, value_size=4, semiring=spelling)
    c = model.get_reactive_circuit()
    for leaf in range(4):
        c.update_leaf(leaf, [0.5], 1.0)
    value = c.full_update()["/w"]
    assert len(value) == 4


@pytest.mark.parametrize("spelling,shown", [
    ("Log-Prob", "log-prob"), ("log prob", "log prob"), ("MaxProd", "maxprod"),
    ("LOGPR\u00d6B", "logpr\u00d6b"),   # a capital outside ASCII is not lowered
    ("", ""),
])
def test_unknown_semiring(spelling, shown):
    with pytest.raises(RuntimeError) as info:
        Vemra.compile(EITHER, semiring=spelling)
    assert str(info.value) == (f"Unknown semiring '{shown}'. Supported: LogProb, MaxProduct, Fuzzy, Boolean, "
                               "ProbGradient, CriticalExplanation")


def test_prob_gradient_refuses_batching(internal_error):
    with pytest.raises(internal_error, match=r"^ProbGradient does not support batching \(value_size must be 1, got 2\)$"):
        Vemra.compile(EITHER, value_size=2, semiring="ProbGradient")


def test_errors_clingo_finds_are_internal_failures_in_its_words(internal_error):
    # A typo that leaves a number as a rule head reaches clingo as "3 :- a."
    model = 'a <- source("/a", Probability). 3 if a. x if a. x -> target("/x").'
    with pytest.raises(internal_error) as info:
        try:
            Vemra.compile(model)
        except Exception:  # noqa: BLE001 - it must not be caught here
            pytest.fail("an internal failure was caught as an Exception")
    assert str(info.value).startswith("Failed to add ASP to Clingo.: ")
    assert "syntax error, unexpected :-" in str(info.value)


@pytest.mark.parametrize("kwargs,exc_type,prefix", [
    (dict(value_size=None), TypeError, "argument 'value_size': "),
    (dict(value_size=-1), OverflowError, None),
    (dict(verbose=None), TypeError, "argument 'verbose': "),
    (dict(verbose=1), TypeError, "argument 'verbose': 'int' object cannot be cast as 'bool'"),
    (dict(semiring=5), TypeError, "argument 'semiring': "),
    (dict(update_threshold=None), TypeError, "argument 'update_threshold': "),
    (dict(max_models="3"), TypeError, "argument 'max_models': "),
    (dict(max_models=-1), OverflowError, None),
])
def test_argument_failures(kwargs, exc_type, prefix):
    with pytest.raises(exc_type) as info:
        Vemra.compile(EITHER, **kwargs)
    if prefix is not None:
        assert str(info.value).startswith(prefix)


def test_model_argument():
    with pytest.raises(TypeError, match=r"^Vemra.compile\(\) missing 1 required positional argument: 'model'$"):
        Vemra.compile()
    with pytest.raises(TypeError, match="^argument 'model': 'bytes' object cannot be cast as 'str'$"):
        Vemra.compile(EITHER.encode())
    # A NUL would cut the text short on its way to the solver: refused, not truncated.
    with pytest.raises(TypeError, match="^argument 'model': embedded null character$"):
        Vemra.compile(EITHER + "\0x -> target(\"/x\").")


def test_every_argument_by_position_and_the_accepted_forms():
    np = pytest.importorskip("numpy")
    model = Vemra.compile(EITHER, 1, np.bool_(False), None, 0, None)   # int threshold, numpy bool, Nones
    assert value_of_w(model) == pytest.approx(0.75)
    model = Vemra.compile(model=EITHER, max_models=3, update_threshold=0.5, semiring="fuzzy", verbose=False,
                          value_size=2)
    assert len(model.get_reactive_circuit().full_update()["/w"]) == 2


def test_model_errors_are_runtime_errors():
    with pytest.raises(RuntimeError, match=r"^Target channel '/w' is declared twice$"):
        Vemra.compile(EITHER + 'a -> target("/w").')
    with pytest.raises(RuntimeError) as info:
        Vemra.compile(EITHER, max_models=2)
    assert str(info.value) == ("Stable model limit exceeded: found more than 2 stable model(s). "
                               "Simplify the program or increase max_models.")
    assert value_of_w(Vemra.compile(EITHER, max_models=3)) == pytest.approx(0.75)


def test_verbose_progress_goes_to_standard_output(capfd):
    Vemra.compile(EITHER, verbose=True)
    out = capfd.readouterr().out
    assert out.startswith("Vemra setup with 4 source signals\n")
    assert "Generated ASP program for target w:\n" in out
    assert out.endswith("Compiled Vemra for target atom w into formula over 3 models\n")
    Vemra.compile(EITHER)
    assert capfd.readouterr().out == ""


def test_compile_runs_without_the_interpreter_lock():
    # Standard output is a small pipe that only a Python thread drains: the
    # verbose compile can finish only if that thread runs while it compiles.
    script = textwrap.dedent("""
        import fcntl, os, threading, vemra
        model = "".join(f"w if x{i}.\\n" for i in range(2000)) + 'w -> target("/w").'
        r, w = os.pipe()
        fcntl.fcntl(w, 1031, 4096)   # F_SETPIPE_SZ
        saved = os.dup(1)
        os.dup2(w, 1)
        os.close(w)
        chunks = []
        def drain():
            while data := os.read(r, 65536):
                chunks.append(data)
        reader = threading.Thread(target=drain)
        reader.start()
        vemra.Vemra.compile(model, verbose=True)
        os.dup2(saved, 1)
        reader.join()
        out = b"".join(chunks)
        print(len(out) > 4096, out.endswith(b"formula over 0 models\\n"))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["True", "True"]


def test_compile_on_an_instance():
    model = Vemra.compile(EITHER)
    assert type(model.compile(EITHER)) is Vemra


def test_compile_docstring():
    assert Vemra.compile.__text_signature__ == (
        "(model, value_size=1, verbose=False, semiring=None, update_threshold=1e-3, max_models=None)")
    assert Vemra.compile.__doc__ == (
        "Compiles a Vemra model string into a runtime instance.\n"
        "\n"
        "`semiring` selects the inference algebra.  Supported values (case-insensitive):\n"
        '`"LogProb"` (default), `"MaxProduct"`, `"Fuzzy"`, `"Boolean"`, `"ProbGradient"`,\n'
        '`"CriticalExplanation"`.')
    assert Vemra.get_reactive_circuit.__text_signature__ == "($self)"
    assert Vemra.get_reactive_circuit.__doc__ is None


RAIN = """
rain <- source("/w/rain", Probability).
wet <- P(0.3) if rain.
wet -> target("/wet").
"""


def test_updates_of_a_compiled_model():
    c = Vemra.compile(RAIN).get_reactive_circuit()
    assert c.update() == {"/wet": pytest.approx([0.0])}   # rain starts at probability 0
    c.update_leaf(0, [0.5], 1.0)                           # leaf 0 is rain
    assert c.update()["/wet"] == pytest.approx([0.15])
    assert c.update() == {}


def test_reactive_circuits_of_one_model_share_the_circuit():
    model = Vemra.compile(RAIN)
    first, second = model.get_reactive_circuit(), model.get_reactive_circuit()
    assert first is not second
    first.update()
    second.update_leaf(0, [1.0], 1.0)
    assert first.update()["/wet"] == pytest.approx([0.3])   # the change made through the other object
    assert second.update() == {}                             # ... and reported only once
    assert second.add_leaf([0.5], 0.0, "extra") == first.add_leaf([0.5], 0.0, "extra2") - 1


def test_circuit_outlives_its_model():
    c = Vemra.compile(RAIN).get_reactive_circuit()
    c.update_leaf(0, [1.0], 1.0)
    assert c.full_update()["/wet"] == pytest.approx([0.3])


def test_prob_gradient_model_unpacks_gradients_by_leaf():
    c = Vemra.compile(RAIN, semiring="ProbGradient").get_reactive_circuit()
    c.update_leaf(0, [0.5], 1.0)
    raw = c.update()["/wet"]
    c.update_leaf(0, [0.4], 2.0)
    result = c.gradient_update()["/wet"]
    assert list(result) == ["probability", "gradients"]
    assert result["probability"] == pytest.approx(0.12)
    assert result["gradients"]["rain"] == pytest.approx(0.3)
    assert result["gradients"]["wet_cause_0"] == pytest.approx(0.4)
    assert raw[0] == pytest.approx(0.15) and len(raw) == 1 + len(result["gradients"])


@pytest.mark.parametrize("args,kwargs,exc_type,message", [
    # Arguments are converted in parameter order; the first failure is reported.
    ((5,), dict(value_size=None), TypeError, "argument 'model': "),
    ((EITHER,), dict(value_size="1", verbose=None), TypeError, "argument 'value_size': "),
    ((EITHER,), dict(verbose=None, semiring=5), TypeError, "argument 'verbose': "),
    ((EITHER,), dict(semiring=5, update_threshold=None), TypeError, "argument 'semiring': "),
    ((EITHER,), dict(update_threshold="x", max_models="x"), TypeError, "argument 'update_threshold': "),
    # The semiring name is looked at only after every argument converted ...
    ((EITHER,), dict(semiring="nope", max_models="x"), TypeError, "argument 'max_models': "),
    # ... and before the model is compiled.
    ((EITHER + 'a -> target("/w").',), dict(semiring="Nope"), RuntimeError, "Unknown semiring 'nope'."),
])
def test_order_of_checks(args, kwargs, exc_type, message):
    with pytest.raises(exc_type) as info:
        Vemra.compile(*args, **kwargs)
    assert type(info.value) is exc_type
    assert str(info.value).startswith(message)
