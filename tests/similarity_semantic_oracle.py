"""A plain Python reading of the semantic side of the text comparison
(semantic tokens, measures, units, TF-IDF scoring, semantic matching, page
spans, page-pair recall and fragment location), with python3-jieba and
difflib: the tests' oracle and the benchmark's reference."""
import math
import re
from collections import Counter
from difflib import SequenceMatcher

MIN_LCS_LENGTH = 10

CONCEPT_PATTERNS = {
    "project_execution": "项目实施|项目执行|执行过程|实施期间|本项目",
    "quality_control": "质量管理|质量控制|质量保证|质量保障",
    "team": "小组|团队|机构|组织",
    "dedicated_person": "专人|专职|人员|负责人",
    "equipment_supply": "设备供货|供货|供给|供应",
    "installation_debug": "安装调试|安装|调试",
    "after_sales": "售后服务|后续服务|服务",
    "guarantee": "确保|保证|保障|满足|达到",
    "work": "工作|事项|任务",
    "bid_document": "招标文件|采购文件|投标文件",
    "requirement": "要求|规定|规范|条款",
    "delivery": "交付|到货|供货周期|交货",
    "warranty": "质保|保修|质量保证期",
}
NUMERIC = r"\d+(?:\.\d+)?\s*(?:%|％|年|个月|月|天|日|万元|元|小时|h|H)?"
TABLE_WORDS = "序号|项目|内容|规格|型号|数量|单位|金额|报价|质保|交付|周期|备注"

# Set to True to take the segmenter away (the regular-expression fall-back).
NO_JIEBA = False


def normalize_lcs_length(value):
    value = int(value)
    return MIN_LCS_LENGTH if value < MIN_LCS_LENGTH else value


def _words(text):
    try:
        if NO_JIEBA:
            raise ImportError("jieba")
        import jieba
        segments = jieba.lcut(text)
    except Exception:
        return re.findall(r"[\u4e00-\u9fa5]{2,}|[a-zA-Z]{2,}", text.lower())
    words = []
    for segment in segments:
        s = segment.strip()
        if len(s) >= 2 and not s.isdigit():
            words.append(s.lower())
    return words


def tokenize_for_semantic(text):
    normalized = re.sub(r"\s+", "", text)
    if not normalized:
        return []
    tokens = list(_words(text))
    for size in (2, 3, 4):
        if len(normalized) >= size:
            tokens.extend(normalized[i:i + size] for i in range(len(normalized) - size + 1))
    return tokens


def extract_word_tokens(text):
    return set(_words(text))


def extract_domain_concepts(text):
    compact = re.sub(r"\s+", "", text)
    return {key for key, pattern in CONCEPT_PATTERNS.items() if re.search(pattern, compact)}


def set_similarity(left, right):
    if not left and not right:
        return 1.0
    if not left or not right:
        return 0.0
    return 2 * len(left & right) / (len(left) + len(right))


def extract_numeric_tokens(text):
    return re.findall(NUMERIC, text)


def numeric_consistency(left, right):
    left_numbers = {re.sub(r"\s+", "", t) for t in extract_numeric_tokens(left)}
    right_numbers = {re.sub(r"\s+", "", t) for t in extract_numeric_tokens(right)}
    if not left_numbers and not right_numbers:
        return 1.0
    if not left_numbers or not right_numbers:
        return 0.0
    return len(left_numbers & right_numbers) / max(len(left_numbers), len(right_numbers))


def is_likely_table_of_contents(text, min_dots=4):
    runs = re.findall(r"\.{%d,}" % min_dots, text)
    if not runs:
        return False
    if len(text) <= 200:
        return True
    return sum(len(r) for r in runs) / len(text) >= 0.05


def is_probable_table_line(line):
    line = line.strip()
    if not line:
        return False
    if line.count("|") >= 2:
        return True
    return len(extract_numeric_tokens(line)) >= 2 and re.search(TABLE_WORDS, line) is not None


def is_markdown_table_block(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return sum(1 for line in lines if line.count("|") >= 2) >= 2


def semantic_text_length(text):
    return len(re.sub(r"\s+", "", text))


def split_semantic_units(text, semantic_min_length=30):
    minimum = normalize_lcs_length(semantic_min_length)
    markers = list(re.finditer(r"Page \d+", text)) or [None]
    units = []
    for i, marker in enumerate(markers):
        page = int(marker.group()[5:]) if marker else 0
        page_start = marker.end() if marker else 0
        page_end = markers[i + 1].start() if i + 1 < len(markers) else len(text)
        blocks, lines, block_start, block_type, line_start = [], [], 0, None, 0
        for raw in text[page_start:page_end].splitlines(keepends=True):
            line = raw.strip()
            kind = "table" if is_probable_table_line(line) else "text"
            if not line:
                if lines:
                    blocks.append((block_type, block_start, "".join(lines)))
                    lines = []
                line_start += len(raw)
                continue
            if lines and kind != block_type:
                blocks.append((block_type, block_start, "".join(lines)))
                lines = []
            if not lines:
                block_start, block_type = page_start + line_start, kind
            lines.append(raw)
            line_start += len(raw)
        if lines:
            blocks.append((block_type, block_start, "".join(lines)))
        for kind, start, block in blocks:
            content = block.strip()
            if is_likely_table_of_contents(content) or semantic_text_length(content) < minimum:
                continue
            units.append({"page": page, "start": start, "end": start + len(block), "content": content,
                          "unit_type": kind, "tokens": tokenize_for_semantic(content),
                          "word_tokens": extract_word_tokens(content), "concepts": extract_domain_concepts(content)})
    return units


def range_is_covered(start, end, covered_ranges):
    for range_start, range_end in covered_ranges:
        if range_start <= start and end <= range_end:
            return True
    return False


def build_covered_ranges(existing_matches, key):
    ranges = []
    for match in existing_matches:
        position = match.get(key)
        if not position:
            continue
        ranges.append((position["start"], position["end"]))
    return ranges


def build_tfidf_vectors(units1, units2):
    units = list(units1) + list(units2)
    total = len(units)
    df = Counter()
    for unit in units:
        df.update(set(unit["tokens"]))
    vectors = {}
    for unit in units:
        vectors[id(unit)] = {t: c * (math.log((total + 1) / (df[t] + 1)) + 1)
                             for t, c in Counter(unit["tokens"]).items()}
    return vectors


def cosine_similarity(vector1, vector2):
    if not vector1 or not vector2:
        return 0.0
    if len(vector1) > len(vector2):
        vector1, vector2 = vector2, vector1
    dot = 0.0
    for token, weight in vector1.items():
        dot += weight * vector2.get(token, 0.0)
    norm1 = math.sqrt(sum(w * w for w in vector1.values()))
    norm2 = math.sqrt(sum(w * w for w in vector2.values()))
    if norm1 == 0 or norm2 == 0:
        return 0.0
    return dot / (norm1 * norm2)


def combined_semantic_score(unit1, unit2, vector_score):
    word_score = set_similarity(unit1["word_tokens"], unit2["word_tokens"])
    concept_score = set_similarity(unit1["concepts"], unit2["concepts"])
    return (vector_score * 0.25 + word_score * 0.25) + concept_score * 0.5


def is_semantic_candidate_safe(unit1, unit2, score, semantic_threshold):
    if score < semantic_threshold:
        return False, 0.0
    number_score = numeric_consistency(unit1["content"], unit2["content"])
    if number_score < 1.0:
        return False, number_score
    if unit1["unit_type"] != unit2["unit_type"]:
        return False, number_score
    if unit1["unit_type"] == "table":
        return score >= max(semantic_threshold, 0.6), number_score
    if len(unit1["concepts"] & unit2["concepts"]) < 4:
        return False, number_score
    ratio = SequenceMatcher(None, re.sub(r"\s+", "", unit1["content"]), re.sub(r"\s+", "", unit2["content"]),
                            autojunk=False).ratio()
    return ratio < 0.95, number_score


def preview(text):
    return text[:100] + "..." if len(text) > 100 else text


def deduplicate_semantic_matches(matches):
    matches.sort(key=lambda m: m["semantic_score"], reverse=True)
    used1, used2, kept = set(), set(), []
    for m in matches:
        span1 = (m["position_file1"]["start"], m["position_file1"]["end"])
        span2 = (m["position_file2"]["start"], m["position_file2"]["end"])
        if span1 in used1 or span2 in used2:
            continue
        used1.add(span1)
        used2.add(span2)
        kept.append(m)
    return sorted(kept, key=lambda m: (m["page_file1"], m["position_file1"]["start"], m["page_file2"]))


def find_semantic_matches(text1, text2, existing_matches=None, semantic_threshold=0.72, semantic_min_length=40):
    existing_matches = existing_matches or []
    covered1 = build_covered_ranges(existing_matches, "position_file1")
    covered2 = build_covered_ranges(existing_matches, "position_file2")
    units1 = [u for u in split_semantic_units(text1, semantic_min_length)
              if not range_is_covered(u["start"], u["end"], covered1)]
    units2 = [u for u in split_semantic_units(text2, semantic_min_length)
              if not range_is_covered(u["start"], u["end"], covered2)]
    if not units1 or not units2:
        return []
    vectors = build_tfidf_vectors(units1, units2)
    candidates = []
    for unit1 in units1:
        vector1 = vectors[id(unit1)]
        for unit2 in units2:
            vector_score = cosine_similarity(vector1, vectors[id(unit2)])
            score = combined_semantic_score(unit1, unit2, vector_score)
            accepted, number_score = is_semantic_candidate_safe(unit1, unit2, score, semantic_threshold)
            if not accepted:
                continue
            candidates.append({
                "page_file1": unit1["page"], "page_file2": unit2["page"], "length": len(unit1["content"]),
                "position_file1": {"start": unit1["start"], "end": unit1["end"]},
                "position_file2": {"start": unit2["start"], "end": unit2["end"]},
                "content_preview": preview(unit1["content"]), "content": unit1["content"],
                "content_file2": unit2["content"], "content_preview_file2": preview(unit2["content"]),
                "match_type": "table_semantic" if unit1["unit_type"] == "table" else "semantic",
                "semantic_score": round(score, 4), "numeric_consistency": round(number_score, 4)})
    return deduplicate_semantic_matches(candidates)


def split_pages_with_positions(text):
    markers = list(re.finditer(r"Page \d+", text))
    if not markers:
        return [{"page": 0, "start": 0, "end": len(text), "content": text}]
    pages = []
    for i, m in enumerate(markers):
        end = markers[i + 1].start() if i + 1 < len(markers) else len(text)
        pages.append({"page": int(m.group()[5:]), "start": m.end(), "end": end, "content": text[m.end():end]})
    return pages


def get_11chars(text, lcs_length=11):
    length = normalize_lcs_length(lcs_length)
    compact = re.sub(r"\s", "", text)
    return {compact[i:i + length] for i in range(len(compact) - length + 1)}


def page_similarity_score(page1, page2, lcs_length=11):
    t1, t2 = page1["content"], page2["content"]
    s1, s2 = get_11chars(t1, lcs_length), get_11chars(t2, lcs_length)
    common = s1 & s2
    seed = max(len(common) / len(s1) if s1 else 0, len(common) / len(s2) if s2 else 0)
    w1, w2 = extract_word_tokens(t1), extract_word_tokens(t2)
    word = set_similarity(w1, w2) if w1 and w2 else 0
    k1, k2 = extract_domain_concepts(t1), extract_domain_concepts(t2)
    concept = set_similarity(k1, k2) if k1 and k2 else 0
    number = numeric_consistency(t1, t2) if extract_numeric_tokens(t1) and extract_numeric_tokens(t2) else 0
    return seed * 0.25 + word * 0.25 + concept * 0.4 + number * 0.1


def find_similar_page_pairs(text1, text2, page_threshold=0.35, top_k_per_page=3, lcs_length=11):
    pages1, pages2 = split_pages_with_positions(text1), split_pages_with_positions(text2)
    result = []
    for page1 in pages1:
        if not page1["content"].strip():
            continue
        candidates = []
        for page2 in pages2:
            if not page2["content"].strip():
                continue
            score = page_similarity_score(page1, page2, lcs_length)
            if score >= page_threshold:
                candidates.append({"page_file1": page1["page"], "page_file2": page2["page"],
                                   "page_score": round(score, 4), "page1": page1, "page2": page2})
        candidates.sort(key=lambda c: c["page_score"], reverse=True)
        result.extend(candidates[:top_k_per_page])
    result.sort(key=lambda c: (c["page_file1"], -c["page_score"], c["page_file2"]))
    return result


def create_position_map(text):
    chars, positions = [], []
    for i, c in enumerate(text):
        if not c.isspace():
            chars.append(c)
            positions.append(i)
    return "".join(chars), positions


def find_text_span_in_page(page, snippet):
    if not snippet or not snippet.strip():
        return None
    snippet = snippet.strip()
    content = page["content"]
    at = content.find(snippet)
    if at >= 0:
        return page["start"] + at, page["start"] + at + len(snippet), content[at:at + len(snippet)]
    compact, positions = create_position_map(content)
    compact_snippet = re.sub(r"\s+", "", snippet)
    at = compact.find(compact_snippet)
    if at < 0:
        return None
    start, end = positions[at], positions[at + len(compact_snippet) - 1] + 1
    return page["start"] + start, page["start"] + end, content[start:end]
