// Plays the boot head for the unpacker, and liblzma for a second opinion.
#pragma once

#include "unpack/globals.h"

#include <lzma.h>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr char wrong_magic[] = "Input is not in the XZ format (wrong magic bytes)";
constexpr char unsupported[] =
    "Input was encoded with settings that are not supported by this XZ decoder";
constexpr char corrupt[] = "XZ-compressed data is corrupt";

// Clears the unpacker's variables and points its table at them and at the payload.
UnpackGlobals& prepare_unpacker(const Bytes& payload = {}, ErrorCallback on_error = nullptr);

// A stream with the size word behind it.
Bytes payload_of(Bytes stream, uint32_t size);

struct Unpacked {
    std::string error; // empty on success
    Bytes bytes;
};

// Input, output and heap each lie in a block of just their size.
Unpacked unpack(const Bytes& stream, uint32_t size, uint32_t heap_size = 29720);

// The bytes are those that liblzma got as far as.
struct Opinion {
    bool accepted;
    Bytes bytes;
};

Opinion ask_liblzma(const Bytes& stream, uint32_t room, uint32_t flags = 0);
