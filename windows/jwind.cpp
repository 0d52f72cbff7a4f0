/*
 * The window object "jwind": see include/kivo/jwind.h. Its native window is
 * windows/kivotoplevelwindow.cpp.
 *
 * Close sequence: a dirty window asks first (or lets its owner decide with
 * "okclose"), and every dirty window that shows this window's patcher or
 * one of its subpatchers is closed, with its own prompt, before this one.
 * Save counts as done only when the owner really wrote the file: an owner
 * without a "saveto" method has saved nothing, so closing is refused
 * rather than losing the edits.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/attr_answers.h"
#include "ui/modaleditorwindow.h"
#include "windows/jwind_internal.h"
#include "windows/kivotoplevelwindow.h"
#include "windows/x11_eventhold.h"
#include "windows/windows_hooks.h"
#include "patcherview/patcherview_hooks.h"
#include "kivo/jdesktop_juce.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "kivo/shellutils.h"

namespace {

// Built once by initclass, which treats a non-null value as "already done", so every later call
// returns at once.
t_class *s_class = nullptr;
// Counts the window objects between jwind_new and jwind_free. While it is zero, jwind_getcount
// answers 0 and jwind_getactive answers null without asking the UI library's top-level window
// list.
long s_live = 0;           // window objects alive
// The number the next jwind_nextuntitled hands out. It starts at 1 and only grows, either from
// that call or from jwind_setuntitlednum_inuse.
long s_untitled = 1;       // the next "Untitled" number
// Set only through jwind_testing_setprompt. While it is set, ask_save uses it instead of the
// advise hook.
kivo::app::JwindPromptAnswer s_prompt = nullptr;
// The close-all under way holds back the queued X events of the windows it
// closes (see windows/x11_eventhold.h); null outside one.
kivo::app::X11EventHold *s_hold = nullptr;

// Declared ahead because close_sequence hides windows and must schedule the last-closed check,
// whose definition comes later in a second anonymous namespace.
void lastclosed_later();

using kivo::classhelp::as_method;
using kivo::classhelp::S;

// True only for a non-null object whose class has the named method. Callers use it to send
// optional messages to owners that may not have them.
bool has_method(t_object *o, const char *name) { return o && my_object_getmethod(o, S(name)); }

// Answers 0 both when the method is missing and when it returns 0, so a caller cannot tell the two
// apart. The pointer-sized return value is read as a long.
long ask_long(t_object *o, const char *name) {
    if (!has_method(o, name)) return 0;
    return reinterpret_cast<long>(object_method(o, S(name)));
}

// A null owner reads as 0, which every caller treats as "off" or "clean".
long owner_attr_long(t_object *o, const char *name) {
    return o ? static_cast<long>(object_attr_getlong(o, S(name))) : 0;
}

// A missing owner, a missing symbol and an empty name all come back as null. Callers can then
// chain fallbacks with a plain null test, for example filename, then name, then title.
const char *owner_attr_text(t_object *o, const char *name) {
    if (!o) return nullptr;
    t_symbol *s = object_attr_getsym(o, S(name));
    return s && s->name && *s->name ? s->name : nullptr;
}

// The dynamic_cast yields null for any top-level component that is not one of these windows.
KivoTopLevelWindow *native_of(juce::Component *c) { return dynamic_cast<KivoTopLevelWindow *>(c); }

// Null both for foreign components and for null, so list walkers can skip entries with a single
// test.
t_jwind *jwind_of(juce::Component *c) {
    auto *w = native_of(c);
    return w ? w->getJwind() : nullptr;
}

// ---- attribute helpers

using kivo::attr::answer_doubles;
using kivo::attr::answer_long;
using kivo::attr::answer_obj;

// Without a native window this is 0, so every style flag test reads as off.
int style_of(t_jwind *x) { return x->window ? x->window->getDesktopWindowStyleFlags() : 0; }

// A setter that needs the native window and one value.
#define NEED_WINDOW_AND_VALUE                                    \
    if (!x->window || ac < 1 || !av) return KIVO_ERR_GENERIC;     \
    const long v = static_cast<long>(atom_getlong(av));

// A plain stored count. close_sequence only hides the window while it is positive, unless the
// owner answers "refcountoverride".
t_kivo_err refcount_get(t_jwind *x, t_object *, long *ac, t_atom **av) { return answer_long(ac, av, x->refcount); }
t_kivo_err refcount_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->refcount = static_cast<long>(atom_getlong(av));
    return KIVO_ERR_NONE;
}
// Stored only. Any nonzero value is normalised to 1.
t_kivo_err active_get(t_jwind *x, t_object *, long *ac, t_atom **av) { return answer_long(ac, av, x->active); }
t_kivo_err active_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->active = atom_getlong(av) ? 1 : 0;
    return KIVO_ERR_NONE;
}

// Read from the native window's style flags, not from a stored field.
t_kivo_err hasgrow_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    return answer_long(ac, av, (style_of(x) & JWIND_STYLE_RESIZABLE) ? 1 : 0);
}
// The second argument false asks the UI library for no corner resizer. The window is not made anew
// here.
t_kivo_err hasgrow_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    NEED_WINDOW_AND_VALUE
    x->window->setResizable(v != 0, false);
    return KIVO_ERR_NONE;
}

t_kivo_err hastitlebar_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    return answer_long(ac, av, (style_of(x) & JWIND_STYLE_NOTITLE) ? 0 : 1);
}
// The window is made anew only when the title bar setting really changes. Afterwards the window
// that the application named active before the call is brought back to the front, unless it is
// this one, and this happens even when nothing changed.
t_kivo_err hastitlebar_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    NEED_WINDOW_AND_VALUE
    t_object *app = g_windows_hooks.app_object ? g_windows_hooks.app_object() : nullptr;
    t_object *before = app ? object_attr_getobj(app, S("activewindow")) : nullptr;
    if ((v == 0) != x->window->noTitleBar) {
        x->window->noTitleBar = v == 0;
        x->window->recreate();
    }
    // The active window is read before any recreation, so the window re-fronted is the one that
    // was in front beforehand.
    if (before && before != reinterpret_cast<t_object *>(x)) object_method(before, S("bringtofront"));
    return KIVO_ERR_NONE;
}

// The title-bar button flags: stored and the window made anew, even when
// unchanged.
template <bool KivoTopLevelWindow::*Flag>
t_kivo_err button_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    return answer_long(ac, av, (x->window->*Flag) ? 1 : 0);
}
// Because recreate runs on every set, a flags batch that repeats a value still costs one
// recreation per attribute.
template <bool KivoTopLevelWindow::*Flag>
t_kivo_err button_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    NEED_WINDOW_AND_VALUE
    x->window->*Flag = v != 0;
    x->window->recreate();
    return KIVO_ERR_NONE;
}

// Read from the style flags, while the setter compares against the stored floating member.
t_kivo_err floating_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    return answer_long(ac, av, (style_of(x) & JWIND_STYLE_FLOATING) ? 1 : 0);
}
// Unlike the title-bar button flags, floating makes the window anew only on a real change.
t_kivo_err floating_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    NEED_WINDOW_AND_VALUE
    if ((v != 0) != x->window->floating) {
        x->window->floating = v != 0;
        x->window->recreate();
    }
    return KIVO_ERR_NONE;
}

// Its setter is button_set over the hud member (see initclass), so setting ishud always makes the
// window anew.
t_kivo_err ishud_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    return answer_long(ac, av, (style_of(x) & JWIND_STYLE_HUD) ? 1 : 0);
}

// Also registered as the getter of "zoomed", so the two attributes always read the same.
t_kivo_err fullscreen_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    return answer_long(ac, av, x->window->isFullScreen() ? 1 : 0);
}
t_kivo_err fullscreen_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    NEED_WINDOW_AND_VALUE
    x->window->setFullScreen(v != 0);
    return KIVO_ERR_NONE;
}
// Reports the native window's minimised state. The setter hands any nonzero value over as true.
t_kivo_err minimized_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    return answer_long(ac, av, x->window->isMinimised() ? 1 : 0);
}
t_kivo_err minimized_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    NEED_WINDOW_AND_VALUE
    x->window->setMinimised(v != 0);
    return KIVO_ERR_NONE;
}

// Width and height of the content rectangle (the frame is not counted), answered as two doubles.
t_kivo_err size_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    const auto r = x->window->getContentRect();
    const double v[2] = {static_cast<double>(r.getWidth()), static_cast<double>(r.getHeight())};
    return answer_doubles(ac, av, v, 2);
}
// Keeps the current position and rounds each value to the nearest integer with std::lround, for
// example 300.6 and 200.4 give 301 by 200. Fewer than two atoms is an error.
t_kivo_err size_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    if (!x->window || ac < 2 || !av) return KIVO_ERR_GENERIC;
    auto r = x->window->getContentRect();
    r.setSize(static_cast<int>(std::lround(atom_getfloat(av))), static_cast<int>(std::lround(atom_getfloat(av + 1))));
    x->window->setContentRect(r);
    return KIVO_ERR_NONE;
}
// Answers x, y, width and height, not edges.
t_kivo_err rect_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    if (!x->window) return KIVO_ERR_GENERIC;
    const auto r = x->window->getContentRect();
    const double v[4] = {static_cast<double>(r.getX()), static_cast<double>(r.getY()),
                         static_cast<double>(r.getWidth()), static_cast<double>(r.getHeight())};
    return answer_doubles(ac, av, v, 4);
}
// Takes x, y, width and height, each rounded to the nearest integer. The position is not kept,
// unlike size_set.
t_kivo_err rect_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    if (!x->window || ac < 4 || !av) return KIVO_ERR_GENERIC;
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = static_cast<int>(std::lround(atom_getfloat(av + i)));
    x->window->setContentRect({v[0], v[1], v[2], v[3]});
    return KIVO_ERR_NONE;
}

// The owner's attribute of the same name.
t_kivo_err owner_get(t_jwind *x, t_object *attr, long *ac, t_atom **av) {
    // Serves every attribute added by add_owner_attr, and "filepath". The attribute's own name,
    // asked through "getname", picks the owner attribute to read, so one getter serves all of
    // them.
    if (!x->owner) return KIVO_ERR_GENERIC;
    t_symbol *name = static_cast<t_symbol *>(object_method(attr, S("getname")));
    return name ? object_attr_getvalueof(x->owner, name, ac, av) : KIVO_ERR_GENERIC;
}
// Forwards the atoms unchanged to the owner's attribute of the same name. Without an owner, or
// without values, it is an error.
t_kivo_err owner_set(t_jwind *x, t_object *attr, long ac, t_atom *av) {
    if (!x->owner || ac < 1) return KIVO_ERR_GENERIC;
    t_symbol *name = static_cast<t_symbol *>(object_method(attr, S("getname")));
    return name ? object_attr_setvalueof(x->owner, name, ac, av) : KIVO_ERR_GENERIC;
}

// The "assoc" attribute answers the owner, while the "getassoc" method answers the command target.
t_kivo_err assoc_get(t_jwind *x, t_object *, long *ac, t_atom **av) { return answer_obj(ac, av, x->owner); }
t_kivo_err commandtarget_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    return answer_obj(ac, av, x->commandtarget);
}
// Any atom that is not an object clears the target to null.
t_kivo_err commandtarget_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->commandtarget = atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    return KIVO_ERR_NONE;
}
// With no following window this is an error rather than a null object, so a read of "next" at the
// end of the order fails.
t_kivo_err next_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    t_jwind *n = jwind_getnext(x);
    return n ? answer_obj(ac, av, n) : KIVO_ERR_GENERIC;
}
t_kivo_err prev_get(t_jwind *x, t_object *, long *ac, t_atom **av) {
    t_jwind *p = jwind_getprev(x);
    return p ? answer_obj(ac, av, p) : KIVO_ERR_GENERIC;
}
// Stored as 0 or 1 and read back by savewindow through the attribute, so the "menu"/"nomenu" words
// in a saved window reflect this value.
t_kivo_err hasmenu_get(t_jwind *x, t_object *, long *ac, t_atom **av) { return answer_long(ac, av, x->hasmenu); }
t_kivo_err hasmenu_set(t_jwind *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->hasmenu = atom_getlong(av) ? 1 : 0;
    return KIVO_ERR_NONE;
}
// Always answers 1, whatever hasmenu says.
t_kivo_err reallyhasmenu_get(t_jwind *, t_object *, long *ac, t_atom **av) { return answer_long(ac, av, 1); }

// When the class refuses the attribute, the attribute object is freed here, so a failed add leaves
// nothing behind.
void add_attr(const char *name, const char *type, method get, method set, long flags = 0) {
    t_object *a = attribute_new(name, S(type), flags, get, set);
    if (a && class_addattr(s_class, a) != KIVO_ERR_NONE) object_free(a);
}

// The getter and setter pass through to the owner's attribute of the same name.
void add_owner_attr(const char *name, const char *type) {
    add_attr(name, type, as_method(owner_get), as_method(owner_set));
}

// ---- the close sequence

short ask_save(t_jwind *x, const char *prompt) {
    // The answers follow close_sequence: 1 save, 2 discard, 3 cancel. When neither the prompt nor
    // the advise hook exists, the answer is 3, so the window stays open.
    if (s_prompt) return s_prompt(x, prompt);
    // Without an application to ask, keep the window: nothing is lost.
    return g_windows_hooks.advise ? g_windows_hooks.advise(reinterpret_cast<t_object *>(x), prompt) : 3;
}

// Declared ahead because close_dependants and close_sequence call each other.
long close_sequence(t_jwind *x);

// Closes every dirty window showing this window's patcher or one below it.
long close_dependants(t_jwind *x) {
    // With no patcher for this window's owner, nothing can depend on it and closing goes on.
    t_object *mine = patcherview_get_patcher(x->owner);
    if (!mine) return 0;
    // Walks from the highest index down. It re-checks the count on each step because a closed
    // dependant leaves the list and shifts the indexes.
    for (long i = jwind_getcount() - 1; i >= 0; --i) {
        if (i >= jwind_getcount()) continue;
        t_jwind *w = jwind_getat(i);
        // Only dirty windows are handled here. Clean dependants are left alone.
        if (!w || w == x || !w->owner || !owner_attr_long(w->owner, "dirty")) continue;
        // Climbs from the other window's patcher through its parents. For example, if that window
        // shows C, C's parent is B and B's parent is ours, then p runs C, B, and matches on the
        // third step.
        for (t_object *p = patcherview_get_patcher(w->owner); p; p = jpatcher_get_parentpatcher(p)) {
            if (p != mine) continue;
            // One refusal from a dependant (its own cancel, forbidclose, or a failed save) stops
            // the whole sequence, and this window stays open.
            if (close_sequence(w)) return -1;
            break;
        }
    }
    return 0;
}

long close_sequence(t_jwind *x) {
    // Can be null. Each step below tests win before touching it.
    KivoTopLevelWindow *win = x->window;
    // A window behind a modal component never closes. The attempt only makes itself known, through
    // inputAttemptWhenModal, to modal components other than the text editor.
    if (win && win->isCurrentlyBlockedByAnotherModalComponent()) {
        // Behind the modal text editor a window refuses to close without a
        // word; other modal components hear of the attempt.
        auto *modal = juce::Component::getCurrentlyModalComponent();
        if (modal && !dynamic_cast<ModalEditorWindow *>(modal)) modal->inputAttemptWhenModal();
        return -1;
    }
    // A missing "refcountoverride" method reads as 0, so a retained window with a positive count
    // is only hidden and the call counts as success.
    if (ask_long(x->owner, "refcountoverride") == 0 && x->refcount > 0) {
        // With no native window there is nothing to hide. The call still succeeds, and the owner
        // is not closed.
        if (!win) return 0;
        if (has_method(x->owner, "hidewindow"))
            object_method(x->owner, S("hidewindow"));
        else
            win->makeInvisible();
        // Hiding can leave no counted window visible, so the last-closed hook is asked after the
        // current work finishes.
        lastclosed_later();
        return 0;
    }
    // A nonzero "forbidclose" refuses the close before any prompt.
    if (ask_long(x->owner, "forbidclose")) return -1;
    if (owner_attr_long(x->owner, "dirty")) {
        // A prompt runs the loop: every window still open gets its events.
        if (s_hold) s_hold->release();
        // Brought to front before the prompt, so the window that asks is the one in view.
        if (win) {
            kivo::app::windoworder_tofront(win);
            win->toFront(false);
        }
        // Falls back from filename to name to title. With none of them the prompt names nothing,
        // and snprintf cuts an overlong name to the buffer.
        const char *name = owner_attr_text(x->owner, "filename");
        if (!name) name = owner_attr_text(x->owner, "name");
        if (!name) name = owner_attr_text(x->owner, "title");
        char prompt[KIVO_WINDALERT_TEXTSIZE];
        std::snprintf(prompt, sizeof prompt, "Save changes to %s before closing?", name ? name : "");
        bool skip_dependants = false;
        // The owner's "okclose" answer: 4 cancels; 2 marks the owner clean; 2 or 3 skip this
        // prompt and the dependants and go straight to closing. An owner that leaves the result at
        // 0 gets the normal prompt.
        if (has_method(x->owner, "okclose")) {
            short result = 0;
            object_method(x->owner, S("okclose"), prompt, &result);
            if (result == 4) return -1;
            if (result == 2) object_attr_setlong(x->owner, S("dirty"), 0);
            if (result == 3 || result == 2) skip_dependants = true;
        }
        if (!skip_dependants) {
            // Answer 1 sends "save" to this window object (m_save), and any nonzero result,
            // including a cancelled Save As, refuses the close. Any answer other than 1, 2 or 3
            // closes without saving.
            const short answer = ask_save(x, prompt);
            if (answer == 3) return -1;
            if (answer == 2) {
                object_attr_setlong(x->owner, S("dirty"), 0);
            } else if (answer == 1) {
                if (object_method(x, S("save"))) return -1;
            }
            // Dependants are asked only after this window's own answer, so a cancel here never
            // reaches them.
            if (close_dependants(x)) return -1;
        }
    } else if (close_dependants(x)) {
        return -1;
    }
    // The owner frees this window object as it closes.
    object_method(x->owner, S("close"));
    return 0;
}

// ---- save

// The owner's "saveto": 0 when it wrote the file. An owner without the
// method wrote nothing, which is a failure, not a success.
long send_saveto(t_jwind *x, const char *name, short folder, long fromsavepath, bool withflag) {
    // With the flag, the third argument tells the owner that the path came from "savefilepath"
    // rather than "filepath". The pointer-sized result is read as a long.
    if (!has_method(x->owner, "saveto")) return -1;
    void *r = withflag ? object_method(x->owner, S("saveto"), const_cast<char *>(name),
                                       reinterpret_cast<void *>(static_cast<long>(folder)),
                                       reinterpret_cast<void *>(fromsavepath))
                       : object_method(x->owner, S("saveto"), const_cast<char *>(name),
                                       reinterpret_cast<void *>(static_cast<long>(folder)));
    return reinterpret_cast<long>(r);
}

// Each query to the owner is optional. Without them, the type list stays empty and the default
// type and extension stay zero and empty.
long save_as(t_jwind *x) {
    t_fourcc deftype = 0;
    long count = 0;
    t_fourcc *types = nullptr;
    char ext[KIVO_PATH_MAX] = {};
    if (has_method(x->owner, "getdeftype")) object_method(x->owner, S("getdeftype"), &deftype);
    if (has_method(x->owner, "gettypelist")) object_method(x->owner, S("gettypelist"), &count, &types);
    if (has_method(x->owner, "getdefext")) object_method(x->owner, S("getdefext"), ext);
    // The dialog key is one of two codes, picked only by whether the owner's default type equals
    // the first of them.
    dialog_setkey(deftype == KIVO_FOURCC('a', 'k', 'v', 'd') ? KIVO_FOURCC('a', 'k', 'v', 'd')
                                                                : KIVO_FOURCC('m', 's', 'a', 'v'));
    char name[KIVO_PATH_MAX] = {};
    short folder = 0;
    const char *path = owner_attr_text(x->owner, "filepath");
    // A file path that resolves, with a non-empty name, starts the dialog in that file's folder
    // under its own name.
    if (path && path_frompathname(path, &folder, name) == 0 && *name) {
        saveasdialog_pathset(folder, 0);
    } else {
        folder = 0;
        const char *given = owner_attr_text(x->owner, "filename");
        if (!given) given = owner_attr_text(x->owner, "name");
        if (!given) {
            // An owner with neither filename nor name gets "Untitled" plus its default extension.
            std::snprintf(name, sizeof name, "Untitled%s", ext);
        } else {
            bool suffixed = false;
            // The default extension is appended only when no listed type maps the given name's
            // suffix. For example, "Patch" with no matching type becomes "Patch" followed by the
            // extension, while a name whose suffix some listed type maps is kept as it is.
            for (long i = 0; i < count && types && !suffixed; ++i)
                suffixed = fileformat_suffixcouldmap(given, types[i]) != 0;
            std::snprintf(name, sizeof name, "%s%s", given, suffixed ? "" : ext);
        }
    }
    t_fourcc chosen = deftype;
    long result = -1;
    // A nonzero return from the dialog is a cancel and leaves result at -1. A file joins the
    // recent list only after the owner reports it written.
    if (!saveasdialog_extended(name, &folder, &chosen, types, static_cast<short>(count))) {
        result = send_saveto(x, name, folder, 0, false);
        if (result == 0 && g_windows_hooks.recent_add) g_windows_hooks.recent_add(name, folder, chosen);
    }
    // The type list handed back by "gettypelist" is freed here, on every path out.
    if (types) sysmem_freeptr(types);
    return result;
}

long save(t_jwind *x) {
    // When the owner sets the flag, its raw save result is final. Otherwise the ordinary
    // path-based save follows.
    if (has_method(x->owner, "rawsave")) {
        long flag = 0;
        const long r = reinterpret_cast<long>(object_method(x->owner, S("rawsave"), &flag));
        if (flag) return r;
    }
    long fromsavepath = 0;
    const char *path = owner_attr_text(x->owner, "filepath");
    // Falls back to "savefilepath", and then marks the save so the owner is told where the path
    // came from.
    if (!path) {
        path = owner_attr_text(x->owner, "savefilepath");
        fromsavepath = 1;
    }
    if (!path) return save_as(x);
    char name[KIVO_PATH_MAX] = {};
    short folder = 0;
    // Without a project to resolve the path in, a path that names no
    // folder goes to Save As.
    if (path_frompathname(path, &folder, name)) return save_as(x);
    // An empty name or a failed write ends in Save As, not in an error.
    if (*name && send_saveto(x, name, folder, fromsavepath, true) == 0) return 0;
    return save_as(x);
}

// ---- limits

void parse_limits(long ac, t_atom *av, int out[4]) {
    // Missing atoms take these defaults: minimum 50 by 50, maximum 32768 by 32768.
    const int defaults[4] = {50, 50, 32768, 32768};
    for (int i = 0; i < 4; ++i) {
        if (i >= ac || !av) {
            out[i] = defaults[i];
            continue;
        }
        long v = static_cast<long>(atom_getlong(av + i));
        // Minimums are clamped to 50..32768. Maximums are capped at 32768 and raised to at least
        // their minimum, which is why out[i - 2] must already be set. For example "100 20 80
        // 40000" gives 100, 50, 100, 32768.
        if (i < 2) {
            v = std::clamp(v, 50L, 32768L);
        } else {
            v = std::min(v, 32768L);
            v = std::max(v, static_cast<long>(out[i - 2]));
        }
        out[i] = static_cast<int>(v);
    }
}

// ---- the "window" subcommands

// "g_thispatcher_out" names a cell that holds the running thispatcher's
// outlet, not the outlet: null when no thispatcher message is running.
t_object *reply_outlet() {
    // The symbol's thing holds the cell. A null thing and an empty cell both mean there is nothing
    // to reply to.
    auto **cell = reinterpret_cast<t_object **>(S("g_thispatcher_out")->thing);
    return cell ? *cell : nullptr;
}

// Sends "window" followed by the atoms out of the running thispatcher's outlet. With no such
// outlet, the reply is silently dropped.
void reply(long n, t_atom *atoms) {
    if (t_object *out = reply_outlet())
        outlet_anything(reinterpret_cast<t_outlet *>(out), S("window"), static_cast<short>(n), atoms);
}

// Words beyond JWIND_MAXPENDING are dropped, so an overlong flags list loses its tail until the
// next exec empties the queue.
void queue(t_jwind *x, t_symbol *word) {
    if (x->npending < JWIND_MAXPENDING) x->pending[x->npending++] = word;
}

// Queues the leading symbols and stops at the first atom that is not a symbol. Nothing is applied
// until "exec".
void jw_flags(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) != AT_SYM) break;
        queue(x, atom_getsym(av + i));
    }
}
void jw_title(t_jwind *x, t_symbol *, long, t_atom *) { queue(x, S("title")); }
void jw_notitle(t_jwind *x, t_symbol *, long, t_atom *) { queue(x, S("notitle")); }
// "zoom 1" queues maximize. "zoom" alone or "zoom 0" queues restore.
void jw_zoom(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    queue(x, ac > 0 && atom_getlong(av) ? S("maximize") : S("restore"));
}
void jw_menu(t_jwind *x, t_symbol *, long, t_atom *) { queue(x, S("menu")); }
void jw_nomenu(t_jwind *x, t_symbol *, long, t_atom *) { queue(x, S("nomenu")); }

// Turns left, top, right, bottom into x, y, width, height, for example 10 20 410 320 into 10 20
// 400 300. Anything other than exactly four atoms is ignored, and any earlier pending rectangle
// stays.
void pending_rect(t_jwind *x, long ac, t_atom *av, char kind) {
    if (ac != 4 || !av) return;
    const double l = atom_getfloat(av), t = atom_getfloat(av + 1), r = atom_getfloat(av + 2), b = atom_getfloat(av + 3);
    atom_setfloat(x->pendingrect, l);
    atom_setfloat(x->pendingrect + 1, t);
    atom_setfloat(x->pendingrect + 2, r - l);
    atom_setfloat(x->pendingrect + 3, b - t);
    x->pendingrectkind = kind;
}
void jw_size(t_jwind *x, t_symbol *, long ac, t_atom *av) { pending_rect(x, ac, av, 1); }
void jw_windowrect(t_jwind *x, t_symbol *, long ac, t_atom *av) { pending_rect(x, ac, av, 2); }

// Limits apply to the whole window, frame included. The stored content limits are cleared so a
// later savewindow does not write "constraincontent".
void jw_constrain(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    int v[4];
    parse_limits(ac, av, v);
    if (x->window) x->window->setLimits(v[0], v[1], v[2], v[3]);
    std::memset(x->contentlimits, 0, sizeof x->contentlimits);
}
// The content limits are stored even without a native window. The frame is added to turn them into
// window limits, for example a frame of 1 left, 1 right, 22 top and 1 bottom makes a 200 by 150
// minimum into 202 by 173. Off the desktop the frame counts as zero.
void jw_constraincontent(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    int v[4];
    parse_limits(ac, av, v);
    std::memcpy(x->contentlimits, v, sizeof v);
    if (!x->window) return;
    const auto frame = x->window->isOnDesktop() ? x->window->frameSize() : juce::BorderSize<int>();
    const int fw = frame.getLeftAndRight(), fh = frame.getTopAndBottom();
    x->window->setLimits(v[0] + fw, v[1] + fh, v[2] + fw, v[3] + fh);
}

// Goes through this object's own attribute setters from initclass, so for example a title change
// makes the window anew and the scroll flags reach the owner.
void set_char(t_jwind *x, const char *attr, long v) { object_attr_setlong(reinterpret_cast<t_object *>(x), S(attr), v); }

// The pending rectangle goes to the owner first, to "rect" for size and "windowrect" for
// windowrect. Queued words are then applied between beginBatch and endBatch, and both queues are
// emptied.
void jw_exec(t_jwind *x, t_symbol *, long, t_atom *) {
    if (x->pendingrectkind && x->owner)
        object_attr_setvalueof(x->owner, S(x->pendingrectkind == 2 ? "windowrect" : "rect"), 4, x->pendingrect);
    x->pendingrectkind = 0;
    if (x->window) x->window->beginBatch();
    for (long i = 0; i < x->npending; ++i) {
        const std::string w = x->pending[i]->name;
        // A "no" prefix turns the word off, for example "nogrow" sets hasgrow, hashorizscroll and
        // hasvertscroll to 0. "maximize" and "restore" are matched on the whole word, and unknown
        // words are skipped.
        const bool no = w.rfind("no", 0) == 0;
        const std::string base = no ? w.substr(2) : w;
        const long v = no ? 0 : 1;
        if (base == "grow") {
            set_char(x, "hasgrow", v);
            set_char(x, "hashorizscroll", v);
            set_char(x, "hasvertscroll", v);
        } else if (base == "float") {
            set_char(x, "floating", v);
        } else if (base == "title") {
            set_char(x, "hastitlebar", v);
        } else if (base == "zoom") {
            set_char(x, "haszoom", v);
        } else if (base == "close") {
            set_char(x, "hasclose", v);
        } else if (base == "minimize") {
            set_char(x, "hasminimize", v);
        } else if (base == "hud") {
            set_char(x, "ishud", v);
        } else if (base == "menu") {
            set_char(x, "hasmenu", v);
        } else if (w == "maximize") {
            if (x->window) x->window->setFullScreen(true);
        } else if (w == "restore") {
            if (x->window) x->window->setFullScreen(false);
        }
    }
    if (x->window) x->window->endBatch();
    x->npending = 0;
}

// Answers only when a thispatcher reply outlet exists. Without a native window the style is 0, so
// the answer is "title".
void jw_gettitle(t_jwind *x, t_symbol *, long, t_atom *) {
    if (!reply_outlet()) return;
    t_atom a;
    atom_setsym(&a, (style_of(x) & JWIND_STYLE_NOTITLE) ? S("notitle") : S("title"));
    reply(1, &a);
}

// Converts x, y, width and height back to edges. The casts truncate toward zero, so 10.7 becomes
// 10.
void reply_rect(const char *word, double l, double t, double w, double h) {
    t_atom a[5];
    atom_setsym(a, S(word));
    atom_setlong(a + 1, static_cast<t_atom_long>(l));
    atom_setlong(a + 2, static_cast<t_atom_long>(t));
    atom_setlong(a + 3, static_cast<t_atom_long>(l + w));
    atom_setlong(a + 4, static_cast<t_atom_long>(t + h));
    reply(5, a);
}

// Answers zeros when the owner attribute can't be read or has fewer than four values. The
// attribute's name is the first word of the reply.
void reply_owner_rect(t_jwind *x, const char *attr) {
    if (!reply_outlet() || !x->owner) return;
    double v[4] = {};
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x->owner, S(attr), &ac, &av) == KIVO_ERR_NONE && ac >= 4)
        for (int i = 0; i < 4; ++i) v[i] = atom_getfloat(av + i);
    if (av) sysmem_freeptr(av);
    reply_rect(attr, v[0], v[1], v[2], v[3]);
}

// Reads the patcher view's rectangle, not the native window's, and answers it as edges after
// "size".
void jw_getsize(t_jwind *x, t_symbol *, long, t_atom *) {
    if (!reply_outlet() || !x->owner) return;
    t_rect r{};
    patcherview_get_rect(x->owner, &r);
    reply_rect("size", r.x, r.y, r.width, r.height);
}
void jw_getwindowrect(t_jwind *x, t_symbol *, long, t_atom *) { reply_owner_rect(x, "windowrect"); }
void jw_getvisiblecanvasrect(t_jwind *x, t_symbol *, long, t_atom *) { reply_owner_rect(x, "visiblecanvasrect"); }

// Reports five style flags. The menu flag that savewindow writes is not among them.
void jw_getflags(t_jwind *x, t_symbol *, long, t_atom *) {
    if (!reply_outlet()) return;
    const int s = style_of(x);
    t_atom a[6];
    atom_setsym(a, S("flags"));
    atom_setsym(a + 1, S(s & JWIND_STYLE_RESIZABLE ? "grow" : "nogrow"));
    atom_setsym(a + 2, S(s & JWIND_STYLE_CLOSE ? "close" : "noclose"));
    atom_setsym(a + 3, S(s & JWIND_STYLE_ZOOM ? "zoom" : "nozoom"));
    atom_setsym(a + 4, S(s & JWIND_STYLE_FLOATING ? "float" : "nofloat"));
    atom_setsym(a + 5, S(s & JWIND_STYLE_MINIMISE ? "minimize" : "nominimize"));
    reply(6, a);
}

// ---- messages

void m_window(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    // Dispatches "window <word> args" to this class's "jw_<word>" method, so "window flags nogrow"
    // reaches jw_flags with just "nogrow". A word with no matching method is ignored silently.
    if (ac < 1 || !av || atom_gettype(av) != AT_SYM) {
        object_error(reinterpret_cast<t_object *>(x), "patcher: window: bad arguments");
        return;
    }
    const std::string name = std::string("jw_") + atom_getsym(av)->name;
    method m = my_object_getmethod(x, S(name.c_str()));
    if (!m) return;
    reinterpret_cast<void (*)(t_jwind *, t_symbol *, long, t_atom *)>(reinterpret_cast<void (*)()>(m))(
        x, atom_getsym(av), ac - 1, av + 1);
}

// When the message carries a number, that number goes to the menu bar hook. The window action
// itself runs either way.
void menubar_index(long ac, t_atom *av) {
    if (ac > 0 && av && (atom_gettype(av) == AT_LONG || atom_gettype(av) == AT_FLOAT))
        if (g_windows_hooks.menubar_process) g_windows_hooks.menubar_process(static_cast<long>(atom_getlong(av)));
}

// Answers 0 when the window closed or was only hidden, and -1 when the close was refused.
long m_close(t_jwind *x, t_symbol *, long, t_atom *) { return close_sequence(x); }

void m_minimize(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    // Only a visible, non-floating window minimises. The menu index is passed on regardless.
    if (x->window && x->window->isVisible() && !x->window->floating) x->window->setMinimised(true);
    menubar_index(ac, av);
}
void m_restore(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    if (x->window) x->window->setMinimised(false);
    menubar_index(ac, av);
}
void m_zoomwindow(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    // Needs a peer. Without one, only the menu index is passed on.
    if (x->window)
        if (auto *peer = x->window->getPeer()) cocoa_utils_zoom(peer->getNativeHandle());
    menubar_index(ac, av);
}
void m_refresh(t_jwind *x, t_symbol *, long, t_atom *) {
    // Tells the native window and its children that the look and feel changed.
    if (x->window) x->window->sendLookAndFeelChange();
}
void m_bringtofront(t_jwind *x) {
    if (!x->window) return;
    // The application's window order is updated before the UI library's, so getnext, getprev and
    // gettopwindow, which read that order, agree with what is shown.
    kivo::app::windoworder_tofront(x->window);
    x->window->toFront(true);
    x->window->setActive(true);
}
void m_selectwindow(t_jwind *x, t_symbol *, long, t_atom *) { m_bringtofront(x); }

// The last entry in the application's window order. It is null when that entry is not one of these
// windows.
t_jwind *bottom_jwind() {
    const auto &order = kivo::app::windoworder_list();
    return order.empty() ? nullptr : jwind_of(order.back());
}

void m_sendtoback(t_jwind *x) {
    t_jwind *back = bottom_jwind();
    if (!back || !x->window) return;
    // A window already at the bottom stays where it is.
    if (back == x) return;
    x->window->toBehind(back->window);
    kivo::app::windoworder_behind(x->window, back->window);
}
void m_sendwindowtoback(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    m_sendtoback(x);
    menubar_index(ac, av);
}
void m_previouswindow(t_jwind *x, t_symbol *, long, t_atom *) {
    t_jwind *p = jwind_getprev(x);
    // Falls back to the bottom window only when there is no previous one.
    if (!p) p = bottom_jwind();
    if (p) m_bringtofront(p);
}
void m_nextwindow(t_jwind *x, t_symbol *, long, t_atom *) {
    // The next window is read before x goes to the back, because sending it back changes x's
    // neighbours.
    t_jwind *n = jwind_getnext(x);
    if (!n) n = jwind_gettopwindow();
    m_sendtoback(x);
    if (n) m_bringtofront(n);
}
void m_sendbehind(t_jwind *x, t_jwind *other) {
    // Does nothing for a null or equal other window, or when either side lacks a native window.
    if (!other || other == x || !x->window || !other->window) return;
    x->window->toBehind(other->window);
    kivo::app::windoworder_behind(x->window, other->window);
}
void m_scrollto(t_jwind *x, double a, double b) {
    // The direct call wraps its two numbers as floats and sends them typed, as the typed message
    // is.
    if (!has_method(x->owner, "scrollto")) return;
    t_atom av[2];
    atom_setfloat(av, a);
    atom_setfloat(av + 1, b);
    object_method_typed(x->owner, S("scrollto"), 2, av, nullptr);
}
// "scrollto x y" as a message (or "window scrollto x y"): passed on typed,
// as the direct call is.
void m_scrollto_typed(t_jwind *x, t_symbol *, long ac, t_atom *av) {
    if (has_method(x->owner, "scrollto")) object_method_typed(x->owner, S("scrollto"), ac, av, nullptr);
}
void m_notify(t_jwind *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // Only attribute changes from this window's own owner count. The data is the changed
    // attribute, and its name picks what the native window refreshes.
    if (!x->window || sender != x->owner || msg != S("attr_modified")) return;
    t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, S("getname"))) : nullptr;
    if (name == S("dirty")) x->window->updateDirty();
    if (name == S("title")) x->window->updateTitle();
}
void m_vis(t_jwind *x) {
    if (x->window) x->window->makeVisible();
}
// The argument is ignored.
void m_invis(t_jwind *x, long) {
    if (x->window) x->window->makeInvisible();
}
void m_updatecomponent(t_jwind *x) {
    if (x->window) x->window->updateComponent();
}
void m_getrect(t_jwind *x, t_rect *r) {
    if (!x->window || !r) return;
    const auto b = x->window->getContentRect();
    *r = {static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
          static_cast<double>(b.getHeight())};
}
// Values are rounded to the nearest integer before comparing and applying.
void m_setrect(t_jwind *x, t_rect *r) {
    if (!x->window || !r) return;
    // Moved by a message, the window gives its cascade step back.
    if (x->window->getContentRect().getPosition() != juce::Point<int>(static_cast<int>(std::lround(r->x)), static_cast<int>(std::lround(r->y))))
        x->window->releaseCascadeSlot();
    x->window->setContentRect({static_cast<int>(std::lround(r->x)), static_cast<int>(std::lround(r->y)),
                               static_cast<int>(std::lround(r->width)), static_cast<int>(std::lround(r->height))});
}
// Both "retain" and "imbed" land here.
void m_retain(t_jwind *x) { ++x->refcount; }
void m_release(t_jwind *x) { --x->refcount; }
long m_save(t_jwind *x) { return save(x); }
long m_saveas(t_jwind *x) { return save_as(x); }

// Writes "[prefix] window ..." lines that, replayed through the "window" message, rebuild the
// window. They come in the order flags, limits, size, title bar, and finally "exec", which is last
// because the jw_ handlers only queue until exec runs.
void m_savewindow(t_jwind *x, t_binbuf *b, t_symbol *prefix) {
    if (!x->window || !b) return;
    auto flag = [&](const char *attr, const char *on, const char *off) {
        t_atom a;
        atom_setsym(&a, S(object_attr_getlong(reinterpret_cast<t_object *>(x), S(attr)) ? on : off));
        return a;
    };
    auto emit = [&](std::initializer_list<t_atom> rest) {
        std::vector<t_atom> v;
        t_atom a;
        if (prefix) {
            atom_setsym(&a, prefix);
            v.push_back(a);
        }
        atom_setsym(&a, S("window"));
        v.push_back(a);
        v.insert(v.end(), rest.begin(), rest.end());
        binbuf_insert(b, nullptr, static_cast<long>(v.size()), v.data());
    };
    auto sym = [](const char *s) {
        t_atom a;
        atom_setsym(&a, gensym(s));
        return a;
    };
    auto num = [](long n) {
        t_atom a;
        atom_setlong(&a, n);
        return a;
    };
    emit({sym("flags"), flag("hasgrow", "grow", "nogrow"), flag("hasclose", "close", "noclose"),
          flag("haszoom", "zoom", "nozoom"), flag("floating", "float", "nofloat"), flag("hasmenu", "menu", "nomenu"),
          flag("hasminimize", "minimize", "nominimize")});
    const int *c = x->contentlimits;
    // Stored content limits win. Otherwise window limits are written only when the window uses its
    // child constrainer, and when it doesn't, no limit line is written.
    if (c[0] || c[1] || c[2] || c[3]) {
        emit({sym("constraincontent"), num(c[0]), num(c[1]), num(c[2]), num(c[3])});
    } else if (x->window->usesChildConstrainer()) {
        int l[4];
        x->window->getLimits(l, l + 1, l + 2, l + 3);
        emit({sym("constrain"), num(l[0]), num(l[1]), num(l[2]), num(l[3])});
    }
    t_rect r{};
    if (x->owner) patcherview_get_rect(x->owner, &r);
    // The size comes from the patcher view's rectangle, written as edges, for example x 10, y 20,
    // 400 by 300 becomes 10 20 410 320.
    emit({sym("size"), num(static_cast<long>(r.x)), num(static_cast<long>(r.y)), num(static_cast<long>(r.x + r.width)),
          num(static_cast<long>(r.y + r.height))});
    emit({flag("hastitlebar", "title", "notitle")});
    emit({sym("exec")});
}

void m_fullscreen(t_jwind *x, long on) {
    if (x->window) x->window->setFullScreen(on != 0);
}
// Answers the command target, which jwind_new sets to the owner and "commandtarget" may change.
t_object *m_getassoc(t_jwind *x) { return x->commandtarget; }
t_object *m_getowner(t_jwind *x) { return x->owner; }
t_jwind *m_getwind(t_jwind *x) { return x; }
void *m_getsyswind(t_jwind *x) { return jwind_getsyswind(x); }
void m_getcomponentpeer(t_jwind *x, juce::ComponentPeer **out) {
    if (out) *out = x->window ? x->window->getPeer() : nullptr;
}

// Run later through the queue element made in jwind_new. "repaint" only schedules it.
void repaint_now(t_jwind *x) {
    if (x->window) x->window->repaint();
}
void m_repaint(t_jwind *x) {
    if (x->repaint) qelem_set(x->repaint);
}
void m_screentocanvas(t_jwind *x, long sx, long sy, double *cx, double *cy) {
    // A null source component means screen coordinates. Without a native window the point comes
    // back unchanged.
    const auto p = x->window ? x->window->getLocalPoint(nullptr, juce::Point<int>(sx, sy)) : juce::Point<int>(sx, sy);
    if (cx) *cx = p.x;
    if (cy) *cy = p.y;
}
void m_canvastoscreen(t_jwind *x, long *sx, long *sy, double cx, double cy) {
    // The canvas point is rounded to the nearest integer before conversion. Without a native
    // window it comes back unchanged.
    const juce::Point<int> local(static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy)));
    const auto p = x->window ? x->window->localPointToGlobal(local) : local;
    if (sx) *sx = p.x;
    if (sy) *sy = p.y;
}
void m_moveifoffdisplay(t_jwind *x) {
    if (x->window) x->window->moveIfOffDisplay();
}
// Answers 1 for both "focusonvis" and "paintsbackground".
long m_one(t_jwind *) { return 1; }
void m_topmost(t_jwind *x, long on) {
    if (x->window) x->window->setAlwaysOnTop(on != 0);
}
void m_movetomainscreen(t_jwind *x) {
    if (!x->window) return;
    t_rect area{};
    // The window keeps its size, and its content origin is placed 100 pixels right of and below
    // the origin of the display area this call returns.
    jmonitor_getdisplayrect(1, 0, &area);
    auto r = x->window->getContentRect();
    x->window->setContentRect(r.withPosition(static_cast<int>(area.x) + 100, static_cast<int>(area.y) + 100));
}
// Without a native window the style is 0, so this answers 0.
long m_canclose(t_jwind *x) { return (style_of(x) & JWIND_STYLE_CLOSE) ? 0x80 : 0; }
void m_reference(t_jwind *x) {
    // Prefers the command target's own "reference". Otherwise the object bound to the "kivo"
    // symbol, if any, is asked to show its browser.
    if (has_method(x->commandtarget, "reference"))
        object_method(x->commandtarget, S("reference"));
    else if (t_object *app = S("kivo")->thing)
        object_method(app, S("showunibrowser"));
}
long m_reference_enable(t_jwind *x) {
    // Without the command target's method, the answer is 1.
    if (has_method(x->commandtarget, "reference_enable"))
        return reinterpret_cast<long>(object_method(x->commandtarget, S("reference_enable"), S("reference")));
    return 1;
}

// Class-level.
t_jwind *m_withnativehandle(void *handle) {
    for (long i = 0; i < jwind_getcount(); ++i) {
        t_jwind *w = jwind_getat(i);
        if (!w) continue;
        void *h = nullptr;
        if (has_method(w->owner, "getnativewind"))
            object_method(w->owner, S("getnativewind"), &h);
        else if (auto *peer = w->window ? w->window->getPeer() : nullptr)
            h = peer->getNativeHandle();
        if (h == handle) return w;
    }
    return nullptr;
}

void initclass() {
    // Runs once. jwind_new and jwind_initclass both call it.
    if (s_class) return;
    t_class *c = class_new("jwind", as_method(jwind_new), as_method(jwind_free), sizeof(t_jwind), nullptr, AT_GIMME, 0);
    s_class = c;
    class_obexoffset_set(c, 0);
    add_attr("refcount", "long", as_method(refcount_get), as_method(refcount_set));
    add_attr("active", "char", as_method(active_get), as_method(active_set));
    // Owner attributes added here read and write the owner's attribute of the same name, so this
    // object holds no copy of them.
    add_owner_attr("hashorizscroll", "char");
    add_owner_attr("hasvertscroll", "char");
    add_attr("hasgrow", "char", as_method(hasgrow_get), as_method(hasgrow_set));
    add_attr("hastitlebar", "char", as_method(hastitlebar_get), as_method(hastitlebar_set));
    add_attr("haszoom", "char", as_method(button_get<&KivoTopLevelWindow::hasZoom>),
             as_method(button_set<&KivoTopLevelWindow::hasZoom>));
    add_attr("hasminimize", "char", as_method(button_get<&KivoTopLevelWindow::hasMinimise>),
             as_method(button_set<&KivoTopLevelWindow::hasMinimise>));
    add_attr("hasclose", "char", as_method(button_get<&KivoTopLevelWindow::hasClose>),
             as_method(button_set<&KivoTopLevelWindow::hasClose>));
    add_attr("floating", "char", as_method(floating_get), as_method(floating_set));
    add_attr("fullscreen", "char", as_method(fullscreen_get), as_method(fullscreen_set));
    // "zoomed" shares the fullscreen getter and setter.
    add_attr("zoomed", "char", as_method(fullscreen_get), as_method(fullscreen_set));
    add_attr("minimized", "char", as_method(minimized_get), as_method(minimized_set));
    add_attr("size", "float64", as_method(size_get), as_method(size_set));
    add_attr("rect", "float64", as_method(rect_get), as_method(rect_set));
    add_owner_attr("visible", "char");
    add_owner_attr("title", "symbol");
    add_attr("assoc", "object", as_method(assoc_get), nullptr, ATTR_FLAG_NOUSERSET);
    add_attr("commandtarget", "object", as_method(commandtarget_get), as_method(commandtarget_set));
    add_owner_attr("dirty", "char");
    add_attr("next", "object", as_method(next_get), nullptr, ATTR_FLAG_NOUSERSET);
    add_attr("prev", "object", as_method(prev_get), nullptr, ATTR_FLAG_NOUSERSET);
    add_owner_attr("listwindow", "char");
    add_attr("filepath", "symbol", as_method(owner_get), nullptr, ATTR_FLAG_NOUSERSET);
    add_attr("hasmenu", "char", as_method(hasmenu_get), as_method(hasmenu_set));
    add_attr("reallyhasmenu", "char", as_method(reallyhasmenu_get), nullptr, ATTR_FLAG_NOUSERSET);
    add_attr("ishud", "char", as_method(ishud_get), as_method(button_set<&KivoTopLevelWindow::hud>));

    class_addmethod(c, as_method(m_close), "close", AT_GIMME, 0);
    class_addmethod(c, as_method(m_minimize), "minimize", AT_GIMME, 0);
    class_addmethod(c, as_method(m_restore), "restore", AT_GIMME, 0);
    class_addmethod(c, as_method(m_zoomwindow), "zoomwindow", AT_GIMME, 0);
    class_addmethod(c, as_method(m_refresh), "refresh", AT_GIMME, 0);
    class_addmethod(c, as_method(m_selectwindow), "selectwindow", AT_GIMME, 0);
    class_addmethod(c, as_method(m_sendwindowtoback), "sendwindowtoback", AT_GIMME, 0);
    class_addmethod(c, as_method(m_previouswindow), "previouswindow", AT_GIMME, 0);
    class_addmethod(c, as_method(m_nextwindow), "nextwindow", AT_GIMME, 0);
    // "scrollto" is registered twice: a direct call with two doubles, and a typed wrapper for
    // messages. "jw_scrollto" lets "window scrollto x y" reach the typed form through m_window.
    class_addmethod(c, as_method(m_scrollto), "scrollto", AT_CANT, 0);
    class_addtypedwrapper(c, as_method(m_scrollto_typed), "scrollto", AT_GIMME, 0);
    class_addmethod(c, as_method(m_scrollto_typed), "jw_scrollto", AT_GIMME, 0);
    class_addmethod(c, as_method(m_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(m_vis), "vis", AT_CANT, 0);
    class_addmethod(c, as_method(m_invis), "invis", AT_CANT, 0);
    class_addmethod(c, as_method(m_updatecomponent), "updatecomponent", AT_CANT, 0);
    class_addmethod(c, as_method(m_getrect), "getrect", AT_CANT, 0);
    class_addmethod(c, as_method(m_setrect), "setrect", AT_CANT, 0);
    // "imbed" and "retain" share m_retain.
    class_addmethod(c, as_method(m_retain), "imbed", AT_CANT, 0);
    class_addmethod(c, as_method(m_retain), "retain", AT_CANT, 0);
    class_addmethod(c, as_method(m_release), "release", AT_CANT, 0);
    class_addmethod(c, as_method(m_save), "save", AT_CANT, 0);
    class_addmethod(c, as_method(m_saveas), "saveas", AT_CANT, 0);
    class_addmethod(c, as_method(m_savewindow), "savewindow", AT_CANT, 0);
    class_addmethod(c, as_method(m_window), "window", AT_GIMME, 0);
    class_addmethod(c, as_method(m_fullscreen), "fullscreen", AT_CANT, 0);
    class_addmethod(c, as_method(m_getassoc), "getassoc", AT_CANT, 0);
    class_addmethod(c, as_method(m_getowner), "getowner", AT_CANT, 0);
    class_addmethod(c, as_method(m_getwind), "getwind", AT_CANT, 0);
    class_addmethod(c, as_method(m_getsyswind), "getsyswind", AT_CANT, 0);
    class_addmethod(c, as_method(m_getcomponentpeer), "getcomponentpeer", AT_CANT, 0);
    class_addmethod(c, as_method(m_repaint), "repaint", AT_CANT, 0);
    class_addmethod(c, as_method(m_screentocanvas), "screentocanvas", AT_CANT, 0);
    class_addmethod(c, as_method(m_canvastoscreen), "canvastoscreen", AT_CANT, 0);
    class_addmethod(c, as_method(m_moveifoffdisplay), "moveifoffdisplay", AT_CANT, 0);
    class_addmethod(c, as_method(m_one), "focusonvis", AT_CANT, 0);
    class_addmethod(c, as_method(m_one), "paintsbackground", AT_CANT, 0);
    class_addmethod(c, as_method(m_topmost), "topmost", AT_CANT, 0);
    class_addmethod(c, as_method(jwind_closeall), "closeall", AT_CANT, 0);
    class_addmethod(c, as_method(m_withnativehandle), "withnativehandle", AT_CANT, 0);
    class_addmethod(c, as_method(jwind_iterate), "iterate", AT_CANT, 0);
    class_addmethod(c, as_method(m_movetomainscreen), "movetomainscreen", AT_CANT, 0);
    class_addmethod(c, as_method(m_bringtofront), "bringtofront", AT_CANT, 0);
    class_addmethod(c, as_method(m_sendtoback), "sendtoback", AT_CANT, 0);
    class_addmethod(c, as_method(m_sendbehind), "sendbehind", AT_CANT, 0);
    class_addmethod(c, as_method(m_canclose), "canclose", AT_CANT, 0);
    class_addmethod(c, as_method(m_reference), "reference", AT_CANT, 0);
    class_addmethod(c, as_method(m_reference_enable), "reference_enable", AT_CANT, 0);
    class_addmethod(c, as_method(jw_flags), "jw_flags", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_title), "jw_title", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_notitle), "jw_notitle", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_zoom), "jw_zoom", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_menu), "jw_menu", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_nomenu), "jw_nomenu", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_size), "jw_size", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_windowrect), "jw_windowrect", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_constrain), "jw_constrain", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_constraincontent), "jw_constraincontent", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_exec), "jw_exec", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_gettitle), "jw_gettitle", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_getsize), "jw_getsize", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_getwindowrect), "jw_getwindowrect", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_getvisiblecanvasrect), "jw_getvisiblecanvasrect", AT_GIMME, 0);
    class_addmethod(c, as_method(jw_getflags), "jw_getflags", AT_GIMME, 0);
    // Registered in the "nobox" namespace.
    class_register(S("nobox"), c);
}

} // namespace

// ---- creation and freeing

namespace {
// True when the owner's patcher has a parent patcher.
bool shows_subpatcher(t_object *owner) {
    t_object *p = owner ? object_attr_getobj(owner, S("patcher")) : nullptr;
    return p && object_attr_getobj(p, S("parentpatcher")) != nullptr;
}
} // namespace

extern "C" t_jwind *jwind_new(t_symbol *, long argc, t_atom *argv) {
    KIVO_ASSERT_MAIN_THREAD();
    initclass();
    // The first argument must be a non-null object, which becomes the owner. Anything else makes
    // no window.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_OBJ || !atom_getobj(argv)) return nullptr;
    auto *owner = static_cast<t_object *>(atom_getobj(argv));
    auto *x = static_cast<t_jwind *>(object_alloc(s_class));
    if (!x) return nullptr;
    // Registered under a unique name in "nobox".
    object_register(S("nobox"), symbol_unique(), x);
    x->window = nullptr;
    x->owner = owner;
    x->commandtarget = owner;
    x->refcount = 0;
    x->npending = 0;
    x->pendingrectkind = 0;
    // New windows start with a menu and inactive.
    x->hasmenu = 1;
    x->active = 0;
    std::memset(x->contentlimits, 0, sizeof x->contentlimits);
    std::memset(x->pendingrect, 0, sizeof x->pendingrect);
    // Made before the native window, so the repaint queue element exists whenever a native window
    // does.
    x->repaint = qelem_new(x, as_method(repaint_now));
    // Attaching makes the owner's attribute changes arrive in m_notify.
    object_attach_byptr(x, owner);
    double r[4] = {};
    long ac = 0;
    t_atom *av = nullptr;
    // Reads the owner's window rectangle as x, y, width and height. If it can't be read, all four
    // stay zero.
    if (object_attr_getvalueof(owner, S("windowrect"), &ac, &av) == KIVO_ERR_NONE && ac >= 4)
        for (int i = 0; i < 4; ++i) r[i] = atom_getfloat(av + i);
    if (av) sysmem_freeptr(av);
    // The window is counted before the native window is built, so list queries made while it is
    // constructed are not cut short to 0.
    ++s_live;
    x->window = new KivoTopLevelWindow(x, owner);
    const int w = static_cast<int>(std::lround(r[2])), h = static_cast<int>(std::lround(r[3]));
    // A nonzero position places the content there and gives up the cascade slot. A zero position
    // with a positive size keeps the cascaded position and applies only the size, for example 0 0
    // 640 480 gives a cascaded 640 by 480 window.
    if (r[0] != 0 || r[1] != 0) {
        x->window->releaseCascadeSlot();
        x->window->placeContentAt({static_cast<int>(std::lround(r[0])), static_cast<int>(std::lround(r[1])), w, h});
        // A new subpatcher keeps its parent's rectangle until it is moved:
        // opened there it would hide its parent exactly.
        if (shows_subpatcher(owner)) x->window->stepOffShownWindows();
    } else if (w > 0 && h > 0) {
        const auto keep = x->window->getContentRect();
        x->window->setContentRect(keep.withSize(w, h));
    }
    return x;
}

namespace {

// Set by jwind_setlastclosedhook. While it is null, no check is ever scheduled.
void (*s_lastclosed)() = nullptr;

void lastclosed_check(void *, t_symbol *, short, t_atom *) {
    // Fires only when no counted window is visible at the time the deferred call runs.
    if (s_lastclosed && !kivo::app::jwind_anyvisible()) s_lastclosed();
}

// Asked after the native window went away or hid: the check runs once the
// close that caused it has finished (a window may be replaced meanwhile).
void lastclosed_later() {
    // Deferred at low priority, so a close that replaces one window with another is judged after
    // the replacement.
    if (s_lastclosed) defer_low(nullptr, &lastclosed_check, nullptr, 0, nullptr);
}

} // namespace

namespace kivo::app {

// Passing null turns the check off.
void jwind_setlastclosedhook(void (*fn)()) { s_lastclosed = fn; }

namespace {
// One window left out of jwind_anyvisible. Freeing that window clears it.
t_object *s_uncounted = nullptr;
}

void jwind_setuncounted(t_object *wind) { s_uncounted = wind; }
t_object *jwind_getuncounted() { return s_uncounted; }

// Counts visible native windows of the listed objects, skipping the uncounted one.
bool jwind_anyvisible() {
    for (long i = 0; i < jwind_getcount(); ++i)
        if (t_jwind *w = jwind_getat(i))
            if (w->window && w->window->isVisible() && reinterpret_cast<t_object *>(w) != s_uncounted) return true;
    return false;
}

} // namespace kivo::app

extern "C" void jwind_free(t_jwind *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x) return;
    // The queue element goes first, so no scheduled repaint can run against a window being torn
    // down.
    if (x->repaint) qelem_free(x->repaint);
    x->repaint = nullptr;
    if (g_windows_hooks.menu_cleartargetwind) g_windows_hooks.menu_cleartargetwind(reinterpret_cast<t_object *>(x));
    // Clears the uncounted window when it is this one, so no stale pointer remains.
    if (reinterpret_cast<t_object *>(x) == kivo::app::jwind_getuncounted()) kivo::app::jwind_setuncounted(nullptr);
    if (x->owner) object_detach_byptr(x, x->owner);
    // The application's active window is cleared when it is this one.
    jwind_checkactive(x);
    // The native window is deleted last of all, after this object has left every registry above.
    delete x->window;
    x->window = nullptr;
    --s_live;
    // Asked after freeing, so the hook sees the list without this window.
    lastclosed_later();
}

// Null without a native window or a peer.
extern "C" void *jwind_getsyswind(t_jwind *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || !x->window) return nullptr;
    auto *peer = x->window->getPeer();
    return peer ? peer->getNativeHandle() : nullptr;
}

// ---- the window list

extern "C" long jwind_getcount(void) {
    // The count covers every top-level window of the UI library, not only these. Indexes that hold
    // others make jwind_getat answer null, and callers skip those.
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_live) return 0;
    return juce::TopLevelWindow::getNumTopLevelWindows();
}

extern "C" t_jwind *jwind_getat(long n) {
    KIVO_ASSERT_MAIN_THREAD();
    // Out-of-range indexes answer null.
    if (n < 0 || n >= jwind_getcount()) return nullptr;
    return jwind_of(juce::TopLevelWindow::getTopLevelWindow(static_cast<int>(n)));
}

// The first listed window whose native window reports itself active wins. Otherwise the library's
// active top-level window is used, if it is one of these.
extern "C" t_jwind *jwind_getactive(void) {
    KIVO_ASSERT_MAIN_THREAD();
    for (long i = 0; i < jwind_getcount(); ++i)
        if (t_jwind *w = jwind_getat(i))
            if (w->window && w->window->isActive()) return w;
    if (!s_live) return nullptr;
    return jwind_of(juce::TopLevelWindow::getActiveTopLevelWindow());
}

extern "C" t_jwind *jwind_fromsyswind(void *handle) {
    KIVO_ASSERT_MAIN_THREAD();
    // Searched from the highest index down. It answers null when no window has that handle.
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (t_jwind *w = jwind_getat(i))
            if (jwind_getsyswind(w) == handle) return w;
    return nullptr;
}

// The next window after x in the application's order, skipping foreign entries. It does not wrap,
// and answers null when x is not in the order.
extern "C" t_jwind *jwind_getnext(t_jwind *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || !x->window) return nullptr;
    const auto &order = kivo::app::windoworder_list();
    auto it = std::find(order.begin(), order.end(), static_cast<juce::Component *>(x->window));
    if (it == order.end()) return nullptr;
    for (++it; it != order.end(); ++it)
        if (t_jwind *w = jwind_of(*it)) return w;
    return nullptr;
}

extern "C" t_jwind *jwind_getprev(t_jwind *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || !x->window) return nullptr;
    const auto &order = kivo::app::windoworder_list();
    const auto it = std::find(order.begin(), order.end(), static_cast<juce::Component *>(x->window));
    if (it == order.end()) return nullptr;
    const auto n = order.size();
    size_t i = static_cast<size_t>(it - order.begin());
    // Wraps around, so the previous of the first window is the last. For example, in the order A,
    // T, where only A is one of these windows, the walk from A checks T and then A, and answers A
    // itself.
    for (size_t step = 0; step < n; ++step) {
        i = (i + n - 1) % n;
        if (t_jwind *w = jwind_of(order[i])) return w;
    }
    return nullptr;
}

extern "C" t_jwind *jwind_gettopwindow(void) {
    KIVO_ASSERT_MAIN_THREAD();
    const auto &order = kivo::app::windoworder_list();
    // Null when the order is empty or its front entry is not one of these windows.
    return order.empty() ? nullptr : jwind_of(order.front());
}

extern "C" void jwind_checkactive(t_jwind *w) {
    KIVO_ASSERT_MAIN_THREAD();
    t_object *app = g_windows_hooks.app_object ? g_windows_hooks.app_object() : nullptr;
    // Touches the application only when its active window is exactly this one.
    if (app && w && object_attr_getobj(app, S("activewindow")) == reinterpret_cast<t_object *>(w))
        object_attr_setobj(app, S("activewindow"), nullptr);
}

extern "C" long jwind_iterate(t_jwind_iterfn fn, void *arg) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!fn) return 0;
    // Walks from the highest index down, re-checking the count because the callback may close
    // windows. The first nonzero result stops the walk and is returned.
    for (long i = jwind_getcount() - 1; i >= 0; --i) {
        if (i >= jwind_getcount()) continue;
        t_jwind *w = jwind_getat(i);
        if (!w || !w->owner) continue;
        if (long r = fn(w->owner, arg, w)) return r;
    }
    return 0;
}

extern "C" long jwind_closeall(void) {
    KIVO_ASSERT_MAIN_THREAD();
    // The events already queued for the windows are held back while they
    // go (see windows/x11_eventhold.h): each teardown then sweeps a short
    // queue instead of one as long as every window's pending notices.
    // Only while no window will prompt: a prompt runs the loop, which
    // must find every event where it was.
    std::vector<void *> natives;
    bool prompts = false;
    // Handles are gathered only until the first dirty window is found. If any prompt will come,
    // the list is emptied, so nothing is held back.
    for (long i = 0; i < jwind_getcount() && !prompts; ++i)
        if (t_jwind *w = jwind_getat(i)) {
            prompts = w->owner && owner_attr_long(w->owner, "dirty");
            if (void *h = jwind_getsyswind(w)) natives.push_back(h);
        }
    if (prompts) natives.clear();
    kivo::app::X11EventHold hold(natives);
    // Publishes the hold for close_sequence and restores the previous one on every way out, early
    // refusals and nesting included.
    struct Scope {
        kivo::app::X11EventHold *before = s_hold;
        explicit Scope(kivo::app::X11EventHold *h) { s_hold = h; }
        ~Scope() { s_hold = before; }
    } scope(&hold);
    // The first pass closes only windows that have a close button. The second closes whatever is
    // left. A single refusal returns -1 and leaves the remaining windows open.
    for (int pass = 0; pass < 2; ++pass) {
        for (long i = jwind_getcount() - 1; i >= 0; --i) {
            if (i >= jwind_getcount()) continue;
            t_jwind *w = jwind_getat(i);
            if (!w) continue;
            if (pass == 0 && !(style_of(w) & JWIND_STYLE_CLOSE)) continue;
            if (close_sequence(w)) return -1;
        }
    }
    return 0;
}

extern "C" void jwind_setrenderingengine(long engine) {
    KIVO_ASSERT_MAIN_THREAD();
    for (long i = 0; i < jwind_getcount(); ++i)
        if (t_jwind *w = jwind_getat(i))
            if (auto *peer = w->window ? w->window->getPeer() : nullptr) peer->setCurrentRenderingEngine(static_cast<int>(engine));
}

extern "C" void jwind_notifyprocessactive(long active) {
    KIVO_ASSERT_MAIN_THREAD();
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (t_jwind *w = jwind_getat(i))
            if (has_method(w->owner, "processactive"))
                object_method(w->owner, S("processactive"), reinterpret_cast<void *>(active));
}

extern "C" void jwind_setlockactivewindow(long locked) { KivoDesktopSwitches::setActiveWindowLocked(locked != 0); }

extern "C" long jwind_isfloating(void *toplevelwindow) {
    KIVO_ASSERT_MAIN_THREAD();
    // The argument must point to a top-level window of the UI library. Any other kind, or null,
    // answers 0.
    auto *w = dynamic_cast<KivoTopLevelWindow *>(static_cast<juce::TopLevelWindow *>(toplevelwindow));
    return w && w->floating ? 1 : 0;
}

extern "C" long jwind_isactivenonfloatingwindow(void *toplevelwindow) {
    KIVO_ASSERT_MAIN_THREAD();
    auto *w = dynamic_cast<KivoTopLevelWindow *>(static_cast<juce::TopLevelWindow *>(toplevelwindow));
    t_object *app = g_windows_hooks.app_object ? g_windows_hooks.app_object() : nullptr;
    // Compares the application's "activenonfloatingwindow" with this window's object. Without an
    // application the answer is 0.
    return w && app && object_attr_getobj(app, S("activenonfloatingwindow")) == reinterpret_cast<t_object *>(w->getJwind())
               ? 1
               : 0;
}

// ---- untitled names

extern "C" t_symbol *jwind_nextuntitled(void) {
    KIVO_ASSERT_MAIN_THREAD();
    char text[64];
    // For example, a counter at 3 gives "Untitled3" and moves the counter to 4.
    std::snprintf(text, sizeof text, "%s%ld", "Untitled", s_untitled++);
    return gensym(text);
}

extern "C" t_symbol *jwind_getuntitledprefix(void) { return gensym("Untitled"); }

extern "C" void jwind_setuntitlednum_inuse(long n) {
    KIVO_ASSERT_MAIN_THREAD();
    // Only moves the counter past a number in use, for example 5 with the counter at 3 makes it 6,
    // while 2 leaves it unchanged.
    if (n >= s_untitled) s_untitled = n + 1;
}

extern "C" void jwind_close_temporaries(void) {
    KIVO_ASSERT_MAIN_THREAD();
    // Menus, tooltips and call-outs are the UI library's own; with no
    // message manager there are none.
    if (!juce::MessageManager::getInstanceWithoutCreating()) return;
    juce::PopupMenu::dismissAllActiveMenus();
    // Without a usable display no tooltip was ever shown, and asking for
    // the desktop would make it now: the UI library's desktop starts a
    // settings process to read the theme, which a headless run would wait
    // for at quit.
    if (!kivo::view::display_usable()) return;
    auto &desktop = juce::Desktop::getInstance();
    // Walks the desktop's components from the top down, hiding only tooltip windows.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        auto *c = desktop.getComponent(i);
        if (dynamic_cast<juce::TooltipWindow *>(c)) c->setVisible(false);
    }
}

namespace kivo::app {

void jwind_initclass() { initclass(); }

// ---- for tests

void jwind_testing_setprompt(JwindPromptAnswer answer) { s_prompt = answer; }

// All four limits read 0 without a native window.
void jwind_getlimits(t_jwind *w, int out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (w && w->window) w->window->getLimits(out, out + 1, out + 2, out + 3);
}

// Counts how many times the native window was made anew, or 0 without a native window.
long jwind_recreations(t_jwind *w) { return w && w->window ? w->window->recreations() : 0; }

// Answers 127 when there is no native window.
int jwind_cascadeslot(t_jwind *w) { return w && w->window ? w->window->getCascadeSlot() : 127; }

long jwind_testing_mousedowns(t_jwind *w) { return w && w->window ? w->window->mouseDowns() : 0; }

// The native window's shown menu names, each converted to a standard string.
std::vector<std::string> jwind_testing_menunames(t_jwind *w) {
    std::vector<std::string> out;
    if (w && w->window)
        for (const auto &name : w->window->shownMenuNames()) out.push_back(name.toStdString());
    return out;
}

// Sets the desktop switch that jwind_testing_nativepopup reads back.
void jwind_testing_setnativepopup(bool on) { KivoDesktopSwitches::setInsideNativePopupMenu(on); }

bool jwind_testing_nativepopup() { return KivoDesktopSwitches::get().getInsideNativePopupMenu(); }

} // namespace kivo::app
