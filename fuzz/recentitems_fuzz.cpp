// libFuzzer target for the recent-items reader: whatever the bytes, every
// entry read names a non-empty path without NUL that came from the text,
// with a type of at most four characters, and reading again gives the same.
#include <cstdint>
#include <string>

#include "app/startup.h"
#include "app/workspace_internal.h"
#include "kivo/kivo.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const auto first = kivo::app::recent_parse(text, size);
    for (const auto &l : first) {
        check(!l.path.empty() && l.path.size() <= size && l.path.find('\0') == std::string::npos);
        check(l.type.size() <= 4);
    }
    const auto again = kivo::app::recent_parse(text, size);
    check(again.size() == first.size());
    for (size_t i = 0; i < first.size(); ++i)
        check(again[i].path == first[i].path && again[i].type == first[i].type && again[i].project == first[i].project);
    return 0;
}
