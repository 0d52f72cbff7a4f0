/*
 * Start-up hooks of the file database and the snippets (the snippets' own
 * start-up is in snippets.cpp).
 */
#include "browser/browser_init.h"

#include "browser/explorer.h"
#include "browser/objdata.h"
#include "browser/patcherbrowser.h"
#include "browser/snippets.h"
#include "files/files_hooks.h"
#include "patcher/patcher_hooks.h"
#include "patcherview/patcherview_hooks.h"
#include "kivo/database.h"

extern "C" {

void browser_register_hooks(void) {
    t_files_hooks &f = g_files_hooks;
    f.db_addfolder = kivodb_addfolder;
    f.db_removefolder = kivodb_removefolder;
    f.db_addfile = kivodb_addfile;
    f.db_removefile = kivodb_removefile;
    f.db_pathname_conform = kivodb_pathname_conform;
    t_patcherview_hooks &v = g_patcherview_hooks;
    v.snippet_wantsdrag = jpatcher_wantsdrag_snippet;
    v.snippet_wantsdrag_url = jpatcher_wantsdrag_url;
    v.snippet_drop = jpatcher_snippet_drop;
    v.snippet_drag_url = jpatcher_drag_url;
    patcherbrowser_register_hooks();
    g_patcher_hooks.snippet_save = snippet_save_patcherinfo;
}

} // extern "C"

extern "C" {

void objexplorer_initclasses(void) {
    querykind_initclass();
    obc_initclass();
    objectsearch_initclass();
    iconpalette_initclass();
    querylist_initclass();
    explorer_initclass();
}

// The catalogue is read once the packages and the translation are known,
// and Kivo's own classes enter the file index once it is open.
void objexplorer_startup(void) {
    objdata_init();
    objdata_indexbuiltinobjects();
}

} // extern "C"
