/*
 * Opening a file by name for reading, the one way every reader does it.
 *
 * A FIFO opened for reading waits for a writer, and a device may wait for
 * ever or never end: a reader given one by name (a preference file, a
 * dictionary, a preset) would hang the program. So the name is opened
 * without waiting and the opened descriptor (not the name, which may
 * change in between) must be a regular file; anything else is closed
 * again and refused.
 *
 * Used by: files/, prefs/, app/, kernel/, ui/. Includes only the C and C++
 * libraries.
 */
#ifndef KIVO_PLATFORM_FILEOPEN_H
#define KIVO_PLATFORM_FILEOPEN_H

#include <cstdint>
#include <string>

#include "kivo/export.h"

namespace kivo::platform {

// The errno open_regular sets for a FIFO, a device or a socket: no system
// number says "this is not a regular file", so one outside theirs does.
inline constexpr int kNotRegularFile = 0x7e01;

// Opens native with flags (O_RDONLY, O_WRONLY or O_RDWR, plus others;
// O_CLOEXEC is always added) and checks the descriptor: the descriptor of a
// regular file, in blocking mode, or -1 with errno set (EISDIR for a folder,
// kNotRegularFile for anything else not a regular file).
KIVO_INTERNAL int open_regular(const char *native, int flags);

// The whole of a regular file into out (replaced). 0, or the errno of the
// failure (as open_regular's, or of the read; EFBIG beyond max bytes).
KIVO_INTERNAL int read_regular(const std::string &native, std::string &out, uint64_t max = UINT64_MAX);

// The text of an errno from the two functions above: the system's own
// words, or "not a regular file".
KIVO_INTERNAL std::string open_error_text(int err);

} // namespace kivo::platform

#endif
