"""Whole boots against the cache model: nothing runs, or reaches the kernel, from a dirty line."""

import copy
import dataclasses

import pytest
from support.core import (
    ARM946,
    BARRIERS_ON,
    CORTEX_A15,
    DCACHE_ON,
    HSCTLR,
    HVBAR,
    HYP,
    ICACHE_ON,
    MMU_ON,
    SA1100,
    SCRATCH,
    SCTLR,
    SVC,
    Core,
    Fault,
    Processor,
    lines,
)
from support.image import memory_tree

RAM = 0x80000000
KERNEL = RAM + 0x8000
TREE = memory_tree(RAM, 0x10000000)

PROCESSORS = {
    "arm720t": Processor(0x41807202, write_back=False),
    "arm740t": Processor(0x41807400, write_back=False),
    "arm946": ARM946,
    "arm926": Processor(0x41069265),
    "sa1100": SA1100,
    "arm920t": Processor(0x41129200, ctr=0x0D172172),
    "fa526": Processor(0x66015261),
    "arm1136": Processor(0x4117B363),
    "arm1176": Processor(0x410FB767, mmfr0=3, mmfr1=0x10030302),
    "cortex-a15": CORTEX_A15,
    "cortex-r5": dataclasses.replace(CORTEX_A15, midr=0x411FC153, ctr=0x8003C003, mmfr0=0x30),
}


def tightest_move(image):
    """The base at which the kernel just reaches prepare_and_unpack, and the copy lands lowest."""
    return (KERNEL + len(image.kernel) - image.symbols["prepare_and_unpack"] - 1) & ~31


@pytest.mark.parametrize("deferred", [False, True], ids=["caches first", "move first"])
@pytest.mark.parametrize("name", PROCESSORS)
def test_moved_image_and_kernel_are_clean_before_they_run(image, name, deferred):
    base = RAM if deferred else tightest_move(image)
    # A loader has to switch the data cache off, but may leave the other one on.
    core = Core(PROCESSORS[name], image, base, cp15={SCTLR: BARRIERS_ON | ICACHE_ON})
    core.boot(TREE)

    assert core.final_base > base
    assert any(name == SCTLR and value & DCACHE_ON for name, value in core.trace)
    assert not core.control & (MMU_ON | DCACHE_ON)
    enabled_before_move = core.address_of("caches_enable") in core.executed
    assert enabled_before_move != deferred


@pytest.mark.parametrize("deferred", [False, True])
def test_hyp_vectors_are_clean_too(image, deferred):
    base = RAM if deferred else tightest_move(image)
    core = Core(CORTEX_A15, image, base, mode=HYP, cp15={SCTLR: ICACHE_ON})
    core.boot(TREE)
    assert core.mode == HYP
    assert core.cp15[HVBAR] == core.final_base + image.symbols["kernel_entry_hyp_vectors"]


@pytest.mark.parametrize(
    "name, missing",
    [
        *((name, ["copy"]) for name in ("arm946", "arm926", "sa1100", "cortex-a15")),
        # These clean the whole cache, so that either of the last two calls does for both.
        *((name, ["kernel", "data"]) for name in ("arm926", "sa1100")),
        ("cortex-a15", ["kernel"]),
        ("cortex-a15", ["data"]),
    ],
    ids=str,
)
def test_model_notices_a_missing_clean(image, name, missing):
    def calls_clean(at):
        distance = (image.symbols["caches_clean_range"] - at - 8) // 4
        return image.bytes[at : at + 4] == (0xEB000000 | distance).to_bytes(4, "little")

    head = range(image.symbols["head_entry"], image.symbols["read_payload_size"], 4)
    calls = dict(zip(["copy", "kernel", "data"], filter(calls_clean, head), strict=True))
    broken = copy.copy(image)
    for call in map(calls.get, missing):
        broken.bytes = broken.bytes[:call] + bytes(4) + broken.bytes[call + 4 :]
    with pytest.raises(Fault):
        Core(PROCESSORS[name], broken, tightest_move(image)).boot()


def test_caches_go_on_early_only_when_the_table_is_clear_of_the_image(image):
    bound = image.symbols["unpack_globals_end"] + 0x103FF8
    kernel = RAM + 0x200000 + 0x8000
    for base, early in ((kernel - bound, True), (kernel - bound + 4, False)):
        core = Core(SA1100, image, base)
        core.boot(memory_tree(RAM + 0x200000, 0x1000000), kernel)
        order = list(core.executed).index
        enable, restart = map(core.address_of, ("caches_enable", "relocation_restart_point"))
        assert (order(enable) < order(restart)) == early
        assert core.final_base == base


def test_head_across_a_section_boundary_outside_the_window_stays_executable(image):
    base = 0x20100000 - image.symbols["cpu_cache_dispatch"]
    Core(CORTEX_A15, image, base).boot(TREE, KERNEL)


def test_unknown_core_gets_no_cache_work(image):
    core = Core(Processor(0x42041000), image, RAM)
    core.boot(TREE)
    assert not core.trace


def test_stack_and_heap_stay_within_their_budgets(image):
    core = Core(CORTEX_A15, image, KERNEL)
    core.boot(TREE)
    assert 100 < core.stack_used <= 2048
    assert 28_000 < core.heap_used <= 29_720


@pytest.mark.parametrize("mmu_on", [True, False], ids=["MMU on", "MMU off"])
@pytest.mark.parametrize("mode", [SVC, HYP], ids=["SVC", "HYP"])
def test_firmware_hand_over_writes_out_its_code_and_the_tree(image, mode, mmu_on):
    thumb_exceptions = 1 << 30
    control = thumb_exceptions | (MMU_ON | DCACHE_ON | ICACHE_ON if mmu_on else 0)
    base, tree_size = 0x90000000, 1000
    core = Core(CORTEX_A15, image, base, mode, cp15={HSCTLR if mode == HYP else SCTLR: control})
    if mmu_on:
        core.unified = lines(base, len(image.bytes))
        core.dirty = core.unified | lines(SCRATCH, tree_size)

    core[0], core[1], core[2] = KERNEL, SCRATCH, tree_size
    core.run_to_kernel(core.address_of("firmware_stub_handover"), KERNEL)

    core.expect_in_memory(SCRATCH, tree_size)
    assert (core[0], core[1], core[2], core.mode) == (0, 0xFFFFFFFF, SCRATCH, mode)
    assert not core.control & (MMU_ON | DCACHE_ON)
    assert (core.address_of("caches_enable") in core.executed) != mmu_on
    if mode == HYP:
        assert not core.control & thumb_exceptions
