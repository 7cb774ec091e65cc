# The two commands: `make run` and `make test`. Everything they need is set up on the way.
BUILD   ?= build
JOBS    ?= $(shell nproc)
STAMPS  := .stamps
WEB_SRC := $(shell find web -path web/node_modules -prune -o -path web/.expo -prune -o -type f -print 2>/dev/null)

.PHONY: all deps web build run test test-unit test-web test-jellyfin test-browser test-e2e bench clean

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
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/quillmar-desktop

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-web: web/node_modules/.package-lock.json
	cd web && npm test

test-jellyfin: $(STAMPS)/deps
	node --test tests/jellyfin/

test-browser: build
	./tests/browser/run.sh $(BUILD)/quillmar-desktop

test-e2e: build
	./tests/e2e/run.sh $(BUILD)/quillmar-desktop

test: test-unit test-web test-jellyfin test-browser test-e2e

bench: build
	./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) dist $(STAMPS)
