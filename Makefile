# SPDX-License-Identifier: GPL-2.0-or-later
# Front door: `make run` starts vorl, `make test` builds and passes every test.
PREFIX  ?= /usr/local
DESTDIR ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan
M32     ?= build-m32
PORTABLE ?= build-portable
FUZZ    ?= build-fuzz
FUZZ_SECONDS ?= 60
BENCH   ?= build-bench
DEB     ?= build-deb
RUNONLY ?= build-run-only
CMAKE_FLAGS ?=

.PHONY: all deps build run run-build-check test test-asan test-tsan build-m32 test-portable fuzz ci bench deb screenshot install uninstall clean

all: build

# Each target installs the packages it needs and no more (scripts/deps.sh names the sets); this
# one installs what all of them need.
deps:
	@scripts/deps.sh run test bench fuzz m32

# Everything, the tests included.
build:
	@scripts/deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only what running needs, so a first `make run` does not wait for the tests to compile.
run:
	@scripts/deps.sh run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target vorl demo_gen mpd_ping
	@scripts/run.sh $(BUILD)/vorl

# What `make run` builds, configured as on a machine with only the run packages: GoogleTest and
# libvterm hidden from CMake; the binary then answers --version.
run-build-check:
	@scripts/deps.sh run
	scripts/run-build-check.sh $(RUNONLY)

# A build without the tests fails here rather than passing with nothing run. Beside one process
# per test, ctest runs the tests that start no program once in one shuffled process
# (one_process_shuffled; -DVORL_SHUFFLE_SEED=N picks another order).
test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer in the core, the binary and the tests.
test-asan:
	@scripts/deps.sh test
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVORL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure --no-tests=error -j $(JOBS)

# The same tests with ThreadSanitizer (GCC's) in the core, the binary and the tests. tests/tsan.supp
# names what it must not report, and why.
test-tsan:
	@scripts/deps.sh tsan
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORL_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp:second_deadlock_stack=1 \
		ctest --output-on-failure --no-tests=error -j $(JOBS)

# vorl and vorl_core for 32-bit x86 (i686 without SSE2, so the name scan's portable path is the
# one compiled), warnings as errors; the tests stay 64-bit. vorl --version runs where the kernel
# runs 32-bit programs.
build-m32:
	@scripts/deps.sh m32
	PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
		cmake -S . -B $(M32) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORL_TESTS=OFF -DVORL_WERROR=ON \
		-DVORL_PORTABLE_SCAN=ON "-DCMAKE_CXX_FLAGS=-m32 -march=i686 -mno-sse2" \
		-DCMAKE_EXE_LINKER_FLAGS=-m32 $(CMAKE_FLAGS)
	cmake --build $(M32) -j $(JOBS) --target vorl
	file $(M32)/vorl
	$(M32)/vorl --version

# Every test with the name scan's portable path in place of the SSE2 one.
test-portable:
	@scripts/deps.sh test
	cmake -S . -B $(PORTABLE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORL_PORTABLE_SCAN=ON $(CMAKE_FLAGS)
	cmake --build $(PORTABLE) -j $(JOBS)
	cd $(PORTABLE) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# libFuzzer targets (clang++): replay the kept regression inputs, then fuzz each for FUZZ_SECONDS.
fuzz:
	@scripts/deps.sh fuzz
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVORL_FUZZ=ON \
		-DVORL_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ) -j $(JOBS)
	cd $(FUZZ)/fuzz && ctest --output-on-failure --no-tests=error
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh $(FUZZ)

ci: run-build-check test test-asan test-tsan build-m32 test-portable fuzz

# A build of its own, so the benchmark's Release build leaves the everyday one alone.
bench:
	@scripts/deps.sh bench
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DVORL_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH) -j $(JOBS)
	@scripts/bench.sh $(BENCH)

# docs/screenshot.svg and the README's text screen, from the real program on the demo collection.
screenshot:
	@scripts/deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target vorl demo_gen screenshot
	scripts/screenshot.sh $(BUILD)

# vorl_VERSION_ARCH.deb here, from a fresh build with Debian's build flags (hardening included),
# then lintian's verdict on it: an error fails the target.
deb:
	@scripts/deps.sh deb
	rm -rf $(DEB)
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all && eval "$$(dpkg-buildflags --export=sh)" && \
		CXXFLAGS="$$CXXFLAGS $$CPPFLAGS" cmake -S . -B $(DEB) -DCMAKE_BUILD_TYPE=None \
		-DCMAKE_INSTALL_PREFIX=/usr -DVORL_DEB=ON -DVORL_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(DEB) -j $(JOBS)
	cd $(DEB) && cpack -G DEB
	rm -f vorl_*.deb
	cp $(DEB)/vorl_*.deb .
	lintian --fail-on error --info --display-info vorl_*.deb

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/vorl $(DESTDIR)$(PREFIX)/share/man/man1/vorl.1

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(M32) $(PORTABLE) $(FUZZ) $(BENCH) $(DEB) $(RUNONLY) vorl_*.deb
