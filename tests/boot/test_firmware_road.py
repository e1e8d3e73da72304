"""The image started by real UEFI firmware, judged by what the demo kernel finds."""

import struct
import zlib

import pytest
from support.core import BARRIERS_ON
from support.handed_over import LOADER_DATA, HandedOver, properties
from support.qemu import MB, U_BOOT, Machine, edk2

PROCESSOR_MODE_TABLE = "EF79E4AA-3C3D-4989-B902-07A943E550D2"
MEMRESERVE_TABLE = "888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2"
DEFAULT_LOADER = "EFI/BOOT/BOOTARM.EFI"


def u_boot_script(commands):
    """A legacy script image, as U-Boot looks for on a disk."""
    data = struct.pack(">II", len(commands), 0) + commands.encode()

    def header(crc):
        fields = (0x27051956, crc, 0, len(data), 0, 0, zlib.crc32(data), 17, 2, 6, 0, b"")
        return struct.pack(">7I4B32s", *fields)

    return header(zlib.crc32(header(0))) + data


def start(folder, image, how, options=None):
    machine = Machine(folder, "max" if "ARMv8" in how else "cortex-a15", hyp="HYP" in how)
    if how == "EDK2":
        machine.run(*edk2(), "-kernel", image.path, *(["-append", options] if options else []))
    elif options:
        load = "load virtio 0:1 $kernel_addr_r kelpo.efi"
        script = u_boot_script(f"setenv bootargs {options}; {load}; bootefi $kernel_addr_r")
        machine.add_disk({"kelpo.efi": image.bytes, "boot.scr": script})
        machine.run(*U_BOOT)
    else:
        machine.add_disk({DEFAULT_LOADER: image.bytes})
        machine.run(*(U_BOOT if "U-Boot" in how else edk2()))
    return HandedOver(machine, image.kernel)


def said(found):
    """Where free memory starts is the firmware's affair."""
    return [text for text in found.messages if not text.startswith("Free memory starts at 0x")]


@pytest.mark.parametrize("how", ["EDK2", "EDK2 from a disk", "U-Boot", "U-Boot in HYP mode"])
def test_kernel_gets_registers_tree_map_and_tables(tmp_path, large_image, how):
    found = start(tmp_path, large_image, how)
    entry, machine = found.entry, found.machine
    mode = "HYP" if "HYP" in how else "SVC"

    assert (entry.r1, entry.mode, entry.address % (2 * MB)) == (0xFFFFFFFF, mode, 0x8000)
    assert said(found) == [
        f"Entering in {mode} mode with MMU enabled",
        "Booting Kelpo Kernel...",
        "Using DTB from configuration table",
        "Exiting boot services...",
    ]

    assert properties(found.tree, "/memory@40000000")["device_type"] == b"memory\0"
    assert found.tree.num_mem_rsv() == 0 and found.tree.totalsize() < 0x10000
    assert "kelpo,initrd-start" not in found.chosen
    assert found.number("uefi-mmap-desc-ver", 4) == 1

    reservation = entry.address - 0x5000
    assert found.types_of(reservation, 32 * MB) == {LOADER_DATA}
    assert found.types_of(reservation + 32 * MB, 4096) != {LOADER_DATA}
    assert found.types_of(entry.r2, 2 * MB) == {LOADER_DATA}
    assert found.types_of(found.number("uefi-mmap-start", 8), 48) == {LOADER_DATA}

    end = 0x20000000
    for region in (region for region in found.regions if region.runtime):
        assert 0 <= region.virtual - end < 2 * MB and (region.virtual - region.start) % 0x10000 == 0
        end = region.virtual + region.size
    assert 0x20000000 <= found.table_pointer < end, "the firmware has moved to those addresses"

    # The MMU is still on at the hand-over, so these are the two rows that need a firmware.
    record = machine.unpack("4I", found.tables[PROCESSOR_MODE_TABLE])
    assert [cpsr & 0x1F for cpsr in record[::2]] == [entry.cpsr & 0x1F] * 2
    assert [control & 1 for control in record[1::2]] == [1, 1]
    assert machine.read(found.tables[MEMRESERVE_TABLE], 16) == bytes(16)


def test_barriers_are_switched_on_where_the_firmware_left_them_off(tmp_path, image):
    """QEMU would run them all the same, so it is the bit that tells."""
    found = start(tmp_path, image, "U-Boot in HYP mode on ARMv8")
    _, at_hand_over = found.machine.unpack("II", found.tables[PROCESSOR_MODE_TABLE] + 8)
    assert found.entry.mode == "HYP"
    assert not at_hand_over & BARRIERS_ON and found.entry.sctlr & BARRIERS_ON


@pytest.mark.parametrize("how", ["EDK2", "U-Boot"])
def test_quiet_leaves_only_the_first_line(tmp_path, image, how):
    found = start(tmp_path, image, how, "quiet root=/dev/vda -- efi=debug")
    assert found.messages == ["Entering in SVC mode with MMU enabled"]
    assert found.chosen["bootargs"] == b"quiet root=/dev/vda -- efi=debug\0"


@pytest.mark.parametrize("how", ["EDK2", "U-Boot"])
def test_novamap_keeps_physical_addresses_and_debug_says_more(tmp_path, image, how):
    found = start(tmp_path, image, how, "efi=novamap,debug")
    runtime = [region for region in found.regions if region.runtime]
    assert runtime and all(region.virtual == region.start for region in runtime)
    assert found.table_pointer >= 0x40000000

    kernel = found.entry.address
    reserved = kernel - 0x5000
    assert said(found)[2] == f"DEBUG: image addr == {kernel:#x}, reserve_addr == {reserved:#x}"
