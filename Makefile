# The README's commands. Each installs what is missing (Debian packages, as root) first.
#   make test   build everything and run every test suite
#   make run    build and start the program under Wine (and build the command-line tool, for
#               Linux and as build/windows/quorvane-cli.exe)
#   make build  build everything without running
#   make web    build the browser page and serve it on 127.0.0.1
#   make check  the native unit tests and the fuzzers' replays: the loop while working
#   make fuzz   run the fuzzers for longer
#   make bench  run the benchmarks
#   make cli    build the optimised command-line tool alone, into build/cli/quorvane-cli
#   make install  install it (PREFIX, default /usr/local); both install only what it needs
#   make deb    build build/deb/quorvane-cli_VERSION_ARCH.deb (the tool, the page, its manual)
#   make previews the animated previews docs/command-line.md shows, made by the tool (docs/*.gif)

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600

.PHONY: all deps build build-native build-windows build-fuzz build-release build-web test check \
        run web fuzz bench cli install deb clean previews

all: build

# Installing is done once, and again when the list of what to install changes: a stamp
# remembers it. `make deps` installs whatever is missing now.
DEPS_STAMP = build/.deps-installed
$(DEPS_STAMP): scripts/install-deps.sh web/package-lock.json
	@scripts/install-deps.sh
	@mkdir -p build && touch $@

deps:
	@scripts/install-deps.sh
	@mkdir -p build && touch $(DEPS_STAMP)

# The command-line tool alone needs far less: its own stamp.
CLI_DEPS_STAMP = build/.cli-deps-installed
$(CLI_DEPS_STAMP): scripts/install-deps.sh
	@scripts/install-deps.sh --cli
	@mkdir -p build && touch $@

build: build-native build-windows build-fuzz build-web

build-native: $(DEPS_STAMP)
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

build-windows: $(DEPS_STAMP)
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)
	@echo "The Windows programs: build/windows/quorvane.exe (the dialog) and build/windows/quorvane-cli.exe (the command line)"

# Debian's emscripten, with its shipped configuration: its tools need Debian's node modules
# and Debian's python.
EMSCRIPTEN_ENV = NODE_PATH=/usr/share/nodejs EMSDK_PYTHON=/usr/bin/python3
build-web: $(DEPS_STAMP)
	$(EMSCRIPTEN_ENV) emcmake cmake --preset web >/dev/null
	$(EMSCRIPTEN_ENV) cmake --build --preset web -j $(JOBS)

build-fuzz: $(DEPS_STAMP)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Native tests, the fuzzers' bounded runs, the page's tests (node and headless Chromium),
# then the cross-built tests and the end-to-end dialog tests under Wine. Every suite runs;
# the result is a failure if any failed.
test: build
	@status=0; \
	ctest --preset native || status=1; \
	ctest --test-dir build/fuzz --output-on-failure -j 4 || status=1; \
	scripts/web-tests || status=1; \
	scripts/wine-session ctest --preset windows || status=1; \
	$(MAKE) --no-print-directory deb && \
	  scripts/deb-test build/deb/quorvane-cli_*.deb build/native/tests/make_sample_firmware || status=1; \
	if [ $$status -ne 0 ]; then echo "make test: some tests failed" >&2; fi; \
	exit $$status

# The layout of the sources, the native tests alone, and the fuzzers replaying their seeds,
# in well under a minute.
check: build-native
	scripts/check-format
	ctest --preset native

# The page, and of the native build only the sample maker its screenshot needs.
web: build-web
	cmake --preset native >/dev/null
	cmake --build --preset native --target make_sample_firmware -j $(JOBS)
	@scripts/web-session

run: build-windows cli
	@scripts/run-dialog

fuzz: build-fuzz
	JOBS=$(JOBS) scripts/run-fuzzers $(FUZZ_SECONDS)

bench: build-release
	@scripts/install-deps.sh --bench
	build/release/bench/quorvane_bench
	bench/compare-tools build/release/quorvane-cli build/bench
	bench/picture-quality build/release/quorvane-cli build/bench/quality

build-release: $(DEPS_STAMP)
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The command-line tool, optimised, with no tests or benchmarks: build/cli/quorvane-cli.
cli: $(CLI_DEPS_STAMP)
	cmake --preset cli >/dev/null
	cmake --build --preset cli -j $(JOBS) --target quorvane-cli

# The Debian package: the tool, the page under /usr/share/quorvane/, the manual page and bash
# completion made from the tool's own help; lintian must find no error in it.
deb: cli build-web
	@rm -f build/deb/quorvane-cli_*.deb
	@packaging/make-deb build/cli/quorvane-cli build/web build/deb \
	  "$$(build/cli/quorvane-cli --version | cut -d' ' -f2)"
	lintian --fail-on error build/deb/quorvane-cli_*.deb

# ... into $(PREFIX)/bin.
PREFIX ?= /usr/local
install: cli
	install -d $(DESTDIR)$(PREFIX)/bin
	install -m 0755 build/cli/quorvane-cli $(DESTDIR)$(PREFIX)/bin/quorvane-cli

# The build, and what make test's Wine sessions leave outside the checkout (said as it goes).
clean:
	rm -rf build
	@scripts/wine-clean

# The animated previews of docs/command-line.md, written by the command line itself.
previews: build-native
	scripts/make-animation-previews
