#include "docs/docs_init.h"

#include "docs/docs_internal.h"
#include "docs/lessons.h"
#include "files/files_hooks.h"
#include "patcherview/patcherview_hooks.h"
#include "ui/ui_hooks.h"
#include "kernel/kernel_hooks.h"

namespace {

// The hooks take no variable arguments.
void clue_writetext_relay(long kind, const char *headline, const char *text) { jclue_writetext(kind, headline, text); }

void *lesson_open_relay(const char *name, short path, long show) { return lesson_open(name, path, show); }

} // namespace

void docs_register_hooks(void) {
    // The loader: lesson files.
    g_files_hooks.lesson_open = lesson_open_relay;
    // The clue window that the view writes hints into.
    g_patcherview_hooks.clue_writetext = clue_writetext_relay;
    g_patcherview_hooks.clue_clear = jclue_clear;
    g_patcherview_hooks.clue_getmessage = jclue_getmessage;
    // The same window for the hints of data view cells.
    g_ui_hooks.clue_writetext = clue_writetext_relay;
    g_ui_hooks.clue_clear = jclue_clear;
    g_ui_hooks.clue_getmessage = jclue_getmessage;
    // The kernel: a class's reference page information.
    g_kernel_hooks.refpage_classinfo = &object_refpage_get_class_info_fromclassname;
}
