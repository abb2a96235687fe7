# Top-level driver. `make run` builds the firmware and runs it on the simulated board;
# `make test` builds everything and runs every test. Both install what is missing first.
BUILD   ?= build
ARM_DIR := $(abspath $(BUILD)/arm)
HOST_DIR := $(abspath $(BUILD)/host)
JOBS    ?= $(shell nproc)
PREDICTIONS ?= 5
PORT    ?= /dev/ttyACM0
FLASHER ?= openocd
# Seconds each fuzzer runs in `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all bootstrap firmware host test run bench fuzz report clean monitor flash

all: host

bootstrap:
	@tools/bootstrap

firmware: bootstrap
	@cmake -S . -B $(ARM_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(ARM_DIR) -j $(JOBS)

host: firmware
	@cmake -S . -B $(HOST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVA_ARM_BUILD_DIR=$(ARM_DIR) >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

test: host
	@# A temporary folder of this build's own, so test runs of two checkouts never share a file.
	@mkdir -p $(HOST_DIR)/tmp
	@TMPDIR=$(HOST_DIR)/tmp TEST_TMPDIR=$(HOST_DIR)/tmp/ ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

run: host
	@$(HOST_DIR)/sim/tova-sim --predictions $(PREDICTIONS) $(ARM_DIR)/tova_fan.elf

bench: host
	@cmake --build $(HOST_DIR) --target bench

fuzz: host
	@FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build $(HOST_DIR) --target fuzz

# Every named scenario on the simulated board and the real recordings: build/report/report.md.
report: host
	@/usr/bin/python3 tools/report/report.py --host-build $(HOST_DIR) --image $(ARM_DIR)/tova_fan.elf --out $(abspath $(BUILD))/report

# The image onto a NUCLEO-F401RE: FLASHER=openocd (default), stlink or pyocd; the flasher's
# Debian package is installed here when missing, never by run or test.
flash: firmware
	@tools/board/flash.py --flasher $(FLASHER) --elf $(ARM_DIR)/tova_fan.elf --bin $(ARM_DIR)/tova_fan.bin

# The board's console (the ST-LINK's virtual COM port, or the pty of `tova-sim --uart-pty`).
monitor:
	@tools/board/monitor.py --port $(PORT)

clean:
	rm -rf $(BUILD)
