import ctypes
import gc
import importlib
import inspect
import subprocess
import sys
import textwrap
import types
import weakref

import pytest

import vemra

CLASS_NAMES = [
    "Vemra", "ReactiveCircuit", "SharedVector", "ProbabilityWriter",
    "DensityWriter", "NumberWriter", "BooleanWriter", "CategoricalWriter",
]


def test_module_attributes():
    assert vemra.__all__ == CLASS_NAMES
    assert vemra.__doc__ == ""
    assert [n for n in dir(vemra) if not n.startswith("__")] == sorted(CLASS_NAMES)
    assert not hasattr(vemra, "InternalError")


def test_import_again_gives_the_same_module():
    first = sys.modules["vemra"]
    assert importlib.import_module("vemra") is first
    del sys.modules["vemra"]
    try:
        again = importlib.import_module("vemra")
        assert again is first
        assert again.ReactiveCircuit is first.ReactiveCircuit
    finally:
        sys.modules["vemra"] = first


def test_sub_interpreter_is_refused_and_the_first_keeps_working():
    # Own process: a second interpreter is a process-wide event.
    script = textwrap.dedent("""
        import _xxsubinterpreters as interpreters
        import vemra
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import vemra")
        except Exception as exc:
            print("refused:", exc)
        else:
            print("imported")
        print("still works:", vemra.ReactiveCircuit(3).full_update())
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert "refused: <class 'ImportError'>" in out.stdout
    assert "sub-interpreters" in out.stdout
    assert "still works: {}" in out.stdout


def test_concurrent_first_imports_build_one_module():
    script = textwrap.dedent("""
        import importlib, sys, threading
        modules = []
        def load():
            modules.append(importlib.import_module("vemra"))
        threads = [threading.Thread(target=load) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(len(modules), len({id(m) for m in modules}))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["8", "1"]


@pytest.mark.parametrize("name", [n for n in CLASS_NAMES if n != "ReactiveCircuit"])
def test_classes_without_constructor_cannot_be_called(name):
    cls = getattr(vemra, name)
    with pytest.raises(TypeError, match=f"cannot create 'builtins.{name}' instances"):
        cls()


def test_reactive_circuit_can_be_called():
    assert isinstance(vemra.ReactiveCircuit(3), vemra.ReactiveCircuit)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_properties(name):
    cls = getattr(vemra, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == name and cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})


def test_instances_have_no_dict_weakrefs_or_gc():
    c = vemra.ReactiveCircuit(1)
    with pytest.raises(AttributeError):
        c.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(c)
    assert not gc.is_tracked(c)


def test_reactive_circuit_signature_and_doc():
    cls = vemra.ReactiveCircuit
    assert cls.__text_signature__ == "(value_size, update_threshold=1e-3)"
    assert not cls.__doc__


CLASS_DOCS = {
    "Vemra": "A Python wrapper for the high-level `Vemra` language compiler and runtime.",
    "SharedVector": "A wrapper around a shared, mutable `Vector` for timed writers.",
    "ProbabilityWriter": "Passes a probability vector straight through to the circuit.",
    "DensityWriter": (
        "Fan-out density writer.  A single call dispatches to every comparison\n"
        "threshold registered for the source, computing CDF or SF element-wise\n"
        "across all value-space slots (e.g. particle-filter particles).\n"
        "\n"
        "Supported distributions and their `params` layout (each inner list is a\n"
        "Vector with one value per particle / value-space slot):\n"
        '- `"normal"`      \u2192 `[means, stds]`\n'
        '- `"lognormal"`   \u2192 `[log_means, log_stds]`  (natural-log space)\n'
        '- `"exponential"` \u2192 `[rates]`\n'
        '- `"uniform"`     \u2192 `[lows, highs]`'
    ),
    "NumberWriter": (
        "Fan-out number writer.  Compares a value vector against every registered\n"
        "threshold element-wise: 1.0 where the comparison holds, else 0.0."
    ),
    "BooleanWriter": "Maps a Python bool to a probability: `True` \u2192 1.0, `False` \u2192 0.0.",
    "CategoricalWriter": (
        "Sends a flat probability matrix `[col\u2080, col\u2081, \u2026]` where each column has\n"
        "`value_size` entries, one per batch slot.  Accepts a flat list of length\n"
        "`n_categories * value_size`."
    ),
}


@pytest.mark.parametrize("name", sorted(CLASS_DOCS))
def test_class_docstrings(name):
    assert getattr(vemra, name).__doc__ == CLASS_DOCS[name]


def test_density_writer_arrows_line_up():
    lines = vemra.DensityWriter.__doc__.splitlines()[-4:]
    assert len({line.index("\u2192") for line in lines}) == 1


RC_METHODS = {
    "from_sum_product": ("(value_size, sum_product, target_token)", None),
    "add_leaf": ("($self, initial_value, initial_timestamp, token)", None),
    "update_leaf": ("($self, leaf_index, new_value, timestamp)", None),
    "add_sum_product": ("($self, sum_product, target_token)", None),
    "update": ("($self)", None),
    "full_update": ("($self)", None),
    "gradient_update": ("($self)", "Reactive update with gradients unpacked by leaf name.\n"
                                   "Raises `RuntimeError` if the semiring is not `ProbGradient`."),
    "full_gradient_update": ("($self)", "Full (invalidating) update with gradients unpacked by leaf name.\n"
                                        "Raises `RuntimeError` if the semiring is not `ProbGradient`."),
    "fit": ("($self, gradients, lr, loss, atoms, timestamp)",
            "One gradient-descent step over leaf probabilities.\n"
            "Raises `RuntimeError` if the semiring is not `ProbGradient`."),
}


@pytest.mark.parametrize("name", sorted(RC_METHODS))
def test_reactive_circuit_method_signatures_and_docs(name):
    method = getattr(vemra.ReactiveCircuit, name)
    signature, doc = RC_METHODS[name]
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_static_method_on_class_and_instance():
    c = vemra.ReactiveCircuit(1)
    for owner in (vemra.ReactiveCircuit, c):
        made = owner.from_sum_product(1, [[0]], "t")
        assert type(made) is vemra.ReactiveCircuit


def test_method_without_parameters_refuses_an_argument():
    c = vemra.ReactiveCircuit(1)
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        c.update(1)


def test_method_called_on_a_foreign_receiver_is_refused_by_the_interpreter_first():
    with pytest.raises(TypeError) as info:
        vemra.ReactiveCircuit.update(object())
    assert str(info.value).startswith("descriptor 'update' for ")  # the interpreter's words, not ours


_new_builtin = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.py_object, ctypes.c_void_p)(
    ("PyCFunction_NewEx", ctypes.pythonapi))


def entry_bound_to(cls, name, receiver):
    """The method's C entry bound to any receiver, as C code calling through the
    class's method table reaches it: no descriptor checks the receiver then."""
    descriptor = cls.__dict__[name]
    # A method descriptor: object head, d_type, d_name, d_qualname, then d_method.
    pointer = ctypes.sizeof(ctypes.c_void_p)
    method_def = ctypes.c_void_p.from_address(id(descriptor) + 5 * pointer).value
    assert ctypes.c_char_p.from_address(method_def).value == name.encode()  # the layout read is right
    return _new_builtin(method_def, receiver, None)


INSTANCE_METHODS = [(cls_name, name) for cls_name in CLASS_NAMES
                    for name, member in vars(getattr(vemra, cls_name)).items()
                    if isinstance(member, types.MethodDescriptorType)]


@pytest.mark.parametrize("cls_name, name", INSTANCE_METHODS)
def test_every_method_checks_its_receiver_itself(cls_name, name):
    cls = getattr(vemra, cls_name)
    n_params = len(inspect.signature(cls.__dict__[name]).parameters) - 1
    entry = entry_bound_to(cls, name, object())
    # The arguments are bound first; the receiver is refused before any is converted.
    with pytest.raises(TypeError, match=rf"^'object' object cannot be cast as '{cls_name}'$"):
        entry(*[None] * n_params)


def test_a_receiver_of_another_class_is_named_by_its_class():
    model = vemra.Vemra.compile('b <- source("/b", Boolean). b -> target("/b").')
    write = entry_bound_to(vemra.ProbabilityWriter, "write", model.make_writer("/b"))
    with pytest.raises(TypeError, match=r"^'BooleanWriter' object cannot be cast as 'ProbabilityWriter'$"):
        write([0.5], None)
