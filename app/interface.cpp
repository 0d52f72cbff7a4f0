/*
 * Start-up of the interface: reads "kivointerface.json" from the
 * "interfaces" folder once and gives the application's own commands their
 * fixed ids. A headless run (no display, or --nogui) reads nothing.
 */
#include "app/jmenu_internal.h"
#include "runtime/mainthread_assert.h"
#include "app/menucmds_internal.h"
#include "app/headless_internal.h"

extern "C" {

void interface_init(void) {
    KIVO_ASSERT_MAIN_THREAD();
    // The flag itself belongs to the application's "snaptogrid" handler;
    // patchers read it by address through the symbol.
    gensym("g_kivo_snaptogrid")->thing = reinterpret_cast<t_object *>(kivo_snaptogrid_ptr());
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder) {
        cpost("no interfaces folder, you are in serious trouble!");
        jmenu_init();
        return;
    }
    jmenu_init();
    // Commands, menus, the menu bar, toolbars and their colours serve
    // windows: a run without a display reads none of them, and its start
    // is spared parsing the file and building every menu.
    if (kivo::app::headless_active()) return;
    jmenu_interface_fromfile("kivointerface.json", folder);
    jmenu_command_setid(gensym("quit"), KIVO_FOURCC('q', 'u', 'i', 't'));
    jmenu_command_setid(gensym("about"), KIVO_FOURCC('a', 'b', 'o', 'u'));
    jmenu_command_setid(gensym("preferences"), KIVO_FOURCC('p', 'r', 'e', 'f'));
}

} // extern "C"
