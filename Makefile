# Orvenlix — common commands. Every target installs missing packages first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run analyze bench package clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

run: build
	@$(BUILD_DIR)/bin/orvenlix

# make analyze LOG=path/to/access.log [GEO=1]
analyze: build
	@test -n "$(LOG)" || { echo "usage: make analyze LOG=path [GEO=1]" >&2; exit 2; }
	@$(BUILD_DIR)/bin/orvenlix-cli "$(LOG)" $(if $(GEO),--geo,)

bench: build
	@scripts/run-bench $(BUILD_DIR)

# The Debian package of the build: $(BUILD_DIR)/orvenlix_<version>_<arch>.deb
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	@rm -rf $(BUILD_DIR)
