"""What the property tests accept as the end of a call with hostile
arguments: a value, or a host exception of the kinds the module functions
document (the string method's own AttributeError or TypeError for a wrong
type, ValueError for unreadable text or an embedded NUL, OSError for a path
the platform refuses, RecursionError for nesting too deep to follow). Never
SystemError, a RuntimeError the functions do not name, nor a text of the
binding layer."""
import contextlib
import io
import math

from hypothesis import HealthCheck, settings, strategies as st

DOCUMENTED = (ValueError, TypeError, AttributeError, KeyError, IndexError, OSError, RecursionError, OverflowError,
              ZeroDivisionError)
BINDING_TEXTS = ("Unable to cast", "incompatible function arguments", "Internal error", "pybind11",
                 "returned a result with an exception set", "returned NULL without setting")

# Bounded so the whole family runs in seconds; no deadline (never a time).
FAMILY = settings(max_examples=150, deadline=None, database=None,
                  suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                                         HealthCheck.function_scoped_fixture])


def ends_as_documented(call, *args):
    """Calls call(*args); fails the test when it ends otherwise than
    documented, or when a printed error line carries a binding-layer text.
    Returns the value, or the exception raised."""
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed):
            return call(*args)
    except RecursionError as e:
        return e
    except DOCUMENTED as e:
        text = str(e)
        assert not any(t in text for t in BINDING_TEXTS), (call, _short(args), repr(e))
        return e
    except Exception as e:  # noqa: BLE001 (this is what the property is about)
        raise AssertionError("%r%r ended with %s: %s" % (getattr(call, "__name__", call), _short(args),
                                                        type(e).__name__, e)) from e
    finally:
        lines = printed.getvalue()
        assert not any(t in lines for t in BINDING_TEXTS), (call, _short(args), lines[-500:])


def _short(args):
    return tuple(a[:80] + "..." if isinstance(a, str) and len(a) > 80 else a for a in args)


# Texts as documents and users hand them over.
ANY_CHAR = st.characters(blacklist_categories=())  # lone surrogates and controls included
SCRIPTS = st.sampled_from(list("一二十百千万亿零壹贰拾佰仟元角分年月日号至今页第章节表") +
                          ["\u0627", "\u05d0", "\u0e01", "\U0001F600", "\U00020000", "\u0301", "\u200b",
                           "\x00", "\x1c", "\x85", "\u2028", "\ufeff", "\ud800", "\udc80", "\r", "\n", "\t"] +
                          list("0123456789.-,;:~ <>/&#%()[]{}\"'\\"))
TEXTS = st.one_of(
    st.text(ANY_CHAR, max_size=60),
    st.text(SCRIPTS, max_size=80),
    st.text(SCRIPTS, min_size=1, max_size=4).map(lambda s: s * 3000),  # large
    st.sampled_from(["", " ", "\x00", "..", "第3-5页", "2024年5月6日至今", "一千亿零一", "9" * 400,
                     "<table><tr><td>1</td></tr></table>", "<" * 500 + ">", "&#99999999;"]),
)
WRONG_TYPES = st.sampled_from([None, 0, -1, 2 ** 70, 1.5, math.nan, math.inf, b"bytes", bytearray(b"x"), [], {},
                               ("a",), ["a", None], object()])
NUMBERS = st.one_of(st.integers(), st.integers(min_value=-2 ** 200, max_value=2 ** 200),
                    st.floats(allow_nan=True, allow_infinity=True), st.sampled_from([0, -0.0, 2 ** 63, -2 ** 63]),
                    st.booleans())
