"""Sample documents and images for the demo, made at run time.

A bid answers a small tender: its page-marked text (as the upstream converter
writes it) and the factors the tender scores it by. The images are drawn with
OpenCV: a site photo, a text page and a red seal, plus the variants the
classifier training uses.

The texts need nothing beyond the standard library (the stand-in model
server reads them under any python3); the images take NumPy and OpenCV.
"""
import os

BID_PAGES = [
    "投标文件\n项目名称：市政道路改造工程\n投标人：甲建设工程有限公司\n日期：2024年5月6日",
    "目录\n一、资格证明文件\n二、施工组织设计\n三、投标报价",
    "一、资格证明文件\n1. 营业执照\n统一社会信用代码：91110000123456789X，经营范围：市政公用工程施工。营业执照在有效期内。",
    "2. 资质证书\n本公司具有市政公用工程施工总承包二级资质，资质证书编号D211000001，有效期至2027年12月31日。",
    "3. 安全生产许可证\n安全生产许可证编号（京）JZ安许证字〔2023〕000123，有效期三年。",
    "二、施工组织设计\n施工总工期：本工程计划工期85日历天，自开工之日起计算。",
    "施工进度计划\n第一阶段拆除旧路面20天，第二阶段铺设基层35天，第三阶段面层与附属工程30天。",
    "三、投标报价\n投标总报价：人民币118万元（1180000元），含税。",
    "项目经理\n姓名：李工，一级建造师（市政公用工程），从业15年。",
]

BID_TEXT = "\n".join("Page %d\n%s" % (n, text) for n, text in enumerate(BID_PAGES, 1))

# The tender's scoring factors, and the words the stand-in model looks for
# when it is asked about each (what a real model would recognise by meaning).
FACTORS = [
    {"factorName": "资格条件", "memo": "具有有效营业执照、市政公用工程施工总承包三级及以上资质和安全生产许可证（5分）",
     "result": "得分及理由"},
    {"factorName": "工期", "memo": "计划工期不超过90日历天，且有施工进度计划（3分）", "result": "得分及理由"},
    {"factorName": "投标报价", "memo": "投标报价不超过最高限价120万元（10分）", "result": "得分及理由"},
]
FACTOR_WORDS = {
    "资格条件": ["营业执照", "资质证书", "安全生产许可证"],
    "工期": ["工期", "进度计划"],
    "投标报价": ["投标总报价", "投标报价"],
}
FACTOR_POINTS = {"资格条件": 5, "工期": 3, "投标报价": 10}

NOTICE_HTML = """<h2>市政道路改造工程采购公告</h2>
<p>采购人：<b>某市市政管理处</b>，预算金额：<b>120万元</b>。</p>
<table>
<tr><td>包号</td><td>名称</td><td>预算</td></tr>
<tr><td>1</td><td>道路改造</td><td>100万元</td></tr>
<tr><td>2</td><td>路灯更换</td><td>20万元</td></tr>
</table>
<p>投标截止时间：2024年5月20日上午9:30。</p>"""

TENDER_PASSAGE = ("第三章 投标人须知\n1. 投标人须具有独立法人资格。2. 投标人须具有市政公用工程施工总承包三级及以上资质；"
                  "3. 近三年内无重大违法记录。\n<table><tr><td>资格条件</td><td>证明材料</td></tr>"
                  "<tr><td>营业执照</td><td>复印件加盖公章</td></tr></table>\n投标文件应于截止时间前递交。")

# Two bids that say the same things in other words, for the semantic match.
SEMANTIC_A = ("Page 1\n我方承诺设立质量管理团队，由专人负责设备供货、安装调试和售后服务工作，确保满足招标文件要求，质保期2年，"
              "接到报修后24小时内到达现场。\n"
              "Page 2\n我公司承诺在合同签订后三十日内完成全部设备的供货、安装与调试工作，并负责对采购人的操作人员进行现场培训。\n")
SEMANTIC_B = ("Page 1\n报价包含运输、保险及税费，投标有效期为九十日历天。\n"
              "Page 2\n我方承诺设立质量控制小组，由专人负责设备供货、安装调试和后续服务工作，保证满足采购文件规定，质保期2年，"
              "接到报修后24小时内到达现场。\n"
              "Page 3\n本单位保证自签订合同之日起三十日以内完成所有设备的交货、安装和调试，同时为采购人的操作人员提供现场培训。\n")


def site_photo(seed, h, w):
    """A natural-looking photo: smooth colour fields, scattered blobs and sensor noise."""
    import cv2
    import numpy as np
    rng = np.random.default_rng(seed)
    img = cv2.resize(rng.uniform(40, 210, (6, 8, 3)).astype(np.float32), (w, h), interpolation=cv2.INTER_CUBIC)
    for _ in range(900 * h * w // 480000):
        centre = (int(rng.integers(0, w)), int(rng.integers(0, h)))
        cv2.circle(img, centre, int(rng.integers(2, 9)), rng.uniform(0, 255, 3).tolist(), -1)
    img = cv2.GaussianBlur(img, (0, 0), 1.2) + rng.normal(0, 8, (h, w, 3)).astype(np.float32)
    return np.clip(img, 0, 255).astype(np.uint8)


def text_page(seed=0, h=1100, w=800):
    """An electronic page: black text lines on white."""
    import cv2
    import numpy as np
    rng = np.random.default_rng(seed)
    page = np.full((h, w, 3), 255, np.uint8)
    for row in range(80, h - 100, 36):
        words = " ".join("".join(chr(97 + int(c)) for c in rng.integers(0, 26, int(rng.integers(2, 8))))
                         for _ in range(int(rng.integers(3, 6))))
        cv2.putText(page, words, (60, row), cv2.FONT_HERSHEY_SIMPLEX, 0.8, (0, 0, 0), 2)
    return page


def red_seal(seed=0, size=400):
    """A round red seal with a star, on slightly grey paper."""
    import cv2
    import numpy as np
    rng = np.random.default_rng(seed)
    seal = np.full((size, size, 3), 245, np.float32)
    c, red = size // 2, (40 + int(rng.integers(0, 30)), 30, 200 + int(rng.integers(0, 40)))
    cv2.circle(seal, (c, c), int(size * 0.42), red, -1)
    cv2.circle(seal, (c, c), int(size * 0.33), (255, 255, 255), 4)
    star = [[c + int(size * 0.13 * np.cos(a)), c + int(size * 0.13 * np.sin(a))]
            for a in np.linspace(-np.pi / 2, 3.5 * np.pi, 6)[:5]]
    cv2.fillPoly(seal, [np.array(star, np.int32)[[0, 2, 4, 1, 3]]], (255, 255, 255))
    seal += rng.normal(0, 2, seal.shape).astype(np.float32)
    return np.clip(seal, 0, 255).astype(np.uint8)


def write_image_folders(folder_a, folder_b):
    """Two documents' image folders as the upstream converter writes them
    (img_<page>_<x1>_<y1>_<x2>_<y2>.png or .jpg: the crop box on the page):
    A holds a site photo and a text page, B the middle of A's photo at 3/4
    size and A's text page saved again as JPEG. Returns {file name: what it
    shows}."""
    import cv2
    photo, page = site_photo(5, 600, 800), text_page(1)
    images = {
        (folder_a, "img_4_0_0_800_600.png"): (photo, "site photo page"),
        (folder_a, "img_6_0_0_800_1100.png"): (page, "text page"),
        (folder_b, "img_7_100_120_400_345.jpg"): (cv2.resize(photo[150:450, 200:600], (300, 225),
                                                             interpolation=cv2.INTER_AREA),
                                                  "middle of A's photo at 3/4 size"),
        (folder_b, "img_2_0_0_800_1100.jpg"): (page, "A's text page as JPEG"),
    }
    for (folder, name), (image, _) in images.items():
        os.makedirs(folder, exist_ok=True)
        if not cv2.imwrite(os.path.join(folder, name), image):
            raise OSError("cannot write " + os.path.join(folder, name))
    return {name: about for (_, name), (_, about) in images.items()}
