// Keeps PCI devices from writing to memory while the kernel takes the machine over.
#pragma once

// Disconnects the drivers of all devices behind bridges, VGA-compatible ones excepted, and then
// stops bus mastering on every bridge. Failures are reported, and the boot goes on.
void stop_pci_bridge_dma();
