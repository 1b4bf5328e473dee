"""The timed runs of the Ctrl-C tests' children.

``INTERRUPTED_RUN`` is child code, %-formatted with the child's template (it
needs ``share``): it runs ``call(0)`` to its end (``full`` seconds), then
``call(1)`` with SIGINT sent to the main thread ``full * share`` into it,
and leaves ``outcome`` ("returned" or "interrupted"), ``sent`` (the
moment of the signal, empty when none was sent) and ``slow``, the
machine's slowdown measured before and after the interrupted run (a bound
on the lag is scaled by it: load_scale)."""

INTERRUPTED_RUN = """
start = time.monotonic()
call(0)
full = time.monotonic() - start
sent = []
from load_scale import slowdown
slow = slowdown()
def interrupt():
    time.sleep(full * %(share)r)
    sent.append(time.monotonic())
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    call(1)
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "interrupted"
slow = max(slow, slowdown())
"""
