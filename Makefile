# The two commands: `make run` and `make test`. Everything they need is set up on the way.
BUILD   ?= build
# One clang tree with AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests and the
# fuzzers, over one build of each library.
SAN     ?= build-san
JOBS    ?= $(shell nproc)
# How long each fuzzer runs: in `make test`, and in `make fuzz` (FUZZ_SECONDS=600 for longer).
FUZZ_TEST_SECONDS ?= 5
FUZZ_SECONDS ?= 60
# Until the tree has been run through `make format` once, `make test LINT_FORMAT=0` leaves the
# clang-format check out of the lint.
LINT_FORMAT ?= 1
STAMPS  := .stamps
WEB_SRC := $(shell find web -path web/node_modules -prune -o -path web/.expo -prune -o -type f -print 2>/dev/null)
CXX_SOURCES := $(shell find src nearby tools tests bench cmake -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) 2>/dev/null)

# Under a parallel make, cmake's own make takes its jobs from the same pool (so the build trees
# of `make test` share $(JOBS) cores); run alone, it runs $(JOBS) jobs.
CMAKE_JOBS = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j$(JOBS))

# Each step of `make test` is timed as a phase; the table of phases ends its output.
PHASES := $(CURDIR)/$(STAMPS)/phases.log
PHASE  := ./scripts/phase.sh run $(PHASES)

# The sanitizers' runtime options. Leaks are not checked: GTK, WebKit, GLib and libmpv keep
# allocations for the life of the process by design. Suppressions name other libraries only.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/tests/sanitizers/ubsan.supp

.PHONY: all deps web build run test test-suites test-unit test-web test-jellyfin test-faults test-browser test-e2e bench \
  clean lint lint-format lint-tidy lint-web format build-san test-fuzz fuzz

all: build

deps: $(STAMPS)/deps
$(STAMPS)/deps: scripts/install-deps.sh
	$(PHASE) packages ./scripts/install-deps.sh
	@mkdir -p $(STAMPS) && touch $@

web/node_modules/.package-lock.json: web/package-lock.json $(STAMPS)/deps
	$(PHASE) npm-ci sh -c 'cd web && npm ci --no-audit --no-fund'
	@touch $@

dist/index.html: $(WEB_SRC) web/node_modules/.package-lock.json
	$(PHASE) web-export sh -c 'cd web && npm run export'
	@touch $@

web: dist/index.html

# The program's tree also lists the tests and benchmarks (clang-tidy reads their command lines
# from it) but builds only what is asked of it.
$(BUILD)/CMakeCache.txt: $(STAMPS)/deps
	$(PHASE) configure cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt dist/index.html
	+$(PHASE) build cmake --build $(BUILD) --target quillmar-desktop $(CMAKE_JOBS)

run: build
	./$(BUILD)/quillmar-desktop

# lint first; then the two trees and the web export over one pool of jobs; then the suites that
# need no display side by side; then the suites that drive the program, in shards of their own.
# The suites wait for the builds, so that no test runs on a machine busy compiling.
test:
	@./scripts/phase.sh begin $(PHASES)
	@+$(MAKE) --no-print-directory test-suites; status=$$?; ./scripts/phase.sh report $(PHASES); exit $$status

test-suites: lint
	+$(MAKE) --no-print-directory -j$(JOBS) build build-san
	+$(MAKE) --no-print-directory -j$(JOBS) test-unit test-fuzz test-web test-jellyfin test-faults
	$(MAKE) --no-print-directory test-browser test-e2e

test-unit: build-san
	$(SANITIZER_ENV) $(PHASE) unit ctest --test-dir $(SAN) --output-on-failure -j$(JOBS)

test-web: web/node_modules/.package-lock.json
	$(PHASE) jest sh -c 'cd web && npm test'

# The server is checked against the @jellyfin/sdk types in the client's modules.
test-jellyfin: web/node_modules/.package-lock.json
	$(PHASE) jellyfin node --test tests/jellyfin/

# Faults tried on the program and on its download engine (from the sanitizer tree), with the
# table of what survived at the end.
test-faults: build build-san
	$(SANITIZER_ENV) $(PHASE) faults ./tests/faults/run.sh $(BUILD)/quillmar-desktop $(SAN)/tests/faults/fault_host

test-browser: build
	$(PHASE) browser ./tests/browser/run.sh $(BUILD)/quillmar-desktop

test-e2e: build
	$(PHASE) e2e ./tests/e2e/run.sh $(BUILD)/quillmar-desktop

bench: $(BUILD)/CMakeCache.txt dist/index.html
	+cmake --build $(BUILD) --target quillmar-desktop benchmarks $(CMAKE_JOBS)
	./bench/run.sh $(BUILD)

# ---- lint and format ----

# clang-format's check over every C++ file, clang-tidy over the changed ones (scripts/tidy.sh),
# ESLint and tsc for the client, ESLint for the shell's page scripts; the three at once.
lint: $(BUILD)/CMakeCache.txt web/node_modules/.package-lock.json
	+$(MAKE) --no-print-directory -j3 lint-format lint-tidy lint-web

lint-format:
ifneq ($(LINT_FORMAT),0)
	@$(PHASE) lint-format sh -c 'clang-format --dry-run --Werror $(CXX_SOURCES) && echo "clang-format: $(words $(CXX_SOURCES)) files formatted"'
endif

lint-tidy:
	@$(PHASE) lint-tidy ./scripts/tidy.sh $(BUILD)

lint-web:
	@$(PHASE) lint-web sh -c '(cd web && npm run --silent lint) && echo "eslint and tsc: no findings in the client" && \
	  web/node_modules/.bin/eslint -c eslint.config.js --max-warnings 0 src/ && echo "eslint: no findings in the page scripts"'

format: $(STAMPS)/deps
	clang-format -i $(CXX_SOURCES)

# ---- the sanitizer tree: unit tests and fuzzers ----

$(SAN)/CMakeCache.txt: $(STAMPS)/deps
	CC=clang CXX=clang++ $(PHASE) configure-san cmake -S . -B $(SAN) -DCMAKE_BUILD_TYPE=Debug -DQM_FUZZ=ON \
	  -DQM_BUILD_BENCH=OFF

build-san: $(SAN)/CMakeCache.txt dist/index.html
	+$(SANITIZER_ENV) $(PHASE) build-san cmake --build $(SAN) $(CMAKE_JOBS)

test-fuzz: build-san
	$(PHASE) fuzz ./tests/fuzz/run.sh $(SAN) $(FUZZ_TEST_SECONDS)

fuzz: build-san
	./tests/fuzz/run.sh $(SAN) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SAN) dist $(STAMPS)
