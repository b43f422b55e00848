"""Whether this run uses the module built with AddressSanitizer (and
UndefinedBehaviorSanitizer): the sanitized pytest run of scripts/test.sh sets
VEMRA_SANITIZED=address and preloads the runtime; a run that preloads it by
hand is recognised by the runtime itself."""
import os

import pytest


def _runtime_loaded():
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)


ADDRESS = os.environ.get("VEMRA_SANITIZED") == "address" or _runtime_loaded()

# The sanitizer's operator new ends the process on a request it cannot meet
# (more than 1 TiB), where the normal one throws std::bad_alloc.
needs_bad_alloc = pytest.mark.skipif(
    ADDRESS, reason="AddressSanitizer aborts on an impossible allocation instead of throwing std::bad_alloc")
