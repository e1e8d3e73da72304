"""The built file, read by parsers that are not ours."""

import re
import struct
import uuid

import pefile
from support.image import BUILD, CROSS, DEMO_BSS_SIZE, Image, demo_kernel, read_symbols, run


def words(image, offset, count):
    return struct.unpack_from(f"<{count}I", image.bytes, offset)


def round_up(value, alignment):
    return value + -value % alignment


def test_boot_header(image):
    table = image.symbols["LoaderExtensionTable"]
    code = (0xE2255A4D,) * 2 + (0xE1A00000,) * 6 + (0xEA0003F6,)
    data = (0x016F2818, 0, len(image.bytes), 0x04030201, 0x45454545, table, 0x40)
    assert words(image, 0, 16) == code + data
    assert image.bytes[0x138:0x1000] == struct.pack("<I", 0xE320F000) * 2 + bytes(0xEC0)


def test_pe_headers(large_image):
    pe = pefile.PE(data=large_image.bytes)
    data = round_up(large_image.symbols["payload_size_word"] + 4, 0x1000)
    image_size = round_up(data + 0x200 + 1048 + 0x1000 + 0x10000, 0x200)

    def nonzero(header):
        fields = header.dump_dict().items()
        return {name: f["Value"] for name, f in fields if name != "Structure" and f["Value"]}

    assert pe.FILE_HEADER.__pack__() == struct.pack("<HH12xHH", 0x01C2, 2, 0x90, 0x0306)
    assert nonzero(pe.OPTIONAL_HEADER) == {
        "Magic": 0x010B,
        "MajorLinkerVersion": 2,
        "MinorLinkerVersion": 0x14,
        "SizeOfCode": data - 0x1000,
        "SizeOfInitializedData": image_size - data,
        "AddressOfEntryPoint": large_image.symbols["uefi_image_entry"],
        "BaseOfCode": 0x1000,
        "BaseOfData": data,
        "SectionAlignment": 0x1000,
        "FileAlignment": 0x200,
        "MajorImageVersion": 1,
        "SizeOfImage": image_size,
        "SizeOfHeaders": 0x1000,
        "Subsystem": 10,
        "NumberOfRvaAndSizes": 6,
    }
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    assert not any(entry.VirtualAddress or entry.Size for entry in directories)
    assert [struct.unpack("<8s4I12sI", section.__pack__()) for section in pe.sections] == [
        (b".text\0\0\0", data - 0x1000, 0x1000, data - 0x1000, 0x1000, bytes(12), 0x60000020),
        (b".data\0\0\0", image_size - data, data, 0x200, data, bytes(12), 0xC0000040),
    ]
    assert len(large_image.bytes) == data + 0x200


def test_extension_table_leads_to_the_payload_at_each_alignment(tmp_path):
    alignments = set()
    for extra in range(4):
        image = Image(tmp_path, demo_kernel(5000), f'.section .payload, "a"; .skip {4 + extra}')
        length, tag, size_word, *rest = words(image, words(image, 0x38, 1)[0], 7)
        assert (length, tag, rest) == (6, 0x5A534C4B, [DEMO_BSS_SIZE, 0x8000, 0x10000, 0])
        alignments.add(size_word % 4)

        stream = image.bytes[words(image, len(image.bytes) - 0x200, 3)[2] : size_word]
        assert run("xz", "--decompress", input=stream) == image.kernel
        assert stream[6:8] + stream[12:20] == bytes.fromhex("0001 02 01 0700 21011A 00")
        assert words(image, size_word, 1) == (5000,)
        assert not any(image.bytes[size_word + 4 : -0x200])
    assert alignments == {0, 1, 2, 3}


def test_data_section(image):
    symbols, variables = image.symbols, len(image.bytes)
    pointers = (symbols["payload_size_word"] + 4, variables + 1044, symbols["payload_xz_stream"])
    pointers += (variables + 1040, variables + 16, variables, symbols["halt_with_message"])
    pointers += (variables + 8, variables + 12, variables + 4)
    tables = ("EF79E4AA-3C3D-4989-B902-07A943E550D2", "E03FC20A-85DC-406E-B90E-4AB502371D95")
    guids = b"".join(uuid.UUID(text).bytes_le for text in tables)

    expected = struct.pack("<10I", *pointers)
    expected += struct.pack("<Q28x32s4xiB", 0x20000000, guids, 7, 1).ljust(84, b"\0")
    expected += struct.pack("<I", symbols["__stack_chk_guard"])
    assert image.bytes[-0x200:] == expected.ljust(0x200, b"\0")


def test_image_keeps_what_nothing_calls(image):
    uncalled = {"hyp_run_at_address", "buffer_overflow_halt", "__aeabi_llsl", "__bswapdi2"}
    assert uncalled <= set(image.symbols)


def test_debugger_finds_the_routines_of_the_stub(image):
    names = set(re.findall(r" (\w+)\(", run(CROSS + "nm", "--demangle", image.elf).decode()))
    assert {"capture_tpm_event_log", "leave_boot_services", "reserve_kernel_region"} <= names


def instructions_by_routine(image):
    listing = run(CROSS + "objdump", "-d", "-j", ".text", "--no-show-raw-insn", image.elf).decode()
    return dict(re.findall(r"^\w+ <(\S+)>:\n(.*?)\n$", listing + "\n", re.M | re.S))


def test_each_road_keeps_to_its_instruction_set(image):
    """Also on the paths that no boot takes, and in inline routines that both roads use."""
    code = instructions_by_routine(image)
    assert not re.search(r"\t(v\w+|[su]div)", "\n".join(code.values()))

    objects = [*BUILD.glob("target/unpack/**/*.o"), *BUILD.glob("target/lib/*.o")]
    names = set().union(*map(read_symbols, objects + [BUILD / "target/LzmaDec.o"])) & set(code)
    # The colon tells a mnemonic from a branch's target, which may well begin with "bfc".
    later = r":\t(bl?x|clz|ldrd|strd|mov[wt]|rev|rbit|[su]xt|[su]bfx|bf[ci]|mls|pld|nop\t\{)"
    assert len(names) > 40
    assert not [name for name in names if re.search(later, code[name])]

    unpacker = [name for name in names if not name.startswith("__")]
    assert not [name for name in unpacker if re.search(r"<__(aeabi|bswap)", code[name])]
