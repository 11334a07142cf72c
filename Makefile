# A bare `make` builds the programs, tools and library; `make demo` and `make test` are the two set-up commands.
#   make [build]            Release build in build/ (no tests)
#   make install [PREFIX=]  the build installed under PREFIX (default /usr/local)
#   make package            the Debian packages (.deb) in build-package/
#   make demo               installs what the demo needs, builds, runs the demo
#   make test               installs what the tests need; the test builds (below), each with its whole ctest suite
#   make test-minimal       the build without SDL2, libpng, FreeType and GDAL in build-minimal/, with its tests
#   make lint               the format check and clang-tidy on the production code
#   make bench | fuzz       the benchmarks; the fuzzers (FUZZ_SECONDS each)
#   make test-clients       the GDAL driver inside QGIS (qgis_process); not part of make test or CI
#   make clean              removes every build folder made here
# Quiet by default: each step prints one line, and the whole output of a build folder's steps goes to its make.log
# (build/make.log, build-test/make.log, ...), shown when a step fails; V=1 shows it all as it comes.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
WERROR ?= OFF
BUILD ?= build
TEST_BUILD ?= build-test
RELEASE_BUILD ?= build-release
GCC_RELEASE_BUILD ?= build-gcc-release
MINIMAL_BUILD ?= build-minimal
PACKAGE_BUILD ?= build-package
LINT_BUILD ?= build-lint
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
CTEST = ctest --output-on-failure -j $(JOBS)
STEP = scripts/step.sh
# $(call fresh_log,FOLDER): the folder's make.log started anew (each target's first step).
fresh_log = mkdir -p $(1) && : > $(1)/make.log

.PHONY: build demo test test-debug test-release test-gcc-release test-minimal lint format-check tidy install package deps-demo \
        deps-test deps-bench deps-clients test-clients bench fuzz clean

build:
	@$(call fresh_log,$(BUILD))
	@$(STEP) $(BUILD)/make.log "build: configuring $(BUILD) (Release)" "" \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTELMIR_TESTS=OFF
	@$(STEP) $(BUILD)/make.log "build: compiling the programs, tools and library" "" cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package:
	@$(call fresh_log,$(PACKAGE_BUILD))
	@$(STEP) $(PACKAGE_BUILD)/make.log "package: configuring $(PACKAGE_BUILD) (Release, prefix /usr)" "" \
	  cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTELMIR_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
	@$(STEP) $(PACKAGE_BUILD)/make.log "package: compiling" "" cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@$(STEP) $(PACKAGE_BUILD)/make.log "package: making the Debian packages" "" \
	  sh -c 'cd $(PACKAGE_BUILD) && cpack -G DEB'
	@ls $(PACKAGE_BUILD)/*.deb

deps-demo:
	@scripts/deps.sh demo
deps-test:
	@scripts/deps.sh test
deps-bench:
	@scripts/deps.sh bench
deps-clients:
	@scripts/deps.sh clients

demo: deps-demo
	@scripts/demo.sh --build $(BUILD)

# The test builds, each running the whole ctest suite: Debug with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc); Release at -O2 with clang, the second compiler (the histogram numerics must give the same bytes
# optimised; their -O3 -mfma build under gcc is a test of its own in every tree); and Release at -O2 with gcc and
# link-time optimisation, the build that `make`, `make package` and `make bench` make; and the build a user without
# the optional libraries gets (no SDL2, libpng, FreeType or GDAL: Release without link-time optimisation, only the
# tests of what it builds; about 2 minutes on 2 cores).
test: deps-test lint test-debug test-release test-gcc-release test-minimal

# $(call test_tree,FOLDER,WHAT): compiles the configured FOLDER and runs its ctest suite, quietly (the summary
# line after a success).
test_tree = $(STEP) $(1)/make.log "$(1): compiling ($(2))" "" cmake --build $(1) -j $(JOBS) && \
	$(STEP) $(1)/make.log "$(1): running the tests" "tests passed" sh -c 'cd $(1) && $(CTEST)'

test-debug:
	@$(call fresh_log,$(TEST_BUILD))
	@$(STEP) $(TEST_BUILD)/make.log "$(TEST_BUILD): configuring" "" \
	  cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTELMIR_SANITIZE=ON -DTELMIR_WERROR=$(WERROR)
	@$(call test_tree,$(TEST_BUILD),Debug with sanitizers)

test-release:
	@$(call fresh_log,$(RELEASE_BUILD))
	@CC=clang CXX=clang++ $(STEP) $(RELEASE_BUILD)/make.log "$(RELEASE_BUILD): configuring" "" \
	  cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' \
	  -DTELMIR_WERROR=$(WERROR)
	@$(call test_tree,$(RELEASE_BUILD),clang Release -O2)

test-gcc-release:
	@$(call fresh_log,$(GCC_RELEASE_BUILD))
	@$(STEP) $(GCC_RELEASE_BUILD)/make.log "$(GCC_RELEASE_BUILD): configuring" "" \
	  cmake -S . -B $(GCC_RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' \
	  -DTELMIR_WERROR=$(WERROR)
	@$(call test_tree,$(GCC_RELEASE_BUILD),gcc Release -O2 with link-time optimisation)

test-minimal:
	@$(call fresh_log,$(MINIMAL_BUILD))
	@$(STEP) $(MINIMAL_BUILD)/make.log "$(MINIMAL_BUILD): configuring" "" \
	  cmake -S . -B $(MINIMAL_BUILD) -DCMAKE_BUILD_TYPE=Release -DTELMIR_LTO=OFF -DTELMIR_WERROR=$(WERROR) \
	  -DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
	  -DCMAKE_DISABLE_FIND_PACKAGE_Freetype=ON -DCMAKE_DISABLE_FIND_PACKAGE_GDAL=ON
	@$(call test_tree,$(MINIMAL_BUILD),no SDL2 libpng FreeType or GDAL)

# Every C++ file of the tree as clang-format would leave it, and clang-tidy (.clang-tidy) over the production
# sources (the library, the programs, the tools) with the compile commands of a clang build.
CXX_FILES = $(shell git ls-files '*.cpp' '*.hpp')
PRODUCTION_SOURCES = $(shell git ls-files 'imgio/src/*.cpp' 'histogram/*.cpp' 'rerow/*.cpp' 'nohead/*.cpp' \
                       'fcbedit/*.cpp' 'display/*.cpp' 'display/src/*.cpp' 'tools/*.cpp' 'gdal/*.cpp')
lint: deps-test format-check tidy

format-check:
	@mkdir -p $(LINT_BUILD) && : > $(LINT_BUILD)/format-check.log
	@$(STEP) $(LINT_BUILD)/format-check.log "lint: the format check" "" clang-format --dry-run -Werror $(CXX_FILES)

tidy:
	@$(call fresh_log,$(LINT_BUILD))
	@CC=clang CXX=clang++ $(STEP) $(LINT_BUILD)/make.log "lint: configuring $(LINT_BUILD) (clang, compile commands)" "" \
	  cmake -S . -B $(LINT_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTELMIR_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	@$(STEP) $(LINT_BUILD)/make.log "lint: the generated version header" "" \
	  cmake --build $(LINT_BUILD) -j $(JOBS) --target imgio_static
	@$(STEP) $(LINT_BUILD)/make.log "lint: clang-tidy over the production sources" "" \
	  sh -c "printf '%s\n' $(PRODUCTION_SOURCES) | xargs -P $(JOBS) -n 4 clang-tidy -p $(LINT_BUILD) --quiet --warnings-as-errors='*'"

# Not part of make test: a Release (-O2) build with the benchmarks, every
# Google Benchmark executable of it, then the comparison, which ends with the
# one table of every goal.
bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' -DTELMIR_BENCH=ON -DTELMIR_TESTS=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/compare/run_benchmarks.sh $(BENCH_BUILD)
	bench/compare.sh $(BENCH_BUILD)
	bench/findbad/run.sh $(BENCH_BUILD)

# Not part of make test (nor of CI's time budget): the GDAL driver inside QGIS's qgis_process, with the plugin
# of the gcc Release tree.
test-clients: deps-clients
	@$(STEP) $(GCC_RELEASE_BUILD)/clients.log "$(GCC_RELEASE_BUILD): configuring" "" \
	  cmake -S . -B $(GCC_RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' \
	  -DTELMIR_WERROR=$(WERROR)
	@$(STEP) $(GCC_RELEASE_BUILD)/clients.log "$(GCC_RELEASE_BUILD): compiling the GDAL plugin" "" \
	  cmake --build $(GCC_RELEASE_BUILD) -j $(JOBS) --target gdal_TELMIR mkimage
	@$(STEP) $(GCC_RELEASE_BUILD)/clients.log "the GDAL plugin inside QGIS" "checks passed" \
	  bash tests/gdal/qgis_test.sh $(GCC_RELEASE_BUILD)/bin $(GCC_RELEASE_BUILD)/tests $(GCC_RELEASE_BUILD)/gdalplugins .

fuzz: deps-test
	FUZZ_BUILD=$(CURDIR)/$(FUZZ_BUILD) fuzz/run.sh $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(RELEASE_BUILD) $(GCC_RELEASE_BUILD) $(MINIMAL_BUILD) $(PACKAGE_BUILD) $(LINT_BUILD) $(BENCH_BUILD) \
	  $(FUZZ_BUILD)
