"""How much slower the machine runs this process now than when it is idle.

A bound a test asserts on a delay (Ctrl-C heard, a process's end) is set
for an idle machine and scaled by this factor, measured in the same
process at the same moment: with other work beside the suite (a load of a
few times the processors) a thread gets a share of a processor, and every
delay grows by the same factor."""
import time


def slowdown(cpu_seconds=0.05):
    """Wall time over this thread's processor time for a fixed loop of
    pure host code (at least 1): about 1 on an idle machine, about the
    load per processor on a busy one."""
    wall0, cpu0 = time.monotonic(), time.thread_time()
    n = 0
    while time.thread_time() - cpu0 < cpu_seconds:
        for _ in range(1000):
            n += 1
    wall, cpu = time.monotonic() - wall0, time.thread_time() - cpu0
    return max(1.0, wall / max(cpu, 1e-9))


def scaled(bound, *factors):
    """`bound` scaled by the largest of the slowdowns measured beside the
    timing it judges (before and after it)."""
    return bound * max((1.0, *factors))
