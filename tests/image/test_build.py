"""`make image` as a user runs it, and what the build refuses."""

import lzma
import os
import shutil
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest
from support.image import BUILD, CROSS, ROOT, Image, read_symbols

LIMIT = 0x1FFB000


def make_image(*flags, **values):
    environment = {name: text for name, text in os.environ.items() if not name.startswith("MAKE")}
    command = ["make", *flags, "image", *(f"{name}={value}" for name, value in values.items())]
    return subprocess.run(command, cwd=ROOT, env=environment, capture_output=True, text=True)


def bss_size_of(image):
    return struct.unpack_from("<I", image, struct.unpack_from("<I", image, 0x38)[0] + 12)[0]


def test_images_follow_their_input_and_nothing_else(tmp_path):
    kernel = tmp_path / "it's a kernel"
    kernel.write_bytes(b"first")

    def pack(name, size):
        path = tmp_path / "new folder" / name
        result = make_image(KERNEL=kernel, KERNEL_BSS_SIZE=size, IMAGE=path)
        assert result.returncode == 0, result.stderr
        assert f"{path.stat().st_size} bytes; kernel 5 bytes" in result.stdout
        assert path.with_name(name + ".elf").read_bytes().startswith(b"\x7fELF")
        return path.read_bytes()

    with ThreadPoolExecutor() as side_by_side:
        a, b, c, d = side_by_side.map(pack, "abcd", ["16", "0x10", "010", LIMIT - 5])
    assert a == b
    assert [bss_size_of(image) for image in (a, c, d)] == [16, 10, LIMIT - 5]

    # Not even an unchanged date hides a changed kernel.
    stamp = kernel.stat().st_mtime
    kernel.write_bytes(b"other")
    os.utime(kernel, (stamp, stamp))
    assert pack("a", 16) != a


@pytest.fixture
def home(tmp_path, image):
    """A user's folder, with a kernel, an earlier image and some things that are neither."""
    files = {
        "kernel": b"code",
        "raw.elf": b"code",
        "linked": b"\x7fELF and more",
        "empty": b"",
        "out": image.bytes,
        "out.elf": b"its symbols",
    }
    folder = tmp_path / "home"
    folder.mkdir()
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return folder


def contents(folder):
    return {path: path.is_file() and path.read_bytes() for path in folder.rglob("*")}


@pytest.mark.parametrize("flags", [[], ["-n"]], ids=["real", "dry"])
@pytest.mark.parametrize(
    "kernel, size, output, advice",
    [
        ("", "0", "out", "run make image KERNEL=file"),
        ("missing", "0", "out", "cannot read"),
        (".", "0", "out", "cannot read"),
        ("empty", "0", "out", "is empty"),
        ("linked", "0", "out", "objcopy -O binary"),
        ("kernel", "", "out", "no size given"),
        ("kernel", "12k", "out", "is no size"),
        ("kernel", "-1", "out", "is no size"),
        ("kernel", "0x", "out", "is no size"),
        ("kernel", "1$x", "out", "is no size"),
        ("kernel", "0x10000000000000000", "out", "is no size"),
        ("kernel", "0x100000000", "out", "too large"),
        ("kernel", LIMIT - 3, "out", "too large"),
        ("new.img", "0", "kernel", "cannot read"),
        ("out", "0", "kernel", "swap KERNEL and IMAGE"),
        ("kernel", "0", "kernel", "is the kernel itself: choose another IMAGE"),
        ("raw.elf", "0", "raw", "is the kernel itself: choose another IMAGE"),
        ("kernel", "0", "missing/../kernel", "is the kernel itself: choose another IMAGE"),
        ("kernel", "0", "new/.", "names no file"),
        ("kernel", "0", "new/..", "names no file"),
        ("kernel", "0", "missing/../../home", "is no plain file"),
        ("kernel", "0", "empty/new/out", "cannot write in"),
    ],
)
def test_bad_input_gets_one_line_and_changes_no_file(home, flags, kernel, size, output, advice):
    before = contents(home)
    kernel = kernel and home / kernel
    result = make_image(*flags, KERNEL=kernel, KERNEL_BSS_SIZE=size, IMAGE=f"{home}/{output}")
    assert contents(home) == before
    (line,) = (result.stdout + result.stderr).splitlines()
    assert result.returncode != 0 and advice in line


def test_dry_run_keeps_the_earlier_image(home):
    before = contents(home)
    result = make_image("-n", KERNEL=home / "kernel", KERNEL_BSS_SIZE=0, IMAGE=home / "out")
    assert result.returncode == 0 and contents(home) == before


@pytest.mark.parametrize("suffix", ["$x", "$$", "$(error expanded)", "$("])
def test_dollar_in_a_path_is_taken_literally(home, suffix):
    kernel, output = home / f"kernel{suffix}", home / f"out{suffix}"
    kernel.write_bytes(b"the one meant")
    before = contents(home)

    result = make_image(KERNEL=kernel, KERNEL_BSS_SIZE=0, IMAGE=output)
    assert result.returncode == 0 and "kernel 13 bytes" in result.stdout, result.stderr
    output.unlink()
    (home / f"out{suffix}.elf").unlink()
    assert contents(home) == before


def pack_with_mishap(home, tool, mishap, monkeypatch):
    """Packs the kernel over the earlier image, and runs a command as the packer starts a tool."""
    wrapper = home.parent / tool
    wrapper.write_text(f'#!/bin/sh\n{mishap}\nexec {shutil.which(tool)} "$@"\n')
    wrapper.chmod(0o755)
    monkeypatch.setenv("PATH", str(home.parent), prepend=os.pathsep)
    return make_image(KERNEL=home / "kernel", KERNEL_BSS_SIZE=0, IMAGE=home / "out")


@pytest.mark.parametrize(
    "mishap, advice",
    [
        ("echo broken >&2; exit 1", "broken"),
        # As on a full disk, all that the packer writes from here on is cut short.
        ("prlimit --pid $PPID --fsize=100000 --core=0", "make room"),
    ],
    ids=["a tool fails", "no room"],
)
def test_failed_packing_keeps_the_earlier_image(home, monkeypatch, mishap, advice):
    before = contents(home)
    result = pack_with_mishap(home, CROSS + "objcopy", mishap, monkeypatch)
    assert contents(home) == before
    assert result.returncode != 0 and advice in result.stderr.splitlines()[0]


def test_size_and_stream_come_from_one_reading_of_the_kernel(home, monkeypatch):
    pack_with_mishap(home, "xz", f"echo more >>'{home}/kernel'", monkeypatch).check_returncode()
    assert (home / "kernel").read_bytes() == b"codemore\n"

    symbols, packed = read_symbols(home / "out.elf"), (home / "out").read_bytes()
    start, size_word = symbols["payload_xz_stream"], symbols["payload_size_word"]
    assert lzma.decompress(packed[start:size_word]) == b"code"
    assert struct.unpack_from("<I", packed, size_word) == (4,)


@pytest.mark.parametrize(
    "assembly, reason",
    [
        ("ldr r0, =memcpy", "absolute address of memcpy"),
        (".arch armv7-a; movw r0, #:lower16:memcpy", "absolute address of memcpy"),
        (".long 1f - .; .section .rodata; 1: .long memcpy", "absolute address of memcpy"),
        (".long memcpy(GOT)", "a GOT slot beside"),
        (".long 1f - .; .bss; 1: .skip 4", "zero-initialised data beside UnpackGlobals"),
        (".long 1f - .; .data; 1: .long 1", "nothing sets it up"),
        ('.section .init_array, "aw"; .long 0', "nothing sets it up"),
        ('.section .head.cache_control, "ax"; .skip 0x400', "the move could overwrite"),
    ],
)
def test_build_refuses_what_could_not_run(tmp_path, assembly, reason):
    with pytest.raises(AssertionError, match=reason):
        Image(tmp_path, b"kernel", assembly)
    assert not list(tmp_path.glob("kelpo.*"))


def test_build_refuses_a_head_that_the_kernel_could_overwrite(tmp_path):
    boot, stub = "KEEP(*(.head.boot))", "KEEP(*(.head.hyp_stub))"
    script = (BUILD / "image.ld").read_text().replace(stub, "").replace(boot, f"{stub} {boot}")
    (tmp_path / "script").write_text(script)
    with pytest.raises(AssertionError, match="the kernel could overwrite"):
        Image(tmp_path, b"kernel", script=tmp_path / "script")
