/*
 * What the toolkit layer (ui/) asks of the layers above it: the system
 * font, the shell's scroll-bar preference, text dialog and open panel, the box and
 * view that a text field edits for, and the clue window.
 *
 * Every member is filled once at start-up by the folder named at it (in
 * its <folder>_register_hooks), before any initialiser runs, and never
 * changed after. Where only the lower layers are linked the members stay
 * null, and ui/ behaves as described at each of them. The geometry of
 * boxes in views comes from graphics/graphics_hooks.h.
 *
 * Used by: ui/ (reads), the folders that fill it. Main thread only.
 */
#ifndef KIVO_UI_UI_HOOKS_H
#define KIVO_UI_UI_HOOKS_H

#include "kivo/kivo.h"
#include "kivo/jbox.h"
#include "kivo/jtypes.h"

KIVO_BEGIN_C

typedef struct _jgraphics t_jgraphics;

typedef struct _ui_hooks {
    /* ---- the system font (filled by patcher/) */
    /* The name of the font of patchers, plain and as quoted text. Null:
       "Arial". */
    t_symbol *(*systemfontsym)(void);
    const char *(*systemfontname)(void);

    /* ---- the shell (filled by app/, app_register_hooks) */
    /* When scroll bars show: non-zero always, 0 while scrolling. Null: 1. */
    long (*scrollbarpreference)(void);
    /* The shell's text-entry dialog (cocoa_utils_textdialog). Null: every
       text entry is cancelled (0). */
    long (*textdialog)(const char *prompt, const char *deftext, void *unused, char **text);
    /* The shell's open panel for several items
       (cocoa_utils_openmultiplefiledialog). Null: cancelled (1). */
    long (*openmultiplefiledialog)(const char *prompt, short initialpath, t_linklist **list, void *unused,
                                   const t_fourcc *typelist, long numtypes, long flags);

    /* ---- the box of a text field (filled by boxes/ and patcher/) */
    /* boxes/: the box record of an object, null when it is not a box.
       Null hook: no owner is taken for a box (no font, no patcher). */
    t_jbox *(*box_cast)(t_object *x);
    /* boxes/: the box's patching rectangle; non-zero when there is none.
       Null: non-zero. */
    t_kivo_err (*box_patching_rect)(t_object *box, t_rect *r);
    /* boxes/: non-zero when the box shows in presentation. Null: 0. */
    char (*box_presentation)(t_object *box);
    /* boxes/: tells a box that its text changed its size. Null: nothing. */
    void (*box_validaterects)(t_jbox *b);
    /* patcher/: tells a patcher's views of a box's change. Null: nothing. */
    void (*patcher_boxnotify)(t_object *patcher, t_object *box, t_symbol *s);
    /* patcher/: a view's drawing context for measuring, and whether the
       view is locked. Null: null, and unlocked. */
    t_jgraphics *(*view_jgraphics)(t_object *view);
    char (*view_locked)(t_object *view);

    /* ---- the clue window (filled by docs/, docs_register_hooks), for the
       hints of data view cells. Null: no clue is shown or cleared, and no
       stored clue is found (non-zero). */
    void (*clue_writetext)(long kind, const char *headline, const char *text);
    void (*clue_clear)(void);
    long (*clue_getmessage)(const char *group, const char *name, const char **headline, const char **text);

    /* ---- the font panel (filled by windows/, windows_register_hooks):
       follow the view and take the targets (the caller keeps the array),
       then show the system font window when show is non-zero. Null:
       there is no font panel; nothing happens. */
    void (*fontpanel_set)(long count, t_object **targets, t_object *view, long show);

    /* ---- the shell's colour panel (filled by app/, app_register_hooks):
       bind it to the object that hears "colorchanged" and "panelclosing"
       (null unbinds), open it with a colour, set its colour without an
       echo. Null: there is no panel; nothing happens. */
    void (*colorpanel_init)(t_object *receiver);
    void (*colorpanel_show)(const t_jrgba *color, long alpha);
    void (*colorpanel_setcolor)(const t_jrgba *color);
    /* editing/: sets the colour attribute of each object of the view's
       patcher ("colorattrname", else "color") in one undoable
       "colorchange". Null: nothing changes. */
    void (*colorchange)(t_object *view, long count, t_object **objects, const t_jrgba *color);
    /* patcherview/: the drag description of a colour (jdrag_color_tostring;
       the text lives as long as the process). Null: a colour cannot be
       dragged. */
    const char *(*drag_color_tostring)(t_symbol *label, double red, double green, double blue, double alpha);
    /* ---- the text window "jed" (filled by windows/): ui/ui_services.h's
       jed_new, jed_openfile, jed_open and jed_binbuf. Null: there is no
       text window; jed_new answers null, jed_openfile -1, the others do
       nothing. */
    t_object *(*jed_new)(t_object *owner, long flags);
    long (*jed_openfile)(const char *name, short path);
    void (*jed_open)(void);
    void (*jed_binbuf)(void *binbuf);
    /* ---- the magnifier (filled by patcherwindow/): ui/ui_services.h's
       magnifier_toggle. Null: there is no loupe; the toggle only flips a
       flag. */
    long (*magnifier_toggle)(void);
} t_ui_hooks;

KIVO_INTERNAL extern t_ui_hooks g_ui_hooks;

/* The system font's name, as a symbol and as quoted text. */
static inline t_symbol *ui_systemfontsym(void) {
    return g_ui_hooks.systemfontsym ? g_ui_hooks.systemfontsym() : gensym("Arial");
}
static inline const char *ui_systemfontname(void) {
    return g_ui_hooks.systemfontname ? g_ui_hooks.systemfontname() : "Arial";
}

/* The clue window's calls with the null behaviour said above. */
static inline void ui_clue_writetext(long kind, const char *headline, const char *text) {
    if (g_ui_hooks.clue_writetext) g_ui_hooks.clue_writetext(kind, headline, text);
}
static inline void ui_clue_clear(void) {
    if (g_ui_hooks.clue_clear) g_ui_hooks.clue_clear();
}
static inline long ui_clue_getmessage(const char *group, const char *name, const char **headline, const char **text) {
    return g_ui_hooks.clue_getmessage ? g_ui_hooks.clue_getmessage(group, name, headline, text) : 1;
}

KIVO_END_C

#endif
