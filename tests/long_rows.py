"""What a row of the table of long entries is (see long_entries.py), and the
helpers the area files that hold the rows use."""
import collections

Row = collections.namedtuple("Row", "setup call lazy needs size host_code")


def row(setup, call, lazy=False, needs=(), size=2500, host_code=False):
    """`size`: the side of the row's pictures, where its setup makes some.
    `host_code`: most of the call runs a host library's code (drawing with
    matplotlib), where a handler's Exception lands as it would in a host
    function and that library's own handlers may take it; Ctrl-C,
    SystemExit and an Exception that lands in our code still leave."""
    return Row(setup, call, lazy, tuple(needs), size, host_code)


def short(listing, reason, *names):
    """Lists public callables without a row, with the reason."""
    for name in names:
        assert name not in listing, name
        listing[name] = reason


# Reasons shared by the areas.
STAGE = ("a stage over values another entry derives from one picture or one comparison (features, contours, "
         "boxes, line sets, hashes, matches); the entries above run it on their long inputs")
NOT_YET = "can run long: row not written yet"

P, PP = "A[0]", "A[0], A[1]"
