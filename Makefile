# The two set-up commands: `make run` and `make test`.
.PHONY: run test deps bench fuzz

deps:
	bash scripts/install-deps

run: deps
	bash scripts/run

test: deps
	bash scripts/test
	bash scripts/fuzz-smoke

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCH=ON
	cmake --build build/bench -j $$(nproc)

# Ten minutes per fuzz target; the short runs of `make test` keep the targets alive.
fuzz: deps
	FUZZ_SECONDS=600 bash scripts/fuzz-smoke
