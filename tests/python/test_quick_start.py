import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "quick_start.py"


def test_quick_start_example_prints_every_target():
    out = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "rain 0.5, sprinkler 0: /garden/dry = 0.550, /garden/wet = 0.450",
        "rain 0.5, sprinkler 1: /garden/dry = 0.000, /garden/wet = 1.000",
        "rain 0.1, sprinkler 0: /garden/dry = 0.910, /garden/wet = 0.090",
    ]
