# The Kelpo boot image. Everything generated goes under build/.
#
#   make image KERNEL=file KERNEL_BSS_SIZE=n [IMAGE=path]
#                 pack a raw kernel
#   make          pack the demo kernel
#   make run      boot it under QEMU by both roads
#   make test     run all tests
#   make lint     check the formatting and run clang-tidy
#   make fuzz     fuzz the XZ decoder, the load options and device trees, for FUZZ_SECONDS each
#   make bench    count what a boot costs
#   make clean    remove build/

MAKEFLAGS += --no-builtin-rules --no-print-directory
.DELETE_ON_ERROR:
.SECONDARY:

IMAGE = build/kelpo.img
FUZZ_SECONDS = 600
export CROSS = arm-none-eabi-

# Debian's python3-* packages belong to this interpreter, which need not be the first on PATH.
PYTHON = /usr/bin/python3 -B

# make V=1 shows the commands.
ifndef V
.SILENT:
endif

## Goals

BUILD_PACKAGES = gcc-arm-none-eabi libstdc++-arm-none-eabi-dev libnewlib-dev xz-utils lzma-dev
RUN_PACKAGES = $(BUILD_PACKAGES) qemu-system-arm qemu-efi-arm
HOST_PACKAGES = g++ libgtest-dev libgmock-dev libfdt-dev liblzma-dev lzma-dev xz-utils
PYTHON_PACKAGES = python3-pefile python3-libfdt python3-unicorn device-tree-compiler
TEST_PACKAGES = $(RUN_PACKAGES) $(HOST_PACKAGES) $(PYTHON_PACKAGES) python3-pytest \
    python3-pytest-xdist u-boot-qemu swtpm sbsigntool efitools openssl
LINT_PACKAGES = $(BUILD_PACKAGES) clang-format-14 clang-tidy-14
FUZZ_PACKAGES = $(HOST_PACKAGES) clang-14 libclang-rt-14-dev device-tree-compiler
BENCH_PACKAGES = $(RUN_PACKAGES) $(PYTHON_PACKAGES)

# $(call prepare,PACKAGES,FILES) installs what is missing and then builds the files. A second make
# does that, because the first has looked for the packages' files too early; and under a lock, so
# that several goals can run side by side.
define prepare
mkdir -p build
flock build/lock tools/install-packages $(sort $1)
+flock build/lock $(MAKE) $(if $(filter -j%,$(MAKEFLAGS)),,-j$$(nproc)) $2
endef

# The user's values are taken as they were typed: make would expand a $ in them, also on export.
unexport KERNEL KERNEL_BSS_SIZE IMAGE
quote = '$(subst ','\'',$1)'
IMAGE_ARGUMENTS = $(foreach name,KERNEL KERNEL_BSS_SIZE IMAGE,$(call quote,$(value $(name))))
refuse_if = $(if $1,$(error $1))

CODE = build/image.ld build/code.o

.PHONY: demo image run test lint fuzz bench clean

demo:
	$(call prepare,$(BUILD_PACKAGES),build/demo.img)

image:
	$(call refuse_if,$(shell tools/pack-image --check $(IMAGE_ARGUMENTS) 2>&1))
	$(call prepare,$(BUILD_PACKAGES),$(CODE))
	tools/pack-image $(IMAGE_ARGUMENTS) $(CODE)

run:
	$(call prepare,$(RUN_PACKAGES),build/demo.img)
	tools/run-demo build/demo.img

clean:
	rm -rf build

## The image

LZMA_SDK = /usr/include/lzma
LIBFDT = build/armel/libfdt-dev

WARNINGS = -Wall -Wextra -Wshadow -Wundef -Werror
CXX_FLAGS = -std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
SOURCE_FLAGS = -I. -isystem $(LZMA_SDK) -g -fno-strict-aliasing
TARGET_FLAGS = $(SOURCE_FLAGS) -isystem $(LIBFDT)/include -marm -mfloat-abi=soft -march=$(ARCH)

# Position independent, with libfdt's idea of an enum, and with RAM at address 0 allowed for.
COMPILE_FLAGS = $(TARGET_FLAGS) $(OPTIMISE) -ffreestanding -fPIE -include lib/hidden.h \
    -fno-short-enums -mno-unaligned-access -fno-delete-null-pointer-checks

# The boot loader's road runs on every core. UEFI needs ARMv7, and may call or be Thumb code.
ARCH = armv4
build/target/stub/%: ARCH = armv7-a

# Unpacking is nearly all of a boot's time, and three files are nearly all of that. The LZMA loop is
# short of registers: the passes that are switched off only add spills, and the SDK's short form of
# it is the faster one. See make bench. With a section for each, its unused routines are not linked.
OPTIMISE = -Os
build/target/LzmaDec.o: OPTIMISE = -O2 -fsplit-paths -fno-schedule-insns -fno-tree-pre \
    -D_LZMA_SIZE_OPT -ffunction-sections
build/target/unpack/xz/crc32.o build/target/unpack/xz/arm_filter.o: OPTIMISE = -O2

# The linker script places each setting by name, also those that start out as zero.
build/target/stub/settings.o: OPTIMISE += -fdata-sections -fno-zero-initialized-in-bss

objects_in = $(patsubst %,build/target/%.o,$(basename $(sort $(wildcard $(1:=/*.cpp) $(1:=/*.S)))))

# The stub comes last: of an inline function that both roads use, the linker keeps the first copy,
# and that has to be the ARMv4 one.
IMAGE_OBJECTS = $(filter-out %/payload.o,$(call objects_in,image head unpack unpack/xz lib)) \
    build/target/LzmaDec.o $(call objects_in,stub stub/uefi)

build/armel/%/fetched:
	tools/fetch-armel $* $(@D)
	touch $@

build/target/%.o: %.cpp Makefile $(LIBFDT)/fetched
	mkdir -p $(@D)
	$(CROSS)g++ $(CXX_FLAGS) $(COMPILE_FLAGS) $(WARNINGS) -MMD -MP -c $< -o $@

build/target/%.o: %.S Makefile
	mkdir -p $(@D)
	$(CROSS)gcc $(TARGET_FLAGS) $(ASSEMBLY_FLAGS) $(WARNINGS) -Wa,--fatal-warnings -MMD -MP \
	    -c $< -o $@

build/target/LzmaDec.o: $(LZMA_SDK)/LzmaDec.c Makefile
	mkdir -p $(@D)
	$(CROSS)gcc $(COMPILE_FLAGS) $(WARNINGS) -Wno-shadow -MMD -MP -c $< -o $@

build/image.ld: image/image.ld image/layout.h
	$(CROSS)cpp -P -undef -I. $< -o $@

# All of the image but the payload, so that packing a kernel compiles nothing.
build/code.o: $(IMAGE_OBJECTS) $(LIBFDT)/fetched
	$(CROSS)ld --fatal-warnings -z noexecstack -r $(IMAGE_OBJECTS) $(LIBFDT)/lib/libfdt.a -o $@

## The demo kernel

DEMO_BSS_SIZE = 0x400
build/target/demo/start.o: ASSEMBLY_FLAGS = -DDEMO_BSS_SIZE=$(DEMO_BSS_SIZE)

build/target/demo/demo.elf: demo/demo.ld $(call objects_in,demo)
	$(CROSS)ld --fatal-warnings -T $^ -o $@

build/target/%.bin: build/target/%.elf
	$(CROSS)objcopy -O binary $< $@

build/demo.img: build/target/demo/demo.bin $(CODE) image/payload.S tools/pack-image
	tools/pack-image $< $(DEMO_BSS_SIZE) $@ $(CODE)

## Tests

TEST_PROGRAMS = $(patsubst %.o,%.bin,$(call objects_in,tests/boot))

test:
	$(call prepare,$(TEST_PACKAGES),$(CODE) build/demo.img $(TEST_PROGRAMS) build/host/run-tests)
	build/host/run-tests --gtest_brief=1
	$(PYTHON) -m pytest tests --quiet --numprocesses=auto --basetemp=build/pytest

build/target/tests/%.elf: build/target/tests/%.o
	$(CROSS)ld --fatal-warnings -Ttext=0 $< -o $@

# The image's own C++, without what only the target can have, under ASan and UBSan. The programs
# are not position independent because these sanitizers cannot cope with every place they may get.
HOST_SOURCES = $(wildcard stub/*.cpp unpack/xz/*.cpp tests/host/fake_*.cpp) \
    $(addprefix unpack/,heap.cpp memory_probe.cpp stack_guard.cpp tree_check.cpp unpack.cpp)
HOST_TESTS = $(wildcard tests/host/*_test.cpp) tests/host/support.cpp
HOST_FLAGS = $(SOURCE_FLAGS) -O1 -fsanitize=address,undefined -fno-sanitize-recover=all
HOST_LIBRARIES = -no-pie -lfdt -llzma

# $(call host_rules,FOLDER,COMPILER) compiles for the host into build/FOLDER.
define host_rules
build/$1/%.o: %.cpp Makefile
	mkdir -p $$(@D)
	$2 -std=gnu++20 $$(HOST_FLAGS) $$(WARNINGS) -MMD -MP -c $$< -o $$@

build/$1/LzmaDec.o: $$(LZMA_SDK)/LzmaDec.c Makefile
	mkdir -p $$(@D)
	$2 -x c $$(HOST_FLAGS) -D_LZMA_SIZE_OPT -c $$< -o $$@
endef

host_objects = $(patsubst %.cpp,build/$1/%.o,$(HOST_SOURCES) $2) build/$1/LzmaDec.o

$(eval $(call host_rules,host,g++))
build/host/tests/%: HOST_FLAGS += -O0

build/host/run-tests: $(call host_objects,host,$(HOST_TESTS))
	g++ $(HOST_FLAGS) $^ $(HOST_LIBRARIES) -lgmock -lgtest -lgtest_main -o $@

# A fuzzer keeps what it learns in build/fuzz/corpus, and leaves a failing input in build/fuzz.
FUZZERS = xz load_options trees
FUZZ_OPTIONS = -max_total_time=$(FUZZ_SECONDS)

fuzz:
	$(call prepare,$(FUZZ_PACKAGES),$(FUZZERS:%=build/fuzz/%.fuzzer))
	tests/fuzz/make-seeds build/fuzz/corpus
	$(MAKE) -j$(words $(FUZZERS)) $(FUZZERS:%=fuzz-%)

fuzz-%:
	build/fuzz/$*.fuzzer build/fuzz/corpus/$* -max_len=4096 -timeout=20 $(FUZZ_OPTIONS) \
	    -artifact_prefix=build/fuzz/$*- 2>build/fuzz/$*.log || { tail -n 80 build/fuzz/$*.log; false; }
	echo "$*: $$(tail -n 1 build/fuzz/$*.log)"

$(eval $(call host_rules,fuzz,clang++-14))
build/fuzz/stub/% build/fuzz/unpack/% build/fuzz/LzmaDec.o: HOST_FLAGS += -fsanitize=fuzzer-no-link

build/fuzz/%.fuzzer: $(call host_objects,fuzz,tests/fuzz/%.cpp tests/fuzz/support.cpp)
	clang++-14 $(HOST_FLAGS) -fsanitize=fuzzer $^ $(HOST_LIBRARIES) -o $@

## Lint

CXX_FILES = $(shell find demo head image lib stub tests tools unpack -name '*.cpp' -o -name '*.h')
TIDY_SOURCES = $(filter-out tests/% tools/% %.h,$(CXX_FILES))

# clang-tidy reads the code as the target's, so it needs the cross compiler's own headers.
CROSS_INCLUDES = $(shell $(CROSS)g++ -xc++ -E -v - </dev/null 2>&1 | grep '^ /[^ ]*$$' | \
    grep -v '/[0-9.]*/include\(-fixed\)\?$$')

lint:
	$(call prepare,$(LINT_PACKAGES),$(TIDY_SOURCES:%=tidy/%))
	clang-format-14 --dry-run --Werror $(CXX_FILES)

tidy/%: $(LIBFDT)/fetched
	clang-tidy-14 --quiet $* -- --target=arm-none-eabi $(CXX_FLAGS) $(TARGET_FLAGS) -ffreestanding \
	    $(addprefix -isystem ,$(CROSS_INCLUDES)) -fno-caret-diagnostics

## The benchmark

LIBLZMA = build/armel/liblzma-dev
BENCH_FILES = $(CODE) build/target/demo/demo.bin build/target/tools/bench/reference.bin \
    build/llvm-text.bin

bench:
	$(call prepare,$(BENCH_PACKAGES),$(BENCH_FILES))
	PYTHONPATH=tests $(PYTHON) tools/bench/bench.py

build/target/tools/bench/reference.o: $(LIBLZMA)/fetched
build/target/tools/bench/reference.o: OPTIMISE = -O2 -isystem $(LIBLZMA)/include

build/target/tools/bench/reference.elf: tools/bench/reference.ld $(call objects_in,tools/bench lib)
	$(CROSS)ld --gc-sections --wrap=memcpy -z noexecstack -T $^ $(LIBLZMA)/lib/liblzma.a -o $@

build/llvm-text.bin: build/armel/libllvm14/fetched
	$(CROSS)objcopy -O binary --only-section=.text $(<D)/lib/libLLVM-14.so.1 $@

-include $(shell find build -name '*.d' 2>/dev/null)
