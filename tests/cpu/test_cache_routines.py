"""The processor table and its routines, one call at a time."""

import dataclasses
import struct

import pytest
from support.core import ARM946, BARRIERS_ON, CORTEX_A15, SA1100, SCTLR, SP, Core, Processor

BASE = 0x80100000
KERNEL = 0x80008000
NOTHING = (None, None, None)
V4 = ("mmu_v4", "mmu_v4", "mmu_v4")
V5TEJ = ("mmu_v4", "mmu_v4", "mmu_v5tej")

# A main ID for each row, in the table's order, and then some that just miss a row.
ROUTINES = {
    0x41560610: NOTHING,
    0x41027100: NOTHING,
    0x41807202: ("mmu_v4", "mmu_v4", None),
    0x41807400: ("mpu_v3",) * 3,
    0x41059461: ("mpu_v4",) * 3,
    0x41069265: V5TEJ,
    0x41827100: NOTHING,
    0x4401A11B: V4,
    0x6901B119: V4,
    0x56056901: V4,
    0x56158400: V5TEJ,
    0x56251311: V5TEJ,
    0x66015261: ("mmu_fa", "mmu_v4", "mmu_fa"),
    0x41129200: V4,
    0x69052100: V4,
    0x4106A262: V5TEJ,
    0x4117B363: ("mmu_v6", "mmu_v4", "mmu_v6"),
    0x410FC075: ("mmu_v7",) * 3,
    0x42041000: NOTHING,
    0x410FB767: ("mmu_v7",) * 3,
    0x66015260: NOTHING,
    0x4401A120: NOTHING,
    0x4107A000: NOTHING,
    0x410F0000: NOTHING,
    0x560F7000: NOTHING,
}

ENTRIES = [
    ("caches_enable", "enable", {4, 5, 7, 8, SP}),
    ("caches_disable", "disable", {4, 5, 6, 7, 8, 10, 11, SP}),
    ("caches_clean_range", "clean", {4, 5, 6, 7, 8, SP}),
]


def operations(core):
    """The coprocessor writes so far, with the value where one matters."""
    plain = ("7.", "8.", "isb")
    return " ".join(n if n.startswith(plain) else f"{n}={value:x}" for n, value in core.trace)


@pytest.mark.parametrize("midr", ROUTINES, ids=hex)
def test_main_id_reaches_its_routines_which_keep_their_registers(image, midr):
    routines = {BASE + value: name for name, value in image.symbols.items() if "_caches_" in name}
    like = CORTEX_A15 if midr >> 16 & 15 == 15 else ARM946 if midr == ARM946.midr else SA1100
    processor = dataclasses.replace(like, midr=midr)

    for (entry, step, kept), family in zip(ENTRIES, ROUTINES[midr]):
        core = Core(processor, image, BASE, cp15={SCTLR: BARRIERS_ON})
        core.call(entry, KERNEL, KERNEL + 100, r4=KERNEL)

        reached = next((routines[pc] for pc in core.executed if pc in routines), None)
        assert reached == (family and f"{family}_caches_{step}")
        assert family or not core.trace
        assert not core.changed_registers() & kept


MAP = "2.0.0=80004000 3.0.0=ffffffff"
ARM1176 = Processor(0x410FB767, ctr=0x1D152152, mmfr0=3, mmfr1=0x10030302)
CORTEX_R5 = dataclasses.replace(CORTEX_A15, midr=0x411FC153, mmfr0=0x30)
V7_BARRIERS = "7.10.4 7.5.0 7.10.4 7.5.4"
ALL = 0xFFFFFFFF


@pytest.mark.parametrize(
    "routine, processor, sctlr, expected",
    [
        ("mmu_v4_caches_enable", SA1100, 0x302, f"7.10.4 8.7.0 {MAP} 1.0.0=533f 8.7.0"),
        ("mmu_v6_caches_enable", SA1100, 2, f"1.0.0=400000 7.10.4 8.7.0 {MAP} 1.0.0=40503d 8.7.0"),
        ("mmu_fa_caches_enable", SA1100, 0, f"7.7.0 7.10.4 8.7.0 {MAP} 1.0.0=100d 8.7.0"),
        (
            "mmu_v7_caches_enable",
            CORTEX_A15,
            0x10000802,
            "1.0.0=10000822 isb 7.10.4 8.7.0 2.0.0=80004000 3.0.0=fffffffd 2.0.2=7fffffe8"
            " 7.5.4 1.0.0=40583d 7.5.4",
        ),
        ("mmu_v7_caches_enable", CORTEX_R5, 0x20, "7.10.4 7.5.4 1.0.0=40503c 7.5.4"),
        (
            "mpu_v4_caches_enable",
            SA1100,
            0,
            "6.7.0=3f 6.7.1=3f 2.0.0=80 2.0.1=80 3.0.0=0 5.0.1=c000 5.0.0=c000"
            " 7.10.4 7.5.0 7.6.0 1.0.0=102d 7.5.0 7.6.0",
        ),
        (
            "mpu_v3_caches_enable",
            SA1100,
            0,
            "6.7.0=3f 2.0.0=80 3.0.0=80 5.0.0=c000 7.0.0 1.0.0=d 7.0.0",
        ),
        ("mmu_v4_caches_disable", SA1100, ALL, "1.0.0=fffffff2 7.7.0 8.7.0"),
        ("mmu_v7_caches_disable", CORTEX_A15, ALL, "1.0.0=fffffffa 8.7.0 7.5.6 7.10.4 7.5.4"),
        ("mmu_v7_caches_disable", CORTEX_R5, ALL, "1.0.0=fffffffa 7.5.6 7.10.4 7.5.4"),
        ("mpu_v4_caches_disable", SA1100, ALL, "1.0.0=fffffff2 7.10.4 7.6.0 7.5.0"),
        ("mpu_v3_caches_disable", SA1100, ALL, "1.0.0=fffffff2 7.0.0"),
    ],
)
def test_switching_on_and_off_takes_its_steps_in_order(image, routine, processor, sctlr, expected):
    core = Core(processor, image, BASE, cp15={SCTLR: sctlr, "2.0.2": ALL})
    core.call(routine, r4=KERNEL)
    assert operations(core) == expected


@pytest.mark.parametrize(
    "family, processor, with_caches_on, while_pending",
    [
        ("mmu_v7", CORTEX_A15, f"7.14.1 {V7_BARRIERS}", V7_BARRIERS),
        ("mmu_v7", ARM1176, f"7.14.0 {V7_BARRIERS}", V7_BARRIERS),
        ("mmu_v6", SA1100, "7.14.0 7.5.0 7.15.0 7.10.4", "7.5.0 7.10.4"),
        ("mmu_v5tej", SA1100, "7.14.3 7.5.0 7.10.4", ""),
        ("mmu_v4", SA1100, "7.5.0 7.6.0 7.10.4", ""),
        ("mmu_fa", SA1100, "7.14.0 7.5.0 7.10.4", ""),
        ("mpu_v4", ARM946, "7.14.2 " * 512 + "7.5.0 7.10.4", ""),
        ("mpu_v3", SA1100, "7.0.0", ""),
    ],
    ids=lambda value: str(value)[:9],
)
def test_clean_leaves_the_data_cache_alone_while_pending(
    image, family, processor, with_caches_on, while_pending
):
    for pending, expected in enumerate((with_caches_on, while_pending)):
        core = Core(processor, image, BASE, cp15={SCTLR: BARRIERS_ON})
        core.call(f"{family}_caches_clean", KERNEL, r4=KERNEL | pending, r11=KERNEL + 4)
        assert operations(core) == expected


@pytest.mark.parametrize(
    "start, end, expected",
    [
        (0x7FFFFFF0, 0x80000010, [0x7FFFFFC0, 0x80000000]),
        (0x1000, 0x1080, [0x1000, 0x1040]),
        (0x1000, 0x1000, []),
        (0, 0, []),
        (0x1004, 0x1004, [0x1000]),
        (0xFFFFFF80, 0xFFFFFFFF, [0xFFFFFF80, 0xFFFFFFC0]),
        (0xFFFFFFC0, 0, [0xFFFFFFC0]),
    ],
)
def test_armv7_cleans_exactly_the_lines_of_the_range(image, start, end, expected):
    core = Core(CORTEX_A15, image, BASE)
    core.call("caches_clean_range", start, end, r4=KERNEL)
    assert [value for name, value in core.trace if name == "7.14.1"] == expected
    assert operations(core).startswith("1.0.0=20 isb") and operations(core).endswith(V7_BARRIERS)


def test_protection_unit_cleans_every_index(image):
    core = Core(ARM946, image, BASE)
    core.call("caches_clean_range", r4=KERNEL)
    expected = [index << 26 | segment << 5 for segment in range(8) for index in range(64)]
    assert [value for name, value in core.trace if name == "7.14.2"] == expected[::-1]


@pytest.mark.parametrize(
    "ctr, size, line", [(None, 0x10000, 32), (5 << 18 | 1 << 14 | 3 << 12, 0xC000, 64)]
)
def test_eviction_reads_twice_the_cache(image, ctr, size, line):
    core = Core(dataclasses.replace(SA1100, ctr=ctr), image, BASE)
    core.call("mmu_v4_caches_clean", r4=KERNEL, r9=SA1100.midr)
    start = core.address_of("mmu_v4_caches_clean") & ~63
    assert core.reads == list(range(start, start + size, line))


@pytest.mark.parametrize("processor, cached", [(SA1100, 0xC1E), (CORTEX_A15, 0xC0E)])
@pytest.mark.parametrize(
    "kernel, base, sections",
    [
        (0x80008000, 0x20000000, [*range(0x800, 0x900), 0x200, 0x201]),
        (0x40148000, 0x40800000, range(0x402, 0x502)),
        (0x00008000, 0x0FF00000, range(0x000, 0x101)),
        (0xF8008000, 0xF9000000, range(0xF80, 0x1000)),
        (0x80008000, 0xFFF00000, [*range(0x800, 0x900), 0xFFF]),
    ],
    ids=["code outside", "odd start", "code at the edge", "clipped", "code in last section"],
)
def test_flat_map_caches_the_window_and_the_code(image, processor, cached, kernel, base, sections):
    core = Core(processor, image, base)
    core.call("caches_enable", r4=kernel)

    table = kernel - 0x4000
    assert set(core.written) == set(range(table, kernel, 4))
    expected = tuple(n << 20 | (cached if n in sections else 0xC12) for n in range(4096))
    assert struct.unpack_from("<4096I", core.memory, table) == expected
