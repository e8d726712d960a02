# make run  - install what is missing, build, start orvantex in its home directory
# make test - install what is missing, build, run every test
# make fuzz - build the fuzz targets and run each for FUZZ_SECONDS
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
# The fuzz tree is a third build of every library: few jobs, so it does not
# crowd a shared machine.
FUZZ_JOBS    ?= 4
FUZZ_SECONDS ?= 600
HOME_DIR   ?= $(HOME)/.orvantex
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build, the tests and the running program need.
PACKAGES = cmake ninja-build g++ pkg-config libncurses-dev libtelnet-dev libssh-dev \
           libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux telnet lrzsz python3 \
           clang libclang-rt-14-dev \
           zlib1g-dev console-setup-linux libcrypt-dev libsdl2-dev xvfb x11-apps xdotool libsixel-dev \
           python3-xmodem unzip zip tar openssh-server openssh-client

.PHONY: run test build programs deps bench fuzz fuzz-build clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if ! command -v apt-get >/dev/null 2>&1; then \
	    echo "Please install these packages:$$missing"; exit 1; \
	  fi; \
	  SUDO=""; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; \
	  echo "Installing:$$missing"; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD_ASAN)/build.ninja:
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTEX_SANITIZE=ON -DORVANTEX_WERROR=ON

$(BUILD_FUZZ)/build.ninja:
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORVANTEX_FUZZ=ON -DORVANTEX_TESTS=OFF

fuzz-build: deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(FUZZ_JOBS) --target fuzz_all

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only the programs (not the tests), so a test that does not build never stops `make run`.
programs: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $$(ninja -C $(BUILD) -t targets all | grep -oE '^(orvantex|ktr|dirconv|vfr):' | tr -d :)

run: programs
	@mkdir -p "$(HOME_DIR)"
	@# A new home gets the sample protocols and phone book; a file the user has
	@# (in any case) stays.
	@for f in ORVANTEX.PRO PHONE.BOOK; do \
	  if [ -z "$$(find "$(HOME_DIR)" -maxdepth 1 -iname $$f -print -quit)" ]; then \
	    cp -n samples/$$f "$(HOME_DIR)/$$f"; fi; done
	@# The sample board: its files where the user has none, and a download area
	@# in a folder of its own (uploads go to UPLOADS), never the home itself.
	@for p in samples/host/*; do f=$$(basename "$$p"); \
	  if [ -z "$$(find "$(HOME_DIR)" -maxdepth 1 -iname "$$f" -print -quit)" ]; then \
	    cp -n "$$p" "$(HOME_DIR)/$$f"; fi; done
	@if [ -z "$$(find "$(HOME_DIR)" -maxdepth 1 -iname FILES.HST -print -quit)" ]; then \
	  mkdir -p "$(HOME_DIR)/FILES" && cp -n samples/host/BULLETN1.TXT "$(HOME_DIR)/FILES/WELCOME.TXT" && \
	  printf 'WELCOME.TXT   About this board, and how to make it your own\r\n' > "$(HOME_DIR)/FILES/XXXXXXXX.XXX" && \
	  printf 'FILES;0;Files for everyone;;N\r\n' > "$(HOME_DIR)/FILES.HST"; fi
	cd "$(HOME_DIR)" && PATH="$(CURDIR)/$(BUILD):$$PATH" "$(CURDIR)/$(BUILD)/orvantex"

# The test run has the machine to itself: every tree is built, and the fuzz
# targets run, with all its cores.
test: deps $(BUILD)/build.ninja $(BUILD_ASAN)/build.ninja $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_all
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS)
	tests/e2e/run $(BUILD)
	FUZZ_JOBS=$(JOBS) fuzz/run $(BUILD_FUZZ) 3

# New inputs are kept in $(BUILD_FUZZ)/work, so each run goes on from the last.
fuzz: fuzz-build
	fuzz/run $(BUILD_FUZZ) $(FUZZ_SECONDS) $(BUILD_FUZZ)/work

# Only the benchmark uses these (to compare with, and to count system calls).
BENCH_PACKAGES = picocom minicom netcat-openbsd strace

bench: deps $(BUILD)/build.ninja
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)"
	cmake --build $(BUILD) -j $(JOBS) --target bench_all
	tests/e2e/bench $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
