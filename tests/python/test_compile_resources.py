"""A compile solves its targets one after the other: one target's solve at a time holds memory and a processor."""
import json
import subprocess
import sys
import textwrap

import pytest

import sanitizers
from child_python import child_env

# Runs one compile in a fresh process and reports its peak memory growth and
# its processor and wall times, so that nothing of this test process counts.
CHILD = textwrap.dedent(
    """
    import json, resource, sys, time
    import vemra

    text, max_models = sys.argv[1], json.loads(sys.argv[2])
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    wall, cpu = time.perf_counter(), time.process_time()
    try:
        vemra.Vemra.compile(text, max_models=max_models)
        outcome = "compiled"
    except RuntimeError as error:
        outcome = str(error)
    print(json.dumps({
        "outcome": outcome,
        "grown_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before,
        "wall": time.perf_counter() - wall,
        "cpu": time.process_time() - cpu,
    }))
    """
)


def compile_in_child(text, max_models=None):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, text, json.dumps(max_models)],
        capture_output=True,
        text=True,
        timeout=300,  # a safety net, not a speed test
        env=child_env(),
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def independent_sources(targets):
    """40 sources, each making its own atom true; every target's program has 2^39 stable models."""
    text = "".join(f'p{i} <- source("/p/{i}", Probability).\nt{i} if p{i}.\n' for i in range(40))
    return text + "".join(f't{j} -> target("/t/{j}").\n' for j in range(targets))


@pytest.mark.skipif(
    sanitizers.ADDRESS,
    reason="AddressSanitizer's start-up peak and its quarantine of freed memory hide the compile's own peak",
)
def test_a_failing_first_target_holds_the_memory_of_that_target_alone():
    limit = 200_000
    one = compile_in_child(independent_sources(1), limit)
    eight = compile_in_child(independent_sources(8), limit)
    for run in (one, eight):
        assert run["outcome"].startswith(f"Stable model limit exceeded: found more than {limit} stable model(s).")
    # The failing solve builds tens of megabytes; the seven targets behind
    # it must not add their own.
    assert one["grown_kib"] > 20_000, one
    assert eight["grown_kib"] <= 1.25 * one["grown_kib"], (one, eight)


def test_a_compile_of_many_targets_keeps_one_processor_busy():
    # A chain with every atom a target: 200 programs solved in turn.
    lines = ['z <- source("/z", Probability).', "a0 if not z."]
    lines += [f"a{i} if a{i - 1} and not z." for i in range(1, 200)]
    lines += [f'a{i} -> target("/a/{i}").' for i in range(200)]
    run = compile_in_child("\n".join(lines) + "\n")
    assert run["outcome"] == "compiled"
    assert run["wall"] > 0.05, run  # long enough for the clocks to tell
    assert run["cpu"] <= 1.3 * run["wall"] + 0.02, run
