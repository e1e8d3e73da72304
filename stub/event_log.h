// A copy of the TPM event log for the kernel. The firmware's own does not outlive boot services.
#pragma once

#include "stub/uefi/security.h"

constexpr uefi::Guid EventLogConfigTableGuid = uefi::guid("B7799CB0-ECA2-4943-9667-1FAE07B747FA");

// The log's bytes follow the last field directly, and the record's padding comes behind them.
struct EventLogRecord {
    uint32_t log_size;
    uint32_t final_events_preboot_size; // how much of the final-events table the copy also holds
    uint8_t log_format;                 // a uefi::EventLogFormat

    uint8_t* log_bytes() { return reinterpret_cast<uint8_t*>(this) + 9; }
};

static_assert(offsetof(EventLogRecord, log_format) == 8, "the kernel reads it there");
static_assert(sizeof(EventLogRecord) == 12, "the kernel reserves that much more than the log");

// Installs the record if there is a log. The boot goes on whatever happens.
void capture_tpm_event_log();

// The size of an event of a crypto-agile log, going by the digest sizes in the log's first
// event. 0 when the two do not fit together.
uint32_t pcr_event2_size(const uint8_t* event, const uint8_t* header);
