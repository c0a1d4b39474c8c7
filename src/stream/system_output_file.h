// The operating system's output files. A regular target is written under a
// temporary name beside it and renamed over it on commit; an interrupt or a
// failed commit removes the temporary file. A symbolic link to a regular
// file has that file replaced so, and stays a link; other targets (devices,
// FIFOs, links to anything else) are written directly. Each file owns two
// buffers, one filled while a thread of its own writes the other; a failed
// write shows at a later put() or at commit(), and any failed write, close
// or rename fails commit().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "stream/file_io.h"

namespace tamrix {

// Null when the target cannot be created, or exists and is not writable.
std::unique_ptr<OutputFile> open_system_output(const std::string& name);

// Whether open_system_output(name) writes under a temporary name: the target
// is missing, a regular file or a symbolic link to one (not a device or a FIFO).
bool output_goes_under_temporary_name(const std::string& name);

// The system calls the output files make, so that a test can make them fail.
// Set before a file is opened; they are the system's own by default.
struct OutputSystemCalls {
  ssize_t (*write)(int fd, const void* data, size_t n);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};
OutputSystemCalls& output_system_calls();

}  // namespace tamrix
