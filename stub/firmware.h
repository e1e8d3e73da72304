// The way to the firmware's services, and an owner for the pool blocks that they hand out.
#pragma once

#include "stub/settings.h"
#include "stub/uefi/services.h"

#include <span>
#include <utility>

using uefi::failed;
using uefi::Status;

inline uefi::BootServices& boot_services()
{
    return *firmware_system_table->boot_services;
}

inline uefi::RuntimeServices& runtime_services()
{
    return *firmware_system_table->runtime_services;
}

// For a call whose failure leaves nothing else to do.
inline void ignore(Status /*status*/) {}

// Boot services map all memory to itself, so a physical address is also a pointer.
template <typename T = uint8_t>
T* at_address(uint32_t address)
{
    return reinterpret_cast<T*>(uintptr_t{address});
}

template <typename Protocol>
Status handle_protocol(uefi::Handle handle, const uefi::Guid& guid, Protocol*& interface)
{
    return boot_services().handle_protocol(handle, &guid, reinterpret_cast<void**>(&interface));
}

template <typename Protocol>
Status locate_protocol(const uefi::Guid& guid, Protocol*& interface)
{
    return boot_services().locate_protocol(&guid, nullptr, reinterpret_cast<void**>(&interface));
}

// The handles that carry a protocol. With a size of 0, EFI_BUFFER_TOO_SMALL means there are some.
Status locate_handles(const uefi::Guid& protocol, uefi::Uintn& size, uefi::Handle* handles);

// The first table listed under the GUID, or null.
void* lookup_configuration_table(uefi::Guid guid);

Status install_configuration_table(const uefi::Guid& guid, void* table);
void remove_configuration_table(const uefi::Guid& guid);

// Stores the block only on success.
Status allocate_pool(uefi::MemoryType type, uint32_t size, void** block);

// Does nothing for null.
void free_pool(void* block);

// Owns a pool block and frees it at the end of its scope.
template <typename T>
class Pool {
public:
    Pool() = default;
    explicit Pool(T* block) : block_(block) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() { free_pool(block_); }

    Status allocate(uint32_t size = sizeof(T), uefi::MemoryType type = uefi::MemoryType::LoaderData)
    {
        return allocate_pool(type, size, reinterpret_cast<void**>(&block_));
    }

    // Installs the block as a configuration table. On success it belongs to the table's reader.
    Status publish(const uefi::Guid& guid)
    {
        const Status status = install_configuration_table(guid, block_);
        if (!failed(status))
            release();
        return status;
    }

    // Gives the block up without freeing it.
    T* release() { return std::exchange(block_, nullptr); }

    [[nodiscard]] T* get() const { return block_; }
    T* operator->() const { return block_; }

    // The whole elements within a size in bytes.
    [[nodiscard]] std::span<T> elements(uint32_t size) const { return {block_, size / sizeof(T)}; }

private:
    T* block_ = nullptr;
};
