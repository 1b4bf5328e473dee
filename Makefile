# Set-up and test entry points; see README.md.
PYTHON ?= /usr/bin/python3
# The host's interpreter version, built too when this machine has it.
PY310 ?= $(firstword $(wildcard /root/.pyenv/versions/3.10*/bin/python3) $(shell command -v python3.10 2>/dev/null))
BUILD ?= build
JOBS ?= $(shell nproc)
# pytest workers (pytest-xdist): one per processor, at most 8, and as many as
# fit in half of the machine's memory, so the gates leave the other half to
# work beside them. A worker with the long children it runs takes up to
# 1.5 GB, under the sanitizer 2.8 GB; the suites start their own servers per
# worker.
workers = $(shell n=$$(nproc); m=$$(awk '/^MemTotal:/ {print int($$2 / 2 / $(1))}' /proc/meminfo); \
  [ $$n -gt 8 ] && n=8; [ $$m -lt $$n ] && n=$$m; [ $$n -lt 1 ] && n=1; echo $$n)
PYTEST_JOBS ?= $(call workers,1500000)
SANITIZE_PYTEST_JOBS ?= $(call workers,2800000)
# Looked up when a recipe runs, after deps has installed ccache on a new
# machine, and always named to cmake, so every configure of a build folder
# gives it the same launcher and nothing is rebuilt for that.
LAUNCHER = -DCMAKE_CXX_COMPILER_LAUNCHER=$(shell command -v ccache 2>/dev/null) -DCMAKE_C_COMPILER_LAUNCHER=$(shell command -v ccache 2>/dev/null)

.PHONY: deps build build310 test demo bench clean sanitize fuzz sanitize-build

deps:
	./scripts/install-deps.sh

# WERROR=ON (as CI builds) turns compiler warnings into errors, OFF back. The
# choice stays in the build folder's cache: a later make that does not name it
# (make demo after make test WERROR=ON) builds as before, so an unchanged tree
# is not compiled and linked again with other flags.
WERROR ?=

build: deps
	cmake -S . -B $(BUILD) -DPYTHON=$(PYTHON) $(if $(WERROR),-DVEXTO_WERROR=$(WERROR)) $(LAUNCHER)
	cmake --build $(BUILD) -j $(JOBS)

# Leaf deliverables for the host's CPython 3.10 (which has no NumPy here).
build310: deps
ifneq ($(PY310),)
	cmake -S . -B $(BUILD)-py310 -DPYTHON=$(PY310) -DVEXTO_MINIMAL=ON -DVEXTO_TESTS=OFF $(LAUNCHER)
	cmake --build $(BUILD)-py310 -j $(JOBS)
endif

test: build build310
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	VEXTO_LIB=$(CURDIR)/$(BUILD)/lib $(PYTHON) -m pytest -q -n $(PYTEST_JOBS) tests
ifneq ($(PY310),)
	cd $(BUILD)-py310 && $(PY310) $(CURDIR)/tests/py310_smoke.py $(CURDIR)/$(BUILD)-py310/lib
endif

demo: build
	VEXTO_LIB=$(CURDIR)/$(BUILD)/lib $(PYTHON) examples/demo.py

bench: build
	VEXTO_LIB=$(CURDIR)/$(BUILD)/lib $(PYTHON) bench/run.py

# One clang build with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage serves both the sanitizer run and the fuzz targets.
ASAN_BUILD ?= build-asan
FUZZ_SECONDS ?= 60
SANITIZE_FLAGS := -O1 -gline-tables-only -DNDEBUG

sanitize-build: deps
	cmake -S . -B $(ASAN_BUILD) -DPYTHON=$(PYTHON) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVEXTO_FUZZ=ON "-DCMAKE_CXX_FLAGS_RELEASE=$(SANITIZE_FLAGS)" "-DCMAKE_C_FLAGS_RELEASE=$(SANITIZE_FLAGS)" $(LAUNCHER)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The ctest suites and the whole pytest suite under the sanitizers; fails on
# any test failure or sanitizer report.
sanitize: sanitize-build
	PYTHON=$(PYTHON) PYTEST_JOBS=$(SANITIZE_PYTEST_JOBS) JOBS=$(JOBS) scripts/sanitize-run $(ASAN_BUILD)

# Every fuzz target for FUZZ_SECONDS each; fails on a crash, a sanitizer
# report, a slow input or running out of memory.
fuzz: sanitize-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-run $(ASAN_BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-py310 $(ASAN_BUILD)
