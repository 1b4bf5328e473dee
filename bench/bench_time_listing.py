"""The time listing (get_days_between_words) and get_word_date per
character on tender notices: generated notices with publication dates,
sale spans, 工期 and 质保期, deadlines (weekdays in brackets, spaces as PDF
text has them, hour 24), festival-named roads and firms and contact
persons with festival given names; and long tender wording.

With VEXTO_BASE_LIB set to the lib folder of another build (an older
commit), both builds are timed on the same texts, each in processes of its
own, and the ratio printed."""
import json
import os
import random
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))

FESTIVALS = ["国庆", "五一", "中秋", "八一", "元宵", "春节", "重阳", "清明", "立春", "冬至", "元旦", "端午"]
PLACES = ["东路", "北路", "大道", "南大街", "大桥", "广场", "馆站", "农场", "水库", "派出所", "敬老院", "大酒店",
          "食品有限公司", "建筑工程有限公司", "家园"]
SURNAMES = "张李王刘陈杨赵黄吴郑"
SPACES = ["", " ", "\u3000", "\u00a0"]
WEEK = ["星期", "周", "礼拜"]
DAYS = "一二三四五六日"


def notice(rng):
    s = rng.choice(SPACES)
    y, m, d = rng.randint(2023, 2027), rng.randint(1, 12), rng.randint(1, 28)
    festival, place = rng.choice(FESTIVALS), rng.choice(PLACES)
    date = f"{y}{s}年{s}{m}{s}月{s}{d}{s}日"
    note = rng.choice(["（", "(", "["]) + rng.choice(WEEK) + rng.choice(DAYS) + rng.choice(["）", ")", "]"])
    hour = rng.choice(["上午9时30分", "9:30", "24时", "下午14:30", "十时"])
    return "\n".join([
        f"{festival}{place}改造工程招标公告",
        f"发布日期：{y}年{m}月{max(1, d - 5)}日",
        f"招标文件发售时间：{y}年{m}月{max(1, d - 4)}日至{y}年{m}月{max(1, d - 1)}日（法定节假日除外），每日上午9:00至11:30。",
        f"工期：{rng.randint(30, 365)}日历天；质保期：{rng.randint(1, 5)}年。春节期间不停工，国庆节前完工。",
        f"投标截止时间：{date}{note}{hour}，逾期送达的投标文件不予受理。",
        f"开标地点：{rng.choice(FESTIVALS)}{rng.choice(PLACES)}{rng.randint(1, 200)}号三楼开标室。",
        f"联系人：{rng.choice(SURNAMES)}{rng.choice(FESTIVALS)}；联系电话：0791-{rng.randint(10000000, 99999999)}",
    ])


_corpus_round = 0


def corpora():
    """Texts not read before in this process: each call makes new ones."""
    global _corpus_round
    from fixtures_segment import page_text
    _corpus_round += 1
    rng = random.Random(48 + _corpus_round)
    return {"notices": [notice(rng) for _ in range(400)],
            "long tender text": [page_text(pages=20, paragraphs=30, seed=3 + _corpus_round)]}


def best_of(runs, func):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        func()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def measure(lib):
    """ns per character of each call on each corpus, with the build in `lib`:
    the first pass over texts this process has not read ("first"), then the
    best of five passes more ("warm"). The tables load on a text of its own
    first."""
    sys.path.insert(0, lib)
    import vexto_page  # noqa: F401  (registers wordbase)
    import wordbase
    listing, word_date = wordbase.get_days_between_words, wordbase.get_word_date
    warm_up = notice(random.Random(1))
    out = {}
    for call_name, call in (("listing", listing), ("get_word_date", word_date)):
        call(warm_up)
        for name, texts in corpora().items():
            chars = sum(len(t) for t in texts)
            first = best_of(1, lambda: [call(t) for t in texts])
            warm = best_of(5, lambda: [call(t) for t in texts])
            out[f"{call_name}, {name}, first"] = first * 1e9 / chars
            out[f"{call_name}, {name}, warm"] = warm * 1e9 / chars
    return out


def measure_in_child(lib):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", os.path.abspath(lib)],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    lib = os.path.abspath(os.environ.get("VEXTO_LIB", os.path.join(here, "..", "build", "lib")))
    base_lib = os.environ.get("VEXTO_BASE_LIB")
    if not base_lib:
        for key, value in measure(lib).items():
            print(f"  {key:41s}: {value:8.1f} ns/char")
        return
    # Each build in processes of its own, taking turns, the best of three
    # rounds each: a loaded machine slows both alike.
    ours, base = {}, {}
    for _ in range(3):
        for builds, folder in ((ours, lib), (base, base_lib)):
            for key, value in measure_in_child(folder).items():
                builds[key] = min(value, builds.get(key, value))
    for key, value in ours.items():
        print(f"  {key:41s}: {value:8.1f} ns/char   base build {base[key]:8.1f} ns/char   ratio {value / base[key]:5.2f}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--measure"]:
        print(json.dumps(measure(sys.argv[2])))
    else:
        main()
