# make test   installs missing packages, builds with sanitizers and runs every test (the
#             threaded modules' tests under ThreadSanitizer too)
# make run    installs missing packages, builds and runs the main program
# make bench  builds the Release benchmarks and runs them
# make install    builds the run tree and installs its programs below PREFIX (default
#                 /usr/local; DESTDIR honoured), the mount helper set-user-ID root (sudo)
# make uninstall  removes what make install installed there
# make fuzz   builds the fuzz targets and runs each for FUZZ_SECONDS, its mutations seeded by
#             FUZZ_SEED (0, the default, asks for a new seed each run)
JOBS ?= $(shell nproc)
GEN := -G Ninja
TEST_DIR := build/test
RUN_DIR := build/run
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
TSAN_DIR := build/tsan
FUZZ_SECONDS ?= 60
FUZZ_SEED ?= 0
PREFIX ?= /usr/local
# The test trees keep line tables only: enough for sanitizer reports, a fifth cheaper to compile.
DEBUG_FLAGS := -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"

.PHONY: test run bench fuzz deps configure-test build-test build-tsan build-fuzz build-run install uninstall \
	clean format

deps:
	@scripts/install-deps

# The fuzz targets, built with clang (which also keeps the code clang-clean); the test tree's
# ctest runs each over its seeds plus a few seconds of fuzzing.
build-fuzz: deps
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DOMBRIX_FUZZ=ON -DOMBRIX_TESTS=OFF -DOMBRIX_FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  $(DEBUG_FLAGS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

# The test tree's configuration alone (tests/clone builds a few of its targets from a clone).
# Paths are quoted: the clone's own may hold a space.
configure-test:
	@cmake -S . -B $(TEST_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON \
	  $(DEBUG_FLAGS) -DOMBRIX_FUZZ_TREE="$(CURDIR)/$(FUZZ_DIR)" \
	  -DOMBRIX_TSAN_TREE="$(CURDIR)/$(TSAN_DIR)" >/dev/null

build-test: build-fuzz configure-test
	@cmake --build $(TEST_DIR) -j $(JOBS)

# ThreadSanitizer tree: the threaded modules' tests, which the test tree's ctest runs too.
build-tsan: deps
	@cmake -S . -B $(TSAN_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_TSAN=ON \
	  $(DEBUG_FLAGS) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target tsan_tests

test: build-tsan build-test
	@cd $(TEST_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 300

build-run: deps
	@cmake -S . -B $(RUN_DIR) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_TESTS=OFF >/dev/null
	@cmake --build $(RUN_DIR) -j $(JOBS)

run: build-run
	@scripts/run-main $(RUN_DIR)

# The run tree's programs in PREFIX/lib/ombrix-halvar, links in PREFIX/bin; the list of what
# was installed stays in the installed tree for the uninstall (cmake/OmbrixInstall.cmake).
install: build-run
	@DESTDIR="$(DESTDIR)" scripts/install-tree $(RUN_DIR) "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall-tree "$(PREFIX)"

bench: deps
	@cmake -S . -B $(BENCH_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF \
	  -DOMBRIX_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $$(find $(BENCH_DIR) -name '*_bench' -type f -perm -u+x | sort); do echo "== $$b"; $$b; done

# New inputs are kept in build/fuzz/corpus/<target>, crash inputs in build/fuzz/fuzz-artifacts.
fuzz: build-fuzz
	@cd $(FUZZ_DIR) && FUZZ_CORPUS_ROOT="$(CURDIR)/$(FUZZ_DIR)/corpus" FUZZ_SEED="$(FUZZ_SEED)" \
	  ctest -j $(JOBS) -L fuzz --output-on-failure

format:
	@git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf build
