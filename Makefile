# Set-up and test entry points; see README.md.
PYTHON ?= /usr/bin/python3
# The host's interpreter version, built too when this machine has it.
PY310 ?= $(firstword $(wildcard /root/.pyenv/versions/3.10*/bin/python3) $(shell command -v python3.10 2>/dev/null))
BUILD ?= build
JOBS ?= $(shell nproc)
# pytest workers (pytest-xdist); the suites start their own servers per worker.
PYTEST_JOBS ?= 4
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)

.PHONY: deps build build310 test demo bench clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DPYTHON=$(PYTHON) $(LAUNCHER)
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

clean:
	rm -rf $(BUILD) $(BUILD)-py310
