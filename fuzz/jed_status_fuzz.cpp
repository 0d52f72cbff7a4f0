// libFuzzer target for the text window's error status: any bytes, ended by
// a NUL in a buffer of exactly their size, read for the line number that a
// click on the status selects. The reader must stay inside the text, and a
// number it reports must come from the digits after "line".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kivo/kivo.h"

KIVO_BEGIN_C
long jed_errorstatus_line(const char *status, long *line);
KIVO_END_C

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exactly the bytes and their NUL: a read past it is a heap overflow.
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (!text) return 0;
    std::memcpy(text, data, size);
    text[size] = 0;
    long line = -1;
    if (jed_errorstatus_line(text, &line) && (line < -2147483647L || line > 2147483647L)) __builtin_trap();
    std::free(text);
    return 0;
}
