# A bare `make` builds the programs, tools and library; `make demo` and `make test` are the two set-up commands.
#   make [build]            Release build in build/ (no tests)
#   make install [PREFIX=]  the build installed under PREFIX (default /usr/local)
#   make package            the Debian packages (.deb) in build-package/
#   make demo               installs what the demo needs, builds, runs the demo
#   make test               installs what the tests need; the test builds (below), each with its whole ctest suite
#   make lint               the format check and clang-tidy on the production code
#   make bench | fuzz       the benchmarks; the fuzzers (FUZZ_SECONDS each)
#   make clean              removes every build folder made here
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
WERROR ?= OFF
BUILD ?= build
TEST_BUILD ?= build-test
RELEASE_BUILD ?= build-release
GCC_RELEASE_BUILD ?= build-gcc-release
PACKAGE_BUILD ?= build-package
LINT_BUILD ?= build-lint
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
CTEST = ctest --output-on-failure -j $(JOBS)

.PHONY: build demo test test-debug test-release test-gcc-release lint format-check tidy install package deps-demo \
        deps-test deps-bench bench fuzz clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTELMIR_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package:
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTELMIR_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/*.deb

deps-demo:
	@scripts/deps.sh demo
deps-test:
	@scripts/deps.sh test
deps-bench:
	@scripts/deps.sh bench

demo: deps-demo
	@scripts/demo.sh --build $(BUILD)

# The test builds, each running the whole ctest suite: Debug with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc); Release at -O2 with clang, the second compiler (the histogram numerics must give the same bytes
# optimised; their -O3 -mfma build under gcc is a test of its own in every tree); and Release at -O2 with gcc and
# link-time optimisation, the build that `make`, `make package` and `make bench` make.
test: deps-test lint test-debug test-release test-gcc-release

test-debug:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTELMIR_SANITIZE=ON -DTELMIR_WERROR=$(WERROR) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && $(CTEST)

test-release:
	CC=clang CXX=clang++ cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' -DTELMIR_WERROR=$(WERROR) >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cd $(RELEASE_BUILD) && $(CTEST)

test-gcc-release:
	cmake -S . -B $(GCC_RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' \
	  -DTELMIR_WERROR=$(WERROR) >/dev/null
	cmake --build $(GCC_RELEASE_BUILD) -j $(JOBS)
	cd $(GCC_RELEASE_BUILD) && $(CTEST)

# Every C++ file of the tree as clang-format would leave it, and clang-tidy (.clang-tidy) over the production
# sources (the library, the programs, the tools) with the compile commands of a clang build.
CXX_FILES = $(shell git ls-files '*.cpp' '*.hpp')
PRODUCTION_SOURCES = $(shell git ls-files 'imgio/src/*.cpp' 'histogram/*.cpp' 'rerow/*.cpp' 'nohead/*.cpp' \
                       'fcbedit/*.cpp' 'display/*.cpp' 'display/src/*.cpp' 'tools/*.cpp' 'gdal/*.cpp')
lint: deps-test format-check tidy

format-check:
	clang-format --dry-run -Werror $(CXX_FILES)

tidy:
	CC=clang CXX=clang++ cmake -S . -B $(LINT_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTELMIR_TESTS=OFF \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	cmake --build $(LINT_BUILD) -j $(JOBS) --target imgio_static   # the generated version header
	printf '%s\n' $(PRODUCTION_SOURCES) | xargs -P $(JOBS) -n 4 clang-tidy -p $(LINT_BUILD) --quiet --warnings-as-errors='*'

# Not part of make test: a Release (-O2) build with the benchmarks, every
# Google Benchmark executable of it, then the comparison, which ends with the
# one table of every goal.
bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' -DTELMIR_BENCH=ON -DTELMIR_TESTS=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/compare/run_benchmarks.sh $(BENCH_BUILD)
	bench/compare.sh $(BENCH_BUILD)
	bench/findbad/run.sh $(BENCH_BUILD)

fuzz: deps-test
	FUZZ_BUILD=$(CURDIR)/$(FUZZ_BUILD) fuzz/run.sh $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(RELEASE_BUILD) $(GCC_RELEASE_BUILD) $(PACKAGE_BUILD) $(LINT_BUILD) $(BENCH_BUILD) \
	  $(FUZZ_BUILD)
