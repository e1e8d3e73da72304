// The firmware's road, from the PE entry point to the boot head.

#include "stub/entry.h"

#include "head/hand_over.h"
#include "lib/bytes.h"
#include "stub/boot_exit.h"
#include "stub/command_line.h"
#include "stub/console.h"
#include "stub/device_tree.h"
#include "stub/event_log.h"
#include "stub/files.h"
#include "stub/framebuffer.h"
#include "stub/initrd.h"
#include "stub/kernel_region.h"
#include "stub/options.h"
#include "stub/processor_mode.h"
#include "stub/rng_seed.h"
#include "stub/secure_boot.h"
#include "unpack/stack_guard.h"

#include <string.h>

namespace {

// Owns the framebuffer record, if there is one, and takes it back at the end of its scope.
class Framebuffer {
public:
    Framebuffer() = default;
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    ~Framebuffer() { remove_framebuffer_record(record_); }

    void set_up()
    {
        const uefi::Guid& protocol = uefi::EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
        uefi::Uintn handles_size = 0;
        if (locate_handles(protocol, handles_size, nullptr) != Status::BufferTooSmall)
            return;

        record_ = install_framebuffer_record();
        if (record_ != nullptr && failed(configure_framebuffer(record_, protocol, handles_size)))
            remove_framebuffer_record(release());
    }

    FramebufferRecord* release() { return std::exchange(record_, nullptr); }

private:
    FramebufferRecord* record_ = nullptr;
};

struct SourceTree {
    const void* blob = nullptr;
    uint32_t size = 0;
};

// No signature covers a tree from a file, and a tree can make a kernel do anything.
Status load_tree_files(const uefi::LoadedImage* image, const char* command_line, Pages& tree)
{
    if (query_secure_boot_state() != secure_boot_disabled) {
        if (strstr(command_line, "dtb=") != nullptr)
            stub_log(AT_ERROR "ERROR: Ignoring DTB from command line.\n");
        return Status::Success;
    }
    return load_files_named_by_option(image, u"dtb=", 4 * sizeof(char16_t), UINT32_MAX, UINT32_MAX,
                                      &tree.address, &tree.size);
}

SourceTree choose_source_tree(const Pages& loaded_tree)
{
    if (loaded_tree.address != 0) {
        stub_log(AT_INFO "Using DTB from command line\n");
        return {at_address(loaded_tree.address), loaded_tree.size};
    }

    SourceTree source;
    source.blob = find_firmware_device_tree(&source.size);
    stub_log(source.blob != nullptr ? AT_INFO "Using DTB from configuration table\n"
                                    : AT_INFO "Generating empty DTB\n");
    return source;
}

// Early on, the kernel can reach no further than 512 MB above its base.
void load_initrd(uint32_t kernel_address, Pages& initrd)
{
    constexpr uint32_t reach = 0x20000000;
    const uint32_t base = align_down(kernel_address, 0x400000);
    const uint32_t limit = base <= UINT32_MAX - reach ? base + reach : UINT32_MAX;

    if (failed(load_initrd_via_load_file2(&initrd.address, &initrd.size, limit)))
        stub_log(AT_ERROR "ERROR: Failed to load initrd!\n");
}

void read_runtime_properties()
{
    // Such firmware splits a driver's code and data into regions that must keep their distance.
    const auto* properties = static_cast<const uefi::PropertiesTable*>(
        lookup_configuration_table(uefi::EFI_PROPERTIES_TABLE_GUID));
    flat_runtime_mapping = properties != nullptr && (properties->memory_protection_low &
                                                     uefi::runtime_data_not_executable) != 0;

    const auto* runtime = static_cast<const uefi::RuntimePropertiesTable*>(
        lookup_configuration_table(uefi::EFI_RT_PROPERTIES_TABLE_GUID));
    if (runtime != nullptr &&
        (runtime->runtime_services_supported & uefi::supports_set_virtual_address_map) == 0)
        opt_novamap = true;
}

void install_memreserve_table()
{
    Pool<MemreserveRecord> record;
    if (failed(record.allocate())) {
        stub_log(AT_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    *record.get() = {};
    if (failed(record.publish(MemreserveConfigTableGuid)))
        stub_log(AT_ERROR "ERROR: Failed to install memreserve config table!\n");
}

Status give_up(const char* message, Status status)
{
    stub_log(message);
    return status;
}

} // namespace

// Each return releases what the owners above it hold, the latest first.
Status uefi_image_entry(uefi::Handle image_handle, uefi::SystemTable* system_table)
{
    firmware_system_table = system_table;
    if (system_table->header.signature != uefi::system_table_signature)
        return Status::InvalidParameter;
    set_up_stack_guard();

    Status status = note_processor_mode_at_entry();
    if (failed(status))
        return status;

    uefi::LoadedImage* image = nullptr;
    status = handle_protocol(image_handle, uefi::EFI_LOADED_IMAGE_PROTOCOL_GUID, image);
    if (failed(status))
        return give_up(AT_ERROR "ERROR: Failed to get loaded image protocol\n", status);

    int32_t command_line_size = 0;
    Pool<char> command_line(load_options_to_utf8(image, &command_line_size));
    if (command_line.get() == nullptr)
        return give_up(AT_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n",
                       Status::OutOfResources);

    status = parse_stub_options(command_line.get());
    if (failed(status))
        return give_up(AT_ERROR "ERROR: Failed to parse options\n", status);

    stub_log(AT_INFO "Booting Kelpo Kernel...\n");

    Framebuffer framebuffer;
    framebuffer.set_up();

    uint32_t kernel_address = 0;
    Pages kernel_region;
    status = reserve_kernel_region(&kernel_address, &kernel_region.address, &kernel_region.size);
    if (failed(status))
        return give_up(AT_ERROR "ERROR: Failed to relocate kernel\n", status);

    capture_tpm_event_log();

    Pages loaded_tree;
    status = load_tree_files(image, command_line.get(), loaded_tree);
    if (failed(status))
        return give_up(AT_ERROR "ERROR: Failed to load device tree!\n", status);
    const SourceTree source = choose_source_tree(loaded_tree);

    Pages initrd;
    if (!opt_noinitrd)
        load_initrd(kernel_address, initrd);

    ignore(install_rng_seed_table());
    read_runtime_properties();
    install_memreserve_table();

    uint32_t tree_address = 0;
    status = prepare_tree_and_leave_boot_services(image_handle, &tree_address, initrd.address,
                                                  initrd.size, command_line.get(), source.blob,
                                                  source.size);
    if (failed(status))
        return give_up(AT_ERROR "ERROR: Failed to update FDT and exit boot services\n", status);

    // Boot services are gone, and all of this is the kernel's.
    command_line.release();
    framebuffer.release();
    kernel_region.release();
    loaded_tree.release();
    initrd.release();

    note_processor_mode_after_exit();
    const void* tree = at_address(tree_address);
    firmware_stub_handover(kernel_address, tree, device_tree_size(tree));
}
