"""Runs the built code instruction by instruction, on a core whose caches can go wrong.

Unicorn does the arithmetic. Coprocessor 15, the processor modes and the caches are modelled here,
pessimistically: a line written with the data cache on stays dirty until the code cleans it, and
one written with the instruction cache on stays stale until the code invalidates that.
"""

import ctypes
import dataclasses
import mmap
import struct

import unicorn
from unicorn import arm_const as arm

SVC, HYP = 0x13, 0x1A
MMU_ON, DCACHE_ON, BARRIERS_ON, ICACHE_ON = 1 << 0, 1 << 2, 1 << 5, 1 << 12
LINE = 32
DCACHE_SIZE = 0x4000
RETURN_ADDRESS = 0x7F000000
SCRATCH = 0x7E000000

# Registers and operations are named "CRn.CRm.opc2", with "h" in front for opc1 = 4.
SCTLR, TTBR0, HSCTLR, HVBAR = "1.0.0", "2.0.0", "h1.0.0", "h12.0.0"
MPU_BUFFERABLE = "3.0.0"
BARRIERS = ("7.5.4", "7.10.4", "7.10.5")

REGISTERS = [getattr(arm, f"UC_ARM_REG_R{n}") for n in range(13)]
REGISTERS += [arm.UC_ARM_REG_SP, arm.UC_ARM_REG_LR, arm.UC_ARM_REG_PC]
SP, LR, PC = 13, 14, 15


@dataclasses.dataclass(frozen=True)
class Processor:
    midr: int
    ctr: int = None  # a core without the register answers with its main ID
    mmfr0: int = 0
    mmfr1: int = 0
    write_back: bool = True  # otherwise one cache for both, which writes through
    armv7: bool = False  # otherwise anything beyond ARMv4 is an undefined instruction
    mpu_sets: int = 0  # with an early protection unit: the sets of its four-way data cache


CORTEX_A15 = Processor(0x412FC0F1, ctr=0x8444C004, mmfr0=5, armv7=True)
SA1100 = Processor(0x4401A11B)
ARM946 = Processor(0x41059461, mpu_sets=64)


class Fault(AssertionError):
    """The code did something that goes wrong on a real core."""


def lines(start, size):
    return set(range(start // LINE, (start + size + LINE - 1) // LINE))


class Core:
    def __init__(self, processor, image, base, mode=SVC, cp15=None):
        self.processor, self.image, self.base = processor, image, base
        self.status = mode  # the CPSR without its flags
        self.spsr = {}
        self.elr = None
        self.cp15 = {
            "0.0.0": processor.midr,
            "0.0.1": processor.ctr or processor.midr,
            "0.1.4": processor.mmfr0,
            "0.1.5": processor.mmfr1,
            **(cp15 or {}),
        }
        self.read_only = set()
        self.in_effect = dict(self.cp15)  # as of the last ISB or exception return

        self.dirty, self.stale, self.lost = set(), set(), set()
        self.unified = set()  # dirty, but fetchable for as long as the MMU is on
        self.filled, self.indices = set(), set()

        self.trace = []  # (name, value) of each write to the coprocessor
        self.executed = {}  # each address, in the order of first execution
        self.reads, self.written, self.stack_pointers = [], {}, set()

        self.memory = mmap.mmap(-1, 1 << 32, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        self.engine = unicorn.Uc(unicorn.UC_ARCH_ARM, unicorn.UC_MODE_ARM)
        model = arm.UC_CPU_ARM_CORTEX_A8 if processor.armv7 else arm.UC_CPU_ARM_SA1100
        self.engine.ctl_set_cpu_model(model)
        host = ctypes.addressof(ctypes.c_char.from_buffer(self.memory))
        for start in range(0, 1 << 32, 1 << 30):
            self.engine.mem_map_ptr(start, 1 << 30, unicorn.UC_PROT_ALL, host + start)
        self.engine.hook_add(unicorn.UC_HOOK_CODE, self._fetch)
        self.engine.hook_add(unicorn.UC_HOOK_MEM_READ, self._read)
        self.engine.hook_add(unicorn.UC_HOOK_MEM_WRITE, self._write)
        self.store(base, image.bytes)

    # What a test does

    def __getitem__(self, register):
        return self.engine.reg_read(REGISTERS[register])

    def __setitem__(self, register, value):
        self.engine.reg_write(REGISTERS[register], value & 0xFFFFFFFF)

    def store(self, address, data):
        self.memory[address : address + len(data)] = data

    def word(self, address):
        return struct.unpack_from("<I", self.memory, address)[0]

    def address_of(self, symbol):
        return self.base + self.image.symbols[symbol]

    def run(self, start, done):
        self.done = done
        self.engine.emu_start(start, 1, count=5_000_000)
        assert done(self[PC]), f"still running at {self[PC]:#x}"

    def call(self, symbol, *arguments, **registers):
        """Calls a routine with the given r0, r1, ..., and a telltale in each other register."""
        self.before = [0xA5A50000 + 0x10 * n for n in range(SP)] + [SCRATCH]
        self.before[: len(arguments)] = arguments
        for name, value in registers.items():
            self.before[int(name[1:])] = value
        for register, value in enumerate(self.before + [RETURN_ADDRESS]):
            self[register] = value
        self.run(self.address_of(symbol), lambda pc: pc == RETURN_ADDRESS)
        return self[0]

    def changed_registers(self):
        return {n for n, value in enumerate(self.before) if self[n] != value & 0xFFFFFFFF}

    def boot(self, tree=b"", kernel_address=None):
        """Enters the image as a boot loader does."""
        self.store(SCRATCH, tree)
        self[2] = SCRATCH
        self.run_to_kernel(self.base, kernel_address or (self.base & 0xF8000000) + 0x8000)

    def run_to_kernel(self, start, address):
        """Runs up to the kernel's first instruction, which must find all its bytes in memory.

        A line that is left dirty could be written back over the kernel's data at any later time.
        """
        kernel = self.image.kernel
        self.run(start, lambda pc: pc == address and self.memory[pc : pc + 16] == kernel[:16])
        assert self.memory[address : address + len(kernel)] == kernel
        self.expect_in_memory(address, len(kernel))
        if left := self.dirty & {written // LINE for written in self.written}:
            raise Fault(f"{len(left)} lines from {min(left) * LINE:#x} on are left dirty")
        self.final_base = self.last_pc - 12 - self.image.symbols["enter_unpacked_kernel"]

    def expect_in_memory(self, address, size):
        if lines(address, size) & (self.dirty | self.stale | self.lost):
            raise Fault(f"the bytes at {address:#x} are still in a cache")

    @property
    def mode(self):
        return self.status & 0x1F

    @property
    def control(self):
        return self.cp15.get(HSCTLR if self.mode == HYP else SCTLR, 0)

    @property
    def stack_used(self):
        tops = [base + self.image.symbols["stack_top"] for base in (self.base, self.final_base)]
        return max(min(top - sp for top in tops if top >= sp) for sp in self.stack_pointers)

    @property
    def heap_used(self):
        alloc_next = self.final_base + self.image.symbols["unpack_globals_end"] - 4
        return self.written[alloc_next] - self.final_base - self.image.symbols["stack_top"]

    # Memory and caches

    def _section(self, address):
        """The flat map's entry for an address; None unless the head has switched an MMU on."""
        table = self.cp15.get(TTBR0, 0)
        if table & 0x3FFF or not table or not self.control & MMU_ON:
            return None
        return self.word(table + (address >> 20) * 4)

    def _caches(self, address):
        entry = self._section(address)
        return self.control & DCACHE_ON and (entry is None or entry & 0x8)

    def _writes_back(self, address):
        """Under an early protection unit, a region that is not bufferable writes through."""
        bufferable = not self.processor.mpu_sets or self.cp15.get(MPU_BUFFERABLE, 0) & 1 << 7
        return bufferable and self._caches(address)

    def _read(self, _engine, _access, address, size, _value, _data):
        if address % size:
            raise Fault(f"unaligned read at {address:#x}")
        if address // LINE in self.lost:
            raise Fault(f"read at {address:#x} of a line that was invalidated while dirty")
        self.reads.append(address)

        # A run of fills as long as twice the cache has replaced every line in it.
        if self.dirty and self._caches(address):
            self.filled.add(address // LINE)
            if len(self.filled) * LINE >= 2 * DCACHE_SIZE:
                self.dirty.clear()

    def _write(self, _engine, _access, address, size, value, _data):
        if address % size:
            raise Fault(f"unaligned write at {address:#x}")
        self.written[address] = max(self.written.get(address, 0), value & 0xFFFFFFFF)
        sp = self[SP]
        if -64 <= address - sp < 4096:
            self.stack_pointers.add(min(sp, address))

        if self.processor.write_back:
            self.filled.clear()
            self.indices.clear()
            if self._writes_back(address):
                self.dirty.add(address // LINE)
            if self.control & ICACHE_ON:
                self.stale.add(address // LINE)

    def _maintain(self, name, value):
        if name in ("7.14.0", "7.15.0"):
            self.dirty.clear()
        elif name == "7.14.1":
            size = 4 << (self.processor.ctr >> 16 & 0xF)
            self.dirty -= lines(value & -size, size)
        elif name == "7.14.2":
            # A line may be in any way of its set.
            sets = self.processor.mpu_sets
            index = value // LINE % sets
            self.indices.add((index, value >> 30))
            if all((index, way) in self.indices for way in range(4)):
                self.dirty = {line for line in self.dirty if line % sets != index}
        if name in ("7.6.0", "7.7.0"):
            self.lost |= self.dirty
            self.dirty.clear()
        if name in ("7.5.0", "7.7.0"):
            self.stale &= self.dirty  # those would be fetched again from old memory

    # Instructions

    def _fetch(self, _engine, pc, size, _data):
        line = pc // LINE
        if line in self.dirty and not (line in self.unified and self.control & MMU_ON):
            raise Fault(f"executes {pc:#x} while it is dirty")
        if line in self.stale or line in self.lost:
            raise Fault(f"executes {pc:#x} while it is stale")
        if self.processor.armv7 and pc != RETURN_ADDRESS and (self._section(pc) or 0) & 0x10:
            raise Fault(f"executes {pc:#x} in an execute-never section")
        if self.done(pc):
            self.engine.emu_stop()
            return

        self.last_pc = pc
        self.executed[pc] = True
        word = self.word(pc)
        if size == 4 and (handler := self._decode(word)):
            if handler == self._mcr and self.processor.armv7:
                self._expect_defined(self._cp15_name(word))
            self[PC] = (self._passes(word >> 28) and handler(word)) or pc + 4

    def _expect_defined(self, name):
        """On ARMv7, an undefined operation may trap even when its condition fails."""
        if name.startswith("8.") and not self.processor.mmfr0 & 0xF:
            raise Fault("a TLB operation on a core without an MMU")
        settled = self.in_effect.get(HSCTLR if self.mode == HYP else SCTLR, 0)
        if name in BARRIERS and not self.control & settled & BARRIERS_ON:
            raise Fault("a coprocessor barrier before CP15BEN is in effect")

    def _decode(self, word):
        if word & 0x0F000F10 == 0x0E000F10:
            return self._mrc if word & 1 << 20 else self._mcr
        if word & 0x0FBF0FFF == 0x010F0000:
            return self._mrs
        if word & 0x0FB0FFF0 == 0x0120F000:
            return self._msr
        if word & ~0xF == 0xE12EF300 or word in (0xE160006E, 0xE1400070, 0xF57FF06F):
            return self._armv7
        return None

    def _flags(self):
        return self.engine.reg_read(arm.UC_ARM_REG_CPSR) & 0xF0000000

    def _set_flags(self, flags):
        self.engine.reg_write(arm.UC_ARM_REG_APSR_NZCV, flags & 0xF0000000)

    def _passes(self, condition):
        n, z, c, v = (bool(self._flags() >> bit & 1) for bit in (31, 30, 29, 28))
        tests = (z, c, n, v, c and not z, n == v, n == v and not z)
        return condition >= 14 or tests[condition >> 1] != bool(condition & 1)

    def _cp15_name(self, word):
        prefix = {0: "", 4: "h"}[word >> 21 & 7]
        if prefix and self.mode != HYP:
            raise Fault("a hypervisor register is used outside HYP mode")
        return f"{prefix}{word >> 16 & 15}.{word & 15}.{word >> 5 & 7}"

    def _mrc(self, word):
        name = self._cp15_name(word)
        if name != "7.14.3":
            self[word >> 12 & 15] = self.cp15.get(name, 0)
            return
        # Test and clean: each call cleans some lines, and Z says that none is left.
        self.trace.append((name, 0))
        self.dirty -= set(sorted(self.dirty)[:64])
        self._set_flags(0 if self.dirty else 1 << 30)

    def _mcr(self, word):
        name, value = self._cp15_name(word), self[word >> 12 & 15]
        self.trace.append((name, value))
        self._maintain(name, value)
        if name not in self.read_only:
            self.cp15[name] = value

    def _mrs(self, word):
        saved = word & 1 << 22
        self[word >> 12 & 15] = self.spsr[self.mode] if saved else self._flags() | self.status

    def _msr(self, word):
        value = self[word & 15]
        if word & 1 << 22:
            self.spsr[self.mode] = value
        else:
            assert word >> 16 & 15 == 1 and self.mode != HYP
            self.status = self.status & ~0xFF | value & 0xFF

    def _armv7(self, word):
        if not self.processor.armv7:
            raise Fault(f"undefined instruction {word:#x}")
        if word == 0xF57FF06F:
            self.trace.append(("isb", 0))
            self.in_effect = dict(self.cp15)
        elif word == 0xE1400070:  # HVC
            slot = 0x08 if self.mode == HYP else 0x14
            self.spsr[HYP], self.elr = self._flags() | self.status, self.last_pc + 4
            self.status = 0x1C0 | HYP
            return self.cp15[HVBAR] + slot
        elif word == 0xE160006E:  # ERET
            self.in_effect = dict(self.cp15)
            self._set_flags(self.spsr[HYP])
            self.status = self.spsr[HYP] & 0x1FF
            return self.elr
        else:
            self.elr = self[word & 15]
        return None
