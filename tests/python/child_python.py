"""Running a script in a fresh Python process that imports this build of vemra."""
import os
import signal
import subprocess
import sys

import vemra


def run_python(script, *args, timeout=120):
    """Runs `script` with `args`; returns the CompletedProcess (text output).

    The child gets a session of its own, so a process it forks that hangs is
    killed with it when `timeout` (a safety net, not a speed test) runs out.
    """
    child = subprocess.Popen(
        [sys.executable, "-c", script, *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.path.dirname(vemra.__file__)),
        start_new_session=True,
    )
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
        raise AssertionError(f"child still running after {timeout} s; output: {out!r} {err!r}") from None
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
    return subprocess.CompletedProcess(child.args, child.returncode, out, err)


def sanitizer_runtime_loaded():
    """True when AddressSanitizer's runtime is in this process (preloaded for a sanitizer run)."""
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)
