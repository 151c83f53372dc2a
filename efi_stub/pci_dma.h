// Keeps PCI devices out of memory from the exit of boot services until the kernel has an IOMMU up.
#pragma once

// Stops the firmware's drivers behind bridges, then stops every PCI-to-PCI bridge from forwarding
// DMA. A device that cannot be handled is passed over.
void disable_bridge_bus_mastering();
