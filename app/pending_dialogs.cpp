// Weak stand-ins for the dialog and clipboard functions that the window
// code calls.
#include "app/jwind_internal.h"

extern "C" {
__attribute__((weak)) void dialog_setkey(t_fourcc) {}
__attribute__((weak)) void saveasdialog_pathset(short, long) {}
__attribute__((weak)) short saveasdialog_extended(char *, short *, t_fourcc *, t_fourcc *, short) { return 1; }
__attribute__((weak)) long systemclip_changenumber(void) { return 0; }
}
