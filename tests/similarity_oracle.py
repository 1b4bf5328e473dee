"""A plain Python reading of the text comparison, used as a test oracle and
as the benchmark's reference. Seeds of a page are visited in order of first
appearance, the fixed order the native comparisons use."""
import bisect
import difflib
import hashlib
import re
import time

MIN_LCS_LENGTH = 10
PAGE_BREAK = "\nPage "


def normalize_lcs_length(value):
    value = int(value)
    return MIN_LCS_LENGTH if value < MIN_LCS_LENGTH else value


def ordered_seeds(text, lcs_length):
    compact = re.sub(r"\s", "", text)
    return list(dict.fromkeys(compact[i:i + lcs_length] for i in range(len(compact) - lcs_length + 1)))


def create_position_map(text):
    chars, positions = [], []
    for i, c in enumerate(text):
        if not c.isspace():
            chars.append(c)
            positions.append(i)
    return "".join(chars), positions


def build_seed_position_index(text_no_space, lcs_length):
    index = {}
    for pos in range(len(text_no_space) - lcs_length + 1):
        index.setdefault(text_no_space[pos:pos + lcs_length], []).append(pos)
    return index


def seed_span(position_map, compact_pos, seed_length):
    start = position_map[compact_pos]
    return start, position_map[compact_pos + seed_length - 1] - start + 1


def find_seed_in_original(seed, text_no_space, position_map):
    at = text_no_space.find(seed)
    return (-1, 0) if at == -1 else seed_span(position_map, at, len(seed))


def build_position_to_page_map(text):
    pos_to_page = [0] * len(text)
    markers = list(re.finditer(r"Page \d+", text))
    for k, m in enumerate(markers):
        end = markers[k + 1].start() if k + 1 < len(markers) else len(text)
        pos_to_page[m.start():end] = [int(m.group()[5:])] * (end - m.start())
    return pos_to_page


def page_at(pos_to_page, pos):
    return pos_to_page[pos] if 0 <= pos < len(pos_to_page) else 0


def page_for_match_start(pos_to_page, text, start):
    page = page_at(pos_to_page, start)
    if page > 0:
        return page
    pos = start
    while pos < len(text) and text[pos].isspace():
        page = page_at(pos_to_page, pos)
        if page > 0:
            return page
        pos += 1
    return page_at(pos_to_page, pos)


class CoveredRangeIndex:
    def __init__(self, bucket_size=1024):
        self.bucket_size = bucket_size
        self.buckets = {}

    def add(self, s1, e1, s2, e2):
        ids = [s1 // self.bucket_size] if e1 <= s1 else range(s1 // self.bucket_size, (e1 - 1) // self.bucket_size + 1)
        for b in ids:
            self.buckets.setdefault(b, []).append((s1, e1, s2, e2))

    def is_covered(self, s1, e1, s2, e2):
        return any(a <= s1 and e1 <= b and c <= s2 and e2 <= d
                   for a, b, c, d in self.buckets.get(s1 // self.bucket_size, []))


def extend_match_flexible(text1, text2, pos1, pos2, len1, len2=None):
    if len2 is None:
        len2 = len1

    def step(c1, c2):
        if c1 == c2:
            return 1, 1
        if c1.isspace() and not c2.isspace():
            return 1, 0
        if c2.isspace() and not c1.isspace():
            return 0, 1
        if c1.isspace() and c2.isspace():
            return 1, 1
        return None

    l1, l2 = pos1, pos2
    while l1 > 0 and l2 > 0:
        if (l1 >= 6 and text1[l1 - 6:l1] == PAGE_BREAK) or (l2 >= 6 and text2[l2 - 6:l2] == PAGE_BREAK):
            break
        s = step(text1[l1 - 1], text2[l2 - 1])
        if s is None:
            break
        l1, l2 = l1 - s[0], l2 - s[1]
    r1, r2 = pos1 + len1, pos2 + len2
    while r1 < len(text1) and r2 < len(text2):
        if text1[r1:r1 + 6] == PAGE_BREAK or text2[r2:r2 + 6] == PAGE_BREAK:
            break
        s = step(text1[r1], text2[r2])
        if s is None:
            break
        r1, r2 = r1 + s[0], r2 + s[1]
    return l1, r1, l2, r2, text1[l1:r1], text2[l2:r2]


def deduplicate_matches(matches):
    matches.sort(key=lambda m: m["length"], reverse=True)
    kept, used = [], []
    for m in matches:
        r1 = (m["pos1"], m.get("end1", m["pos1"] + m["length"]))
        r2 = (m["pos2"], m.get("end2", m["pos2"] + m["length"]))
        if not any(r1[0] < a[1] and r1[1] > a[0] and r2[0] < b[1] and r2[1] > b[0] for a, b in used):
            kept.append(m)
            used.append((r1, r2))
    return kept


def global_deduplicate(matches):
    seen, out = set(), []
    for m in matches:
        key = (m["position_file1"]["start"], m["position_file1"]["end"],
               m["position_file2"]["start"], m["position_file2"]["end"])
        if key not in seen:
            seen.add(key)
            out.append(m)
    return out


def preview(text):
    return text[:100] + "..." if len(text) > 100 else text


def compact_similarity(left, right):
    a, b = re.sub(r"\s+", "", left), re.sub(r"\s+", "", right)
    if not a and not b:
        return 1.0
    if not a or not b:
        return 0.0
    return difflib.SequenceMatcher(None, a, b, autojunk=False).ratio()


def merge_nearby_matches_with_validation(matches, text1, text2, gap_threshold=30, min_similarity=0.9):
    if not matches:
        return matches
    groups = {}
    for m in matches:
        groups.setdefault((m["page_file1"], m["page_file2"]), []).append(m)
    out = []
    for group in groups.values():
        group.sort(key=lambda m: (m["position_file1"]["start"], m["position_file2"]["start"]))
        current = dict(group[0])
        for nxt in group[1:]:
            gap1 = nxt["position_file1"]["start"] - current["position_file1"]["end"]
            gap2 = nxt["position_file2"]["start"] - current["position_file2"]["end"]
            if 0 <= gap1 <= gap_threshold and 0 <= gap2 <= gap_threshold:
                merged1 = text1[current["position_file1"]["start"]:nxt["position_file1"]["end"]]
                merged2 = text2[current["position_file2"]["start"]:nxt["position_file2"]["end"]]
                if compact_similarity(merged1, merged2) >= min_similarity:
                    current["position_file1"] = {"start": current["position_file1"]["start"],
                                                 "end": nxt["position_file1"]["end"]}
                    current["position_file2"] = {"start": current["position_file2"]["start"],
                                                 "end": nxt["position_file2"]["end"]}
                    current["content"] = merged1
                    current["content_preview"] = preview(merged1)
                    current["length"] = len(merged1)
                    continue
            out.append(current)
            current = dict(nxt)
        out.append(current)
    out.sort(key=lambda m: (m["page_file1"], m["position_file1"]["start"], m["page_file2"],
                            m["position_file2"]["start"]))
    return out


def record(page1, page2, text, s1, e1, s2, e2, match_type):
    return {"page_file1": page1, "page_file2": page2, "length": len(text),
            "position_file1": {"start": s1, "end": e1}, "position_file2": {"start": s2, "end": e2},
            "content_preview": preview(text), "content": text, "match_type": match_type}


class Stages:
    def __init__(self, timing_info):
        self.stages = timing_info["stages"]
        self.start = time.time()

    def record(self, name):
        now = time.time()
        self.stages[name] = round(now - self.start, 4)
        self.start = now


def original_comparison_algorithm(text1, text2, timing_info, lcs_length=11):
    lcs_length = normalize_lcs_length(lcs_length)
    clock = Stages(timing_info)
    seeds2 = set(ordered_seeds(text2, lcs_length))
    text1_no_space, map1 = create_position_map(text1)
    text2_no_space, map2 = create_position_map(text2)
    index1 = build_seed_position_index(text1_no_space, lcs_length)
    index2 = build_seed_position_index(text2_no_space, lcs_length)
    pages1 = re.split(r"\n(Page \d+)", "\n" + text1)
    pos_to_page1 = build_position_to_page_map(text1)
    pos_to_page2 = build_position_to_page_map(text2)
    clock.record("page_indexing_original")
    pageno1, matches, pages_processed = 0, [], 0
    for piece in pages1:
        if re.fullmatch(r"Page \d+", piece):
            pageno1 = int(piece[5:])
            continue
        pages_processed += 1
        page_seeds = [s for s in ordered_seeds(piece, lcs_length) if s in seeds2]
        if not page_seeds:
            continue
        extended_info, extended_ranges = [], CoveredRangeIndex()
        for seed in page_seeds:
            for cp1 in index1.get(seed, []):
                pos1 = map1[cp1]
                if page_for_match_start(pos_to_page1, text1, pos1) != pageno1:
                    continue
                pos1, len1 = seed_span(map1, cp1, lcs_length)
                for cp2 in index2.get(seed, []):
                    pos2, len2 = seed_span(map2, cp2, lcs_length)
                    if extended_ranges.is_covered(pos1, pos1 + len1, pos2, pos2 + len2):
                        continue
                    p1s, p1e, p2s, p2e, m1, m2 = extend_match_flexible(text1, text2, pos1, pos2, len1, len2)
                    cut = m1.find(PAGE_BREAK)
                    if cut > 0:
                        m1 = m1[:cut]
                        p1e = p1s + len(m1)
                        cut2 = m2.find(PAGE_BREAK)
                        if cut2 != -1:
                            m2 = m2[:cut2]
                            p2e = p2s + len(m2)
                    if len(m1) >= lcs_length:
                        extended_ranges.add(p1s, p1e, p2s, p2e)
                        extended_info.append({"text": m1, "pos1": p1s, "end1": p1e, "pos2": p2s, "end2": p2e,
                                              "length": len(m1)})
        for m in deduplicate_matches(extended_info):
            if not m["text"].strip():
                continue
            pageno2 = page_for_match_start(pos_to_page2, text2, m["pos2"])
            if pageno2 <= 0:
                continue
            matches.append(record(pageno1, pageno2, m["text"], m["pos1"], m["end1"], m["pos2"], m["end2"],
                                  "seed_based"))
    clock.record("text_matching_original")
    matches = global_deduplicate(matches)
    clock.record("original_deduplication")
    matches = merge_nearby_matches_with_validation(matches, text1, text2)
    clock.record("nearby_match_merging")
    return matches, pages_processed


def split_pages(text):
    """Page number -> (page text, its offset in the text); page 0 starts at
    -1, the line feed put in front."""
    pages, page, offset = {}, 0, -1
    for k, item in enumerate(re.split(r"\n(Page \d+)", "\n" + text)):
        if k % 2:
            offset += 1  # the line feed the split consumed
        if re.fullmatch(r"Page \d+", item):
            page = int(item[5:])
        else:
            pages[page] = (item, offset)
        offset += len(item)
    return pages


def page_based_comparison(text1, text2, timing_info, lcs_length=11):
    lcs_length = normalize_lcs_length(lcs_length)
    clock = Stages(timing_info)
    pages1, pages2 = split_pages(text1), split_pages(text2)
    clock.record("page_indexing_high_sim")
    matches, pages_processed = [], 0
    for page in sorted(set(pages1) & set(pages2)):
        pages_processed += 1
        (content1, off1), (content2, off2) = pages1[page], pages2[page]
        if content1 == content2:
            if not content1.strip() or len(content1) < lcs_length or off1 == -1 or off2 == -1:
                continue
            matches.append(record(page, page, content1, off1, off1 + len(content1), off2, off2 + len(content2),
                                  "full_page"))
            continue
        seeds2 = set(ordered_seeds(content2, lcs_length))
        common = [s for s in ordered_seeds(content1, lcs_length) if s in seeds2]
        ns1, map1 = create_position_map(content1)
        ns2, map2 = create_position_map(content2)
        page_matches = []
        for seed in common:
            pos1, len1 = find_seed_in_original(seed, ns1, map1)
            pos2, len2 = find_seed_in_original(seed, ns2, map2)
            p1s, p1e, p2s, p2e, m1, m2 = extend_match_flexible(content1, content2, pos1, pos2, len1, len2)
            g1, g2 = off1 + p1s, off2 + p2s
            if g1 == -1 or g2 == -1:
                continue
            page_matches.append({"text": m1, "pos1": g1, "end1": g1 + len(m1), "pos2": g2, "end2": g2 + len(m2),
                                 "length": len(m1)})
        for m in deduplicate_matches(page_matches):
            if m["length"] >= lcs_length:
                matches.append(record(page, page, m["text"], m["pos1"], m["end1"], m["pos2"], m["end2"],
                                      "partial_page"))
    clock.record("page_based_matching")
    matches = global_deduplicate(matches)
    clock.record("page_based_deduplication")
    matches = merge_nearby_matches_with_validation(matches, text1, text2)
    clock.record("page_based_nearby_match_merging")
    return matches, pages_processed


def calculate_similarity(text1, text2, lcs_length=11):
    lcs_length = normalize_lcs_length(lcs_length)
    seeds1, seeds2 = set(ordered_seeds(text1, lcs_length)), set(ordered_seeds(text2, lcs_length))
    common = seeds1 & seeds2
    sim1 = len(common) / len(seeds1) if seeds1 else 0
    sim2 = len(common) / len(seeds2) if seeds2 else 0
    return max(sim1, sim2), len(text1.split("\n"))


# --- Cleaning, whitelist and the comparison entry ---------------------------

TABLE_TAGS = r"<[/]*(tbody|div|table|td|tr|ocr|sign|seal)[^>]*>"
KEPT = (r"[^\u4e00-\u9fa5a-zA-Z0-9\s,.!?;:\#\"()\\\/\[\]<>，。！？；：\"、（）《》【】\n\r\t\'\+\-\_\=]")


def sub_until_gone(pattern, replacement, text):
    while re.search(pattern, text):
        text = re.sub(pattern, replacement, text)
    return text


def page_number_lines(text):
    text = sub_until_gone(r"\n[\s\-]*\d+[\s\-]*\n\s*Page ", "\nPage ", text)
    return sub_until_gone(r"\n\s*第\s*\d+\s*页.*?\n\s*Page ", "\nPage ", text)


def none_cells(text):
    return re.sub(r"\>\s*None\s*\<", "><", re.sub(r"\|\s*None\s*\|", "| |", text))


def finish(text):
    text = re.sub(r"[\.]{7,}", "......", text)
    text = sub_until_gone("\n\n", "\n", text)
    return re.sub(KEPT, "", text)


def clean_text(content, bdir=False):
    content = content.replace("\nPage 0\n", "")
    m = re.search(r"\nPage \d\n\s*目\s*录\s*", content)
    if m:
        content = "Page 0\n目录\n" + content[m.end():]
    content = re.sub(r"Page 0\n目录\n[\s\S]+?[\.]{6,}\s*\d+\n(Page \d+)", r"\1", content, count=1)
    content = page_number_lines(content)
    if bdir:
        content = sub_until_gone(r"\n.*[\.]{6,}\s*\d+\n", "\n", content)
        content = sub_until_gone(r"\n.*[\.]{6,}\s*\nPage ", "\nPage ", content)
    content = none_cells(content)
    content = re.sub(r"^#{1,6}\s+", "", content, flags=re.MULTILINE)
    content = re.sub(r"\n#{1,6}\s+", "\n", content)
    content = re.sub(r"(?<![a-zA-Z])None(?![a-zA-Z])", "", content)
    return finish(content)


def clean_whitelist(text):
    text = re.sub(TABLE_TAGS, "", text).replace("\nPage 0\n", "")
    return finish(none_cells(page_number_lines(text)))


def strip_markup(text):
    for pattern in [r"<img[^>]*/?>", r"</?img[^>]*>", r"\.(jpg|png|gif|jpeg)\\\"?\s*alt\\?=\"[^\"]*\"",
                    r"src\s*=\s*[\"\'][^\"\']*[\"\']", TABLE_TAGS]:
        text = re.sub(pattern, "", text)
    return text


def whitelist_context(whitelist_text, lcs2_length):
    wl_no_space, wl_map = create_position_map(whitelist_text)
    return wl_no_space, wl_map, set(ordered_seeds(whitelist_text, lcs2_length))


def filter_match_by_whitelist(match_content, whitelist_text, lcs2_length, context=None):
    blank = not match_content.strip()
    if not whitelist_text:
        return [] if blank else [(match_content, 0, len(match_content))]
    if match_content in whitelist_text and len(match_content) >= lcs2_length:
        return []
    wl_no_space, wl_map, wl_seeds = context or whitelist_context(whitelist_text, lcs2_length)
    common = [s for s in ordered_seeds(match_content, lcs2_length) if s in wl_seeds]
    if not common:
        return [] if blank else [(match_content, 0, len(match_content))]
    m_no_space, m_map = create_position_map(match_content)
    ranges = []
    for seed in common[:50]:
        pos_m, len_m = find_seed_in_original(seed, m_no_space, m_map)
        pos_w, len_w = find_seed_in_original(seed, wl_no_space, wl_map)
        if pos_m == -1 or pos_w == -1:
            continue
        if any(s <= pos_m < e for s, e in ranges):
            continue
        p1s, p1e, _, _, _, _ = extend_match_flexible(match_content, whitelist_text, pos_m, pos_w, len_m, len_w)
        ranges.append((p1s, p1e))
        if p1s == 0 and p1e == len(match_content):
            return []
    if not ranges:
        return [(match_content, 0, len(match_content))]
    merged = []
    for s, e in sorted(ranges):
        if merged and s <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], e)
        else:
            merged.append([s, e])
    if len(merged) == 1 and merged[0] == [0, len(match_content)]:
        return []
    out, last = [], 0
    for s, e in merged:
        if s > last and match_content[last:s].strip():
            out.append((match_content[last:s], last, s))
        last = e
    if last < len(match_content) and match_content[last:].strip():
        out.append((match_content[last:], last, len(match_content)))
    return out


def file2_range(map1, map2, match, start, end):
    """The file-2 span of the piece [start, end) of a match: the same count of
    non-whitespace characters from the match's start in both files (map1 and
    map2 the position maps of the two texts)."""
    s1, s2, e2 = match["position_file1"]["start"], match["position_file2"]["start"], match["position_file2"]["end"]
    base1, base2 = bisect.bisect_left(map1, s1), bisect.bisect_left(map2, s2)

    def count1(offset):
        return bisect.bisect_left(map1, s1 + offset) - base1

    def clamp(x):
        return min(max(x, s2), max(s2, e2))
    new_start, new_end = s2, e2
    if start > 0:
        at = base2 + count1(start)
        new_start = clamp(map2[at] if at < len(map2) else e2)
    if end < match["length"]:
        last = base2 + count1(end) - 1
        new_end = clamp(map2[last] + 1 if 0 <= last < len(map2) else e2)
    return new_start, max(new_start, new_end)


def compare_texts(raw1, raw2, whitelist_raw=None, lcs_length=11, lcs2_length=50):
    """The comparison entry from the two document texts to the result's
    matches, similarity, line count, algorithm and statistics."""
    lcs_length, lcs2_length = normalize_lcs_length(lcs_length), normalize_lcs_length(lcs2_length)
    text1, text2 = clean_text(strip_markup(raw1), True), clean_text(strip_markup(raw2), True)

    def key(text):
        return (len(set(ordered_seeds(text, lcs_length))), len(text), hashlib.sha256(text.encode()).hexdigest())
    swapped = key(text2) < key(text1)
    if swapped:
        text1, text2 = text2, text1
    whitelist = clean_whitelist(whitelist_raw) if whitelist_raw is not None else None
    similarity, line_count = calculate_similarity(text1, text2, lcs_length)
    timing = {"stages": {}}
    if similarity >= 0.5 and line_count > 1000:
        algorithm = "page_based_high_similarity"
        matches, pages = page_based_comparison(text1, text2, timing, lcs_length)
    else:
        algorithm = "original_seed_based"
        matches, pages = original_comparison_algorithm(text1, text2, timing, lcs_length)
    if whitelist:
        map1, map2 = create_position_map(text1)[1], create_position_map(text2)[1]
        context = whitelist_context(whitelist, lcs2_length)
        cut = []
        for m in matches:
            for seg, start, end in filter_match_by_whitelist(m["content"], whitelist, lcs2_length, context):
                if len(seg) >= lcs_length:
                    s2, e2 = file2_range(map1, map2, m, start, end)
                    s1 = m["position_file1"]["start"]
                    cut.append(record(m["page_file1"], m["page_file2"], seg, s1 + start, s1 + end, s2, e2,
                                      m["match_type"]))
        matches = cut
    matches = [m for m in matches if not is_likely_table_of_contents(m["content"])]
    matches = [m for m in matches if m["length"] >= lcs_length]
    matches = [m for m in matches if is_quality_match(m["content"])]
    if swapped:
        for m in matches:
            m["page_file1"], m["page_file2"] = m["page_file2"], m["page_file1"]
            m["position_file1"], m["position_file2"] = m["position_file2"], m["position_file1"]
    lengths = [m["length"] for m in matches]
    statistics = {"pages_processed": pages,
                  "average_match_length": round(sum(lengths) / len(lengths), 2) if lengths else 0}
    for name in ["full_page", "partial_page", "seed_based", "semantic", "table_semantic", "llm_semantic"]:
        statistics[name + "_matches"] = sum(1 for m in matches if m.get("match_type") == name)
    return {"total_matches": len(matches), "similarity": round(similarity, 4), "line_count": line_count,
            "algorithm_used": algorithm, "matches": matches, "statistics": statistics,
            "texts": (text2, text1) if swapped else (text1, text2)}


def is_likely_table_of_contents(text, min_dots=4):
    pattern = r"\.{" + str(min_dots) + ",}"
    if not re.search(pattern, text):
        return False
    if len(text) <= 200:
        return True
    return sum(len(m) for m in re.findall(pattern, text)) / len(text) >= 0.05


def is_quality_match(content, min_real_length=5):
    stripped = content.strip()
    if not stripped or "NoneNone" in stripped:
        return False
    if stripped.count("None") >= 2 and len(re.sub(r"\s+", "", stripped.replace("None", ""))) < 10:
        return False
    lines = [line.strip() for line in stripped.split("\n") if line.strip()]
    if len(lines) == 1 and lines[0].startswith("##") and len(re.sub(r"^#+\s*", "", lines[0])) < 15:
        return False
    clean = re.sub(r"#+\s*", "", stripped)
    clean = re.sub(r"[\*\_\-\=]{2,}", "", clean)
    clean = re.sub(r"\s+", "", clean.replace("None", ""))
    if len(clean) < min_real_length:
        return False
    punctuation = sum(1 for c in clean if c in ",.!?;:，。！？；：()（）")
    return not (len(clean) > 0 and punctuation / len(clean) > 0.5)
