// The parameters of the command line that are meant for the stub.
#pragma once

#include "stub/firmware.h"

// Applies them to the settings, in order, up to "--". Works on a copy: the kernel gets the whole
// line. Fails only when there is no memory for the copy.
Status parse_stub_options(const char* command_line);

// Cuts "name" or "name=value" out of a text in place, without its outer quotes, and returns
// where the next parameter starts. The value is null when there is no "=".
char* split_next_parameter(char* text, const char** param_out, const char** value_out);

// Whether one item of a comma-separated list equals the word.
bool option_list_contains(const char* list, const char* word);

// Fills framebuffer_request from the list behind "video=efifb:". Skips items it does not know.
void parse_framebuffer_options(const char* list);
