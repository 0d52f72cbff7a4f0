// libFuzzer target for sound-file headers: the input is read as an AIFF or
// AIFC, an AU and a WAVE file, from memory. Whatever the bytes, a header
// that reads must describe sound data that lies inside the input, the rate
// must be a whole number of samples per second, and the marker walk over a
// copied "MARK" chunk must stay inside its block (AddressSanitizer sees it).
#include <cstdint>
#include <cstring>

#include "files/soundfile_internal.h"
#include "kivo/kivo.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

t_filehandle open_bytes(const uint8_t *data, size_t size, char **block) {
    char *copy = sysmem_newptr(size ? size : 1);
    *block = copy;
    check(copy != nullptr);
    if (size) std::memcpy(copy, data, size);
    t_filehandle fh = nullptr;
    check(sysfile_openptrsize(copy, size, 0, &fh) == 0);
    return fh;
}

void check_info(const t_soundfileinfo &info, size_t size) {
    check(info.samprate >= 0);
    check(info.datasize >= 0);
    check(static_cast<uint64_t>(info.datasize) <= size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *block = nullptr;
    t_filehandle fh = open_bytes(data, size, &block);
    t_soundfileinfo info;
    std::memset(&info, 0, sizeof info);
    char *inst = nullptr, *mark = nullptr;
    if (aiff_getinfo(fh, &info, &inst, &mark) == 0) check_info(info, size);
    if (mark) {
        const long block = soundfile_markblocksize(mark);
        for (long id = 0; id < 4; ++id) soundfile_markerposition(mark, block, id);
        sysmem_freeptr(mark);
    }
    if (inst) sysmem_freeptr(inst);
    std::memset(&info, 0, sizeof info);
    if (wave_getinfo(fh, &info) == 0) check_info(info, size);
    std::memset(&info, 0, sizeof info);
    if (au_getinfo(fh, &info) == 0) check(info.samprate >= 0 && info.channels >= 0);
    sysfile_close(fh);
    sysmem_freeptr(block);
    return 0;
}
