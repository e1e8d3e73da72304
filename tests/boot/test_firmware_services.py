"""Each firmware service once for real, with the real device behind it."""

import random
import re
import shutil
import struct
import subprocess
import time
import uuid

import pefile
import pytest
from support.handed_over import (
    ACPI_RECLAIM,
    LOADER_DATA,
    RUNTIME_DATA,
    HandedOver,
    properties,
    stub_messages,
)
from support.image import BUILD, Image, compile_tree, program, run
from support.qemu import EDK2_VARIABLES, MB, U_BOOT, Machine, edk2

SEED_TABLE = "1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B"
EVENT_LOG_TABLE = "B7799CB0-ECA2-4943-9667-1FAE07B747FA"
FINAL_EVENTS_TABLE = "1E2ED096-30E2-4254-BD89-863BBEF82325"
FRAMEBUFFER_TABLE = "E03FC20A-85DC-406E-B90E-4AB502371D95"
GLOBAL_VARIABLES = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
IMAGE_SECURITY_DATABASE = "D719B2CB-3D3A-4596-A3BC-DAD00E67656F"


def boot(folder, image, *options, firmware="EDK2"):
    machine = Machine(folder)
    if firmware == "EDK2":
        machine.run(*edk2(), "-kernel", image.path, *options)
    else:
        machine.add_disk({"EFI/BOOT/BOOTARM.EFI": image.bytes})
        machine.run(*U_BOOT, *options)
    return HandedOver(machine, image.kernel)


def test_tree_comes_from_a_file_and_a_bad_file_returns_to_the_firmware(tmp_path, image):
    # With less filling, libfdt happens to get through the endless reservation list unharmed.
    filling = f'filling = "{"x" * 200}";'
    tree = compile_tree('model = "from a file"; chosen { kept = "yes"; ' + filling + " };")
    first_length = int.from_bytes(tree[8:12], "big") + 12
    trees = {
        "missing": None,
        "looping": tree[:first_length] + struct.pack(">i", -12) + tree[first_length + 4 :],
        "endless": tree[:16] + struct.pack(">I", len(tree) - 24 & ~7) + tree[20:],
        "board": tree,
    }
    script = "fs0:\\kelpo.efi dtb=/trees/{}.dtb\r\necho returned %lasterror%\r\n"
    machine = Machine(tmp_path)
    machine.add_disk(
        {
            "kelpo.efi": image.bytes,
            "startup.nsh": "".join(map(script.format, trees)).encode(),
            **{f"trees/{name}.dtb": data for name, data in trees.items() if data},
        }
    )
    machine.run(*edk2())

    failed, rest = machine.console.split("returned 0x8000000E")  # EFI_NOT_FOUND
    assert stub_messages(failed)[-2:] == [
        r"ERROR: Failed to open file: trees\missing.dtb",
        "ERROR: Failed to load device tree!",
    ]
    looping, endless, booted = rest.split("returned 0x80000001")  # EFI_LOAD_ERROR
    for damaged in (looping, endless):
        assert stub_messages(damaged)[-2] == "ERROR: Unable to construct new device tree."

    found = HandedOver(machine, image.kernel)
    assert "Using DTB from command line" in stub_messages(booted)
    assert properties(found.tree, "/")["model"] == b"from a file\0"
    assert found.chosen["kept"] == b"yes\0"
    assert found.entry.address == 0x40008000, "each failed start has given its reservation back"


def enroll_key(folder, image):
    """Makes a throwaway key the db, KEK and PK of the variable flash in `folder`."""
    request = "req -x509 -newkey rsa:2048 -nodes -subj /CN=Throwaway -keyout key -out certificate"
    run("openssl", *request.split(), cwd=folder)
    run("cert-to-efi-sig-list", "certificate", "list", cwd=folder)

    code = program("tests/boot/enroll_keys")
    for name in ("db", "KEK", "PK"):
        run("sign-efi-sig-list", "-k", "key", "-c", "certificate", name, "list", name, cwd=folder)
        data = (folder / name).read_bytes()
        vendor = uuid.UUID(IMAGE_SECURITY_DATABASE if name == "db" else GLOBAL_VARIABLES)
        code += struct.pack("<I16s8s", len(data), vendor.bytes_le, name.encode("utf-16-le"))
        code += data + bytes(-len(data) % 4)

    # Any PE file serves as its wrapper.
    application = pefile.PE(data=image.bytes)
    application.set_bytes_at_rva(0x1000, code + bytes(4))
    application.OPTIONAL_HEADER.AddressOfEntryPoint = 0x1000
    application.write(str(folder / "enroll.efi"))

    shutil.copyfile(EDK2_VARIABLES, folder / "variables")
    Machine(folder).run(*edk2("variables"), "-kernel", "enroll.efi")


def test_only_a_signed_image_boots_under_secure_boot_and_it_ignores_dtb(tmp_path, image):
    enroll_key(tmp_path, image)

    # The firmware passes over -kernel in silence, says why at the disk, and then waits for a key.
    machine = Machine(tmp_path)
    machine.add_disk({"EFI/BOOT/BOOTARM.EFI": image.bytes})
    console = machine.run_until("No bootable option", *edk2("variables"), "-kernel", image.path)
    assert re.search("failed to load .*Misc Device.*: Access Denied", console)
    assert not stub_messages(console)

    signing = ("--key", "key", "--cert", "certificate", "--output", "signed.efi")
    run("sbsign", *signing, image.path, cwd=tmp_path)

    machine = Machine(tmp_path)
    machine.run(*edk2("variables"), "-kernel", "signed.efi", "-append", "dtb=kernel")
    assert HandedOver(machine, image.kernel).messages[2:5] == [
        "UEFI Secure Boot is enabled.",
        "ERROR: Ignoring DTB from command line.",
        "Using DTB from configuration table",
    ]
    (tmp_path / "variables").unlink()


def test_initrd_arrives_byte_for_byte_unless_refused(tmp_path, image):
    disk = random.Random(1).randbytes(300_001)
    (tmp_path / "initrd").write_bytes(disk)

    found = boot(tmp_path, image, "-initrd", "initrd")
    start, end = found.number("initrd-start", 8), found.number("initrd-end", 8)
    assert found.machine.read(start, end - start) == disk
    assert found.types_of(start, len(disk)) == {LOADER_DATA}
    assert "Loaded initrd from KELPO_EFI_INITRD_MEDIA_GUID device path" in found.messages

    found = boot(tmp_path, image, "-initrd", "initrd", "-append", "noinitrd")
    assert "kelpo,initrd-start" not in found.chosen
    assert not any("initrd" in message for message in found.messages)


@pytest.mark.parametrize("firmware", ["EDK2", "U-Boot"])
def test_seed_comes_from_the_random_device(tmp_path, image, firmware):
    entropy = random.Random(2).randbytes(MB)
    (tmp_path / "entropy").write_bytes(entropy)
    device = ("-object", "rng-random,id=r,filename=entropy", "-device", "virtio-rng-pci,rng=r")
    found = boot(tmp_path, image, *device, firmware=firmware)

    size, seed = found.machine.unpack("I32s", found.tables[SEED_TABLE])
    assert size == 32 and seed in entropy
    assert found.types_of(found.tables[SEED_TABLE], 36) == {ACPI_RECLAIM}


def event_ends(data, digest_sizes):
    """Where each TCG_PCR_EVENT2 in the data ends."""
    end = 0
    while end < len(data):
        _, kind, digests = struct.unpack_from("<3I", data, end)
        if kind in (0, 0xFFFFFFFF):
            return
        end += 12
        for _ in range(digests):
            end += 2 + digest_sizes[struct.unpack_from("<H", data, end)[0]]
        end += 4 + struct.unpack_from("<I", data, end)[0]
        yield end


def logging_an_event_first(folder, kernel):
    """An image whose PE entry point is that of log_event.S."""
    binary = BUILD / "target/tests/boot/log_event.bin"
    prelude = f'.balign 4; log_event: .incbin "{binary}"; b uefi_image_entry'
    image = Image(folder, kernel, prelude)
    application = pefile.PE(data=image.bytes)
    application.OPTIONAL_HEADER.AddressOfEntryPoint = image.symbols["log_event"]
    image.bytes = application.write()
    image.path.write_bytes(image.bytes)
    return image


@pytest.mark.parametrize("firmware", ["EDK2", "U-Boot"])
def test_event_log_parses_to_exactly_its_size(tmp_path, image, firmware):
    image = logging_an_event_first(tmp_path, image.kernel)
    tpm = "swtpm socket --tpm2 --tpmstate dir=. --ctrl type=unixio,path=tpm --terminate"
    device = "-chardev socket,id=c,path=tpm -tpmdev emulator,id=t,chardev=c"
    device += " -device tpm-tis-device,tpmdev=t"
    with subprocess.Popen(tpm.split(), cwd=tmp_path) as swtpm:
        try:
            while not (tmp_path / "tpm").exists() and swtpm.poll() is None:
                time.sleep(0.05)
            found = boot(tmp_path, image, *device.split(), firmware=firmware)
        finally:
            swtpm.kill()

    record = found.tables[EVENT_LOG_TABLE]
    size, final_size, log_format = found.machine.unpack("IIB", record)
    log = found.machine.read(record + 9, size)
    assert log_format == 2 and found.types_of(record, size + 12) == {ACPI_RECLAIM}

    header_size, signature, algorithms = struct.unpack_from("<28xI16s8xI", log)
    assert signature == b"Spec ID Event03\0"
    digest_sizes = dict(struct.iter_unpack("<HH", log[60 : 60 + 4 * algorithms]))
    events = log[32 + header_size :]
    ends = list(event_ends(events, digest_sizes))
    assert len(ends) > 5 and ends[-1] == len(events)
    assert events.endswith(b"Just before the stub")

    # That one event is what the final-events table held at the time.
    final_events = found.machine.read(found.tables[FINAL_EVENTS_TABLE] + 16, final_size)
    assert final_events == events[ends[-2] :]


def test_framebuffer_record_describes_the_mode_asked_for(tmp_path, image):
    found = boot(tmp_path, image, "-device", "ramfb", "-append", "video=efifb:1024x768-bgr")
    record = found.tables[FRAMEBUFFER_TABLE]
    fields = found.machine.unpack("15xB2xHHHII4xH8B4xH2xII", record)
    base = fields[4]

    colours = (8, 16, 8, 8, 8, 0, 8, 24)
    assert fields == (0x70, 1024, 768, 32, base, 1024 * 768 * 4, 4096, *colours, 1, 1, 0)
    assert found.types_of(base, 1024 * 768 * 4) == {0}, "reserved by the firmware"
    assert found.types_of(record, 64) == {RUNTIME_DATA}


def test_mode_list_is_printed_and_the_boot_goes_on(tmp_path, image):
    found = boot(tmp_path, image, "-device", "ramfb", "-append", "video=efifb:list")
    console = found.machine.console
    assert "Available graphics modes are 0-2\r\n  * = current mode\r\n" in console
    modes = re.findall(r"Mode +(\d) [* ] : Resolution (\S+)", console)
    assert modes == [("0", "640x480-bgr"), ("1", "800x600-bgr"), ("2", "1024x768-bgr")]
    assert "Press any key to continue (or wait 10 seconds)" in console and "ERROR" not in console


@pytest.mark.parametrize("options, masters", [("efi=disable_early_pci_dma", False), ("x", True)])
def test_bridge_loses_bus_mastering_only_when_asked(tmp_path, image, options, masters):
    prefix = program("tests/boot/read_bridge")
    machine = Machine(tmp_path)
    machine.run(
        *edk2(),
        *("-kernel", Image(tmp_path, prefix + image.kernel).path, "-append", options),
        *("-device", "pci-bridge,id=b,chassis_nr=1,addr=5"),
        *("-device", "virtio-rng-pci,bus=b,addr=1"),
    )
    (command,) = machine.unpack("I", machine.kernel_entry(image.kernel).address - len(prefix) - 4)
    assert command & 0x3 == 0x3 and bool(command & 0x4) == masters
