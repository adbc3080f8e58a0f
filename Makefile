# `make run` and `make test` do all the set-up on a fresh Debian 12 machine
# (scripts/make.sh brings make itself first).
.PHONY: all setup deps typecheck lint page host e2e-host test run bench package clean

# A Node that set-up brought (scripts/setup-node.sh) comes before the system's.
export PATH := $(CURDIR)/build/tools/node/node_modules/.bin:$(PATH)

all: page host

setup:
	@bash scripts/setup.sh

# Page packages come only from the committed lock file, installed again when
# the lock file, the Node version or the platform changes. The stamp's date
# changes only when they are.
node_modules/.installed: setup
	@bash scripts/page-packages.sh

deps: node_modules/.installed

typecheck: deps
	npx tsc --noEmit -p tsconfig.json

# ESLint, Prettier, clang-format and clang-tidy (which reads the host's build).
lint: deps host
	@bash scripts/lint.sh

# The page's build, made again only when its sources change: a new build gives
# the host a new page to embed.
PAGE_SOURCES := $(shell find page -type f ! -name '*.test.ts' ! -name '*.test.tsx') vite.config.ts tsconfig.json

dist/page/index.html: node_modules/.installed $(PAGE_SOURCES)
	npx vite build

page: deps dist/page/index.html

# The desktop host with its tests; it embeds the page's build. A release
# build configured without BUILD_TESTING needs no GoogleTest and no X11.
host: page
	cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	cmake --build build/host -j "$$(nproc)"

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

# The Debian package of the desktop program, in build/host/package.
package: host
	cmake --build build/host --target package

clean:
	rm -rf build dist
