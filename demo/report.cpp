// What the demo kernel says about the way it was entered.

#include <stdint.h>

// As start.S pushes it.
struct Entry {
    uint32_t r0, r1, r2;
    uint32_t cpsr;
    uint32_t control; // HSCTLR in HYP mode, else SCTLR
    uint32_t hvbar;   // 0 outside HYP mode
    const uint8_t* start;
    uint32_t size;
};

extern "C" void print(const char* text);

namespace {

void print_field(const char* label, uint32_t value)
{
    char digits[9];
    digits[8] = '\0';
    for (int i = 7; i >= 0; i--, value >>= 4)
        digits[i] = "0123456789abcdef"[value & 15];
    print(label);
    print("=0x");
    print(digits);
}

void print_switch(const char* label, uint32_t value, int bit)
{
    print(label);
    print((value >> bit & 1) != 0 ? "=on" : "=off");
}

const char* mode_name(uint32_t cpsr)
{
    const uint32_t mode = cpsr & 0x1F;
    if (mode == 0x13)
        return "SVC";
    return mode == 0x1A ? "HYP" : "other";
}

// Bit by bit, so that it shares nothing with the unpacker whose work it checks.
uint32_t crc32(const uint8_t* bytes, uint32_t size)
{
    uint32_t crc = UINT32_MAX;
    for (uint32_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            crc = crc >> 1 ^ (0xEDB88320 & -(crc & 1));
    }
    return ~crc;
}

} // namespace

extern "C" void report_entry(const Entry& entry)
{
    print("Kelpo demo kernel entered\n");
    print_field("  address", reinterpret_cast<uintptr_t>(entry.start));
    print_field(" size", entry.size);
    print_field(" crc32", crc32(entry.start, entry.size));
    print_field("\n  r0", entry.r0);
    print_field(" r1", entry.r1);
    print_field(" r2", entry.r2);
    print("\n  mode=");
    print(mode_name(entry.cpsr));
    print_field(" cpsr", entry.cpsr);
    print_field(" hvbar", entry.hvbar);
    print_switch("\n  mmu", entry.control, 0);
    print_switch(" dcache", entry.control, 2);
    print_switch(" icache", entry.control, 12);
    print_field(" sctlr", entry.control);
    print("\n");
}
