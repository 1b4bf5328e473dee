"""Every public callable called with argument kinds it does not take: the
host sees its own error (or the function's own error form), never the text
of a C++ conversion or of the binding layer, in an exception or a printed
line.

Each module is scanned in a child process in an empty folder, every call
under an alarm (a call that waits, for a server or a sleep, is ended by it),
with the host's streams captured call by call."""
import json
import os
import subprocess
import sys

import pytest

from conftest import HOST, LIB

HERE = os.path.dirname(os.path.abspath(__file__))

# Words of C++ conversions and of the binding layer that a host must never read.
FOREIGN = ["stoi", "stol", "stoul", "stod", "stof", "Unable to cast", "incompatible function arguments",
           "incompatible constructor arguments", "std::", "basic_string", "json.exception", "pybind11",
           "bad_any_cast", "bad_variant_access", "bad_optional_access", "vector::_M_range_check",
           "C++ type", "nlohmann"]

SCAN = r"""
import inspect, io, json, os, signal, sys, types
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
import vexto_page, vexto_image, vexto_line, vexto_similarity, vexto_utils
from test_host_signatures import public_callables
FOREIGN = %(foreign)r
module = sys.modules[%(module)r]

class Alarm(BaseException):
    pass

def ring(*_):
    raise Alarm()

signal.signal(signal.SIGALRM, ring)

KINDS = {"object": object(), "float": 1.5, "nan": float("nan"), "negative": -7, "huge": 10 ** 30,
         "garbage": "zz%%(q)s\x00", "bytes": b"zz", "none": None, "list": [object()], "dict": {"k": object()}}

def arguments(signature, kind):
    # Every parameter without a default gets the kind; then each with a
    # default gets it in turn.
    params = [p for p in signature.parameters.values() if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]
    required = [p for p in params if p.default is p.empty and p.name != "self"]
    base = {p.name: kind for p in required}
    positional = [p for p in required if p.kind == p.POSITIONAL_ONLY]
    cases = []
    def split(named):
        args = tuple(named.pop(p.name) for p in positional if p.name in named)
        return args, named
    cases.append(split(dict(base)))
    for p in params:
        if p.default is not p.empty and p.kind != p.POSITIONAL_ONLY:
            cases.append(split(dict(base, **{p.name: kind})))
    return cases

found = []
calls = 0
real_out, real_err = sys.stdout, sys.stderr
for key, obj in public_callables(module):
    if "." in key and not key.endswith(".__init__"):
        continue  # methods need an instance of their own
    if key.endswith(".__init__"):
        continue  # the class itself is called below
    try:
        signature = inspect.signature(obj)
    except (TypeError, ValueError):
        continue
    for kind_name, kind in KINDS.items():
        for args, kwargs in arguments(signature, kind):
            calls += 1
            captured = io.StringIO()
            sys.stdout = sys.stderr = captured
            text = ""
            try:
                signal.setitimer(signal.ITIMER_REAL, 2.0)
                try:
                    result = obj(*args, **kwargs)
                    if inspect.isgenerator(result) or type(result).__name__.endswith(("Stream", "Sequence")):
                        for _ in zip(range(3), result):
                            pass
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
            except Alarm:
                text = ""
            except BaseException as error:  # noqa: BLE001 - the text is what is checked
                text = "%%s: %%s" %% (type(error).__name__, error)
            finally:
                sys.stdout, sys.stderr = real_out, real_err
            for shown in (text, captured.getvalue()):
                words = [w for w in FOREIGN if w in shown]
                if words:
                    found.append([key, kind_name, sorted(kwargs), words, shown[-300:]])
print(json.dumps({"calls": calls, "found": found}))
"""


@pytest.mark.parametrize("module_name", ["vexto_page", "vexto_image", "vexto_line", "vexto_similarity",
                                         "vexto_utils", "myos", "mylog", "mydate", "mygpt", "wordbase",
                                         "myapprox"])
def test_wrong_argument_kinds_get_the_hosts_errors(tmp_path, module_name):
    code = SCAN % {"lib": LIB, "host": HOST, "tests": HERE, "module": module_name, "foreign": FOREIGN}
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=600,
                          stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stderr[-3000:]
    report = json.loads(proc.stdout.strip().splitlines()[-1])
    assert report["calls"] > 0
    assert report["found"] == [], "\n".join(map(repr, report["found"]))
