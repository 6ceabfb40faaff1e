# Two entry points, both safe on a fresh Debian machine as root:
#   make run   - install what is missing, build, start the shell
#   make test  - install what is missing, build, run every test tier
BUILD ?= build
CONFIG ?=
JOBS ?= $(shell nproc)

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(CONFIG),)
CMAKE_FLAGS += -DVELMORA_APP_CONFIG=$(abspath $(CONFIG))
endif

.PHONY: deps build run test test-native test-web dev bench fuzz install package windows release-key release clean

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./scripts/run-shell.sh $(BUILD)/app/velmora

# The shell pointed at a web application served on http://localhost:3006
# (its own build folder; no tests built there).
dev: deps
	@cmake -S . -B build-dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF \
		-DVELMORA_APP_CONFIG=$(abspath dev.config.json) >/dev/null
	@cmake --build build-dev -j $(JOBS) --target velmora
	@./scripts/run-shell.sh build-dev/app/velmora

test: build
	@./scripts/run-tests.sh $(BUILD)

bench: build
	@./bench/run.sh $(BUILD)

# Installs the shell built in $(BUILD) under PREFIX (default /usr/local;
# DESTDIR honoured). A Debian package is the better way: `make package`.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package: $(BUILD)/package/<name>_<version>_<arch>.deb.
package: deps
	@./scripts/make-deb.sh $(BUILD)

# The Windows shell, its installer and its Windows Installer package,
# cross-built in build-windows/ (the Windows tests run with `make test`).
# VELMORA_WEBVIEW2_BOOTSTRAPPER=<MicrosoftEdgeWebview2Setup.exe> embeds the
# Evergreen bootstrapper in the installer.
windows: build
	@./scripts/test-windows.sh --build-only

# Releases (scripts/release.sh, scripts/release-key.sh; README "Releases"):
#   make release-key KEY=<path of the new secret key, outside the repository>
#   make release VERSION=<semver> KEY=<secret key> BASE_URL=<https address of
#                the download folder> [NOTES=<file>] [RELEASE_DIR=<folder>]
# RELEASE_DIR defaults to release/<version>; the builds go to build-release/.
# No `deps` before it: the release script installs what is missing itself,
# once it has refused a code-signing password in the environment.
release-key:
	@./scripts/release-key.sh "$(KEY)"

release:
	@./scripts/release.sh "$(VERSION)" "$(KEY)" "$(BASE_URL)" "$(NOTES)" "$(RELEASE_DIR)"

# libFuzzer harnesses (fuzz/) under ASan + UBSan, built with clang-19 in their
# own folder and run FUZZ_SECONDS each (llvm-19 brings the symbolizer for the
# reports' stacks). Not part of `make test`.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@./scripts/apt-ensure.sh fuzz clang-19 libfuzzer-19-dev libclang-rt-19-dev llvm-19
	@CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVELMORA_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
