# The README's commands. Each installs the Debian packages it needs that are missing,
# configures with a preset from CMakePresets.json and builds.

BUILD_PKGS := cmake ninja-build g++ pkg-config qt6-base-dev qt6-websockets-dev qt6-multimedia-dev \
              qt6-svg-dev qt6-qpa-plugins libqt6svg6 libsecret-1-dev libmpv-dev libturbojpeg0-dev libjpeg62-turbo-dev libgl-dev \
              libxcb1-dev
RUN_PKGS   := ffmpeg gnome-keyring
TEST_PKGS  := clang-format-14 ffmpeg openssl xvfb xauth x11-utils xdotool trayer openbox dbus gnome-keyring libsecret-tools \
              imagemagick python3 libjpeg-turbo-progs libimage-exiftool-perl \
              python3-gst-1.0 gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
              at-spi2-core gir1.2-atspi-2.0 python3-gi
ASAN_PKGS  := clang libclang-rt-14-dev
BENCH_PKGS := libbenchmark-dev ffmpeg python3 gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-base \
              python3-gst-1.0 gir1.2-gst-rtsp-server-1.0
FUZZ_PKGS  := clang libclang-rt-14-dev
# Building and checking the Debian package (make package, make package-check).
PACKAGE_PKGS := dpkg-dev lintian appstream desktop-file-utils scdoc
# make screenshots: the test packages, and the one font the screenshots are drawn with.
SCREENSHOT_PKGS := fonts-inter

JOBS ?= $(shell nproc)

# Installs the packages of $(1) that dpkg does not list as installed; quick when none is missing.
define ensure_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

.PHONY: run build test test-asan bench fuzz format deps-build deps-test package package-check screenshots

deps-build:
	$(call ensure_packages,$(BUILD_PKGS) $(RUN_PKGS))

deps-test:
	$(call ensure_packages,$(BUILD_PKGS) $(TEST_PKGS))

build: deps-build
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	./build/release/src/vistrel $(ARGS)

test: deps-test
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	tests/run-with-services.sh build/debug

test-asan: deps-test
	$(call ensure_packages,$(ASAN_PKGS))
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  tests/run-with-services.sh build/asan

# vistrel_VERSION_ARCH.deb in this folder: sudo apt install ./vistrel_*.deb
package: deps-build
	$(call ensure_packages,$(PACKAGE_PKGS))
	JOBS=$(JOBS) packaging/build-package.sh build/package .

# The package built in a clean folder, validated, linted and listed.
package-check: deps-build
	$(call ensure_packages,$(PACKAGE_PKGS))
	JOBS=$(JOBS) packaging/check-package.sh build/package-check

# The README's pictures, docs/screenshots/*.png, taken of the real application.
screenshots: deps-test
	$(call ensure_packages,$(SCREENSHOT_PKGS))
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS) --target vistrel vistrel-screenshots
	build/debug/tools/screenshots/vistrel-screenshots docs/screenshots

bench: deps-build
	$(call ensure_packages,$(BENCH_PKGS))
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bench/run-all.sh build/bench

fuzz: deps-build
	$(call ensure_packages,$(FUZZ_PKGS))
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	fuzz/run-all.sh build/fuzz

format:
	$(call ensure_packages,clang-format-14)
	find src tests bench fuzz tools packaging -name '*.cpp' -o -name '*.h' | xargs clang-format-14 -i
