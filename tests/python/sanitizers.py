"""What the sanitized pytest run of scripts/test.sh tells the tests: it sets
VEMRA_SANITIZED=address when the module is built with AddressSanitizer (and
UndefinedBehaviorSanitizer) and the runtime is preloaded into the interpreter."""
import os

import pytest

ADDRESS = os.environ.get("VEMRA_SANITIZED") == "address"

# The sanitizer's operator new ends the process on a request it cannot meet
# (more than 1 TiB), where the normal one throws std::bad_alloc.
needs_bad_alloc = pytest.mark.skipif(
    ADDRESS, reason="AddressSanitizer aborts on an impossible allocation instead of throwing std::bad_alloc")
