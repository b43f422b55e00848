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
from child_python import child_env, run_python

# 40 sources, each making its own atom true: the target's program has 2^39
# stable models, which no compile gets through.
ENDLESS = "".join(f'p{i} <- source("/p/{i}", Probability).\nt{i} if p{i}.\n' for i in range(40))
ENDLESS += 't0 -> target("/t").\n'

# Should a compile never stop, the child fails on memory instead of filling
# the machine's. AddressSanitizer's shadow memory leaves no room for the limit.
MEMORY_GUARD = "" if sanitizers.ADDRESS else textwrap.dedent(
    """
    import resource
    resource.setrlimit(resource.RLIMIT_DATA, (2 << 30, 2 << 30))
    """
)

CHILD = MEMORY_GUARD + textwrap.dedent(
    """
    import signal, sys
    import vemra

    # A parent started in the background may hand SIGINT on ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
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
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, ENDLESS],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=child_env(),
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


# No thread can start: the default thread stack is made larger than the
# address space left. The model has no source (no listener thread) and one
# target, so the compile itself needs no thread either.
NO_THREADS_CHILD = textwrap.dedent(
    """
    import ctypes, resource, threading
    import vemra

    libc = ctypes.CDLL(None)
    attr = ctypes.create_string_buffer(256)  # larger than any pthread_attr_t
    assert libc.pthread_attr_init(attr) == 0
    assert libc.pthread_attr_setstacksize(attr, ctypes.c_size_t(1 << 30)) == 0
    assert libc.pthread_setattr_default_np(attr) == 0
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
    try:
        threading.Thread(target=print).start()
    except RuntimeError as error:
        print("no thread:", error, flush=True)
    model = vemra.Vemra.compile('b.\\nb -> target("/b").\\n')
    print("compiled:", model.get_reactive_circuit().update(), flush=True)
    """
)


@pytest.mark.skipif(
    sanitizers.ADDRESS,
    reason="AddressSanitizer reserves far more address space than any RLIMIT_AS that would still stop a thread",
)
def test_a_compile_runs_on_the_calling_thread_when_no_thread_can_start():
    child = run_python(NO_THREADS_CHILD)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "no thread: can't start new thread\ncompiled: {'/b': array([1.])}\n", child.stderr


# A SIGALRM handler forks during a compile that never ends and waits for the
# forked process; there the handler returns or raises, and the compile must
# end with an error. Then the handler stops the first process's compile.
FORK_CHILD = MEMORY_GUARD + textwrap.dedent(
    """
    import os, signal, sys, time
    import vemra

    first = os.getpid()
    forked_raises = sys.argv[2] == "raises"

    class ForkedEnded(Exception):
        pass

    def fork_and_wait(signum, frame):
        pid = os.fork()
        if pid == 0:
            if forked_raises:
                raise KeyboardInterrupt
            return
        deadline = time.monotonic() + 20
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                raise ForkedEnded(os.waitstatus_to_exitcode(status))
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                raise ForkedEnded("hung")
            time.sleep(0.02)

    signal.signal(signal.SIGALRM, fork_and_wait)
    signal.setitimer(signal.ITIMER_REAL, 0.5)
    try:
        vemra.Vemra.compile(sys.argv[1])
    except BaseException as error:
        if os.getpid() != first:
            context = type(error.__context__).__name__
            print(f"forked: {type(error).__name__}: {error} (context {context})", flush=True)
            os._exit(7)
        print(f"first: {type(error).__name__}: {error}", flush=True)
    small = vemra.Vemra.compile('a <- source("/a", Probability).\\nb if a.\\nb -> target("/b").\\n')
    print("small:", small.get_reactive_circuit().update(), flush=True)
    """
)


@pytest.mark.parametrize("handler, context", [("returns", "NoneType"), ("raises", "KeyboardInterrupt")])
def test_a_process_forked_by_a_handler_ends_its_compile_with_an_error(handler, context):
    child = run_python(FORK_CHILD, ENDLESS, handler)
    assert child.returncode == 0, child.stderr
    assert child.stdout == (
        "forked: RuntimeError: Vemra.compile() cannot go on in a process forked while it ran"
        f" (context {context})\n"
        "first: ForkedEnded: 7\n"
        "small: {'/b': array([0.])}\n"
    ), child.stderr
