/* Stand-ins for the menus' enumeration calls until they are linked in. */
#include "app/workspace_internal.h"

extern "C" {

// Weak, so any strong definition of this name linked into the program takes its place; this one
// adds nothing and answers 0.
__attribute__((weak)) long jmenu_addenum(t_jmenu *, t_jcommand *, t_symbol *) { return 0; }
__attribute__((weak)) void jmenu_clearenums(t_jmenu *, t_jcommand *) {}
__attribute__((weak)) void jmenu_enumerate_path(t_jmenu *, t_jcommand *, short, long, t_jmenu_filefilter, long,
                                                t_hashtab *, const char *) {}
// Answers -1 and fills nothing, so prefeditors_fromcmd, which opens a file only on 0, opens none.
__attribute__((weak)) long jmenu_enumerate_getfile(t_hashtab *, long, t_fourcc *, char *, short *, t_atom_long *) {
    return -1;
}
__attribute__((weak)) long jmenu_enumerate_getfilebyname(t_hashtab *, const char *, t_fourcc *, char *, short *,
                                                         t_atom_long *) {
    return -1;
}

} // extern "C"
