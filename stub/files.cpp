#include "stub/files.h"

#include "stub/command_line.h"
#include "stub/console.h"
#include "stub/memory.h"

#include <string.h>

namespace {

using Units = std::span<const uefi::Utf16Unit>;

constexpr size_t max_name_length = 255;

// Holds the name to open, and then what the firmware says of the file.
struct FileInfoBuffer {
    uefi::FileInfo info;
    char16_t name[max_name_length + 1];
};

static_assert(sizeof(FileInfoBuffer) == 592, "the firmware puts the name directly behind the info");

struct Limits {
    uint32_t soft;
    uint32_t hard;
};

// Owns a file or a directory and closes it at the end of its scope.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile()
    {
        if (file_ != nullptr)
            ignore(file_->close(file_));
    }

    void adopt(uefi::File* file) { file_ = file; }
    [[nodiscard]] uefi::File* get() const { return file_; }

private:
    uefi::File* file_ = nullptr;
};

// Steps behind the next occurrence of the option that has at least one unit behind it. This is
// a plain search: it knows nothing of words, quotes or terminators.
bool skip_past_option(Units& options, const char16_t* option, size_t option_bytes)
{
    const size_t length = option_bytes / sizeof *option;
    for (; options.size() > length; options = options.subspan(1)) {
        if (memcmp(options.data(), option, option_bytes) == 0) {
            options = options.subspan(length);
            return true;
        }
    }
    return false;
}

bool is_slash(char16_t unit)
{
    return unit == '/' || unit == '\\';
}

// Takes a path off the options, in the firmware's form: relative to the root, with backslashes.
void take_file_name(Units& options, char16_t* name)
{
    while (!options.empty() && is_slash(options.front().value))
        options = options.subspan(1);

    size_t length = 0;
    while (length < max_name_length && !options.empty()) {
        const char16_t unit = options.front().value;
        options = options.subspan(1);
        if (unit == '\0' || unit == ' ' || unit == '\n')
            break;
        name[length++] = is_slash(unit) ? u'\\' : unit;
    }
    name[length] = '\0';
}

Status open_volume(uefi::Handle device, OpenFile& root)
{
    uefi::SimpleFileSystem* volume = nullptr;
    Status status = handle_protocol(device, uefi::EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, volume);
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
    }

    uefi::File* directory = nullptr;
    status = volume->open_volume(volume, &directory);
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: Failed to open volume\n");
        return status;
    }
    root.adopt(directory);
    return Status::Success;
}

// Makes the block longer, moving it only when its last page has no room.
Status grow(Pages& block, uint64_t extra_size, Limits limits)
{
    if (extra_size > max_allocation_size - block.size)
        return Status::OutOfResources;
    const auto new_size = static_cast<uint32_t>(block.size + extra_size);

    if (pages_for(new_size) > pages_for(block.size)) {
        uint32_t address = 0;
        Status status = Status::OutOfResources;
        if (limits.soft < limits.hard)
            status = allocate_pages_below(new_size, &address, limits.soft);
        if (status == Status::OutOfResources)
            status = allocate_pages_below(new_size, &address, limits.hard);
        if (failed(status))
            return status;

        if (block.size != 0)
            memcpy(at_address(address), at_address(block.address), block.size);
        release_pages(block.size, block.address);
        block.address = address;
    }
    block.size = new_size;
    return Status::Success;
}

Status read_all(uefi::File* file, uint32_t address, uint32_t size)
{
    while (size != 0) {
        uefi::Uintn count = size;
        if (const Status status = file->read(file, &count, at_address(address)); failed(status))
            return status;
        if (count == 0)
            return Status::DeviceError;
        address += count;
        size -= count;
    }
    return Status::Success;
}

Status append_file(Pages& block, uefi::File* root, FileInfoBuffer& buffer, Limits limits)
{
    uefi::File* file = nullptr;
    Status status = root->open(root, &file, buffer.name, uefi::file_mode_read, 0);
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: Failed to open file: %ls\n", buffer.name);
        return status;
    }
    OpenFile file_owner;
    file_owner.adopt(file);

    uefi::Uintn buffer_size = sizeof buffer;
    status = file->get_info(file, &uefi::EFI_FILE_INFO_ID, &buffer_size, &buffer);
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: Failed to get file info\n");
        return status;
    }

    const uint32_t offset = block.size;
    status = grow(block, buffer.info.file_size, limits);
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: Failed to allocate memory for files\n");
        return status;
    }

    status = read_all(file, block.address + offset, block.size - offset);
    if (failed(status))
        stub_log(AT_ERROR "ERROR: Failed to read file\n");
    return status;
}

Units load_options_of(const uefi::LoadedImage* image)
{
    const uefi::Utf16Unit* options = image->load_options;
    uint32_t size = image->load_options_size;
    adjust_load_options_hook(&options, &size);
    return options != nullptr ? Units(options, size / sizeof *options) : Units();
}

} // namespace

Status load_files_named_by_option(const uefi::LoadedImage* image, const char16_t* option,
                                  int32_t option_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* load_address, uint32_t* load_size)
{
    if (load_address == nullptr || load_size == nullptr)
        return Status::InvalidParameter;

    Pages block;
    OpenFile root;
    FileInfoBuffer buffer;
    for (Units options = load_options_of(image); skip_past_option(options, option, option_bytes);) {
        take_file_name(options, buffer.name);

        Status status = Status::Success;
        if (root.get() == nullptr)
            status = open_volume(image->device_handle, root);
        if (!failed(status))
            status = append_file(block, root.get(), buffer, {soft_limit, hard_limit});
        if (failed(status))
            return status;
    }

    *load_size = block.size;
    *load_address = block.release();
    return Status::Success;
}
