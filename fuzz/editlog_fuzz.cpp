// libFuzzer target for the crash-recovery edit log's replay, as the next
// start after a crash runs it: the input is the log file's text, adopted by
// a freshly opened patcher of three boxes and two cords and replayed into
// it. Whatever the text, the replay must end with no transaction open and
// no replay flag left set, and what it put on the undo history must undo
// and redo to an end as well.
#include <cstdint>
#include <cstdio>
#include <string>


#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "app/startup.h"
#include "files/loading_internal.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "kivo/path.h"
#include "editing/controller_internal.h"
#include "console/post_internal.h"
#include "fuzz_fonts.h"

namespace {

const char *k_patch =
    R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[)"
    R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"t b","patching_rect":[10,10,40,22],"numinlets":1,"numoutlets":1}},)"
    R"({"box":{"id":"obj-2","kivoclass":"newobj","text":"t b","patching_rect":[100,10,40,22],"numinlets":1,"numoutlets":1}},)"
    R"({"box":{"id":"obj-3","kivoclass":"message","text":"1 2","patching_rect":[10,80,40,22],"numinlets":2,"numoutlets":1}}],)"
    R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}},)"
    R"({"patchline":{"source":["obj-2",0],"destination":["obj-3",0]}}]}})";

short g_logs = 0;

void broken(const char *what) {
    std::fprintf(stderr, "edit log replay: %s\n", what);
    __builtin_trap();
}

void check_closed(t_jpatchercontroller *x) {
    if (x->transaction || x->transaction_depth) broken("a transaction was left open");
    if (x->undomanager->inside_loadfromlog || x->undomanager->inside_undo || x->undomanager->inside_redo)
        broken("a replay flag was left set");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivoapplication_init();
    fuzz_warm_fonts();
    g_logs = kivoeditorlogs_getpath();
    kivo::post::early_take();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!g_logs) return 0;
    t_filehandle fh = nullptr;
    if (path_createsysfile("stack-fuzz.log", g_logs, KIVO_FOURCC('J', 'S', 'O', 'N'), &fh) != 0 || !fh) return 0;
    t_ptr_size n = size;
    sysfile_write(fh, &n, data);
    sysfile_seteof(fh, size);
    sysfile_close(fh);

    const std::string text(k_patch);
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer("fuzz.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
    if (!p) broken("the fixed patch did not load");
    t_jpatchercontroller *x = jpatcher_getcontroller(p);
    jpatchercontroller_setlogfilename(x, gensym("stack-fuzz.log"));
    jpatchercontroller_restorependingchanges(x);
    check_closed(x);
    // Every command at most once each way: the stacks are finite.
    for (long i = 0; jpatchercontroller_canundo(x) && i < 1000; ++i) jpatchercontroller_undo(x);
    check_closed(x);
    for (long i = 0; jpatchercontroller_canredo(x) && i < 1000; ++i) jpatchercontroller_redo(x);
    check_closed(x);
    object_free(p); // deletes the adopted log
    kivo::app::mainpump_service();
    kivo::post::early_take();
    return 0;
}
