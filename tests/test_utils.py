import pytest

import vexto_utils as u


@pytest.mark.parametrize("a,b,expected", [
    (2, 3, 5), (2, 0.5, 2.5), ("ab", "c", "abc"), ([1], [2], [1, 2]), ((1,), (2,), (1, 2)),
])
def test_add(a, b, expected):
    result = u.add(a, b)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("a,b,expected", [
    (3, 4, 12), ("ab", 3, "ababab"), (3, "ab", "ababab"), (2.5, 2, 5.0), ([0], 2, [0, 0]),
])
def test_multiply(a, b, expected):
    result = u.multiply(a, b)
    assert result == expected and type(result) is type(expected)


def test_keywords_and_errors():
    assert u.add(a=1, b=2) == 3 and u.multiply(b=2, a=3) == 6
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \+: 'int' and 'str'"):
        u.add(1, "x")
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \*: 'NoneType' and 'NoneType'"):
        u.multiply(None, None)
    with pytest.raises(TypeError, match='can only concatenate list'):
        u.add([1], 2)


def test_calculator_accumulates_in_place():
    c = u.Calculator()
    assert c.value == 0 and type(c.value) is int
    assert c.accumulate(5) == 5
    assert c.accumulate(x=2.5) == 7.5 and isinstance(c.value, float)

    fresh = u.Calculator()
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \+=: 'int' and 'str'"):
        fresh.accumulate("a")
    assert fresh.value == 0

    items = []
    fresh.value = items
    assert fresh.accumulate([1]) is items and items == [1]
    assert u.Calculator().value == 0  # instances share nothing


def test_module_surface():
    assert [n for n in vars(u) if not n.startswith("__")] == ["add", "multiply", "Calculator"]
    assert u.Calculator.__bases__ == (object,)
    assert u.Calculator.__module__ == "vexto_utils"
    names = [u.add.__qualname__, u.multiply.__qualname__, u.Calculator.__qualname__,
             u.Calculator.__init__.__qualname__, u.Calculator.accumulate.__qualname__]
    assert names == ["add", "multiply", "Calculator", "Calculator.__init__", "Calculator.accumulate"]
    for obj in (u, u.add, u.multiply, u.Calculator, u.Calculator.__init__, u.Calculator.accumulate):
        assert obj.__doc__ is None
    assert set(vars(u.Calculator)) - {"__module__", "__dict__", "__weakref__", "__doc__"} == {
        "__init__", "accumulate"}
    c = u.Calculator()
    assert vars(c) == {"value": 0}
