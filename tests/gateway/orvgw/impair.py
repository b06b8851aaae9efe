"""Seeded impairment of data packets, one Impairer per direction.

The kernel here has no netem, so loss, reordering, duplication and delay
come from this module. Every rule is periodic, so a run is reproducible:
packet i (counted from 1 per direction) is dropped when i % drop == phase,
and the same for reorder and dup with their own phases. The seed picks the
phases; seed 0 keeps phase 0, i.e. packets N, 2N, 3N... A held packet (the
first of a swapped pair) and a delayed one never wait more than 1 s in all.
"""

import heapq
import itertools
import random
import threading
import time
from dataclasses import dataclass

MAX_HOLD_MS = 1000
_KEYS = ("drop", "reorder", "dup", "delay_ms", "seed")


@dataclass(frozen=True)
class ImpairPlan:
    drop: int = 0        # drop every Nth packet (0 off)
    reorder: int = 0     # swap every Nth packet with the one after it
    dup: int = 0         # send every Nth packet twice
    delay_ms: int = 0    # fixed delay of every packet (capped at 1 s)
    seed: int = 0

    @property
    def active(self):
        return bool(self.drop or self.reorder or self.dup or self.delay_ms)

    def phases(self):
        """(drop, reorder, dup) phases: remainders mod N that select packets."""
        if self.seed == 0:
            return 0, 0, 0
        rng = random.Random(self.seed)
        return tuple(rng.randrange(n) if n else 0 for n in (self.drop, self.reorder, self.dup))

    def as_dict(self):
        return {k: getattr(self, k) for k in _KEYS}


def parse_plan(text):
    """"drop=N,reorder=N,dup=N,delay_ms=D,seed=S" (any subset, any order)."""
    values = {}
    for part in filter(None, (p.strip() for p in (text or "").split(","))):
        key, sep, value = part.partition("=")
        key = key.strip()
        if not sep or key not in _KEYS:
            raise ValueError("impairment %r: expected one of %s as key=value" % (part, ", ".join(_KEYS)))
        values[key] = int(value, 0)
    return plan_from(values)


def plan_from(values):
    """An ImpairPlan from a dict of the keys above; refuses negative values."""
    clean = {}
    for key, value in values.items():
        if key not in _KEYS:
            raise ValueError("unknown impairment key %r" % key)
        value = int(value)
        if value < 0:
            raise ValueError("impairment %s=%d is negative" % (key, value))
        clean[key] = value
    clean["delay_ms"] = min(clean.get("delay_ms", 0), MAX_HOLD_MS)
    return ImpairPlan(**clean)


class Scheduler:
    """One thread that runs callbacks at their due time, in (due, order)
    order, so packets delayed by the same amount keep their order."""

    def __init__(self):
        self._heap = []
        self._order = itertools.count()
        self._cv = threading.Condition()
        self._stop = False
        self._thread = None

    def call_at(self, due, fn):
        with self._cv:
            if self._stop:
                return
            if self._thread is None:
                self._thread = threading.Thread(target=self._run, name="gw-impair", daemon=True)
                self._thread.start()
            heapq.heappush(self._heap, (due, next(self._order), fn))
            self._cv.notify()

    def stop(self):
        with self._cv:
            self._stop = True
            self._heap.clear()
            self._cv.notify()
        if self._thread is not None:
            self._thread.join(timeout=5)

    def _run(self):
        while True:
            with self._cv:
                while not self._stop:
                    if self._heap:
                        left = self._heap[0][0] - time.monotonic()
                        if left <= 0:
                            break
                        self._cv.wait(left)
                    else:
                        self._cv.wait()
                if self._stop:
                    return
                _, _, fn = heapq.heappop(self._heap)
            try:
                fn()
            except Exception:  # a failed send must not end the scheduler
                pass


class Impairer:
    """Applies one ImpairPlan to the packets of one direction. process(packet,
    emit) calls emit(packet) zero, one or two times, now or later (on the
    scheduler thread); emissions keep the order the rules give them."""

    def __init__(self, scheduler, plan=None):
        self._scheduler = scheduler
        self._lock = threading.Lock()
        self.configure(plan or ImpairPlan())

    def configure(self, plan):
        with self._lock:
            self.plan = plan
            self._phases = plan.phases()
            self._index = 0
            self._held = None        # (packet, emit, token) of a packet waiting for its successor
            self._token = 0
            self.stats = {"packets": 0, "dropped": 0, "duplicated": 0, "reordered": 0,
                          "delayed": 0, "released_alone": 0}

    def process(self, packet, emit):
        with self._lock:
            plan = self.plan
            if not plan.active:
                self.stats["packets"] += 1
                out = [(packet, emit)]
            else:
                out = self._apply(packet, emit)
            self._send(out)

    def _hits(self, n, phase):
        return n > 0 and self._index % n == phase

    def _apply(self, packet, emit):
        plan = self.plan
        self._index += 1
        self.stats["packets"] += 1
        drop_phase, reorder_phase, dup_phase = self._phases
        if self._hits(plan.drop, drop_phase):
            self.stats["dropped"] += 1
            return []
        copies = [(packet, emit)]
        if self._hits(plan.dup, dup_phase):
            self.stats["duplicated"] += 1
            copies.append((packet, emit))
        if self._held is not None:
            held_packet, held_emit, _ = self._held
            self._held = None
            self.stats["reordered"] += 1
            return copies + [(held_packet, held_emit)]
        if self._hits(plan.reorder, reorder_phase):
            self._token += 1
            token = self._token
            self._held = (packet, emit, token)
            extra = copies[1:]
            # Wait for a successor, but never so long that hold plus delay
            # passes the bound.
            wait = max(0, MAX_HOLD_MS - plan.delay_ms) / 1000.0
            self._scheduler.call_at(time.monotonic() + wait, lambda: self._release(token))
            return extra
        return copies

    def _release(self, token):
        with self._lock:
            if self._held is None or self._held[2] != token:
                return
            packet, emit, _ = self._held
            self._held = None
            self.stats["released_alone"] += 1
            self._send([(packet, emit)])

    def _send(self, out):
        # Called with the lock held, so emissions of one direction stay in order.
        delay = self.plan.delay_ms
        for packet, emit in out:
            if delay:
                self.stats["delayed"] += 1
                self._scheduler.call_at(time.monotonic() + delay / 1000.0,
                                        lambda p=packet, e=emit: e(p))
            else:
                emit(packet)
