"""Rows of the table of long entries (long_entries.py) for vexto_image:
pictures, arrays, image folders and cost matrices."""
from long_rows import NOT_YET, P, PP, STAGE, row, short  # noqa: F401

SETUPS = {
    # One large natural-scene picture (SIZE x SIZE: leafy blobs, smooth colour
    # fields, sensor noise), cut from a page by its name; each run gets its
    # own copy with a few pixels changed, so no memo or side file of an
    # earlier run holds it. A is (path, path of a second picture).
    "photo": """
import cv2, numpy as np
os.makedirs("doc.pdf.ex", exist_ok=True)
BASE = large_texture(5, SIZE)
def photo(n):
    img = BASE.copy()
    img[n, : n + 1] ^= 255
    path = os.path.abspath("doc.pdf.ex/img_%d_0_0_%d_%d.jpg" % (n + 1, SIZE, SIZE))
    cv2.imwrite(path, img)
    return path
def prepare(run):
    return photo(2 * run), photo(2 * run + 1)
""",
    # The same picture as an array, its grey version and its edges (a
    # binary image).
    "photo_array": """
import cv2, numpy as np
BASE = large_texture(5, SIZE)
def prepare(run):
    img = BASE.copy()
    img[run, : run + 1] ^= 255
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    return img, gray, cv2.adaptiveThreshold(gray, 255, cv2.ADAPTIVE_THRESH_MEAN_C, cv2.THRESH_BINARY_INV, 15, 5)
""",
    # Two documents' image folders: photos, each of B's holding a crop of
    # one of A's, in folders of their own for each run (the type check
    # writes side files beside them). A is (inventory 1, inventory 2,
    # folder 1, folder 2, paths 1, paths 2).
    "photo_folders": """
import cv2, numpy as np
from fixtures_image_v6 import natural_texture
SOURCES = []
for i in range(6):
    big = natural_texture(20 + i, 720, 960)
    page = natural_texture(60 + i, 900, 720)
    page[200:650, 80:680] = cv2.resize(big[100:550, 150:750], (600, 450))
    SOURCES.append((big, page))
def prepare(run):
    folders = [os.path.abspath("r%d/%s.pdf.ex" % (run, d)) for d in "ab"]
    for folder in folders:
        os.makedirs(folder)
    names = [[], []]
    for i, (big, page) in enumerate(SOURCES):
        big = big.copy(); big[run, 0] ^= 255
        names[0].append("img_%d_0_0_960_720.jpg" % (i + 1))
        cv2.imwrite(os.path.join(folders[0], names[0][-1]), big)
        names[1].append("img_%d_0_0_720_900.jpg" % (i + 1))
        cv2.imwrite(os.path.join(folders[1], names[1][-1]), page)
    inv = [[(f + "/", [], n) for n in ns] for f, ns in zip(folders, names)]
    paths = [[os.path.join(f, n) for n in ns] for f, ns in zip(folders, names)]
    return inv[0], inv[1], folders[0], folders[1], paths[0], paths[1]
""",
    # Two folders of dense drawings, a few thousand outlines each: the shape
    # comparison of every pair takes long. A is (folder 1, folder 2).
    "drawings": """
import cv2, numpy as np
noise = np.random.default_rng(4)
IMAGES = []
for i in range(3):
    img = np.full((900, 900, 3), 255, np.uint8)
    for y in range(4, 890, 20):
        for x in range(4, 890, 20):
            w = int(noise.integers(11, 17))
            cv2.rectangle(img, (x, y), (x + w, y + 15), (0, 0, 0), 1)
    IMAGES.append(img)
def prepare(run):
    folders = [os.path.abspath("r%d/%s" % (run, d)) for d in ("one", "two")]
    for folder in folders:
        os.makedirs(folder)
        for i, img in enumerate(IMAGES):
            img = img.copy(); img[run, 0] = 0
            cv2.imwrite(os.path.join(folder, "d_%d.png" % i), img)
    return folders
""",
    # SIZE thousand blob centres on the text lines of a 4000 x 4000 page
    # (rows 8 pixels apart, a pixel of jitter), new ones for each run.
    "centres": """
import numpy as np
def centres(run):
    rng = np.random.default_rng(run)
    n = SIZE * 1000
    rows = rng.integers(0, 500, n) * 8 + 4 + rng.integers(-1, 2, n)
    return np.stack([rng.integers(0, 4000, n), rows], 1)
def prepare(run):
    return centres(run)
""",
    # The same centres with the lines each detector finds in them (found
    # once: drawing them keeps nothing); A is (centres, horizontal lines,
    # vertical lines, a picture's path of its own for each run).
    "centre_lines": """
import numpy as np
rng = np.random.default_rng(0)
n = SIZE * 1000
CENTRES = np.stack([rng.integers(0, 4000, n), rng.integers(0, 500, n) * 8 + 4 + rng.integers(-1, 2, n)], 1)
LINES = [vexto_image.HorizontalTextLineDetector().extract_text_lines(CENTRES),
         vexto_image.VerticalTextLineDetector().extract_text_lines(CENTRES)]
def prepare(run):
    return CENTRES, LINES[0], LINES[1], os.path.abspath("lines_%d.jpg" % run)
""",
    # The grey picture and the outlines of squares of a third of its side
    # laid over it a 100th of its side apart, as the square search gives
    # them. A is (grey picture, squares).
    "squares": """
import cv2, numpy as np
GRAY = cv2.cvtColor(large_texture(5, SIZE), cv2.COLOR_BGR2GRAY)
side, step = SIZE // 3, SIZE // 100
SQUARES = [np.array([[x, y], [x + side, y], [x + side, y + side], [x, y + side]], np.int32).reshape(-1, 1, 2)
           for y in range(0, SIZE - side, step) for x in range(0, SIZE - side, step)]
def prepare(run):
    gray = GRAY.copy()
    gray[run, 0] ^= 255
    return gray, SQUARES
""",
    # Two drawings' shape records (a few thousand outlines each, as the
    # shape extraction gives them), their matches and relation, and the two
    # pictures. A is (records 1, records 2, matches, relation, path 1,
    # path 2).
    "shape_sets": """
import cv2, numpy as np
noise = np.random.default_rng(4)
PATHS, RECORDS = [], []
for i in range(2):
    img = np.full((SIZE, SIZE, 3), 255, np.uint8)
    for y in range(4, SIZE - 20, 20):
        for x in range(4, SIZE - 20, 20):
            cv2.rectangle(img, (x, y), (x + int(noise.integers(11, 17)), y + 15), (0, 0, 0), 1)
    PATHS.append(os.path.abspath("shapes_%d.png" % i))
    cv2.imwrite(PATHS[-1], img)
    RECORDS.append(vexto_image.ShapeSetMatcher().extract_all_contours(PATHS[-1]))
MATCHER = vexto_image.ShapeSetMatcher()
MATCHES = MATCHER.match_shapes_between_images(*RECORDS)
RELATION = MATCHER.check_containment_relationship(MATCHES, *RECORDS)
def prepare(run):
    return RECORDS[0], RECORDS[1], MATCHES, RELATION, PATHS[0], PATHS[1]
""",
    # A heavy-text analysis's intermediate pictures of a SIZE x SIZE page,
    # many candidate boxes and centres and both line sets, for the
    # inspection sheet; A is (intermediates, the sheet's path for the run).
    "sheet": """
import cv2, numpy as np
img = large_texture(5, SIZE)
gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
binary = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)[1]
boxes = [(x, y, 12, 12) for y in range(0, SIZE - 12, 4) for x in range(0, SIZE - 12, 4)]
lines_h = [{"y_position": y, "x_start": 0, "x_end": SIZE - 1} for y in range(0, SIZE, 16)]
lines_v = [{"x_position": x, "y_start": 0, "y_end": SIZE - 1} for x in range(0, SIZE, 16)]
RESULTS = {"original": img, "gray": gray, "is_table": True, "table_mask": binary, "binary": binary,
           "binary_no_lines": binary, "valid_contours": [None] * len(boxes), "resized": img, "valid_boxes": boxes,
           "centers": np.array([(x + 6, y + 6) for x, y, _, _ in boxes]), "lines_h": lines_h, "lines_v": lines_v,
           "processed": binary}
def prepare(run):
    return RESULTS, os.path.abspath("sheet_%d.jpg" % run)
""",
    # Two documents' inventories of SIZE images each, all hashes in one
    # bucket (the same first 32 bits) and apart by more than the distance
    # test allows, so that every pair is compared; new checksums each run.
    # A is (inventory 1, inventory 2, single colour, md5, phash, ocr).
    "hashes": """
rng = random.Random(3)
INVENTORIES = [[("/d%s.pdf.ex" % d, [], "img_%d_0_0_10_10.png" % i) for i in range(SIZE)] for d in "ab"]
KEYS = [folder + "/" + name for inventory in INVENTORIES for folder, _, name in inventory]
PHASH = {key: vexto_image.hex_to_hash("%08x%08x" % (0x12345678, rng.getrandbits(32))) for key in KEYS}
def prepare(run):
    md5 = {key: "%032x" % (i * 7919 + run * 104729) for i, key in enumerate(KEYS)}
    return INVENTORIES[0], INVENTORIES[1], dict.fromkeys(KEYS, False), md5, PHASH, dict.fromkeys(KEYS, "")
""",
    # Two documents' image folders holding the same eight photos of SIZE x
    # SIZE (the second's encoded otherwise: other bytes), fingerprinted
    # once; each run has folders of its own (the reader keeps what it
    # decoded) with links to the same files and the fingerprints under its
    # own keys. The host's checksum and history functions. A is (folder
    # argument 1, folder argument 2, single colour, md5, phash).
    "photo_copies": """
import asyncio, builtins, cv2, hashlib, numpy as np
def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()
async def save_history(path, records):
    await asyncio.sleep(0)
builtins.getfilemd5, builtins.save_history = md5_of, save_history
NAMES = ["img_%d_0_0_%d_%d.png" % (i + 1, SIZE, SIZE) for i in range(8)]
SOURCES = [os.path.abspath("photos/%s.pdf.ex" % doc) for doc in "ab"]
for folder in SOURCES:
    os.makedirs(folder)
for i, name in enumerate(NAMES):
    img = large_texture(30 + i, SIZE)
    for folder, level in zip(SOURCES, (3, 1)):
        cv2.imwrite(os.path.join(folder, name), img, [cv2.IMWRITE_PNG_COMPRESSION, level])
KNOWN = ({}, {}, {})
for doc, folder in zip("ab", SOURCES):
    for _ in vexto_image.process_image(doc, folder + "/%s.pdf" % doc, *KNOWN):
        pass
def prepare(run):
    args, dicts = [], ({}, {}, {})
    for doc, source in zip("ab", SOURCES):
        folder = os.path.abspath("r%d/%s.pdf.ex" % (run, doc))
        os.makedirs(folder)
        for name in NAMES:
            os.link(os.path.join(source, name), os.path.join(folder, name))
            for made, known in zip(dicts, KNOWN):
                made[folder + "/" + name] = known[source + "/" + name]
        args.append(folder + "/%s.pdf" % doc)
    return args[0], args[1], dicts[1], dicts[2], dicts[0]
""",
    # A square cost matrix of SIZE rows for the assignment.
    "matrix": """
import numpy as np
def prepare(run):
    return np.random.default_rng(run).random((SIZE, SIZE))
""",
    # SIZE boxes (x, y, w, h) side by side, none overlapping another: the
    # suppression keeps each and compares it with all after it.
    "boxes": """
def prepare(run):
    return [(x * 20 + run, 0, 10, 10) for x in range(SIZE)]
""",
    # A contour of SIZE thousand scattered points (int32, n x 1 x 2).
    "long_contour": """
import numpy as np
POINTS = np.random.default_rng(0).integers(0, 100000, (SIZE * 1000, 1, 2)).astype(np.int32)
def prepare(run):
    points = POINTS.copy()
    points[0, 0, 0] = run
    return points
""",
    # Two lists of SIZE region hashes apart by more than the distance test
    # allows (the same first 32 bits within each, others across), with their
    # boxes, and the same regions as records (x, y, hash, box) in one bucket
    # of each index. A is (hashes 1, boxes, hashes 2, boxes, index 1,
    # index 2).
    "region_hashes": """
rng = random.Random(3)
H1 = [vexto_image.hex_to_hash("%08x%08x" % (0x12345678, rng.getrandbits(32))) for _ in range(SIZE)]
H2 = [vexto_image.hex_to_hash("%08x%08x" % (0xedcba987, rng.getrandbits(32))) for _ in range(SIZE)]
BOXES = [(0, 0, 1, 1)] * SIZE
def prepare(run):
    records = [[(i + run, 0, h, (0, 0, 1, 1)) for i, h in enumerate(hs)] for hs in (H1, H2)]
    return H1, BOXES, H2, BOXES, {1: records[0]}, {1: records[1]}
""",
    # SIZE thousand region records (x, y, hash, box) to index by bucket.
    "region_records": """
HASH = vexto_image.hex_to_hash("0123456789abcdef")
def prepare(run):
    return [(run, 0, HASH, (0, 0, 1, 1))] * (SIZE * 1000)
""",
    # SIZE thousand matches of a pair and the two images' statistics.
    "region_matches": """
def prepare(run):
    return [{"distance": run % 7}] * (SIZE * 1000), {"a": {"num_regions": 5}}, {"b": {"num_regions": 5}}
""",
    # Text line records: A is (SIZE thousand records of one line, SIZE
    # records of lines 20 pixels apart).
    "line_records": """
def line(y, run):
    return {"y_position": y, "x_start": run, "x_end": 10 + run, "point_count": 3, "width_ratio": 0.5, "angle": 0,
            "density": 1}
def prepare(run):
    return [line(0, run)] * (SIZE * 1000), [line(y * 20, run) for y in range(SIZE)]
""",
    # SIZE thousand small square contours (int32, n x 1 x 2).
    "small_contours": """
import numpy as np
def prepare(run):
    square = np.array([[run, 0], [run + 20, 0], [run + 20, 20], [run, 20]], np.int32).reshape(-1, 1, 2)
    return [square] * (SIZE * 1000)
""",
    # SIZE thousand shape matches between two shape lists.
    "shape_matches": """
def prepare(run):
    return [{"index_a": 1, "index_b": 2, "similarity": 0.9 - run / 1000}] * (SIZE * 1000)
""",
    # Containment bucket indexes whose pairs all fail the area test, so the
    # walk over the pairs is all the work: A is (index 1 and index 2 with
    # one bucket of SIZE images each, SIZE thousand buckets of the same two
    # images, the features of SIZE thousand images, features with SIZE
    # thousand peaks).
    "feature_buckets": """
def prepare(run):
    first = {7: [{"path": "/x/a%d_%d.png" % (run, i), "area": 1} for i in range(SIZE)]}
    second = {7: [{"path": "/y/b%d_%d.png" % (run, i), "area": 100} for i in range(SIZE)]}
    pair = [{"path": "/x/a%d.png" % run, "area": 1}, {"path": "/x/b%d.png" % run, "area": 100}]
    features = {"peaks": [("hue", 1, 3), ("rgb", (1, 2, 3), 4)], "area": 100 + run, "size": (10, 20),
                "num_features": 500}
    peaks = {"peaks": [("hue", run, 3)] * (SIZE * 1000), "area": 100, "size": (10, 20)}
    return (first, second, dict.fromkeys(range(SIZE * 1000), pair),
            {"/x/%d_%d.png" % (run, i): features for i in range(SIZE * 1000)}, peaks)
""",
    # Text line records as the line detectors give them: A is (SIZE
    # thousand records of one line, SIZE records of lines 20 pixels apart).
    "detected_lines": """
def line(position, run):
    return {"y_position": position, "x_position": position, "point_count": 10, "length": 3, "height": 3,
            "length_ratio": 0.5, "height_ratio": 0.5, "max_gap": 2 + run, "x_start": 0, "x_end": 10, "y_start": 0,
            "y_end": 10}
def prepare(run):
    return [line(5, run)] * (SIZE * 1000), [line(p * 20, run) for p in range(SIZE)]
""",
    # SIZE thousand copies of one line segment (x1, y1, x2, y2, angle).
    "segment_copies": """
def prepare(run):
    return [(run, 0, 10, 0, 0)] * (SIZE * 1000)
""",
    # SIZE thousand segments one pixel apart.
    "segment_rows": """
def prepare(run):
    return [(run, y, 10, y, 0) for y in range(SIZE * 1000)]
""",
    # SIZE thousand points in a row.
    "point_row": """
def prepare(run):
    return [(x + run, 0) for x in range(SIZE * 1000)]
""",
    # A histogram of SIZE thousand bins, a peak every four.
    "histogram": """
import numpy as np
def prepare(run):
    return np.tile(np.array([0.0, 1.0, 3.0 + run, 1.0]), SIZE * 250)
""",
    # A shape comparison table of SIZE thousand image pairs, the relations
    # mixed.
    "pair_table": """
import numpy as np, pandas as pd
def prepare(run):
    n = SIZE * 1000
    kinds = np.array(["a_contained_in_b", "b_contained_in_a", "identical", "none"])
    return pd.DataFrame({"image_a": ["a%d" % run] * n, "image_b": ["b"] * n, "matched_shapes": np.arange(n) % 97,
                         "avg_similarity": 0.5, "relationship": kinds[np.arange(n) % 4]})
""",
    # Shape signatures of SIZE images, all with the same count of shapes:
    # every pair passes the prefilter.
    "signatures": """
def prepare(run):
    return {"/x/%d_%d.png" % (run, i): {"num_shapes": 5} for i in range(SIZE)}
""",
    # A document analyser whose normalisation ranges name SIZE thousand
    # features, and raw features for them; A is (analyser, features).
    "feature_ranges": """
def prepare(run):
    analyzer = vexto_image.DocumentAnalyzer()
    analyzer.norm_params = {i: (0, 2 + run) for i in range(SIZE * 1000)}
    raw = dict.fromkeys(range(SIZE * 1000), 0.5)
    raw.update(has_red_signal=False, is_binary_like=False)
    return analyzer, raw
""",
    # A result line of SIZE million characters ending in its similarity.
    "result_line": """
def prepare(run):
    return "x" * (SIZE * 1000000 + run) + "相似度85.5%"
""",
    # A star of SIZE thousand points (int32, n x 1 x 2) that passes the
    # text-outline tests up to the hull.
    "star_contour": """
import numpy as np
def prepare(run):
    n = SIZE * 1000
    angle = np.linspace(0, 2 * np.pi, n, endpoint=False)
    radius = np.where(np.arange(n) % 2 == 0, 1e6, 6e5 + run)
    points = np.stack([1e6 + radius * np.cos(angle), 1e6 + radius * np.sin(angle)], 1)
    return points.astype(np.int32).reshape(-1, 1, 2)
""",
    # Side files of the detection stages and of the verdict: SIZE thousand
    # boxes and outlines (plain lists, as the savers take them), saved once;
    # each run loads copies of its own. A is (a path of its own to save
    # beside, boxes, outlines, the path whose copied side files hold them).
    "side_files": """
import shutil
BOXES = [[i, 0, 10, 10] for i in range(SIZE * 1000)]
OUTLINES = [[[[i, 0]], [[i + 10, 0]], [[i + 10, 10]]] for i in range(SIZE * 1000)]
SAVED = os.path.abspath("saved.png")
vexto_image.save_fd_detect(SAVED, BOXES, OUTLINES, None, None, [])
vexto_image.save_ss_mser_detect(SAVED, BOXES, OUTLINES, None, None, [])
vexto_image.save_robust_camera_check_v6(SAVED, "照片", 0.9, {"boxes": BOXES, "outlines": OUTLINES})
def prepare(run):
    copy = os.path.abspath("r%d.png" % run)
    for suffix in (".fd", ".detect", ".check"):
        shutil.copy(SAVED + suffix, copy + suffix)
    return os.path.abspath("s%d.png" % run), BOXES, OUTLINES, copy
""",
    # A keypoint cache of SIZE thousand keypoints and their descriptors,
    # saved once; A is (a path of its own to save beside, keypoints,
    # descriptors, a path whose copied cache holds them).
    "keypoint_cache": """
import cv2, shutil, numpy as np
KEYPOINTS = [cv2.KeyPoint(float(i % 1000), float(i // 1000), 3.0) for i in range(SIZE * 1000)]
DESCRIPTORS = np.zeros((SIZE * 1000, 32), np.uint8)
SAVED = os.path.abspath("saved.png")
vexto_image.save_features_to_cache(SAVED, KEYPOINTS, DESCRIPTORS, 100.0, (10, 20), 1024)
def prepare(run):
    copy = os.path.abspath("r%d.png" % run)
    shutil.copy(SAVED + ".npz", copy + ".npz")
    return os.path.abspath("s%d.png" % run), KEYPOINTS, DESCRIPTORS, copy
""",
    # A hash document of SIZE thousand images, a copy of its own for each
    # run.
    "hash_file": """
import shutil
with open("hashes.json", "w") as f:
    json.dump({"/x/%d.png" % i: "%016x" % (i * 0x9e3779b97f4a7c15 % 2 ** 64) for i in range(SIZE * 1000)}, f)
def prepare(run):
    shutil.copy("hashes.json", "r%d.json" % run)
    return os.path.abspath("r%d.json" % run)
""",
    # A V7 classifier whose model reads SIZE thousand feature names (a
    # scaler and a model of the host's that pass the values through), and
    # features holding half of them. A is (classifier, features).
    "ml_names": """
class Passing:
    def transform(self, rows):
        return rows
    def predict_proba(self, rows):
        return [[0.1, 0.9, 0, 0, 0, 0, 0]]
def prepare(run):
    classifier = vexto_image.RobustCameraClassifierV7()
    classifier.use_ml, classifier.scaler, classifier.model = True, Passing(), Passing()
    classifier.feature_names = list(range(SIZE * 1000))
    return classifier, dict.fromkeys(range(run % 2, SIZE * 1000, 2), 0.5)
""",
    # A shape feature vector of SIZE million values, compared with itself
    # (read in place: the memory of one).
    "feature_vector": """
import numpy as np
def prepare(run):
    return np.full(SIZE * 1000000, 1.0 + run)
""",
    # An array of SIZE thousand rows of 1000 numbers.
    "number_rows": """
import numpy as np
def prepare(run):
    return np.full((SIZE * 1000, 1000), run, np.float64)
""",
}

TABLE = {
    "vexto_image.NumpyEncoder.default": row("number_rows", "vexto_image.NumpyEncoder().default(A)", size=25),
    "vexto_image.RobustCameraClassifierV7.classify_ml": row("ml_names", "A[0].classify_ml(A[1])", size=8000),
    "vexto_image.ShapeSetMatcher.compute_similarity": row(
        "feature_vector", "vexto_image.ShapeSetMatcher().compute_similarity(A, A)", size=100),
    "vexto_image.save_fd_detect": row(
        "side_files", "vexto_image.save_fd_detect(A[0], A[1], A[2], None, None, [])", size=350),
    "vexto_image.load_fd_detect": row("side_files", "vexto_image.load_fd_detect(A[3])", size=350),
    "vexto_image.save_ss_mser_detect": row(
        "side_files", "vexto_image.save_ss_mser_detect(A[0], A[1], A[2], None, None, [])", size=350),
    "vexto_image.load_ss_mser_detect": row("side_files", "vexto_image.load_ss_mser_detect(A[3])", size=350),
    "vexto_image.save_robust_camera_check_v6": row(
        "side_files", "vexto_image.save_robust_camera_check_v6(A[0], '照片', 0.9, {'boxes': A[1], 'outlines': A[2]})",
        size=800),
    "vexto_image.load_robust_camera_check_v6": row(
        "side_files", "vexto_image.load_robust_camera_check_v6(A[3])", size=400),
    "vexto_image.save_features_to_cache": row(
        "keypoint_cache", "vexto_image.save_features_to_cache(A[0], A[1], A[2], 100.0, (10, 20), 1024)", size=2500),
    "vexto_image.load_features_from_cache": row(
        "keypoint_cache", "vexto_image.load_features_from_cache(A[3], 1024)", size=2500),
    "vexto_image.load_hashes_from_json": row("hash_file", "vexto_image.load_hashes_from_json(A)", size=1200),
    "vexto_image.check_if_heavy_text": row("photo", "vexto_image.check_if_heavy_text(%s)" % P, size=1500),
    "vexto_image.robust_camera_check_v11": row("photo", "vexto_image.robust_camera_check_v11(%s)" % P),
    "vexto_image.robust_camera_check_v7": row("photo", "vexto_image.robust_camera_check_v7(%s)" % P),
    "vexto_image.robust_camera_check_v6": row("photo", "vexto_image.robust_camera_check_v6(%s)" % P),
    "vexto_image.final_classify": row("photo", "vexto_image.final_classify(%s)" % P),
    "vexto_image.ss_mser_detect": row("photo", "vexto_image.ss_mser_detect(%s)" % P, size=2000),
    "vexto_image.fd_findContours_detect": row("photo", "vexto_image.fd_findContours_detect(%s)" % P),
    "vexto_image.fd_detect_density": row("photo", "vexto_image.fd_detect_density(%s)" % P),
    "vexto_image.debug_detector": row("photo", "vexto_image.debug_detector(%s)" % P),
    "vexto_image.is_heavy_text_image_simple": row("photo", "vexto_image.is_heavy_text_image_simple(%s)" % P),
    "vexto_image.is_heavy_text_image_fast": row("photo", "vexto_image.is_heavy_text_image_fast(%s)" % P),
    "vexto_image.quick_detect": row("photo", "vexto_image.quick_detect(%s)" % P),
    "vexto_image.quick_detect_contour": row("photo", "vexto_image.quick_detect_contour(%s)" % P),
    "vexto_image.quick_detect_convex": row("photo", "vexto_image.quick_detect_convex(%s)" % P),
    "vexto_image.quick_detect_polygon": row("photo", "vexto_image.quick_detect_polygon(%s)" % P),
    "vexto_image.quick_detect_filled": row("photo", "vexto_image.quick_detect_filled(%s)" % P),
    "vexto_image.quick_detect_mser": row("photo", "vexto_image.quick_detect_mser(%s)" % P),
    "vexto_image.quick_detect_mser_optimized": row("photo", "vexto_image.quick_detect_mser_optimized(%s)" % P),
    "vexto_image.enhanced_text_detect": row("photo", "vexto_image.enhanced_text_detect(%s)" % P),
    "vexto_image.DocumentAnalyzer.analyze_color_transition_type": row(
        "photo", "vexto_image.DocumentAnalyzer().analyze_color_transition_type(%s)" % P),
    "vexto_image.extract_multi_peak_features": row("photo", "vexto_image.extract_multi_peak_features(%s)" % P),
    "vexto_image.visualize_non_overlap_regions": row(
        "photo", "vexto_image.visualize_non_overlap_regions(%s, A[0] + '.out')" % P),
    "vexto_image.compare_images2": row("photo", "vexto_image.compare_images2(%s)" % PP, size=1500),
    "vexto_image.draw_crop_region_on_big_image_enhanced": row(
        "photo", "vexto_image.draw_crop_region_on_big_image_enhanced(%s)" % PP),
    "vexto_image.ShapeSetMatcher.analyze": row("photo", "vexto_image.ShapeSetMatcher().analyze(%s, False)" % PP),
    "vexto_image.classify_by_color_ratio": row("photo", "vexto_image.classify_by_color_ratio(%s)" % P),
    "vexto_image.classify_by_color_ratio_accurate": row("photo", "vexto_image.classify_by_color_ratio_accurate(%s)" % P),
    "vexto_image.quick_identify_enhanced": row("photo", "vexto_image.quick_identify_enhanced(%s)" % P, size=1500),
    "vexto_image.compare_images": row("photo", "vexto_image.compare_images(%s)" % PP),
    "vexto_image.process_single_pair": row(
        "photo", "vexto_image.process_single_pair({'image1': 'a', 'image2': 'b', 'path1': A[0], 'path2': A[1], "
                 "'quality_score': 0.5, 'match_count': 10, 'avg_distance': 5.0})"),
    "vexto_image.test_phash_distance": row("photo", "vexto_image.test_phash_distance(%s)" % PP),
    "vexto_image.RobustCameraClassifierV7.classify": row(
        "photo_array", "vexto_image.RobustCameraClassifierV7().classify(A[0])"),
    "vexto_image.RobustCameraClassifierV11.classify": row(
        "photo_array", "vexto_image.RobustCameraClassifierV11().classify(A[0])", size=1200),
    "vexto_image.RobustCameraClassifierV7.extract_all_features": row(
        "photo_array", "vexto_image.RobustCameraClassifierV7().extract_all_features(A[0])"),
    "vexto_image.RobustCameraClassifierV7.detect_squares": row(
        "photo_array", "vexto_image.RobustCameraClassifierV7().detect_squares(A[1])"),
    "vexto_image.RobustCameraClassifierV11.extract_features": row(
        "photo_array", "vexto_image.RobustCameraClassifierV11().extract_features(A[0])", size=1500),
    "vexto_image.RobustCameraClassifierV11.detect_text_regions": row(
        "photo_array", "vexto_image.RobustCameraClassifierV11().detect_text_regions(A[1])"),
    "vexto_image.RobustCameraClassifierV11.detect_squares": row(
        "photo_array", "vexto_image.RobustCameraClassifierV11().detect_squares(A[1])"),
    "vexto_image.detect_parallel_lines": row("photo_array", "vexto_image.detect_parallel_lines(A[2], SIZE, SIZE)",
                                             size=1800),
    "vexto_image.detect_text_in_table": row("photo_array", "vexto_image.detect_text_in_table(A[0])", size=1000),
    "vexto_image.analyze_frequency_features": row("photo_array", "vexto_image.analyze_frequency_features(A[1])"),
    "vexto_image.analyze_image_contrast_enhanced": row(
        "photo_array", "vexto_image.analyze_image_contrast_enhanced(A[1])"),
    "vexto_image.SSIM": row("photo_array", "vexto_image.SSIM(A[1], A[1][::-1].copy())"),
    "vexto_image.align_images": row("photo_array", "vexto_image.align_images(A[0], A[0][::-1].copy())"),
    "vexto_image.compute_phash_from_region": row(
        "photo_array", "vexto_image.compute_phash_from_region(A[0], (0, 0, SIZE, SIZE))", size=10000),
    "vexto_image.get_texture_rich_regions_non_overlap": row(
        "photo_array", "vexto_image.get_texture_rich_regions_non_overlap(A[1], (100, 100), 10, 50)"),
    "vexto_image.extract_features_batch": row("photo_folders", "vexto_image.extract_features_batch(A[4], 2, 1024)"),
    "vexto_image.multi_bucket_comparison": row("photo_folders", "vexto_image.multi_bucket_comparison(A[0], A[1])"),
    "vexto_image.extract_all_regions_from_image_list": row(
        "photo_folders", "vexto_image.extract_all_regions_from_image_list(A[0] + A[1], 2)"),
    "vexto_image.extract_all_regions_from_image_list_filtered": row(
        "photo_folders", "vexto_image.extract_all_regions_from_image_list_filtered(A[0] + A[1], 20, 2)", lazy=True),
    "vexto_image.extract_all_regions_from_image_list_with_original": row(
        "photo_folders", "vexto_image.extract_all_regions_from_image_list_with_original(A[0] + A[1], 20, 2)"),
    "vexto_image.compare_directories_with_bucketing": row(
        "photo_folders", "vexto_image.compare_directories_with_bucketing(A[0], A[1], save_results=False)"),
    "vexto_image.compare_directories_with_bucketing_improved": row(
        "photo_folders", "vexto_image.compare_directories_with_bucketing_improved(A[0], A[1], save_results=False)"),
    "vexto_image.compare_directories_with_debug": row(
        "photo_folders", "vexto_image.compare_directories_with_debug(A[0], A[1], max_workers=2)", lazy=True),
    "vexto_image.find_similar_images2": row(
        "photo_folders", "vexto_image.find_similar_images2(A[2][:-3], A[0], A[1], {}, {}, {}, {}, 0.9, 'example.org',"
                         " 'a', 'b', 3, {}, None, 'm')", lazy=True),
    "vexto_image.process_image": row("photo_folders", "vexto_image.process_image('a.pdf', A[2][:-3], {}, {}, {})",
                                     lazy=True),
    "vexto_image.find_specific_image_match": row(
        "photo_folders", "vexto_image.find_specific_image_match(A[0], A[1], A[0][0][2], A[1][0][2])"),
    "vexto_image.extract_non_overlap_templates_batch": row(
        "photo_folders", "vexto_image.extract_non_overlap_templates_batch(A[2], A[2] + '.out')"),
    "vexto_image.compare_directories_fast": row("drawings", "vexto_image.compare_directories_fast(A[0], A[1])"),
    "vexto_image.FastDirectoryComparator.fast_compare": row(
        "drawings", "vexto_image.FastDirectoryComparator().fast_compare(A[0], A[1])"),
    "vexto_image.linear_sum_assignment": row("matrix", "vexto_image.linear_sum_assignment(A)", size=3000),
    "vexto_image.HorizontalTextLineDetector.detect_horizontal_lines": row(
        "centres", "vexto_image.HorizontalTextLineDetector().detect_horizontal_lines(A)", size=1000),
    "vexto_image.HorizontalTextLineDetector.extract_text_lines": row(
        "centres", "vexto_image.HorizontalTextLineDetector().extract_text_lines(A)", size=1000),
    "vexto_image.VerticalTextLineDetector.detect_vertical_lines": row(
        "centres", "vexto_image.VerticalTextLineDetector().detect_vertical_lines(A)", size=800),
    "vexto_image.VerticalTextLineDetector.extract_text_lines": row(
        "centres", "vexto_image.VerticalTextLineDetector().extract_text_lines(A)", size=800),
    "vexto_image.detect_text_lines_with_table_awareness": row(
        "centres", "vexto_image.detect_text_lines_with_table_awareness(A, (4000, 4000))", size=3500),
    "vexto_image.detect_text_lines_by_clustering": row(
        "centres", "vexto_image.detect_text_lines_by_clustering(A, True, False)", size=7000),
    "vexto_image.detect_text_lines_enhanced": row(
        "centres", "vexto_image.detect_text_lines_enhanced(A, (4000, 4000))", size=2700),
    "vexto_image.HorizontalTextLineDetector.visualize_with_opencv": row(
        "centre_lines", "vexto_image.HorizontalTextLineDetector().visualize_with_opencv(A[0], A[1], A[3])",
        size=1500),
    "vexto_image.VerticalTextLineDetector.visualize_with_opencv": row(
        "centre_lines", "vexto_image.VerticalTextLineDetector().visualize_with_opencv(A[0], A[2], A[3])", size=800),
    "vexto_image.DocumentAnalyzer._check_qr_code_enhanced": row(
        "photo_array", "vexto_image.DocumentAnalyzer()._check_qr_code_enhanced(A[0], {'has_red_signal': False, "
                       "'binary_regions': 0.5})", size=2400),
    "vexto_image.DocumentAnalyzer._check_natural_scene_enhanced": row(
        "photo_array", "vexto_image.DocumentAnalyzer()._check_natural_scene_enhanced(A[0], {'shape_circularity': 0,"
                       " 'red_dominance': 0, 'other_ratio': 0.2})", size=5000),
    "vexto_image.RobustCameraClassifierV7.detect_text_in_squares": row(
        "squares", "vexto_image.RobustCameraClassifierV7().detect_text_in_squares(A[0], A[1])"),
    "vexto_image.compare_images8": row(
        "photo_array", "vexto_image.compare_images8(A[0], A[0][::-1].copy(), 'marked_1.jpg', 'marked_2.jpg')",
        size=6500),
    "vexto_image.compare_images9": row(
        "photo_array", "vexto_image.compare_images9(A[0], A[0][::-1].copy(), 1.0, [], '', 0, 0, SIZE, SIZE)"),
    "vexto_image.find_images_contained": row("photo", "vexto_image.find_images_contained(%s, False)" % PP, size=7000),
    "vexto_image.ShapeSetMatcher.match_shapes_between_images": row(
        "shape_sets", "vexto_image.ShapeSetMatcher().match_shapes_between_images(A[0], A[1])", size=1100),
    "vexto_image.ShapeSetMatcher.visualize_result": row(
        "shape_sets", "vexto_image.ShapeSetMatcher().visualize_result(A[4], A[5], A[2], A[0], A[1], A[3])",
        size=600, host_code=True),
    "vexto_image.save_visualization": row("sheet", "vexto_image.save_visualization(A[0], A[1])", size=2500),
    "vexto_image.find_similar_images": row(
        "hashes", "vexto_image.find_similar_images('/da.pdf', *A, 0.9, 'example.org', 'a', 'b', 3, {}, [], 'm')",
        size=350),
    "vexto_image.process_compare": row(
        "photo_copies", "vexto_image.process_compare(A[0], A[1], 'a', 'b', 1, 1, 0, 0, A[2], A[3], A[4], {}, "
                        "'example.org', 3, 'u', 'c', '/files/files/default/a.pdf')", lazy=True, size=2400),
    "vexto_image.nms": row("boxes", "vexto_image.nms(A)", size=40000),
    "vexto_image.get_contour_features": row("long_contour", "vexto_image.get_contour_features(A)", size=6000),
    "vexto_image.ShapeSetMatcher.compute_shape_features": row(
        "long_contour", "vexto_image.ShapeSetMatcher().compute_shape_features(A)", size=4000),
    "vexto_image.ShapeSetMatcher.fourier_descriptors": row(
        "long_contour", "vexto_image.ShapeSetMatcher().fourier_descriptors(A)", size=40000),
    "vexto_image.find_matching_regions": row(
        "region_hashes", "vexto_image.find_matching_regions(A[0], A[1], A[2], A[3], 0)", size=25000),
    "vexto_image.find_matches_with_buckets": row(
        "region_hashes", "vexto_image.find_matches_with_buckets(A[4], A[5], 0, 10 ** 9)", size=25000),
    "vexto_image.find_matches_with_buckets_optimized": row(
        "region_hashes", "vexto_image.find_matches_with_buckets_optimized(A[4], A[5], 0)", size=25000),
    "vexto_image.create_buckets_from_phashes": row(
        "region_records", "vexto_image.create_buckets_from_phashes(A)", size=2500),
    "vexto_image.create_buckets_with_filtering": row(
        "region_records", "vexto_image.create_buckets_with_filtering(A)", size=2500),
    "vexto_image.calculate_match_quality": row(
        "region_matches", "vexto_image.calculate_match_quality(A[0], A[1], A[2], 'a', 'b')", size=15000),
    "vexto_image.merge_line_group": row("line_records", "vexto_image.merge_line_group(A[0], True)", size=2500),
    "vexto_image.merge_overlapping_detections": row(
        "line_records", "vexto_image.merge_overlapping_detections(A[0], True, False)", size=2000),
    "vexto_image.merge_close_lines_improved": row(
        "line_records", "vexto_image.merge_close_lines_improved(A[1], 'y', 1)", size=12000),
    "vexto_image.filter_contours": row("small_contours", "vexto_image.filter_contours(A, 10 ** 7, 10 ** 7)",
                                       size=8000),
    "vexto_image.ShapeSetMatcher.check_containment_relationship": row(
        "shape_matches", "vexto_image.ShapeSetMatcher().check_containment_relationship(A, [0] * 10, [0] * 10)",
        size=10000),
    "vexto_image.compare_cross_buckets": row("feature_buckets", "vexto_image.compare_cross_buckets(A[0], A[1])",
                                             size=1000),
    "vexto_image.compare_in_multi_buckets": row("feature_buckets", "vexto_image.compare_in_multi_buckets(A[2])",
                                                size=1200),
    "vexto_image.create_multi_bucket_index": row(
        "feature_buckets", "vexto_image.create_multi_bucket_index(A[3])", size=700),
    "vexto_image.assign_to_multiple_buckets": row(
        "feature_buckets", "vexto_image.assign_to_multiple_buckets(A[4])", size=12000),
    "vexto_image.check_grid_intersection": row(
        "segment_copies", "vexto_image.check_grid_intersection([0] * len(A), [0] * len(A), A, 100, 100)",
        size=15000),
    "vexto_image.check_regular_line_spacing": row(
        "segment_rows", "vexto_image.check_regular_line_spacing(A, 0, 100, 100)", size=4000),
    "vexto_image.calculate_connection_ratio": row("point_row", "vexto_image.calculate_connection_ratio(A)",
                                                  size=1500),
    "vexto_image.check_text_line_consistency": row(
        "detected_lines", "vexto_image.check_text_line_consistency(A[0])", size=2000),
    "vexto_image.check_text_line_spatial_distribution": row(
        "detected_lines", "vexto_image.check_text_line_spatial_distribution(A[0], 1000, 1000)", size=15000),
    "vexto_image.check_line_spacing_consistency": row(
        "detected_lines", "vexto_image.check_line_spacing_consistency(A[0])", size=5000),
    "vexto_image.is_likely_real_text_lines": row(
        "detected_lines", "vexto_image.is_likely_real_text_lines(A[0], A[0], 1000, 1000)", size=500),
    "vexto_image.judge_with_table_awareness": row(
        "detected_lines", "vexto_image.judge_with_table_awareness(A[0], A[0], 1000, 1000, True, 100)", size=8000),
    "vexto_image.HorizontalTextLineDetector.merge_lines_by_y": row(
        "detected_lines", "vexto_image.HorizontalTextLineDetector().merge_lines_by_y(A[1], 5)", size=50000),
    "vexto_image.VerticalTextLineDetector.merge_lines_by_x": row(
        "detected_lines", "vexto_image.VerticalTextLineDetector().merge_lines_by_x(A[1], 5)", size=50000),
    "vexto_image.HorizontalTextLineDetector.extend_to_full_width": row(
        "detected_lines", "vexto_image.HorizontalTextLineDetector().extend_to_full_width(A[0], 0, 10)", size=7000),
    "vexto_image.VerticalTextLineDetector.extend_to_full_height": row(
        "detected_lines", "vexto_image.VerticalTextLineDetector().extend_to_full_height(A[0], 0, 10)", size=7000),
    "vexto_image.find_multiple_peaks": row("histogram", "vexto_image.find_multiple_peaks(A, 5, 2)", size=30000),
    "vexto_image.find_containment_relationships": row(
        "pair_table", "vexto_image.find_containment_relationships(A)", size=4000),
    "vexto_image.FastDirectoryComparator.prefilter_images": row(
        "signatures", "vexto_image.FastDirectoryComparator().prefilter_images(A)", size=5000),
    "vexto_image.DocumentAnalyzer._normalize_features": row(
        "feature_ranges", "A[0]._normalize_features(A[1])", size=10000),
    "vexto_image.extract_similarity_from_string": row(
        "result_line", "vexto_image.extract_similarity_from_string(A)", size=150),
    "vexto_image.is_valid_text_contour": row(
        "star_contour", "vexto_image.is_valid_text_contour(A, 10 ** 7, 10 ** 7)", size=20000),
}

# Entries that make one pass, or a few, over one picture: a file the caller
# names (decoded first) or an array the caller holds. Their work grows with
# the picture, so they have rows at sides where a call lasts seconds.
PICTURE_FILE_CALLS = {
    "vexto_image.get_phash": "vexto_image.get_phash(A[0])",
    "vexto_image.analyze_image_colors": "vexto_image.analyze_image_colors(A[0])",
    "vexto_image.is_single_color": "vexto_image.is_single_color(A[0])",
    "vexto_image.save_single_color": "vexto_image.save_single_color(A[0])",
    "vexto_image.save_hashes_to_json": "vexto_image.save_hashes_to_json(A[0])",
    "vexto_image.imread": "vexto_image.imread(A[0])",
    "vexto_image.preprocess_image": "vexto_image.preprocess_image(A[0], 1.0)",
    "vexto_image.quick_classify_by_color": "vexto_image.quick_classify_by_color(A[0])",
    "vexto_image.quick_classify_by_color_simple": "vexto_image.quick_classify_by_color_simple(A[0])",
    "vexto_image.worker_image": "vexto_image.worker_image(1, __import__('queue').Queue(), A[0])",
    "vexto_image.FastDirectoryComparator.extract_image_signature":
        "vexto_image.FastDirectoryComparator().extract_image_signature(A[0])",
    "vexto_image.ShapeSetMatcher.extract_all_contours": "vexto_image.ShapeSetMatcher().extract_all_contours(A[0])",
}
PICTURE_ARRAY_CALLS = {
    "vexto_image.PSNR": "vexto_image.PSNR(A[1], A[1][::-1].copy())",
    "vexto_image.remove_table_lines": "vexto_image.remove_table_lines(A[2])",
    "vexto_image.detect_table_lines": "vexto_image.detect_table_lines(A[2])",
    "vexto_image.detect_table_structure": "vexto_image.detect_table_structure(A[1])",
    "vexto_image.compute_lbp": "vexto_image.compute_lbp(A[1])",
    "vexto_image.RobustCameraClassifierV7.calculate_texture_entropy":
        "vexto_image.RobustCameraClassifierV7().calculate_texture_entropy(A[1])",
    "vexto_image.RobustCameraClassifierV11.calculate_texture_entropy":
        "vexto_image.RobustCameraClassifierV11().calculate_texture_entropy(A[1])",
    "vexto_image.resize_if_needed": "vexto_image.resize_if_needed(A[0], 100)",
}
for check in ("_check_binary_regions", "_check_color_uniformity", "_check_grayscale_dominance",
              "_check_high_contrast_edges", "_check_layout_alignment", "_check_red_dominance",
              "_check_shape_circularity", "_check_shape_rectangularity", "_check_stamp_clustering",
              "_check_text_line_density", "_check_texture_periodicity", "_classify_colors",
              "_check_gradient_sharpness"):
    PICTURE_ARRAY_CALLS["vexto_image.DocumentAnalyzer." + check] = "vexto_image.DocumentAnalyzer().%s(A[0])" % check
# Sides where the call lasts about a second or more (measured on a loaded
# machine); the others take 5000.
PICTURE_SIDES = {"vexto_image.PSNR": 7000, "vexto_image.remove_table_lines": 8000,
                 "vexto_image.detect_table_lines": 6000, "vexto_image.detect_table_structure": 6000,
                 "vexto_image.get_phash": 7000, "vexto_image.analyze_image_colors": 7000,
                 "vexto_image.save_hashes_to_json": 7000, "vexto_image.ShapeSetMatcher.extract_all_contours": 7000}
for name, call in PICTURE_FILE_CALLS.items():
    TABLE[name] = row("photo", call, size=PICTURE_SIDES.get(name, 5000))
for name, call in PICTURE_ARRAY_CALLS.items():
    TABLE[name] = row("photo_array", call, size=PICTURE_SIDES.get(name, 5000))

# Sides of the pictures for the rows whose call lasts under 1.5 s at the
# side above: measured (on a loaded machine) so that the call lasts 1.5-4 s.
# Past 2500 the picture is mirrored (large_texture).
SIDES = {
    'vexto_image.DocumentAnalyzer.analyze_color_transition_type': 4000,
    'vexto_image.RobustCameraClassifierV11.classify': 2400,
    'vexto_image.RobustCameraClassifierV11.detect_squares': 5000,
    'vexto_image.RobustCameraClassifierV11.extract_features': 2000,
    'vexto_image.RobustCameraClassifierV7.classify': 4700,
    'vexto_image.RobustCameraClassifierV7.detect_squares': 5000,
    'vexto_image.RobustCameraClassifierV7.extract_all_features': 5000,
    'vexto_image.SSIM': 5000,
    'vexto_image.ShapeSetMatcher.analyze': 5000,
    'vexto_image.align_images': 5000,
    'vexto_image.analyze_frequency_features': 5000,
    'vexto_image.analyze_image_contrast_enhanced': 5000,
    'vexto_image.classify_by_color_ratio': 5000,
    'vexto_image.classify_by_color_ratio_accurate': 4900,
    'vexto_image.compare_images': 5000,
    'vexto_image.compare_images2': 3400,
    'vexto_image.debug_detector': 5000,
    'vexto_image.detect_parallel_lines': 3200,
    'vexto_image.detect_text_in_table': 1500,
    'vexto_image.extract_multi_peak_features': 4600,
    'vexto_image.fd_detect_density': 5000,
    'vexto_image.fd_findContours_detect': 5000,
    'vexto_image.final_classify': 4400,
    'vexto_image.is_heavy_text_image_fast': 4800,
    'vexto_image.is_heavy_text_image_simple': 5000,
    'vexto_image.quick_detect': 5000,
    'vexto_image.quick_detect_contour': 5000,
    'vexto_image.quick_detect_convex': 5000,
    'vexto_image.quick_detect_filled': 5000,
    'vexto_image.quick_detect_polygon': 5000,
    'vexto_image.quick_identify_enhanced': 2000,
    'vexto_image.robust_camera_check_v6': 4300,
    'vexto_image.robust_camera_check_v7': 4800,
    'vexto_image.ss_mser_detect': 2700,
    'vexto_image.test_phash_distance': 4600,
    'vexto_image.visualize_non_overlap_regions': 4500,
}
for name, side in SIDES.items():
    TABLE[name] = TABLE[name]._replace(size=side)

SHORT = {}
short(SHORT, 'fixed work whatever the arguments', "vexto_image.do_segments_intersect", "vexto_image.test")
short(SHORT, 'nine views of the array the caller holds: fixed work whatever its size',
      "vexto_image.split_image_into_9_parts_advanced")
short(SHORT, 'a class: making one stores its arguments', "vexto_image.DocumentAnalyzer",
      "vexto_image.FastDirectoryComparator", "vexto_image.HorizontalTextLineDetector", "vexto_image.ImageHash",
      "vexto_image.NumpyEncoder", "vexto_image.RobustCameraClassifierV11", "vexto_image.RobustCameraClassifierV7",
      "vexto_image.ShapeSetMatcher", "vexto_image.VerticalTextLineDetector")
short(SHORT, 'reads or writes one side file of a verdict, a confidence and a reason',
      "vexto_image.load_is_heavy_text_image_fast", "vexto_image.save_is_heavy_text_image_fast")

short(SHORT, 'at most 20 samples across the segment, each at most 9 pixels either side: fixed work whatever '
             'the picture and the segment', "vexto_image.check_is_fine_line")
short(SHORT, 'reads 12 named features, each one number converted in constant time (an int too large for a float '
             'fails at once), and scores them: fixed work whatever the features',
      "vexto_image.RobustCameraClassifierV7.classify_rule_based")

# Work that grows with what the caller passes (a contour's points, a hash's
# bits, a region's side, the lists of a side file, the boxes, lines and
# features of a stage), without a row yet.
NO_ROW_YET = {}
short(NO_ROW_YET, NOT_YET, "vexto_image.compare_region_phash", "vexto_image.draw_bbox_with_label",
      "vexto_image.get_phash_bucket", "vexto_image.hex_to_hash", "vexto_image.is_chinese_text_in_cell")
