// Random numbers, and the TPM event log as the TCG EFI Protocol Specification defines it.
#pragma once

#include "stub/uefi/types.h"

namespace uefi {

constexpr Guid EFI_RNG_PROTOCOL_GUID = guid("3152BCA5-EADE-433D-862E-C01CDC291F44");
constexpr Guid EFI_RNG_ALGORITHM_RAW = guid("E43176D7-B6E8-4827-B784-7FFDC4B68561");

struct Rng {
    UnusedSlot get_info;
    Status (*get_rng)(Rng*, const Guid* algorithm, Uintn size, uint8_t* bytes);
};

constexpr Guid EFI_TCG2_PROTOCOL_GUID = guid("607F766C-7455-42BE-930B-E4D76DB2720F");

enum class EventLogFormat : uint32_t {
    Tcg12 = 1,
    CryptoAgile = 2,
};

struct Tcg2 {
    UnusedSlot get_capability;
    Status (*get_event_log)(Tcg2*, EventLogFormat, PhysicalAddress* location,
                            PhysicalAddress* last_entry, uint8_t* truncated);
};

// In a log, the records below lie at any address.

// Every event of a TCG 1.2 log, and the first of a crypto-agile one. The event's bytes follow.
struct PcrEvent {
    uint32_t pcr_index;
    uint32_t event_type;
    uint8_t digest[20];
    uint32_t event_size;
};

constexpr uint32_t event_no_action = 3;

// The bytes of a crypto-agile log's first event. A table of AlgorithmSize follows.
struct SpecIdEvent {
    char signature[16];
    uint32_t platform_class;
    uint8_t version_minor, version_major, errata, uintn_size;
    uint32_t number_of_algorithms;
};

struct AlgorithmSize {
    uint16_t algorithm_id;
    uint16_t digest_size;
};

// A later event of a crypto-agile log. There follow the digests, each behind its 16-bit
// algorithm ID, then a 32-bit size and that many bytes.
struct PcrEvent2 {
    uint32_t pcr_index;
    uint32_t event_type;
    uint32_t digest_count;
};

constexpr Guid EFI_TCG2_FINAL_EVENTS_TABLE_GUID = guid("1E2ED096-30E2-4254-BD89-863BBEF82325");

// The events follow, each a PcrEvent2.
struct FinalEventsTable {
    uint64_t version;
    uint64_t number_of_events;
};

} // namespace uefi
