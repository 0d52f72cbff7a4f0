/*
 * Start-up hooks of the file database and the snippets.
 */
#include "browser/browser_init.h"

#include "files/files_hooks.h"
#include "kivo/database.h"

extern "C" {

void browser_register_hooks(void) {
    t_files_hooks &f = g_files_hooks;
    f.db_addfolder = kivodb_addfolder;
    f.db_removefolder = kivodb_removefolder;
    f.db_addfile = kivodb_addfile;
    f.db_removefile = kivodb_removefile;
    f.db_pathname_conform = kivodb_pathname_conform;
}

void snippet_init(void) {}

} // extern "C"
