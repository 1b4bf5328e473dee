"""Every public function, method and class of the modules as the host sees
it: its signature (inspect.signature, help()), and argument mistakes raising
the TypeError a host function of the same signature raises."""
import inspect
import pydoc
import sys
import types

import pytest

import vexto_page  # noqa: F401  (carries myos, mylog, mydate, mygpt, wordbase, myapprox)
import vexto_image  # noqa: F401
import vexto_line  # noqa: F401
import vexto_similarity  # noqa: F401
import vexto_utils  # noqa: F401

from host_signature_table import SIGNATURES

MODULES = list(SIGNATURES)


def ours(function):
    """Whether `function` is a native function of ours (pybind11's carry a
    capsule as their self)."""
    return isinstance(function, types.BuiltinFunctionType) and type(function.__self__).__name__ == "PyCapsule"


def public_callables(module):
    """(dotted name, object) of the module's own public functions and
    classes, of those classes' methods (with __init__), and of host
    wrappers (a memo) around a native function of ours."""
    name = module.__name__
    for key, value in vars(module).items():
        if key.startswith("_") or isinstance(value, types.ModuleType):
            continue
        if isinstance(value, type):
            if value.__module__ != name:
                continue
            yield key, value
            for attr, member in vars(value).items():
                if attr.startswith("__") and attr != "__init__":
                    continue
                if callable(member) or isinstance(member, staticmethod):
                    yield key + "." + attr, getattr(value, attr)
        elif isinstance(value, (types.BuiltinFunctionType, types.FunctionType)):
            if getattr(value, "__module__", None) == name:
                yield key, value
        elif callable(value) and hasattr(value, "__wrapped__") and ours(inspect.unwrap(value)):
            yield key, value


def host_like(qualname, signature):
    """A host function of `signature` doing nothing, named as `qualname`
    ("Class.method" makes it a method of a host class of that name)."""
    cls, _, name = qualname.rpartition(".")
    source = "def %s%s: pass\n" % (name, signature)
    if cls:
        source = "class %s:\n %s" % (cls, source)
    scope = {}
    exec(source, scope)
    return getattr(scope[cls], name) if cls else scope[name]


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_callable_shows_its_parameters(module_name):
    module = sys.modules[module_name]
    seen = {key: str(inspect.signature(obj)) for key, obj in public_callables(module)}
    assert seen == SIGNATURES[module_name]


def test_documentation_is_the_functions_own_text():
    # No line of the binding layer (typed signatures, "->") in any text.
    for module_name in MODULES:
        for key, obj in public_callables(sys.modules[module_name]):
            doc = obj.__doc__ or ""
            assert "->" not in doc.split("\n", 1)[0] and ": object" not in doc, (module_name, key, doc)
    assert vexto_image.__doc__ is None and vexto_utils.__doc__ is None
    for key, obj in public_callables(vexto_utils):
        assert obj.__doc__ is None, key
    assert sys.modules["mydate"].getdate.__doc__ is None
    assert vexto_page.get_sm1_page.__doc__ is None
    assert vexto_image.RobustCameraClassifierV7.classify.__doc__ == "主分类函数"


def test_the_factor_pipeline_entries_show_their_parameters():
    names = ("task_id, user_id, model_id, template_id, filename, content, ssdir1, ssdir, qq, ssmemo2, ssinfo, cueword2, "
             "cueword2j, cueword2d, sm, nm, getadjusts, ballbid, adjust, adjust1, adjust2, cuedefault, domemo")
    evaluation, task = getattr(vexto_page, "__get_sm1_page"), getattr(vexto_page, "_get_sm1_page")
    assert str(inspect.signature(evaluation)) == "(%s)" % names
    assert str(inspect.signature(task)) == "(queue1, %s)" % names
    assert evaluation.__doc__ is None and task.__doc__ is None


def test_help_shows_parameters_of_functions_and_methods():
    text = pydoc.render_doc(vexto_page.get_sm1_page, renderer=pydoc.plaintext)
    assert "get_sm1_page(task_id, user_id, model_id, template_id, filename, content, ssdir1, ssdir, docsname," in text
    assert "getadjusts=None, ballbid=False, adjust=None, adjust1=None, adjust2=None)" in text
    text = pydoc.render_doc(sys.modules["myos"].LocalFileHandler, renderer=pydoc.plaintext)
    assert "__init__(self, path, mode='r', encoding=None)" in text
    text = pydoc.render_doc(vexto_utils.Calculator, renderer=pydoc.plaintext)
    assert "accumulate(self, /, x)" in text  # a method-table entry, as the host's own show


def test_functions_made_at_run_time_take_the_hosts_argument_errors():
    import threading
    for module_name in ("myapprox", "mygpt"):
        decorator = sys.modules[module_name].synchronized(threading.Lock())
        assert str(inspect.signature(decorator)) == "(func)"
        host = host_like("decorator", "(func)")
        for args, kwargs in [((), {}), ((1, 2), {}), ((), {"f": 1})]:
            assert error_of(decorator, args, kwargs) == error_of(host, args, kwargs), (module_name, args, kwargs)


def mistakes(signature):
    """Argument lists (args, kwargs) that a host function of `signature`
    may refuse: one argument too many, none at all, an unknown keyword, and
    a positional argument given again by keyword."""
    params = list(signature.parameters.values())
    kinds = {p.kind for p in params}
    positional = [p for p in params if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    cases = [((), {})]
    if inspect.Parameter.VAR_POSITIONAL not in kinds:
        cases.append((tuple(range(len(positional) + 1)), {}))
    if inspect.Parameter.VAR_KEYWORD not in kinds:
        cases.append(((), {"no_such_argument": 1}))
        named = [p for p in positional if p.kind == p.POSITIONAL_OR_KEYWORD]
        if named:
            cases.append((tuple(range(len(positional))), {named[0].name: 0}))
    return cases


def error_of(call, args, kwargs):
    try:
        call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - compared by the caller
        return type(error), str(error)
    return None


def calls_to_try(module):
    """(name, our callable, the host's callable, signature the mistakes are
    made for): classes are called (the host's class has our __init__'s
    signature, or our bases where we define none), methods called on an instance (of a
    class made with no arguments, where its methods are method-table
    entries) or on None standing for it."""
    for key, obj in public_callables(module):
        if isinstance(obj, type):
            signature = inspect.signature(obj)
            bases, body = obj.__bases__, {}
            if "__init__" in vars(obj):
                params = "(self, " + str(signature)[1:] if signature.parameters else "(self)"
                bases, body = (object,), {"__init__": host_like(key + ".__init__", params)}
            yield key, obj, type(key, bases, body), signature
            continue
        if "." not in key:
            yield key, obj, host_like(key, inspect.signature(obj)), inspect.signature(obj)
            continue
        cls_name, name = key.split(".")
        cls = getattr(module, cls_name)
        full = inspect.signature(obj)
        host = host_like(key, full)
        bound = full.replace(parameters=list(full.parameters.values())[1:])
        if type(vars(cls)[name]).__name__ == "method_descriptor":
            instance = cls()
            yield key, getattr(instance, name), getattr(type(cls_name, (), {name: host})(), name), bound
        else:
            yield key, lambda *a, _f=obj, **k: _f(None, *a, **k), lambda *a, _h=host, **k: _h(None, *a, **k), bound


@pytest.mark.parametrize("module_name", MODULES)
def test_argument_mistakes_raise_the_hosts_own_words(module_name):
    # Only mistakes the host's function refuses are made, so no body runs.
    for key, ours, host, signature in calls_to_try(sys.modules[module_name]):
        for args, kwargs in mistakes(signature):
            expected = error_of(host, args, kwargs)
            if expected is not None:
                assert error_of(ours, args, kwargs) == expected, (module_name, key, args, kwargs)


FIRST_ERRORS = r"""
import sys, threading
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
import vexto_page, vexto_line, vexto_similarity, vexto_utils
from test_host_signatures import host_like
import inspect
sys.setswitchinterval(1e-6)
CALLS = [(vexto_utils.multiply, "multiply"), (sys.modules["mydate"].seconds_to_hms, "seconds_to_hms"),
         (vexto_line.jieba_cut, "jieba_cut"), (vexto_similarity.calculate_similarity, "calculate_similarity")]
expected = {}
for fn, name in CALLS:
    try:
        host_like(name, inspect.signature(fn))(zz=1)
    except TypeError as error:
        expected[name] = str(error)
barrier = threading.Barrier(8)
seen = []
def work():
    barrier.wait()
    for fn, name in CALLS:
        try:
            fn(zz=1)
        except TypeError as error:
            seen.append((name, str(error)))
threads = [threading.Thread(target=work) for _ in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
wrong = sorted({s for s in seen if s[1] != expected[s[0]]})
print(len(seen), wrong)
"""


def test_first_argument_errors_made_at_once_in_many_threads():
    # Each entry builds its host-signature probe on its first error; threads
    # failing their first call together all get the host's words.
    import concurrent.futures
    import os
    import subprocess
    here = os.path.dirname(os.path.abspath(__file__))
    from conftest import HOST, LIB
    code = FIRST_ERRORS % {"lib": LIB, "host": HOST, "tests": here}

    def run(_):
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        return proc.returncode, proc.stdout.splitlines()[-1:], proc.stderr[-1500:]

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        outcomes = list(pool.map(run, range(12)))
    assert [o for o in outcomes if o[:2] != (0, ["32 []"])] == []
