# Front door: `make run` plays the show, `make test` runs every test.
# Both install what is missing on a fresh Debian machine first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# Compiler cache (used when ccache is installed, see CMakeLists.txt): paths
# are hashed relative to the clone, so every clone shares one cache and a
# fresh clone rebuilds from it in seconds.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 5G

.PHONY: all setup build build-asan test test-fast test-asan run pak golden sheet clean

all: build

setup:
	@scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELA_WERROR=ON

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVELA_WERROR=ON -DVELA_SANITIZE=ON -DVELA_BENCH=OFF \
	      -DVELA_PAK_FROM=$(CURDIR)/$(BUILD)/vela.pak

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The build makes $(BUILD)/vela.pak from content/; the show reads it from
# the folder it runs in.
pak: build

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test: test-fast test-asan

# The true-colour build: the show at its best on today's screens.
run: build
	cd $(BUILD) && ./src/show/vela_tc

# Records the golden frames of tests/show/golden again (after an intended
# change to what the show draws).
golden: setup $(BUILD)/build.ninja
	BUILD=$(abspath $(BUILD)) scripts/update-golden-frames.sh

# The contact sheet at the top of the README.
sheet: build
	mkdir -p docs
	cd $(BUILD) && ./tools/vela-record/vela-record --tc --sheet $(abspath docs/contact-sheet.png)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
