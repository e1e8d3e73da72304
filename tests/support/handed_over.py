"""What a kernel finds in memory after a start by UEFI firmware."""

import collections
import re
import uuid

import libfdt

LOADER_DATA, RUNTIME_DATA, ACPI_RECLAIM = 2, 6, 9
RUNTIME = 1 << 63

Region = collections.namedtuple("Region", "type start virtual size runtime")


def tree_at(machine, address):
    size = int.from_bytes(machine.read(address + 4, 4), "big")
    return libfdt.Fdt(machine.read(address, size))


def properties(tree, path):
    found = {}
    offset = tree.first_property_offset(tree.path_offset(path), libfdt.QUIET_NOTFOUND)
    while offset >= 0:
        value = tree.get_property_by_offset(offset)
        found[value.name] = bytes(value)
        offset = tree.next_property_offset(offset, libfdt.QUIET_NOTFOUND)
    return found


class HandedOver:
    """Follows the pointers from r2, the way a kernel does."""

    def __init__(self, machine, kernel):
        self.machine = machine
        self.entry = machine.kernel_entry(kernel)
        self.tree = tree_at(machine, self.entry.r2)
        self.chosen = properties(self.tree, "/chosen")
        self.messages = stub_messages(machine.console)

        start, step = self.number("uefi-mmap-start", 8), self.number("uefi-mmap-desc-size", 4)
        self.regions = []
        for address in range(start, start + self.number("uefi-mmap-size", 4), step):
            kind, physical, virtual, pages, flags = machine.unpack("I4xQQQQ", address)
            runtime = bool(flags & RUNTIME)
            self.regions.append(Region(kind, physical, virtual, pages * 4096, runtime))

        system_table = self.number("uefi-system-table", 8)
        assert machine.read(system_table, 8) == b"IBI SYST"
        count, self.table_pointer = machine.unpack("II", system_table + 0x40)
        first = self.physical(self.table_pointer)
        entries = (machine.unpack("16sI", first + 20 * n) for n in range(count))
        self.tables = {str(uuid.UUID(bytes_le=guid)).upper(): at for guid, at in entries}

    def number(self, name, size):
        value = self.chosen[f"kelpo,{name}"]
        assert len(value) == size
        return int.from_bytes(value, "big")

    def physical(self, address):
        for region in self.regions:
            if region.runtime and 0 <= address - region.virtual < region.size:
                return address - region.virtual + region.start
        return address

    def types_of(self, start, size):
        """The memory types of a range, all of which must be in the map."""
        end = start + size
        parts = [r for r in self.regions if r.start < end and start < r.start + r.size]
        assert sum(min(r.start + r.size, end) - max(r.start, start) for r in parts) == size
        return {region.type for region in parts}


def stub_messages(console):
    return re.findall(r"EFI stub: (.*?)\r+\n", console)
