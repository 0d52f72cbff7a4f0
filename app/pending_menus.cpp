/*
 * Stand-ins for the menu model until it is built in: no commands, no
 * menus, nothing to enumerate.
 */
#include "app/menucmds_internal.h"

extern "C" {

__attribute__((weak)) t_jcommand *jcommand_lookup(t_symbol *) { return nullptr; }
__attribute__((weak)) t_jmenuitem *jmenuitem_fromid(long) { return nullptr; }
__attribute__((weak)) t_jmenu *jmenu_lookup(t_symbol *) { return nullptr; }
__attribute__((weak)) long jmenu_command_enable(t_symbol *, long) { return -1; }
__attribute__((weak)) long jmenu_command_setstate(t_symbol *, long) { return -1; }
__attribute__((weak)) t_jmenu *jmenu_new(t_symbol *, t_symbol *, t_symbol *, t_symbol *, t_symbol *,
                                         t_symbol *, t_symbol *, t_symbol *, long, long, long,
                                         t_atom *) {
    return nullptr;
}
__attribute__((weak)) t_jmenuitem *jmenu_addsubmenu(t_jmenu *, t_jmenu *, t_jcommand *) {
    return nullptr;
}
__attribute__((weak)) long jmenu_addenum(t_jmenu *, t_jcommand *, t_symbol *) { return 0; }
__attribute__((weak)) void jmenu_clearenums(t_jmenu *, t_jcommand *) {}
__attribute__((weak)) void jmenu_command_invalidate(t_symbol *, t_jmenu *, t_object *) {}
__attribute__((weak)) void jmenu_enumerate_path(t_jmenu *, t_jcommand *, short, long, t_jmenu_filefilter,
                                                long, t_hashtab *, const char *) {}
__attribute__((weak)) void jmenu_enumerate_path_db(t_jmenu *, t_jcommand *, short, long,
                                                   t_jmenu_filefilter, long, t_hashtab *,
                                                   const char *) {}
__attribute__((weak)) long jmenu_enumerate_getfile(t_hashtab *, long, t_fourcc *, char *, short *,
                                                   t_atom_long *) {
    return -1;
}
__attribute__((weak)) long jmenu_enumerate_getfilebyname(t_hashtab *, const char *, t_fourcc *, char *,
                                                         short *, t_atom_long *) {
    return -1;
}
__attribute__((weak)) void *jm_getreference(t_jm *) { return nullptr; }
__attribute__((weak)) void interface_update_enuerated_menus(t_jmenu *) {}
__attribute__((weak)) void interface_setmenus_forwindow(t_object *, t_jm *) {}
__attribute__((weak)) void interface_clear_snippetflags(void) {}
__attribute__((weak)) void interface_listwindows(t_jmenu *, t_jcommand *) {}
__attribute__((weak)) void interface_selectwindow_fromcmd(long) {}
__attribute__((weak)) void interface_menubar_process(long) {}

} // extern "C"
