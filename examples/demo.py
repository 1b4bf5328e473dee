"""A host script: imports the deliverables and shows what they do.

Run with `make demo`; it uses only what it generates here.
"""
import os
import sys
import threading

lib = os.environ.get("VEXTO_LIB", os.path.join(os.path.dirname(__file__), "..", "build", "lib"))
sys.path.insert(0, os.path.abspath(lib))

import vexto_page  # noqa: E402  registers the carried modules
import mydate  # noqa: E402
import mylog  # noqa: E402
import vexto_utils  # noqa: E402


def section(title):
    print()
    print("==", title)


def show_context():
    section("call-stack context (mylog)")

    def handler():
        return mylog.print_stack_linenos()

    print("main thread:  ", handler())
    out = []
    worker = threading.Thread(target=lambda: out.append(handler()))
    worker.start()
    worker.join()
    print("worker thread:", out[0])


def show_dates():
    section("dates in tender wording (mydate)")
    for text in ["投标截止时间为2024年5月6日上午9:30，逾期不予受理",
                 "工期：从2024年6月1日至2024年12月31日",
                 "请于明天下午提交样品",
                 "合同签订后下个月内完成交付",
                 "质保期三年",
                 "本项目无时间要求"]:
        print(f"  {text!r:40} -> {mydate.getdate(text)!r}")
    for seconds in (65, 3725, 360000):
        print(f"  seconds_to_hms({seconds}) = {mydate.seconds_to_hms(seconds)}")


def show_utils():
    section("arithmetic helpers (vexto_utils)")
    calc = vexto_utils.Calculator()
    for x in (5, 2.5, 10):
        print(f"  accumulate({x}) -> {calc.accumulate(x)}")
    print("  add('招标', '文件') ->", vexto_utils.add("招标", "文件"))
    print("  multiply([0], 3) ->", vexto_utils.multiply([0], 3))


if __name__ == "__main__":
    show_context()
    show_dates()
    show_utils()
