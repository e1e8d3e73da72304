#include "stub/event_log.h"

#include "lib/bytes.h"
#include "stub/console.h"
#include "stub/firmware.h"

#include <algorithm>
#include <string.h>

namespace {

using uefi::EventLogFormat;

constexpr uint32_t record_overhead = sizeof(EventLogRecord);

struct EventLog {
    EventLogFormat format;
    uint32_t start;
    uint32_t last_entry;
    bool empty;
};

// The first event of a crypto-agile log, up to its table of digest sizes.
struct LogHeader {
    uefi::PcrEvent event;
    uefi::SpecIdEvent body;
};

// Nothing in a log is aligned, so a record is read by copying it.
template <typename T>
T copy_of(const uint8_t* bytes)
{
    T record;
    memcpy(&record, bytes, sizeof record);
    return record;
}

// Fails when the sum does not fit in 32 bits.
bool add_to(uint32_t& size, uint32_t more)
{
    return !__builtin_add_overflow(size, more, &size);
}

// How many digest sizes the first event of a crypto-agile log lists; 0 for any other event.
uint32_t count_algorithms(const uint8_t* header)
{
    const auto event = copy_of<uefi::PcrEvent>(header);
    if (event.pcr_index != 0 || event.event_type != uefi::event_no_action ||
        !std::ranges::all_of(event.digest, [](uint8_t byte) { return byte == 0; }) ||
        event.event_size < sizeof(uefi::SpecIdEvent))
        return 0;

    const auto body = copy_of<uefi::SpecIdEvent>(header + offsetof(LogHeader, body));
    const uint32_t room = (event.event_size - sizeof body) / sizeof(uefi::AlgorithmSize);
    if (memcmp(body.signature, "Spec ID Event03", sizeof body.signature) != 0 ||
        body.number_of_algorithms > room)
        return 0;
    return body.number_of_algorithms;
}

// The size of a digest together with the algorithm ID in front of it; 0 for an unlisted ID.
uint32_t tagged_digest_size(const uint8_t* digest, const uint8_t* header, uint32_t algorithm_count)
{
    const uint16_t id = load_le16(digest);
    const uint8_t* entry = header + sizeof(LogHeader);
    for (; algorithm_count != 0; algorithm_count--, entry += sizeof(uefi::AlgorithmSize)) {
        const auto algorithm = copy_of<uefi::AlgorithmSize>(entry);
        if (algorithm.algorithm_id == id)
            return sizeof id + algorithm.digest_size;
    }
    return 0;
}

uint32_t pcr_event_size(const uint8_t* event)
{
    uint32_t size = sizeof(uefi::PcrEvent);
    return add_to(size, copy_of<uefi::PcrEvent>(event).event_size) ? size : 0;
}

bool locate_log(uefi::Tcg2* tcg, EventLogFormat format, EventLog& log)
{
    uefi::PhysicalAddress location = 0;
    uefi::PhysicalAddress last_entry = 0;
    uint8_t truncated = 0;
    const Status status = tcg->get_event_log(tcg, format, &location, &last_entry, &truncated);

    log = {format, static_cast<uint32_t>(location), static_cast<uint32_t>(last_entry),
           last_entry == 0};
    return !failed(status) && location != 0;
}

// The firmware says where the last event begins, not where it ends. One that cannot be measured
// is left out. Fails when the log makes no sense or the record could not hold it.
bool measure_log(const EventLog& log, uint32_t& size)
{
    size = 0;
    if (log.empty)
        return true;
    if (log.last_entry < log.start)
        return false;

    const uint8_t* last = at_address(log.last_entry);
    size = log.format == EventLogFormat::CryptoAgile ? pcr_event2_size(last, at_address(log.start))
                                                     : pcr_event_size(last);
    return add_to(size, log.last_entry - log.start) && size <= UINT32_MAX - record_overhead;
}

// From the first GetEventLog on, the firmware writes each event to the final-events table too.
// The kernel needs to know how many of those it will find twice.
uint32_t measure_final_events(const uint8_t* header)
{
    const auto* table = static_cast<const uint8_t*>(
        lookup_configuration_table(uefi::EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
    if (table == nullptr)
        return 0;

    const uint8_t* events = table + sizeof(uefi::FinalEventsTable);
    auto count = static_cast<int32_t>(copy_of<uefi::FinalEventsTable>(table).number_of_events);
    uint32_t total = 0;
    for (; count > 0; count--) {
        const uint32_t size = pcr_event2_size(events + total, header);
        if (size == 0 || size > UINT32_MAX - total)
            break;
        total += size;
    }
    return total;
}

} // namespace

uint32_t pcr_event2_size(const uint8_t* event, const uint8_t* header)
{
    const uint32_t algorithm_count = count_algorithms(header);
    if (algorithm_count == 0)
        return 0;
    const auto start = copy_of<uefi::PcrEvent2>(event);
    if (start.digest_count != algorithm_count)
        return 0;

    uint32_t size = sizeof start;
    for (uint32_t digest = 0; digest < start.digest_count; digest++) {
        const uint32_t digest_size = tagged_digest_size(event + size, header, algorithm_count);
        if (digest_size == 0 || !add_to(size, digest_size))
            return 0;
    }

    // An event of no type and no size is the unused room behind a log.
    const auto event_size = copy_of<uint32_t>(event + size);
    if (start.event_type == 0 && event_size == 0)
        return 0;
    return add_to(size, sizeof event_size) && add_to(size, event_size) ? size : 0;
}

void capture_tpm_event_log()
{
    uefi::Tcg2* tcg = nullptr;
    if (failed(locate_protocol(uefi::EFI_TCG2_PROTOCOL_GUID, tcg)))
        return;

    EventLog log;
    if (!locate_log(tcg, EventLogFormat::CryptoAgile, log) &&
        !locate_log(tcg, EventLogFormat::Tcg12, log))
        return;

    uint32_t log_size = 0;
    if (!measure_log(log, log_size))
        return;

    Pool<EventLogRecord> record;
    if (failed(record.allocate(log_size + record_overhead, uefi::MemoryType::AcpiReclaim))) {
        stub_log(AT_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    memset(record.get(), 0, log_size + record_overhead);
    record->log_size = log_size;
    if (log.format == EventLogFormat::CryptoAgile)
        record->final_events_preboot_size = measure_final_events(at_address(log.start));
    record->log_format = static_cast<uint8_t>(log.format);
    memcpy(record->log_bytes(), at_address(log.start), log_size);

    ignore(record.publish(EventLogConfigTableGuid));
}
