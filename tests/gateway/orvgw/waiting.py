"""The one bounded wait on a condition the gateway's threads notify."""

import time

POLL = 0.2  # the stop flag is checked this often


def wait_until(cond, predicate, timeout, stop):
    """Waits until predicate() holds under cond (a Condition), the timeout
    passes or stop (an Event) is set; returns predicate()."""
    deadline = time.monotonic() + max(0.0, timeout)
    with cond:
        while not predicate() and not stop.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                break
            cond.wait(min(left, POLL))
        return predicate()
