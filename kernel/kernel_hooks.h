/*
 * What the kernel asks of the layers above it, through functions they hand
 * down at start-up. The kernel knows nothing of patchers, boxes, styles,
 * object defaults, translations, parameters, reference pages, projects or
 * the UI library; where its behaviour depends on them it calls these.
 *
 * Every member is filled once, in the owning folder's <folder>_register_hooks
 * (app/startup.cpp calls them before any initialiser), and never changed
 * after; a process that links only the lower layers (a core test) leaves
 * them null, and every caller behaves as described at the member.
 *
 * Used by: kernel/, and the folders that fill the members. Not exported.
 */
#ifndef KIVO_KERNEL_KERNEL_HOOKS_H
#define KIVO_KERNEL_KERNEL_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _kernel_hooks {
    /* ---- boxes and patchers: filled by patcher/ (patcher_register_hooks) */

    /* Non-zero when x is an object box (a box holding a typed object).
       Null: no object is an object box, so attributes and messages are
       never looked for in a box's object. */
    long (*isnewex)(t_object *x);
    /* The object a box holds, or null. Null hook: boxes hold nothing. */
    t_object *(*box_object)(t_object *box);
    /* The first box of a patcher, or null. Null hook: patchers are empty,
       so an old patcher's load frees every "#N" object no box took. */
    t_object *(*patcher_firstobject)(t_object *patcher);
    /* The outermost patcher of a patcher. Null hook: the patcher itself. */
    t_object *(*toppatcher)(t_object *patcher);
    /* Whether a top patcher's outlets are disabled after a stack overflow,
       and the switch. Null: never disabled, and the switch does nothing
       (an overflow is then only posted). */
    long (*outlets_disabled)(t_object *toppatcher);
    void (*set_outlets_disabled)(t_object *toppatcher, long on);
    /* Shows an error in the patcher's window (jpatcher_error_obtrusive_owner):
       1 when listed there, 0 when it was posted instead. Null: the kernel
       posts it as an error of the object and answers 0. */
    long (*error_obtrusive_owner)(t_object *patcher, t_object *object, const char *message, t_object *owner,
                                  t_atom_long param, const char *linktext, const char *hyperlink,
                                  t_symbol *dontshowid);

    /* ---- filled by boxes/ (boxes_register_hooks) */

    /* The next box of the same patcher, or null. Null hook: none. */
    t_object *(*box_nextobject)(t_object *box);

    /* ---- settings: filled by prefs/ (prefs_register_hooks) */

    /* The symbol translated for the user's language. Null: unchanged. */
    t_symbol *(*symbol_tr)(t_symbol *s);
    /* Gives a box class its "style" attribute. Null: nothing done. */
    void (*style_class_register)(t_class *c);
    /* Files an attribute with a "defaultname" among the object defaults.
       Null: nothing done. */
    void (*defaults_register)(t_class *c, t_symbol *attrname);

    /* ---- parameters: filled by params/ (params_register_hooks) */

    /* Makes a class with getvalueof and setvalueof a parameter class.
       Null: the class is registered without the parameter attributes. */
    t_kivo_err (*class_parameter_init)(t_class *c);
    /* Gives a new object of a parameter class its parameter record.
       Null: the object has none. */
    t_kivo_err (*object_parameter_alloc)(void *x);
    /* Frees the parameters' global state at quit (obex_shutdown).
       Null: nothing to free. */
    void (*parameters_shutdown)(void);

    /* ---- filled by docs/ (docs_register_hooks) */

    /* Reads a class's reference page information. Null: nothing done. */
    void *(*refpage_classinfo)(t_symbol *classname);

    /* ---- filled by projects/ (projects_register_hooks) */

    /* Frees the open projects at quit (obex_shutdown). Null: nothing. */
    void (*projects_shutdown)(void);

    /* ---- the keyboard and pointer: filled by ui/ (ui_register_hooks) */

    /* The modifier word of the keys and mouse button held now: command
       256|4096 (the Control key), shift 512, option 2048, left button
       KIVO_KEYSTATE_LEFTBUTTON. Null: nothing is held. */
    long (*keystate)(void);
    /* Whether the key of the UI library's key code is held. Null: no. */
    short (*iskeydown)(short keycode);
    /* Moves the pointer to global coordinates. Null: nothing done. */
    void (*mouse_setposition)(long x, long y);

    /* ---- the message debugger: filled by app/ (app_register_hooks) and
       patcherview/ (patcherview_register_hooks) */

    /* The application object, told "showdebugger" when a send stops.
       Null: no one is told. */
    t_object *(*application_object)(void);
    /* Locks (1) or unlocks (0) the overdrive while tracing. Null: nothing. */
    void (*trace_lockoverdrive)(long lock);
    /* Sets the check state of a menu command. Null: nothing. */
    long (*command_setstate)(t_symbol *name, long state);
    /* Non-zero once the application is quitting. Null: never. */
    long (*app_quitting)(void);
    /* Repaints the Watchpoints window's rows. Null: no window. */
    void (*wiretap_redraw)(void);
    /* A watchpoint was made: the Watchpoints window adds its row. Null: no
       window. */
    void (*wiretap_added)(t_object *wiretap);
    /* object_reveal. Null: nothing is revealed. */
    t_object *(*object_reveal)(t_object *x, long open);
} t_kernel_hooks;

/* Zero (every hook null) until the layers above fill it. */
KIVO_INTERNAL extern t_kernel_hooks g_kernel_hooks;

KIVO_END_C

#ifdef __cplusplus
namespace kivo::kernel {

// The hooks the kernel reads in many places, with their null answers.
inline long isnewex(t_object *x) { return g_kernel_hooks.isnewex ? g_kernel_hooks.isnewex(x) : 0; }
inline t_object *box_object(t_object *box) {
    return g_kernel_hooks.box_object ? g_kernel_hooks.box_object(box) : nullptr;
}
// A patcher's first box and the box after one: null (no boxes) without the
// model.
inline t_object *patcher_firstbox(t_object *patcher) {
    return g_kernel_hooks.patcher_firstobject && g_kernel_hooks.box_nextobject
               ? g_kernel_hooks.patcher_firstobject(patcher)
               : nullptr;
}
inline t_object *box_next(t_object *box) {
    return g_kernel_hooks.box_nextobject ? g_kernel_hooks.box_nextobject(box) : nullptr;
}

} // namespace kivo::kernel
#endif

#endif
