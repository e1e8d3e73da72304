"""Packs kernels into images, and reads what the build leaves behind."""

import functools
import random
import struct
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
CROSS = "arm-none-eabi-"
DEMO_BSS_SIZE = 0x400


def run(*command, **options):
    """The output of a command that has to succeed."""
    result = subprocess.run([str(word) for word in command], capture_output=True, **options)
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout


def read_symbols(elf):
    rows = (line.split(maxsplit=2) for line in run(CROSS + "nm", elf).decode().splitlines())
    return {row[2]: int(row[0], 16) for row in rows if len(row) == 3}


def program(name):
    """A flat binary that the Makefile has built from the source of that name."""
    return (BUILD / "target" / f"{name}.bin").read_bytes()


def demo_kernel(size=0):
    """The demo kernel, filled up to `size` with bytes that resemble code and that it checksums."""
    kernel = bytearray(program("demo/demo"))
    chance = random.Random(size)
    words = [chance.randbytes(3) + chance.choice((b"\xeb", b"\xe1", b"\xe5")) for _ in range(500)]
    missing = max(size - len(kernel), 0)
    kernel += b"".join(chance.choices(words, k=missing // 4 + 1))[:missing]
    struct.pack_into("<I", kernel, 4, len(kernel))
    return bytes(kernel)


def compile_tree(source):
    """A flattened device tree, from what goes between the root node's braces."""
    return run("dtc", "--quiet", "--force", input=f"/dts-v1/; / {{ {source} }};".encode())


def memory_tree(base, size):
    return compile_tree(
        "#address-cells = <1>; #size-cells = <1>;"
        f'memory {{ device_type = "memory"; reg = <{base} {size}>; }};'
    )


class Image:
    """A kernel packed into `folder`, perhaps with more assembly or another linker script."""

    def __init__(self, folder, kernel, assembly=None, script=BUILD / "image.ld"):
        self.kernel = kernel
        self.path = folder / "kelpo.img"
        self.elf = folder / "kelpo.img.elf"

        (folder / "kernel").write_bytes(kernel)
        inputs = [script, BUILD / "code.o"]
        if assembly:
            inputs.append(folder / "extra.o")
            run(CROSS + "as", "-o", inputs[-1], input=f"{assembly}\n".encode())
        run("tools/pack-image", folder / "kernel", DEMO_BSS_SIZE, self.path, *inputs, cwd=ROOT)
        self.bytes = self.path.read_bytes()

    @functools.cached_property
    def symbols(self):
        return read_symbols(self.elf)

    @property
    def stream(self):
        return self.bytes[self.symbols["payload_xz_stream"] : self.symbols["payload_size_word"]]
