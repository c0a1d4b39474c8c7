// The operating system's output files. A regular target is written under a
// temporary name in its own folder and renamed over the target on commit, so
// it appears whole or not at all; an interrupt removes the temporary file. A
// target that exists and is not a regular file (a device, a FIFO, a symbolic
// link) is written directly. Writes are gathered into 512 KiB and handed to a
// writing thread; a failure shows at a later write or at commit.
#pragma once

#include <memory>
#include <string>

#include "stream/file_io.h"

namespace tamrix {

// Null when the target cannot be created, or exists and is not writable.
std::unique_ptr<OutputFile> open_system_output(const std::string& name);

// Whether open_system_output(name) writes under a temporary name: the target
// is missing or a regular file (not a link, a device or a FIFO).
bool output_goes_under_temporary_name(const std::string& name);

}  // namespace tamrix
