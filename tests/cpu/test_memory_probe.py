"""The RAM-start probe and the packaged libfdt, on an ARMv4 core and away from the link address."""

import pytest
from support.core import SA1100, SCRATCH, Core
from support.image import compile_tree

BASE = 0x12340000
GUESS = 0x10000000


def cells(address, size):
    return f"#address-cells = <{address}>; #size-cells = <{size}>;"


def memory(properties, name="memory", device_type='"memory"'):
    return f"{name} {{ device_type = {device_type}; {properties}; }};"


LOW = memory("reg = <0x01000000 0x01000000>")

TREES = {
    "guess inside a range": (memory("reg = <0x0F000000 0x01000001>"), GUESS),
    "range ends at the guess": (memory("reg = <0x0F000000 0x01000000>"), 0x0F000000),
    "range starts at the guess": (memory("reg = <0x1000 1 0x10000000 1>"), GUESS),
    "rounded up to 2 MB": (memory("reg = <0x80100000 0x1000000>"), 0x80200000),
    "lower node comes second": (memory("reg = <0x80000000 1>", "high") + LOW, 0x01000000),
    "later node holds the guess": (LOW + memory("reg = <0x10000000 1>", "more"), GUESS),
    "nested node": (f"bus {{ inner {{ {LOW} }}; }};", 0x01000000),
    "root is the memory node": ('device_type = "memory"; reg = <0 1>;', 0),
    "no memory node": ("cpus { reg = <0 1>; };", GUESS),
    "longer device type": (memory("reg = <0 1>", device_type='"memory-controller"'), GUESS),
    "no ranges": (memory("status"), GUESS),
    "empty range is skipped": (memory("reg = <0 0 0x40000000 1>"), 0x40000000),
    "trailing bytes": (memory("reg = <0x40000000 1 0>, [01 01]"), 0x40000000),
    "usable memory wins": (memory("reg = <0 1>; kelpo,usable-memory = <0x400000 1>"), 0x400000),
    "short usable memory hides reg": (memory("reg = <0 1>; kelpo,usable-memory = <0>"), GUESS),
    "empty usable memory hides reg": (memory("reg = <0 1>; kelpo,usable-memory"), GUESS),
    "above 4 GB": (cells(2, 2) + memory("reg = <1 0 0 1 0 0x600000 0 1>"), 0x600000),
    "only above 4 GB": (cells(2, 2) + memory("reg = <1 0 0 0x40000000>"), GUESS),
    "size of 4 GB": (cells(1, 2) + memory("reg = <0x200000 1 0>"), GUESS),
    "end beyond 32 bits": (memory("reg = <0x200000 0xFFE00000>"), GUESS),
    "end beyond 64 bits": (cells(2, 2) + memory("reg = <0 0x200000 (-1) (-1)>"), GUESS),
    "two and one cells": (cells(2, 1) + memory("reg = <0 0x80000000 1>"), 0x80000000),
    "short cell count is 1": ("#address-cells = [00 00 02];" + LOW, 0x01000000),
    "three address cells": (cells(3, 1) + memory("reg = <0 0 0 1>"), GUESS),
    "huge size cells": (cells(1, "(-1)") + LOW, GUESS),
    "no address cells": (cells(0, 1) + LOW, GUESS),
    "no cells at all": (cells(0, 0) + LOW, GUESS),
    "highest start": (memory("reg = <0xFFE00000 1>"), 0xFFE00000),
    "no room to round up": (memory("reg = <0xFFE00001 1>"), GUESS),
}


@pytest.mark.parametrize("name", TREES)
def test_start_of_ram(image, name):
    source, expected = TREES[name]
    core = Core(SA1100, image, BASE)
    core.store(SCRATCH, compile_tree(source))
    assert core.call("probe_memory_start", GUESS, SCRATCH) == expected

    slot = core.address_of("stack_guard_slot")
    assert {address for address in core.written if address < SCRATCH - 4096} == {slot}
    assert core.word(slot) == core.address_of("__stack_chk_guard")


@pytest.mark.parametrize("address", [0, SCRATCH + 4, SCRATCH + 1], ids=hex)
def test_null_or_misaligned_tree_is_not_read(image, address):
    core = Core(SA1100, image, BASE)
    core.store(address, compile_tree(LOW))
    assert core.call("probe_memory_start", GUESS, address) == GUESS
    assert not [read for read in core.reads if address <= read < address + 100]


@pytest.mark.parametrize(
    "offset, value",
    [(0, 0), (8, 0), (8, 0x3A), (20, 0)],
    ids=["magic", "no structure block", "misaligned structure block", "version"],
)
def test_damaged_header_keeps_the_guess(image, offset, value):
    core = Core(SA1100, image, BASE)
    core.store(SCRATCH, compile_tree(LOW))
    core.store(SCRATCH + offset, value.to_bytes(4, "big"))
    assert core.call("probe_memory_start", GUESS, SCRATCH) == GUESS


@pytest.mark.parametrize("length", [-12, -1, 0x10000])
def test_damaged_property_length_keeps_the_guess(image, length):
    """-12 leads back to the same tag, and -1 on into the value, which reads as empty tags."""
    nops = "4 " * 8
    tree = compile_tree(LOW + memory(f"reg = <{nops}>", "b"))
    length_word = tree.index(bytes([0, 0, 0, 4] * 8)) - 8

    core = Core(SA1100, image, BASE)
    core.store(SCRATCH, tree)
    core.store(SCRATCH + length_word, length.to_bytes(4, "big", signed=True))
    # Cells that are read by mistake would soon make a range that holds any guess but 0.
    assert core.call("probe_memory_start", 0, SCRATCH) == 0
    assert max(core.reads) < SCRATCH + len(tree)
