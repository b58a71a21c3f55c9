# The two commands: `make run` and `make test`. Each installs what is missing first.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
TEST_DIR ?= build-test
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=

.PHONY: run test fuzz deps build build-test clean

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	bash scripts/run-viewer $(BUILD_DIR)

# Optimised like the shipped build, so that warnings only the optimiser sees fail here too;
# asserts stay on.
build-test: deps
	cmake -S . -B $(TEST_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DVORN_SANITIZE=ON -DVORN_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	bash scripts/run-tests $(TEST_DIR)

# Each fuzz target (built with clang into $(TEST_DIR)/fuzz) for FUZZ_SECONDS seconds, in turn;
# FUZZ_TARGETS picks some, e.g. FUZZ_TARGETS=fuzz_image_file.
fuzz: build-test
	bash scripts/run-fuzz $(TEST_DIR)/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR)
