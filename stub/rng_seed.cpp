#include "stub/rng_seed.h"

#include "stub/console.h"
#include "stub/uefi/security.h"

#include <string.h>

namespace {

constexpr uint32_t fresh_size = 32;
constexpr uint32_t max_carried_size = 512;

Status draw_random_bytes(uefi::Rng* rng, uint8_t* bytes)
{
    const Status status = rng->get_rng(rng, &uefi::EFI_RNG_ALGORITHM_RAW, fresh_size, bytes);
    return status == Status::Unsupported ? rng->get_rng(rng, nullptr, fresh_size, bytes) : status;
}

// Takes the record over: it ends up either published, or wiped and freed.
Status fill_and_publish(RngSeedRecord* block, uefi::Rng* rng, std::span<const uint8_t> carried)
{
    Pool<RngSeedRecord> record(block);
    const uint32_t size = fresh_size + carried.size();

    Status status = draw_random_bytes(rng, record->bytes());
    if (!failed(status)) {
        record->size = size;
        if (!carried.empty())
            memcpy(record->bytes() + fresh_size, carried.data(), carried.size());
        status = record.publish(RngSeedConfigTableGuid);
    }
    if (failed(status))
        memset(block, 0, sizeof(RngSeedRecord) + size);
    return status;
}

} // namespace

Status install_rng_seed_table()
{
    uefi::Rng* rng = nullptr;
    if (const Status status = locate_protocol(uefi::EFI_RNG_PROTOCOL_GUID, rng); failed(status))
        return status;

    auto* earlier = static_cast<RngSeedRecord*>(lookup_configuration_table(RngSeedConfigTableGuid));
    std::span<uint8_t> carried;
    if (earlier != nullptr && earlier->size <= max_carried_size)
        carried = {earlier->bytes(), earlier->size};

    void* record = nullptr;
    Status status = allocate_pool(uefi::MemoryType::AcpiReclaim,
                                  sizeof(RngSeedRecord) + fresh_size + carried.size(), &record);
    if (failed(status)) {
        stub_log(AT_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    } else {
        status = fill_and_publish(static_cast<RngSeedRecord*>(record), rng, carried);
        if (failed(status))
            stub_log(AT_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
    }

    if (failed(status)) {
        if (earlier != nullptr)
            stub_log(AT_WARNING "WARNING: Retaining bootloader-supplied seed only");
    } else if (!carried.empty()) {
        // A seed is a secret, and freed memory is anybody's.
        memset(carried.data(), 0, carried.size());
        free_pool(earlier);
    }
    return status;
}
