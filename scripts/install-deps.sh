#!/bin/sh
# Installs everything the project needs to build and test: Debian packages
# and the npm test servers. Safe to run again; it installs only what is missing.
set -eu

# The single list of Debian packages the project uses.
PACKAGES="
build-essential cmake pkg-config ccache git
python3 python3-dev pybind11-dev
libgtest-dev libgmock-dev googletest libbenchmark-dev
nlohmann-json3-dev libpcre2-dev libcurl4-openssl-dev libssl-dev
libhiredis-dev libsqlite3-dev zlib1g-dev libgif-dev libxml2-dev libicu-dev
libopencv-dev
python3-pytest python3-numpy python3-jieba python3-pil python3-scipy
python3-skimage python3-opencv python3-flask python3-requests python3-botocore
python3-filetype python3-dateutil python3-xlwt python3-html2text python3-bs4
python3-lxml python3-pandas python3-sklearn python3-matplotlib python3-openpyxl
python3-tqdm python3-pytest-xdist python3-html5lib
python3-hypothesis python3-lunardate python3-ephem
clang libclang-rt-14-dev llvm
redis-server faketime
unicode-data opencc
"
# Node.js may come from elsewhere with npm bundled; add Debian's only when absent.
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs npm"

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "installing Debian packages:$missing"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# npm test servers, kept inside the tests folder.
here=$(cd "$(dirname "$0")/.." && pwd)
node_dir="$here/tests/.node"
if [ ! -x "$node_dir/node_modules/.bin/s3rver" ]; then
    mkdir -p "$node_dir"
    (cd "$node_dir" && npm install --no-audit --no-fund --silent s3rver@3)
fi
