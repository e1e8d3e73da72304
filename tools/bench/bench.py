"""Counts what a boot costs, in guest instructions and in bytes, and prints one table."""

import struct
import tempfile
from pathlib import Path

from support.core import CORTEX_A15, Core
from support.image import BUILD, Image, demo_kernel, memory_tree, program, read_symbols
from support.qemu import MB, VIRT_RAM, Machine

FULL_SIZE = 21_578_332
KERNEL_ADDRESS = VIRT_RAM + 0x8000
INSTRUCTIONS_PER_TICK = 16
JUMP_TO_NEXT_WORD = 0xE51FF004  # LDR PC, [PC, #-4]
JOB = "QQII"  # struct Job of reference.cpp


def count_instructions(folder, size):
    """Those of a whole boot and those of liblzma, for a kernel of that size."""
    symbols = read_symbols(BUILD / "target/tools/bench/reference.elf")
    jump = struct.pack("<II", JUMP_TO_NEXT_WORD, symbols["bench_start"])
    image = Image(folder, jump + (BUILD / "llvm-text.bin").read_bytes()[len(jump) : size])

    machine = Machine(folder)
    machine.load(symbols["bench_start"], program("tools/bench/reference"))
    machine.load(symbols["job"], struct.pack("<" + JOB, 0, 0, 0, len(image.stream)) + image.stream)
    machine.run("-icount", "shift=0,sleep=off", "-kernel", image.path, seconds=600)

    boot, reference, decoded_size, _ = machine.unpack(JOB, symbols["job"])
    assert decoded_size == size
    for output in (KERNEL_ADDRESS, symbols["output"]):
        assert machine.read(output, size) == image.kernel
    return boot * INSTRUCTIONS_PER_TICK, reference * INSTRUCTIONS_PER_TICK, len(image.stream)


def speed_rows(folder, size):
    boot, reference, packed = count_instructions(folder, size)
    return [
        (f"kernel of {size:,} bytes, packed to", f"{packed / size:.1%}", ""),
        ("  instructions, whole boot", f"{boot:,}", ""),
        ("  instructions, liblzma alone", f"{reference:,}", ""),
        ("  per byte, whole boot", f"{boot / size:.1f}", ""),
        ("  per byte, liblzma alone", f"{reference / size:.1f}", ""),
        ("  whole boot / liblzma", f"{boot / reference:.3f}", "0.85"),
    ]


def memory_rows(folder):
    """Nothing recurses or allocates by size, so a small kernel shows the same peaks."""
    image = Image(folder, demo_kernel(0x2000))
    core = Core(CORTEX_A15, image, base=VIRT_RAM + 0x8000)
    core.boot(tree=memory_tree(VIRT_RAM, 512 * MB))
    code_size = image.symbols["payload_xz_stream"] - 0x1000
    return [
        ("code and read-only data, bytes", f"{code_size:,}", "57,344"),
        ("heap used, bytes", f"{core.heap_used:,}", "29,720"),
        ("deepest stack, bytes", f"{core.stack_used:,}", "2,048"),
    ]


def main():
    rows = [("figure", "measured", "at most")]
    with tempfile.TemporaryDirectory(dir=BUILD) as name:
        folder = Path(name)
        rows += speed_rows(folder, FULL_SIZE) + speed_rows(folder, FULL_SIZE // 10)
        rows += memory_rows(folder)
    for figure, measured, limit in rows:
        print(f"{figure:<40}{measured:>15}{limit:>10}".rstrip())


if __name__ == "__main__":
    main()
