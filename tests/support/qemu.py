"""Runs QEMU, and keeps what the guest said and what it left in RAM."""

import mmap
import re
import struct
import subprocess
import threading
import types
import zlib

MB = 1 << 20
VIRT_RAM = 0x40000000

EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARIABLES = "/usr/share/AAVMF/AAVMF32_VARS.fd"
U_BOOT = ["-bios", "/usr/lib/u-boot/qemu_arm/u-boot.bin"]


def edk2(variables=f"{EDK2_VARIABLES},snapshot=on"):
    code = f"if=pflash,format=raw,readonly=on,file={EDK2_CODE}"
    flashes = ["-drive", code, "-drive", f"if=pflash,format=raw,file={variables}"]
    return flashes + ["-boot", "menu=on,splash-time=0"]


class Machine:
    """QEMU's virt board, or with `bare` a core and RAM at address 0. Its files go in `folder`."""

    def __init__(self, folder, cpu="cortex-a15", bare=False, hyp=False):
        self.folder = folder
        self.ram_start, self.ram_size = (0, 128 * MB) if bare else (VIRT_RAM, 512 * MB)
        board = "none" if bare else f"virt,highmem=off,virtualization={'on' if hyp else 'off'}"
        self.command = [
            *("qemu-system-arm", "-M", f"{board},memory-backend=ram", "-cpu", cpu),
            *("-object", f"memory-backend-file,id=ram,size={self.ram_size},mem-path=ram,share=on"),
            *("-display", "none", "-monitor", "none", "-nic", "none", "-semihosting"),
        ]
        if not bare:
            self.command += ["-serial", "stdio"]

    def load(self, address, data, start=False):
        name = f"at-{address:08x}"
        (self.folder / name).write_bytes(data)
        device = f"loader,file={name},addr={address},force-raw=on"
        self.command += ["-device", device + (",cpu-num=0" if start else "")]

    def add_disk(self, files):
        for name, data in files.items():
            path = self.folder / "disk" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        self.command += ["-drive", "if=none,id=disk,format=raw,readonly=on,file=fat:disk"]
        self.command += ["-device", "virtio-blk-device,drive=disk"]

    def start(self, *options):
        return subprocess.Popen(
            self.command + [str(option) for option in options],
            cwd=self.folder,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )

    def run(self, *options, seconds=90):
        """Runs until the guest ends the emulator."""
        with self.start(*options) as qemu:
            try:
                console, report = qemu.communicate(timeout=seconds)
            except subprocess.TimeoutExpired:
                qemu.kill()
                console, report = qemu.communicate()
        self.console = console.decode(errors="replace")
        self.report = report.decode(errors="replace")

        path = self.folder / "ram"
        assert qemu.returncode == 0, f"status {qemu.returncode}\n{self.console}\n{self.report}"
        with path.open("rb") as file:
            self.ram = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        path.unlink()

    def run_until(self, text, *options, seconds=90):
        """For a guest that never ends the emulator. Returns the console, up to the text's line."""
        console = ""
        with self.start(*options) as qemu:
            limit = threading.Timer(seconds, qemu.kill)
            limit.start()
            while text not in console and (line := qemu.stdout.readline()):
                console += line.decode(errors="replace")
            limit.cancel()
            qemu.kill()
        (self.folder / "ram").unlink()
        assert text in console, console
        return console

    def read(self, address, size):
        offset = address - self.ram_start
        assert 0 <= offset <= self.ram_size - size, f"{address:#x} is not in RAM"
        return self.ram[offset : offset + size]

    def unpack(self, layout, address):
        return struct.unpack("<" + layout, self.read(address, struct.calcsize("<" + layout)))

    def kernel_entry(self, kernel):
        """The demo kernel's report, checked for all that every entry has to have."""
        assert "demo kernel entered" in self.report, self.console + self.report
        fields = re.findall(r"(\w+)=(\w+)", self.report.partition("demo kernel entered")[2])
        entry = types.SimpleNamespace(
            **{name: int(text, 16) if text.startswith("0x") else text for name, text in fields}
        )
        assert self.read(entry.address, len(kernel)) == kernel
        assert (entry.size, entry.crc32) == (len(kernel), zlib.crc32(kernel))
        assert (entry.r0, entry.mmu, entry.dcache) == (0, "off", "off")
        return entry
