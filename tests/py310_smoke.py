"""Imports the leaf deliverables under the host's interpreter version."""
import sys

sys.path.insert(0, sys.argv[1])
import vexto_line  # noqa: E402
import vexto_utils  # noqa: E402

assert vexto_utils.add(2, 3) == 5
assert vexto_utils.multiply("ab", 3) == "ababab"
c = vexto_utils.Calculator()
assert c.accumulate(5) == 5 and c.accumulate(2.5) == 7.5
print("python", sys.version.split()[0], ": vexto_utils and vexto_line import and work")
