"""What the hypervisor stub writes, which QEMU's cores show only in part."""

import pytest
from support.core import CORTEX_A15, HYP, SA1100, SCTLR, Core

BASE = 0x80100000
ALL = 0xFFFFFFFF
ICC_HSRE, ICH_HCR = "h12.9.5", "h12.11.0"


@pytest.mark.parametrize(
    "has_gic, enable_sticks, gic_writes",
    [
        (False, True, []),
        (True, True, [(ICC_HSRE, 0xF), ("isb", 0), (ICH_HCR, 0)]),
        (True, False, [(ICC_HSRE, 0xF), ("isb", 0)]),
    ],
)
def test_setup_clears_every_trap(image, has_gic, enable_sticks, gic_writes):
    found = {"h1.1.1": ALL, SCTLR: ALL & ~0x20, "0.0.5": 0x80000102, ICC_HSRE: 6}
    core = Core(CORTEX_A15, image, BASE, HYP, cp15={**found, "0.1.1": has_gic << 28 | 0x11011})
    core.read_only = set() if enable_sticks else {ICC_HSRE}
    core.call("hyp_stub_setup")

    assert core.changed_registers() <= {4, 7}
    assert core.trace == [
        ("h12.0.0", core.address_of("hyp_stub_vector_table")),
        *((name, 0) for name in ("h1.1.0", "h1.1.2", "h1.1.3", "h1.0.0")),
        ("h1.1.1", 0x1F),
        (SCTLR, ALL & ~0x180180),
        ("h0.0.0", CORTEX_A15.midr),
        ("h0.0.5", 0x80000102),
        *gic_writes,
    ]


def test_setup_does_nothing_outside_hyp_mode_even_on_armv4(image):
    core = Core(SA1100, image, BASE)
    core.call("hyp_stub_setup")
    assert not core.trace and core.changed_registers() <= {4, 7}
