"""Running a script in a fresh Python process that imports this build of vemra."""
import os
import signal
import subprocess
import sys

import sanitizers
import vemra


def child_env():
    """The environment of a child Python process that imports this build of vemra.

    Under AddressSanitizer, whose shadow memory leaves no room for an rlimit
    on memory, the sanitizer's own limit keeps a runaway child from filling
    the machine.
    """
    env = dict(os.environ, PYTHONPATH=os.path.dirname(vemra.__file__))
    if sanitizers.ADDRESS:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=2048"
    return env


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
        env=child_env(),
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
