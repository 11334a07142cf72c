# The two set-up commands: make demo and make test.
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
BENCH_BUILD ?= build-bench

.PHONY: demo test deps build bench fuzz clean

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELMIR_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	scripts/demo.sh $(BUILD)/bin

test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTELMIR_SANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# Not part of make test: a Release (-O2) build with the benchmarks, every
# Google Benchmark executable of it, then the comparison with the peers.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' -DTELMIR_BENCH=ON -DTELMIR_TESTS=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/compare/run_benchmarks.sh $(BENCH_BUILD)
	bench/compare.sh $(BENCH_BUILD)

fuzz: deps
	fuzz/run.sh $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
