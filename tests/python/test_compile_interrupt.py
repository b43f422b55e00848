"""Ctrl-C stops a compile on the main thread; the compile's own failures reach Python as they are."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import sanitizers
import vemra

# 40 sources, each making its own atom true: the target's program has 2^39
# stable models, which no compile gets through.
ENDLESS = "".join(f'p{i} <- source("/p/{i}", Probability).\nt{i} if p{i}.\n' for i in range(40))
ENDLESS += 't0 -> target("/t").\n'

CHILD = textwrap.dedent(
    """
    import os, resource, signal, sys
    import vemra

    # A parent started in the background may hand SIGINT on ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    # Should the compile never stop, it fails on memory instead of filling the
    # machine's. AddressSanitizer's shadow memory alone exceeds any data limit:
    # there the parent sets the sanitizer's own limit instead.
    if os.environ.get("VEMRA_SANITIZED") != "address":
        resource.setrlimit(resource.RLIMIT_DATA, (2 << 30, 2 << 30))
    print("compiling", flush=True)
    try:
        vemra.Vemra.compile(sys.argv[1])
    except KeyboardInterrupt:
        print("stopped by KeyboardInterrupt", flush=True)
    else:
        print("compile returned", flush=True)
    small = vemra.Vemra.compile('a <- source("/a", Probability).\\nb if a.\\nb -> target("/b").\\n')
    print("small:", small.get_reactive_circuit().update(), flush=True)
    """
)


def test_ctrl_c_stops_a_compile_and_the_next_compile_works():
    env = dict(os.environ, PYTHONPATH=os.path.dirname(vemra.__file__))
    if sanitizers.ADDRESS:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=2048"
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, ENDLESS],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        assert child.stdout.readline() == "compiling\n"
        time.sleep(1.0)  # well inside the search by now
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)  # a safety net, not a speed test
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err
    assert out == "stopped by KeyboardInterrupt\nsmall: {'/b': array([0.])}\n", err
