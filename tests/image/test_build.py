"""`make image` as a user runs it, and what the build refuses."""

import os
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest
from support.image import BUILD, ROOT, Image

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


@pytest.mark.parametrize(
    "kernel, size, advice",
    [
        ("", "0", "run make image KERNEL=file"),
        ("missing", "0", "cannot read"),
        (".", "0", "cannot read"),
        ("empty", "0", "is empty"),
        ("kernel", "", "no size given"),
        ("kernel", "12k", "is no size"),
        ("kernel", "-1", "is no size"),
        ("kernel", "0x", "is no size"),
        ("kernel", "0x10000000000000000", "is no size"),
        ("kernel", "0x100000000", "too large"),
        ("kernel", LIMIT - 3, "too large"),
    ],
)
def test_bad_input_gets_one_line_and_leaves_no_image(tmp_path, kernel, size, advice):
    (tmp_path / "kernel").write_bytes(b"code")
    (tmp_path / "empty").touch()
    (tmp_path / "out").write_bytes(b"an earlier image")

    kernel = kernel and tmp_path / kernel
    result = make_image(KERNEL=kernel, KERNEL_BSS_SIZE=size, IMAGE=tmp_path / "out")
    (line,) = (result.stdout + result.stderr).splitlines()
    assert result.returncode != 0 and advice in line
    assert not list(tmp_path.glob("out*"))


def test_dry_run_keeps_the_earlier_image(tmp_path):
    for name in ("kernel", "out"):
        (tmp_path / name).write_bytes(b"code")
    result = make_image("-n", KERNEL=tmp_path / "kernel", KERNEL_BSS_SIZE=0, IMAGE=tmp_path / "out")
    assert result.returncode == 0 and (tmp_path / "out").read_bytes() == b"code"


def test_kernel_is_never_overwritten(tmp_path):
    kernel = tmp_path / "kernel.elf"
    kernel.write_bytes(b"code")
    for image in (kernel, tmp_path / "kernel"):
        assert "choose another IMAGE" in make_image(KERNEL=kernel, IMAGE=image).stderr
        assert kernel.read_bytes() == b"code"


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
