#include "stub/firmware.h"

#include <string.h>

Status locate_handles(const uefi::Guid& protocol, uefi::Uintn& size, uefi::Handle* handles)
{
    return boot_services().locate_handle(uefi::SearchType::ByProtocol, &protocol, nullptr, &size,
                                         handles);
}

void* lookup_configuration_table(uefi::Guid guid)
{
    const std::span tables(firmware_system_table->configuration_table,
                           firmware_system_table->number_of_table_entries);
    for (const uefi::ConfigurationTable& table : tables) {
        if (memcmp(&table.vendor_guid, &guid, sizeof guid) == 0)
            return table.vendor_table;
    }
    return nullptr;
}

Status install_configuration_table(const uefi::Guid& guid, void* table)
{
    return boot_services().install_configuration_table(&guid, table);
}

void remove_configuration_table(const uefi::Guid& guid)
{
    ignore(install_configuration_table(guid, nullptr));
}

Status allocate_pool(uefi::MemoryType type, uint32_t size, void** block)
{
    void* allocated = nullptr;
    const Status status = boot_services().allocate_pool(type, size, &allocated);
    if (!failed(status))
        *block = allocated;
    return status;
}

void free_pool(void* block)
{
    if (block != nullptr)
        ignore(boot_services().free_pool(block));
}
