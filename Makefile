# `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
.PHONY: all setup deps typecheck page host test run bench clean

all: page host

setup:
	@bash scripts/setup.sh

# Page packages come only from the committed lock file.
node_modules/.installed: package.json package-lock.json
	npm ci --no-audit --no-fund
	@touch $@

deps: setup node_modules/.installed

typecheck: deps
	npx tsc --noEmit -p tsconfig.json

page: deps
	npx vite build

# The desktop host, when its sources are there; it embeds the page's build.
host: page
	@if [ -f CMakeLists.txt ]; then \
	  cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && \
	  cmake --build build/host -j "$$(nproc)"; \
	fi

test: typecheck page host
	@bash scripts/test-all.sh

run: page host
	@bash scripts/run.sh

bench: page host
	@bash scripts/bench.sh

clean:
	rm -rf build dist
