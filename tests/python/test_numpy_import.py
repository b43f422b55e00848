"""The first call that takes or returns an array imports NumPy: a failure of that import."""
import textwrap

import pytest

from child_python import run_python

# A fresh process, where NumPy is not imported yet; a finder refuses it with
# the given exception until it is taken away again.
CHILD = textwrap.dedent(
    """
    import sys
    import vemra

    assert "numpy" not in sys.modules
    refusal = eval(sys.argv[1])

    class RefuseNumpy:
        def find_spec(self, name, path=None, target=None):
            if name == "numpy" or name.startswith("numpy."):
                raise refusal
            return None

    model = vemra.Vemra.compile('a <- source("/a", Probability).\\nb if a.\\nb -> target("/b").\\n')
    writer = model.make_writer("/a")
    calls = {
        # Returns arrays; the targets it would have returned stay pending.
        "update": lambda: model.get_reactive_circuit().update(),
        "write": lambda: writer.write([0.5], None),  # takes an array
    }
    finder = RefuseNumpy()
    sys.meta_path.insert(0, finder)
    for name, call in calls.items():
        try:
            call()
        except BaseException as error:
            print(f"{name}: {type(error).__name__}: {error}", flush=True)
    sys.meta_path.remove(finder)
    for name, call in calls.items():
        print(f"{name} again:", call(), flush=True)
    """
)


@pytest.mark.parametrize(
    "refusal, failure",
    [
        # The import's own exception reaches the caller unchanged.
        ("KeyboardInterrupt()", "KeyboardInterrupt: "),
        ("RuntimeError('numpy half installed')", "RuntimeError: numpy half installed"),
        # NumPy that cannot be found leaves the C interface unloaded: an internal failure.
        (
            "ModuleNotFoundError('no numpy here')",
            "InternalError: Failed to access NumPy array API capsule: the capsule could not be imported",
        ),
    ],
)
def test_a_failed_numpy_import_fails_the_call_and_a_later_call_imports_again(refusal, failure):
    child = run_python(CHILD, refusal)
    assert child.returncode == 0, child.stderr
    assert child.stdout == (
        f"update: {failure}\nwrite: {failure}\nupdate again: {{'/b': array([0.])}}\nwrite again: None\n"
    ), child.stderr
