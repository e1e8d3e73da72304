"""The image entered at its first byte, judged by what the demo kernel finds."""

import re
import struct
import time

import pytest
from support.handed_over import properties, tree_at
from support.image import Image, demo_kernel, memory_tree, program
from support.qemu import MB, U_BOOT, VIRT_RAM, Machine

MACHINE_NUMBER = 0x1234
KERNEL = 0x8000
MODE_AND_MASKS = 0xFF
SVC_MASKED, HYP_MASKED = 0xD3, 0xDA

CORES = """sa1100 sa1110 ti925t pxa250 pxa270 arm926 arm946 arm1026 arm1136 arm1136-r2 arm1176
    arm11mpcore cortex-a7 cortex-a8 cortex-a9 cortex-a15 cortex-r5 max""".split()


def load_loader(machine, target, arguments, mode=0, sctlr_bits=0, at=None):
    parameters = struct.pack("<6I", *arguments, target, mode, sctlr_bits)
    at = machine.ram_start + 112 * MB if at is None else at
    machine.load(at, program("tests/boot/loader") + parameters, start=True)


def boot(machine, image, base, tree=b"tags", **loader):
    """Returns the kernel's report, having checked that the loader's two values came through."""
    tree_address = machine.ram_start + 96 * MB
    machine.load(base, image.bytes)
    machine.load(tree_address, tree)
    load_loader(machine, base, (0xBAD, MACHINE_NUMBER, tree_address), **loader)
    machine.run()

    entry = machine.kernel_entry(image.kernel)
    assert (entry.r1, entry.r2) == (MACHINE_NUMBER, tree_address)
    assert machine.read(tree_address, len(tree)) == tree
    return entry


def moved_base(image, base, kernel_address):
    """Where the image's first byte would be if the whole of it had moved."""
    destination = kernel_address + len(image.kernel) + 0x900 & ~0xFF
    return base + destination - (base + image.symbols["relocation_restart_point"] & ~31)


def ran_at(machine, image, base):
    """Whether the unpacker's variables were filled in for an image at that address."""
    heap = base + image.symbols["stack_top"]
    variables = machine.unpack("4I", base + image.symbols["unpack_globals"])
    return variables[:2] + variables[3:] == (heap + 0x10000, heap, MACHINE_NUMBER)


@pytest.mark.parametrize("core", CORES)
def test_every_core_moves_the_image_and_finds_ram_in_the_tree(tmp_path, large_image, core):
    machine = Machine(tmp_path, core, bare=True)
    ram, base = 2 * MB, 2 * MB + KERNEL
    # On the real core the bit reads as one, and there is no ISB instruction to set it with.
    sctlr_bits = 1 << 5 if core == "arm11mpcore" else 0
    entry = boot(machine, large_image, base, memory_tree(ram, 64 * MB), sctlr_bits=sctlr_bits)

    assert entry.address == ram + KERNEL
    assert (entry.cpsr & MODE_AND_MASKS, entry.icache) == (SVC_MASKED, "on")
    assert ran_at(machine, large_image, moved_base(large_image, base, entry.address))


@pytest.mark.parametrize("core", ["sa1100", "cortex-a15"])
@pytest.mark.parametrize(
    "place, moves",
    [
        ("far above", False),
        ("address 0", True),
        ("kernel ends at the head", False),
        ("kernel reaches into the head", True),
        ("heap ends at the table", False),
        ("heap reaches into the table", True),
    ],
)
def test_image_moves_exactly_when_it_is_in_the_way(tmp_path, core, place, moves):
    image = Image(tmp_path, demo_kernel(200_000))
    kernel = (0 if place == "address 0" else 2 * MB) + KERNEL
    head_edge = kernel + len(image.kernel) - image.symbols["prepare_and_unpack"]
    heap_edge = kernel - 0x14000 - image.symbols["stack_top"]
    base = {
        "far above": 32 * MB + 4,
        "address 0": 0,
        "kernel ends at the head": head_edge,
        "kernel reaches into the head": head_edge - 4,
        "heap ends at the table": heap_edge,
        "heap reaches into the table": heap_edge + 4,
    }[place]

    machine = Machine(tmp_path, core, bare=True)
    assert boot(machine, image, base, memory_tree(kernel - KERNEL, 64 * MB)).address == kernel
    assert ran_at(machine, image, moved_base(image, base, kernel) if moves else base)


def test_image_runs_at_its_link_address(tmp_path, image):
    machine = Machine(tmp_path, "arm926", bare=True)
    boot(machine, image, 0, memory_tree(2 * MB, 64 * MB))
    assert ran_at(machine, image, 0)


@pytest.mark.parametrize("extra", range(4))
def test_size_word_is_read_at_any_alignment(tmp_path, extra):
    image = Image(tmp_path, demo_kernel(0x10203), f".section .payload, \"a\"; .skip {4 + extra}")
    machine = Machine(tmp_path, "sa1100", bare=True)
    assert boot(machine, image, KERNEL).address == KERNEL
    assert ran_at(machine, image, moved_base(image, KERNEL, KERNEL))


@pytest.mark.parametrize("core", ["sa1100", "cortex-a15"])
@pytest.mark.parametrize("mode", [0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F], ids=hex)
def test_any_mode_ends_in_supervisor_mode_with_interrupts_masked(tmp_path, image, core, mode):
    entry = boot(Machine(tmp_path, core, bare=True), image, 16 * MB, mode=mode, at=0)
    assert (entry.address, entry.cpsr & MODE_AND_MASKS) == (KERNEL, SVC_MASKED)


@pytest.mark.parametrize(
    "offset, moves",
    [(32 * MB, False), (KERNEL, True), (0, True)],
    ids=["in place", "caches first", "move first"],
)
def test_hyp_mode_is_handed_on(tmp_path, large_image, offset, moves):
    machine = Machine(tmp_path, hyp=True)
    ram = VIRT_RAM + 2 * MB
    entry = boot(machine, large_image, ram + offset, memory_tree(ram, 64 * MB))

    base = moved_base(large_image, ram + offset, entry.address) if moves else ram + offset
    assert (entry.address, entry.cpsr & 0x1FF) == (ram + KERNEL, 0x100 | HYP_MASKED)
    assert entry.hvbar == base + large_image.symbols["kernel_entry_hyp_vectors"]


def test_hypervisor_stub_answers_its_three_kinds_of_call(tmp_path, image):
    base, at = VIRT_RAM + 32 * MB, VIRT_RAM + 16 * MB
    routines = ("hyp_stub_setup", "hyp_set_vector_base", "hyp_run_at_address")
    caller = program("tests/boot/hyp_calls")
    caller += struct.pack("<3I", *(base + image.symbols[name] for name in routines))

    machine = Machine(tmp_path, hyp=True)
    machine.load(base, image.bytes)
    machine.load(at, caller, start=True)
    machine.run()

    unknown, kept, run_in, back_in, result, table, hvbar = machine.unpack("7I", at + len(caller))
    assert (unknown, kept) == (0x0BADCA11, 0x55)
    assert (run_in & MODE_AND_MASKS, back_in & MODE_AND_MASKS) == (HYP_MASKED, SVC_MASKED)
    assert result == 0 and hvbar == table and at < table < at + len(caller)


@pytest.mark.parametrize("hyp", [False, True], ids=["SVC", "HYP"])
@pytest.mark.parametrize("firmware", [[], U_BOOT], ids=["QEMU", "U-Boot"])
def test_real_loader(tmp_path, large_image, firmware, hyp):
    machine = Machine(tmp_path, hyp=hyp)
    machine.run(*firmware, "-kernel", large_image.path, "-append", "from the loader")

    entry = machine.kernel_entry(large_image.kernel)
    assert (entry.address, entry.mode) == (VIRT_RAM + KERNEL, "HYP" if hyp else "SVC")
    assert properties(tree_at(machine, entry.r2), "/chosen")["bootargs"] == b"from the loader\0"
    assert "EFI stub" not in machine.console


@pytest.mark.parametrize("hyp", [False, True], ids=["SVC", "HYP"])
def test_firmware_hand_over_with_the_mmu_off(tmp_path, large_image, hyp):
    base, kernel, tree = VIRT_RAM + 64 * MB, VIRT_RAM + 2 * MB + KERNEL, VIRT_RAM + 96 * MB
    machine = Machine(tmp_path, hyp=hyp)
    machine.load(base, large_image.bytes)
    load_loader(machine, base + large_image.symbols["firmware_stub_handover"], (kernel, tree, 100))
    machine.run()

    entry = machine.kernel_entry(large_image.kernel)
    assert (entry.address, entry.r1, entry.r2) == (kernel, 0xFFFFFFFF, tree)
    assert entry.mode == ("HYP" if hyp else "SVC")
    assert machine.unpack("I", kernel - 0x4000) == (0xC12,), "the head builds its own map"


def read_registers(qemu):
    qemu.stdin.write(b"info registers\n")
    qemu.stdin.flush()
    text = b""
    while b"R15=" not in text:
        text += next(qemu.stdout)
    return {int(n): int(value, 16) for n, value in re.findall(rb"R(\d\d)=(\w{8})", text)}


@pytest.mark.parametrize("damage", ["data", "size word"])
def test_damaged_payload_halts_and_the_kernel_is_never_entered(tmp_path, large_image, damage):
    base, symbols = 32 * MB, large_image.symbols
    damaged = bytearray(large_image.bytes)
    if damage == "data":
        damaged[symbols["payload_size_word"] - 100] ^= 1
    else:
        struct.pack_into("<I", damaged, symbols["payload_size_word"], len(large_image.kernel) - 1)

    machine = Machine(tmp_path, bare=True)
    machine.load(base, damaged, start=True)

    with machine.start("-monitor", "stdio") as qemu:
        try:
            deadline = time.monotonic() + 60
            while read_registers(qemu)[15] != base + symbols["halted"]:
                assert time.monotonic() < deadline
            # The core runs on during a reading, so that one's r0 may be from before the halt.
            registers = read_registers(qemu)
        finally:
            qemu.kill()
            (tmp_path / "ram").unlink()
        assert b"demo kernel" not in qemu.stderr.read()
    assert damaged[registers[0] - base :].startswith(b"XZ-compressed data is corrupt\0")
