"""The usage examples of README.md run as written: every ```python block, in
order, as one program in a scratch folder holding a copy of examples/. A
comment line "# -> text" shows what the line above it prints; those lines must
come out, in that order. The models it shows are those of examples/."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import vemra

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXPECTED = re.compile(r"^\s*# -> (.*)$")


def readme_blocks(language="python"):
    text = (ROOT / "README.md").read_text()
    return re.findall(rf"^```{language}\n(.*?)^```$", text, flags=re.S | re.M)


def is_subsequence(wanted, lines):
    remaining = iter(lines)
    return all(any(line == w for line in remaining) for w in wanted)


def test_the_readme_has_an_example_for_each_group():
    program = "\n".join(readme_blocks())
    for call in ("Vemra.compile", "max_models", "update()", "full_update()", "make_writer(", "make_writer_for(",
                 "make_categorical_writer(", "make_timed_writer(", "stop_timed_writers()", ".read(", "get_names()",
                 "get_values()", "get_frequencies()", "get_parameter_groups()", "gradient_update()",
                 "source_gradients(", "fit_parameters(", ".fit(", ".adapt(", ".drop_leaf(", ".to_dot(", ".to_svg(",
                 ".to_combined_svg(", "except BaseException"):
        assert call in program, call


def test_the_models_shown_are_the_example_files():
    shown = readme_blocks("vemra")
    files = {path.read_text() for path in (ROOT / "examples").glob("*.vemra")}
    assert shown and all(model in files for model in shown)


def test_the_readme_examples_run_in_order(tmp_path):
    blocks = readme_blocks()
    program = "\n".join(blocks)
    wanted = [m.group(1) for line in program.splitlines() if (m := EXPECTED.match(line))]
    assert len(wanted) > 20
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    (tmp_path / "readme_examples.py").write_text(program)
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(vemra.__file__).parent))
    run = subprocess.run([sys.executable, "readme_examples.py"], cwd=tmp_path, env=env, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    out = run.stdout.splitlines()
    assert is_subsequence(wanted, out), "\n".join(["expected, in order:"] + wanted + ["printed:"] + out)
    # Standard error holds only the lines of the internal errors the examples cause on purpose.
    err = run.stderr.splitlines()
    assert len(err) == 2 and all(line.startswith("vemra: internal failure in thread ") for line in err), err
