// The editing session that crashlog_test kills: opens a patch in a view,
// saves it, moves its box "obj-1" three times by 10 and, once the edit log
// and the workspace file say so (or, with crash recovery off, once the
// writers have had their turn), prints "ready" and waits to be killed.
//
//   crashlog_child PATCHFILE always|never
//
// It runs in the caller's environment, so it shares the caller's private
// preferences folder.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "app/startup.h"
#include "app/workspace_internal.h"
#include "files/loading_internal.h"
#include "kivo/jbox.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_writer.h"
#include "editing/controller_internal.h"
#include "patcherview/patcherview_internal.h"
#include "prefs/preferences.h"

namespace {

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

std::string read_file(const std::string &native) {
    std::ifstream in(native, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int fail(const char *what) {
    std::fprintf(stderr, "crashlog_child: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) return fail("usage: crashlog_child PATCHFILE always|never");
    const bool never = std::strcmp(argv[2], "never") == 0;
    XSetErrorHandler(ignore_x_error);
    if (kivo_startup() != 0) return fail("start-up failed");
    kivoapplication_init();
    patcherview_initclass();
    object_attr_setsym(kivo_getobject(), gensym("crashrecovery"), gensym(never ? "Never" : "Always"));

    char name[KIVO_FILENAME_MAX];
    short path = 0;
    if (path_frompathname(argv[1], &path, name) != 0) return fail("no such patch");
    auto *p = static_cast<t_object *>(fileload(name, path));
    if (!p) return fail("the patch did not open");
    object_method(p, gensym("vis"));
    t_object *view = jpatcher_get_firstview(p);
    if (!view) return fail("no view");
    if (jpatcher_saveto(p, view, name, path, 0) != 0) return fail("the save failed");
    jpatcher_setdirty(p, 0);

    t_jpatchercontroller *x = jpatcher_getcontroller(p);
    t_object *box = jpatcher_getboxfromid(p, gensym("obj-1"));
    if (!x || !box) return fail("no controller or box");
    for (int i = 0; i < 3; ++i) {
        t_atom a;
        atom_setsym(&a, gensym("obj-1"));
        t_rect r{};
        jbox_get_patching_rect(box, &r);
        r.x += 10;
        jpatchercontroller_begintransaction(x, "Move");
        jpatchercontroller_setboxrect(x, 1, &a, gensym("patching_rect"), &r);
        jpatchercontroller_endtransaction(x);
    }

    const std::string workspace = kivo::prefs::folder_native(true) + "/" + kivo::app::workspace_filename();
    bool ready = false;
    if (never) {
        kivo::app::mainpump_run_for(500);
        ready = true;
    } else {
        ready = kivo::app::mainpump_run_until(
            [&] {
                t_symbol *log = jpatchercontroller_getlogfilename(x);
                return log && read_file(workspace).find(log->name) != std::string::npos;
            },
            30000);
    }
    if (!ready) return fail("the log never reached the workspace file");
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) kivo::app::mainpump_run_for(100);
}
