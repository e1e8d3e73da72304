"""Small routines of the built image that no boot exercises in full."""

import ctypes
import itertools
import struct

import pytest
from support.core import CORTEX_A15, PC, SA1100, SCRATCH, Core, Processor
from support.image import CROSS, run

BASE = 0x80100000
WORD = 0xFFFFFFFF


@pytest.fixture
def core(image):
    return Core(SA1100, image, BASE)


def test_string_routines_agree_with_the_hosts(core):
    libc = ctypes.CDLL(None)
    texts = [b"", b"a", b"ab", b"abab", b"aab", b"ab\xff"]
    left, right = SCRATCH + 1, SCRATCH + 0x22

    def sign(value):
        value = ctypes.c_int32(value).value
        return (value > 0) - (value < 0)

    def position(pointer):
        return pointer - left if pointer else -1

    for a, b in itertools.product(texts, texts):
        core.store(left, a + b"\0xxxx")
        core.store(right, b + b"\0yyyy")
        byte, shared = (b + b"\0")[-2 if b else 0], min(len(a), len(b))
        assert core.call("strlen", left) == len(a)
        assert core.call("strnlen", left, len(b)) == shared
        assert sign(core.call("strcmp", left, right)) == sign(libc.strcmp(a, b))
        assert sign(core.call("strncmp", left, right, 2)) == sign(libc.strncmp(a, b, 2))
        assert sign(core.call("memcmp", left, right, shared)) == sign(libc.memcmp(a, b, shared))
        assert position(core.call("strstr", left, right)) == a.find(b)
        assert position(core.call("memchr", left, 0x100 | byte, len(a))) == a.find(byte)
        assert position(core.call("strchr", left, byte)) == (a + b"\0").find(byte)
        assert position(core.call("strrchr", left, byte)) == (a + b"\0").rfind(byte)


@pytest.mark.parametrize(
    "routine, to, source, expected",
    [
        ("memmove", 1, SCRATCH + 3, b"0345656789"),
        ("memmove", 3, SCRATCH + 1, b"0121234789"),
        ("memcpy", 5, SCRATCH, b"0123401239"),
        ("memset", 3, 0x100 | ord("x"), b"012xxxx789"),
    ],
)
def test_memory_routines_write_exactly_their_range(core, routine, to, source, expected):
    core.store(SCRATCH, b"0123456789")
    assert core.call(routine, SCRATCH + to, source, 4) == SCRATCH + to
    assert core.memory[SCRATCH : SCRATCH + 10] == expected


def test_integer_helpers(core):
    numbers = [1, 7, 48, 0x7FFFFFFF, -1, -7, -0x80000000]
    for a, b in itertools.product([0] + numbers, numbers):
        assert (core.call("__aeabi_uidivmod", a, b), core[1]) == divmod(a & WORD, b & WORD)
        assert core.call("__aeabi_uidiv", a, b) == (a & WORD) // (b & WORD)
        quotient = int(a / b)
        assert core.call("__aeabi_idiv", a, b) == quotient & WORD
        assert core.call("__aeabi_idivmod", a, b) == quotient & WORD
        assert core[1] == (a - quotient * b) & WORD

    for count in (0, 1, 31, 32, 33, 63):
        result = core.call("__aeabi_llsl", 0x89ABCDEF, 0x01234567, count) | core[1] << 32
        assert result == 0x0123456789ABCDEF << count & (1 << 64) - 1
    assert core.call("__bswapsi2", 0x89ABCDEF) == 0xEFCDAB89
    assert (core.call("__bswapdi2", 0x89ABCDEF, 0x01234567), core[1]) == (0x67452301, 0xEFCDAB89)


@pytest.mark.parametrize(
    "routine, message",
    [
        ("__aeabi_uidiv", "Attempting division by 0!"),
        ("__aeabi_idivmod", "Attempting division by 0!"),
        ("__stack_chk_fail", "stack-protector: Kernel stack is corrupted\n"),
        ("buffer_overflow_halt", "detected buffer overflow"),
    ],
)
def test_halt_walks_its_message_and_never_returns(core, image, routine, message):
    core[0], core[1], core[13] = 1, 0, SCRATCH
    core.last_pc = None
    core.run(core.address_of(routine), lambda pc: pc == core.last_pc)

    texts = range(core.address_of("LoaderExtensionTable"), core.address_of("payload_xz_stream"))
    walked = bytes(core.memory[address] for address in core.reads if address in texts)
    assert walked == f"\n\n\0{message}\0\n\n -- System halted\0".encode()
    assert core.word(core[PC]) == 0xEAFFFFFE  # a branch to itself


def test_stub_refuses_a_core_without_large_addresses_under_thumb_firmware(image, tmp_path):
    """Every service of this firmware returns success; AllocatePool also hands out one block."""
    system_table, services, console, code, block = range(SCRATCH, SCRATCH + 0x500, 0x100)
    source = ".thumb; movs r0, #0; bx lr; ldr r0, [pc, #4]; str r0, [r2]; movs r0, #0; bx lr\n"
    run(CROSS + "as", "-o", tmp_path / "code", input=f".syntax unified; {source}".encode())
    run(CROSS + "objcopy", "-O", "binary", tmp_path / "code")

    cortex_a8 = Processor(0x410FC080, ctr=CORTEX_A15.ctr, mmfr0=0x31100003, armv7=True)
    core = Core(cortex_a8, image, BASE)
    core.store(code, (tmp_path / "code").read_bytes() + struct.pack("<I", block))
    core.store(system_table, b"IBI SYST" + struct.pack("<36xI12xI", console, services))
    core.store(services, struct.pack("<I", code + 1) * 0x80)
    core.store(services + 0x2C, struct.pack("<I", code + 5))

    assert core.call("uefi_image_entry", 1, system_table) == 0x80000003
    assert core.changed_registers() <= {0, 1, 2, 3, 12}
