// libFuzzer target for reading and writing patchers, as kivo opens and
// saves a .kivopat without a display: the input is JSON text, loaded into
// a patcher (JSON -> dictionary -> patcher), written back (patcher ->
// dictionary -> JSON text), and that text loaded and written once more.
// The second text must equal the first: whatever a save keeps of a patcher
// must come back from its own file unchanged.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "app/startup.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"
#include "patcher/patcher_writer.h"
#include "console/post_internal.h"
#include "fuzz_fonts.h"

namespace {

// The patcher's saved text; empty when the patcher could not be written.
std::string saved_text(t_object *p) {
    t_handle h = nullptr;
    std::string text;
    if (jpatcher_totext(p, &h) == 0 && h) text = *h;
    if (h) sysmem_freehandle(h);
    return text;
}

// Loads text as a top-level patcher, as a document is opened.
t_object *load(const std::string &text) {
    return static_cast<t_object *>(lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size())));
}

void differs(const std::string &first, const std::string &second) {
    std::fprintf(stderr, "saving a saved patcher changed it\n--- first save\n%s\n--- second save\n%s\n",
                 first.c_str(), second.c_str());
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivoapplication_init();
    fuzz_warm_fonts();
    kivo::post::early_take();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The loader reads zero-terminated text; a zero inside ends it.
    const std::string input(reinterpret_cast<const char *>(data), size);
    // Empty text asks the loader for a new, blank patcher rather than
    // reading one; a document opened empty is refused before it gets here.
    if (input.c_str()[0] == '\0') return 0;
    if (t_object *p = load(input.c_str())) {
        const std::string first = saved_text(p);
        object_free(p);
        if (!first.empty()) {
            t_object *again = load(first);
            if (!again) differs(first, "(the first save does not load)");
            const std::string second = saved_text(again);
            object_free(again);
            if (second != first) differs(first, second);
        }
    }
    // What the loads left for the main thread (loadbangs, deferred calls).
    kivo::app::mainpump_service();
    kivo::post::early_take();
    return 0;
}
