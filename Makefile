# The two commands: `make run` and `make test`. Everything they need is set up on the way.
BUILD   ?= build
# The unit tests again with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers.
ASAN    ?= build-asan
FUZZ    ?= build-fuzz
JOBS    ?= $(shell nproc)
# How long each fuzzer runs: in `make test`, and in `make fuzz` (FUZZ_SECONDS=600 for longer).
FUZZ_TEST_SECONDS ?= 5
FUZZ_SECONDS ?= 60
# Until the tree has been run through `make format` once, `make test LINT_FORMAT=0` leaves the
# clang-format check out of the lint.
LINT_FORMAT ?= 1
STAMPS  := .stamps
WEB_SRC := $(shell find web -path web/node_modules -prune -o -path web/.expo -prune -o -type f -print 2>/dev/null)
CXX_SOURCES := $(shell find src nearby tools tests bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) 2>/dev/null)

# Under a parallel make, cmake's own make takes its jobs from the same pool (so the build trees
# of `make test` share $(JOBS) cores); run alone, it runs $(JOBS) jobs.
CMAKE_JOBS = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j$(JOBS))

# The sanitizers' runtime options. Leaks are not checked: GTK, WebKit, GLib and libmpv keep
# allocations for the life of the process by design. Suppressions name other libraries only.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/tests/sanitizers/ubsan.supp

.PHONY: all deps web build run test test-unit test-web test-jellyfin test-browser test-e2e bench clean \
  lint lint-format lint-tidy lint-web format build-asan build-fuzz test-asan test-fuzz fuzz

all: build

deps: $(STAMPS)/deps
$(STAMPS)/deps: scripts/install-deps.sh
	./scripts/install-deps.sh
	@mkdir -p $(STAMPS) && touch $@

web/node_modules/.package-lock.json: web/package-lock.json $(STAMPS)/deps
	cd web && npm ci --no-audit --no-fund
	@touch $@

dist/index.html: $(WEB_SRC) web/node_modules/.package-lock.json
	cd web && npm run export
	@touch $@

web: dist/index.html

$(BUILD)/CMakeCache.txt: $(STAMPS)/deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt dist/index.html
	+cmake --build $(BUILD) $(CMAKE_JOBS)

run: build
	./$(BUILD)/quillmar-desktop

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-web: web/node_modules/.package-lock.json
	cd web && npm test

# The server is checked against the @jellyfin/sdk types in the client's modules.
test-jellyfin: web/node_modules/.package-lock.json
	node --test tests/jellyfin/

test-browser: build
	./tests/browser/run.sh $(BUILD)/quillmar-desktop

test-e2e: build
	./tests/e2e/run.sh $(BUILD)/quillmar-desktop

# The three build trees at once over one pool of $(JOBS) jobs (the web export meanwhile), then
# every suite: lint, unit tests, the same under the sanitizers, the fuzzers, web, Jellyfin,
# browser and end-to-end.
test: lint
	+$(MAKE) --no-print-directory -j$(JOBS) build build-asan build-fuzz
	$(MAKE) --no-print-directory test-unit test-asan test-fuzz test-web test-jellyfin test-browser test-e2e

bench: build
	./bench/run.sh $(BUILD)

# ---- lint and format ----

# clang-format's check over every C++ file, clang-tidy over the changed ones (scripts/tidy.sh),
# ESLint and tsc for the client, ESLint for the shell's page scripts; the three at once.
lint: $(BUILD)/CMakeCache.txt web/node_modules/.package-lock.json
	+$(MAKE) --no-print-directory -j3 lint-format lint-tidy lint-web

lint-format:
ifneq ($(LINT_FORMAT),0)
	@clang-format --dry-run --Werror $(CXX_SOURCES) && echo "clang-format: $(words $(CXX_SOURCES)) files formatted"
endif

lint-tidy:
	@./scripts/tidy.sh $(BUILD)

lint-web:
	@cd web && npm run --silent lint && echo "eslint and tsc: no findings in the client"
	@web/node_modules/.bin/eslint -c eslint.config.js --max-warnings 0 src/ && echo "eslint: no findings in the page scripts"

format: $(STAMPS)/deps
	clang-format -i $(CXX_SOURCES)

# ---- sanitizers and fuzzers ----

$(ASAN)/CMakeCache.txt: $(STAMPS)/deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_BENCH=OFF

build-asan: $(ASAN)/CMakeCache.txt dist/index.html
	+$(SANITIZER_ENV) cmake --build $(ASAN) $(CMAKE_JOBS)

test-asan: build-asan
	$(SANITIZER_ENV) ctest --test-dir $(ASAN) --output-on-failure -j$(JOBS)

$(FUZZ)/CMakeCache.txt: $(STAMPS)/deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=Debug -DQM_FUZZ=ON

build-fuzz: $(FUZZ)/CMakeCache.txt
	+cmake --build $(FUZZ) $(CMAKE_JOBS)

test-fuzz: build-fuzz
	./tests/fuzz/run.sh $(FUZZ) $(FUZZ_TEST_SECONDS)

fuzz: build-fuzz
	./tests/fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) dist $(STAMPS)
