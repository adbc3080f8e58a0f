# `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
.PHONY: all setup deps typecheck page host e2e-host test run bench clean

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

# The end-to-end test build of the desktop program, in a build directory of its
# own: only it has the test channel and the pseudo-terminal port list.
e2e-host: page
	cmake -S . -B build/e2e -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_E2E=ON >/dev/null
	cmake --build build/e2e --target morvex-config-e2e morvex-pty-relay -j "$$(nproc)"

test: typecheck page host e2e-host
	@bash scripts/test-all.sh

run: page host
	@bash scripts/run.sh

bench: page host e2e-host
	@bash scripts/bench.sh

clean:
	rm -rf build dist
