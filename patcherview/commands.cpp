/*
 * The patcher view's commands: registration, routing, enablement, the
 * edit commands the canvas carries out, toolbar visibility and the
 * command-like messages (reference, parents menu, popups, in-box editing,
 * the new object box).
 *
 * Invariants:
 *   - the command-flags table holds only non-zero flags and lives for the
 *     process; every command the view class registers itself has flags 0;
 *   - while the patcher's controller has a transaction open no command is
 *     enabled, whatever the owner or the class would answer;
 *   - the owner of a view answers first (for commands and enablement);
 *     its "activeview" names the asking view only during the call;
 *   - a handler or enabler that needs the canvas does nothing (answers 0)
 *     for a view without one.
 *
 * Main thread only.
 */
#include "patcherview/canvas_keys.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/commands.h"
#include "patcherview/viewframe.h"
#include "patcherview/find.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/jboxmess.h"
#include "kivo/jdesktop.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/linklist.h"
#include "kivo/strutil.h"
#include "kivo/sysmem.h"
#include "editing/commands.h"
#include "editing/inspector_window.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/patcherview_internal.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "kernel/msgdebug_internal.h"

namespace {

using kivo::classhelp::S;
using kivo::classhelp::M;

// Every helper here goes through this cast and treats a null result as "not a view". Handlers then
// do nothing, and enablers answer 0.
t_patcherview *as_view(t_object *o) { return patcherview_cast(o); }

// Null for a view without a canvas. Every handler that needs the canvas checks this first and
// becomes a no-op, and every enabler that needs it answers 0.
PatcherComponent *commandsCanvasOf(t_object *view) { return patcherview_canvas(view); }

// Null when the object is not a view or the view has no patcher. Undo, redo, enablement during a
// transaction and box insertion all depend on this controller.
t_jpatchercontroller *commandsControllerOf(t_object *view) {
    t_patcherview *pv = as_view(view);
    return pv && pv->patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(pv->patcher))
                             : nullptr;
}

// Read atomically. While the flag is non-zero, en_cut and en_clear disable their items.
bool commandsInTraceLoop() { return g_msg_debug_intraceloop.load() != 0; }

// Looks the key up in the "patcherview" string table. If the lookup fails or yields null, the key
// itself is used, so with no translation command_tr("Undo") returns "Undo".
std::string command_tr(const char *key) {
    const char *text = key;
    if (localize_lookupstring(S("patcherview"), S(key), &text) != KIVO_ERR_NONE || !text) text = key;
    return text;
}

// ---- the canvas state the enablers read

bool editing(t_object *view) {
    // True while a box on this canvas has its text open for editing. The enablers then follow
    // text-editing rules instead of selection rules.
    PatcherComponent *pc = commandsCanvasOf(view);
    return pc && pc->getCurrentEditBox();
}

// The number of selected box components, or 0 when the view has no canvas.
long boxesSelected(t_object *view) {
    PatcherComponent *pc = commandsCanvasOf(view);
    return pc ? pc->selection().boxes().getNumSelected() : 0;
}

// The number of selected cord components, or 0 when the view has no canvas.
long linesSelected(t_object *view) {
    PatcherComponent *pc = commandsCanvasOf(view);
    return pc ? pc->selection().lines().getNumSelected() : 0;
}

// Each view has its own lock flag. An object that is not a view counts as unlocked here.
bool locked(t_object *view) {
    t_patcherview *pv = as_view(view);
    return pv && pv->locked;
}

// ---- the edit commands

t_kivo_err cmd_cut(t_object *view, t_symbol *, long, t_atom *, t_atom *) {
    // Returns success even when there is no canvas, so the router never sees an error from a view
    // without one.
    if (PatcherComponent *pc = commandsCanvasOf(view)) pc->keyCommands().menu_cut();
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_copy(t_object *view, t_symbol *s, long, t_atom *, t_atom *) {
    // One handler serves both "copy" and "copycompressed"; the selector alone decides whether the
    // compressed form is asked for.
    if (PatcherComponent *pc = commandsCanvasOf(view)) pc->keyCommands().menu_copy(s == S("copycompressed"));
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_paste(t_object *view, t_symbol *s, long, t_atom *, t_atom *) {
    // One handler serves both "paste" and "contextualpaste"; the flag passed on tells which one
    // was sent.
    if (PatcherComponent *pc = commandsCanvasOf(view)) pc->keyCommands().menu_paste(s == S("contextualpaste"));
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_clear(t_object *view, t_symbol *, long, t_atom *, t_atom *) {
    // Clear is left entirely to the canvas's key commands. That covers both text editing and
    // selected boxes and cords.
    if (PatcherComponent *pc = commandsCanvasOf(view)) pc->keyCommands().menu_clear();
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_dup(t_object *view, t_symbol *, long, t_atom *, t_atom *) {
    if (PatcherComponent *pc = commandsCanvasOf(view)) pc->keyCommands().menu_dup();
    return KIVO_ERR_NONE;
}

// ---- undo, selection and the view's modes

t_kivo_err cmd_undo(t_object *view, t_symbol *s, long, t_atom *, t_atom *) {
    // "undo" and "redo" share this handler. Any selector other than "redo" undoes, and a view with
    // no controller does nothing.
    if (t_jpatchercontroller *c = commandsControllerOf(view)) {
        if (s == S("redo")) jpatchercontroller_redo(c);
        else jpatchercontroller_undo(c);
    }
    return KIVO_ERR_NONE;
}

// Declared ahead because en_find and the toolbar messages use it before its definition further
// down.
kivo::pv::ViewFrame *frameOf(t_object *view);

// Find: the window's find bar, for this view.
t_kivo_err cmd_find(t_object *view, t_symbol *, long, t_atom *, t_atom *) {
    // Any view may open the find bar. Whether that is sensible is decided by en_find, which needs
    // a window frame.
    if (t_patcherview *pv = as_view(view)) patcherview_find(pv);
    return KIVO_ERR_NONE;
}
// Enabled only when the view reaches a window frame, since the find bar lives in that frame.
long en_find(t_object *view, t_symbol *) { return frameOf(view) ? 1 : 0; }

t_kivo_err cmd_selectall(t_object *view, t_symbol *, long, t_atom *, t_atom *) {
    PatcherComponent *pc = commandsCanvasOf(view);
    // Repeats en_selectall's checks, so the command sent directly to a locked view, or during
    // in-box editing, still changes nothing.
    if (pc && !locked(view) && !pc->getCurrentEditBox()) pc->gestures().selectWithin(true, true, nullptr, false);
    return KIVO_ERR_NONE;
}

// The zoom steps a user walks with Zoom In and Zoom Out.
constexpr double kZoomSteps[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

// Falls back to 1.0 without a canvas, although cmd_zoom and en_zoom both check for the canvas
// before they use this.
double commandsZoomOf(t_object *view) {
    PatcherComponent *pc = commandsCanvasOf(view);
    return pc ? pc->getZoomFactor() : 1.0;
}

// The next step beyond the current zoom in the direction asked, or 0.
double nextZoom(double zoom, bool in) {
    // Zooming in takes the first step more than 1e-6 above the current zoom, so float drift near a
    // step is not read as being below it. From 1.0 the result is 1.25, from 1.1 it is also 1.25,
    // and from 4.0 it is 0.
    if (in) {
        for (double z : kZoomSteps)
            if (z > zoom + 1e-6) return z;
        return 0;
    }
    // Zooming out walks the steps from the top and takes the largest one more than 1e-6 below.
    // From 1.1 the result is 1.0, from 1.0 it is 0.75, and from 0.25 it is 0.
    for (size_t i = std::size(kZoomSteps); i-- > 0;)
        if (kZoomSteps[i] < zoom - 1e-6) return kZoomSteps[i];
    return 0;
}

t_kivo_err cmd_zoom(t_object *view, t_symbol *s, long, t_atom *, t_atom *) {
    if (!commandsCanvasOf(view)) return KIVO_ERR_NONE;
    // Only "zoomin" zooms in; every other selector routed here, namely "zoomout", zooms out.
    const double z = nextZoom(commandsZoomOf(view), s == S("zoomin"));
    // A result of 0 means there is no step in that direction, and the zoom is left alone.
    // Otherwise the change goes through the view's "zoomfactor" attribute.
    if (z > 0) object_attr_setfloat(view, S("zoomfactor"), z);
    return KIVO_ERR_NONE;
}

// A toggle command's state: its argument when it has one (the menu sends
// the state the item turns to), else the opposite of the current one.
bool toggledTo(long argc, t_atom *argv, bool current) {
    // With an argument of 0 the result is false, with 1 it is true. With no argument and a current
    // state of true, the result is false.
    return argc >= 1 && argv ? atom_getlong(argv) != 0 : !current;
}

// "editmode": on means unlocked. Each view has its own lock.
t_kivo_err cmd_editmode(t_object *view, t_symbol *, long argc, t_atom *argv, t_atom *) {
    if (!as_view(view)) return KIVO_ERR_NONE;
    // The current edit state is "not locked". For a locked view with no argument, edit becomes
    // true, so "locked" is set to 0.
    const bool edit = toggledTo(argc, argv, !locked(view));
    object_attr_setchar(view, S("locked"), edit ? 0 : 1);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_presentationmode(t_object *view, t_symbol *, long argc, t_atom *argv, t_atom *) {
    t_patcherview *pv = as_view(view);
    if (!pv) return KIVO_ERR_NONE;
    // Uses the same toggle rule as edit mode, applied to the view's own presentation flag through
    // its "presentation" attribute.
    object_attr_setchar(view, S("presentation"), toggledTo(argc, argv, pv->presentation != 0) ? 1 : 0);
    return KIVO_ERR_NONE;
}

// Save and Save As belong to the window that shows the view: it runs the
// save sequence (the name, the panel, the owner's "saveto"). A view shown
// inside a box answers "getwind" with itself and has nothing to save.
t_object *savingWindow(t_object *view) {
    // The window stays null if the view does not answer "getwind".
    t_object *wind = nullptr;
    if (view) object_method(view, S("getwind"), &wind);
    // Returns null when there is no window, when the view is its own window (shown inside a box),
    // or when the window has no "save" method.
    if (!wind || wind == view || !object_getmethod(wind, S("save"))) return nullptr;
    return wind;
}

t_kivo_err cmd_save(t_object *view, t_symbol *s, long, t_atom *, t_atom *) {
    // "saveas" is forwarded as "saveas"; every other selector routed here is forwarded as "save".
    if (t_object *wind = savingWindow(view)) object_method(wind, s == S("saveas") ? S("saveas") : S("save"));
    return KIVO_ERR_NONE;
}

long en_save(t_object *view, t_symbol *) { return savingWindow(view) ? 1 : 0; }

// Undo and Redo name the step they take back or make again.
long undo_enable(t_object *view, t_symbol *command) {
    // Disabled without a controller and during in-box text editing.
    t_jpatchercontroller *c = commandsControllerOf(view);
    if (!c || editing(view)) return 0;
    const bool redo = command == S("redo");
    const long can = redo ? jpatchercontroller_canredo(c) : jpatchercontroller_canundo(c);
    const char *name = redo ? jpatchercontroller_topredoname(c) : jpatchercontroller_topundoname(c);
    // The item text changes only when there is a step to take and it has a non-empty name. For
    // example, "Undo" plus a step named "Move" reads "Undo Move". Otherwise the text is not
    // touched here.
    if (can && name && *name) {
        const std::string text = command_tr(redo ? "Redo" : "Undo") + " " + name;
        kivo::view::command_settext(command, S(text.c_str()));
    }
    return can ? 1 : 0;
}

// Uses the same conditions as cmd_selectall: a canvas, an unlocked view and no box being edited.
long en_selectall(t_object *view, t_symbol *) { return commandsCanvasOf(view) && !locked(view) && !editing(view) ? 1 : 0; }

long en_zoom(t_object *view, t_symbol *command) {
    // The direction is read from the command the same way cmd_zoom does. At 0.25 Zoom Out is off,
    // and at 4.0 Zoom In is off.
    return commandsCanvasOf(view) && nextZoom(commandsZoomOf(view), command == S("zoomin")) > 0 ? 1 : 0;
}

// The mode items are always there to choose; their check mark shows the
// asking view's state.
long en_editmode(t_object *view, t_symbol *command) {
    if (!as_view(view)) return 0;
    // The item is always enabled; its check mark is on when this view is unlocked.
    kivo::view::command_setstate(command, locked(view) ? 0 : 1);
    return 1;
}

long en_presentationmode(t_object *view, t_symbol *command) {
    t_patcherview *pv = as_view(view);
    if (!pv) return 0;
    // The item is always enabled for a view; its check mark mirrors this view's presentation flag.
    kivo::view::command_setstate(command, pv->presentation ? 1 : 0);
    return 1;
}

// The order of checks matters. In-box text editing decides first, then a locked view defers to its
// focused box, and only then does the box selection count. Selected cords alone never enable copy.
long copy_enable_with(t_object *view, t_symbol *lockedSelector) {
    PatcherComponent *pc = commandsCanvasOf(view);
    if (!pc) return 0;
    // While a box is being edited, only its text editor's ability to cut or copy decides.
    if (pc->getCurrentEditBox()) return pc->getCurrentEditBox()->canCutOrCopyTextEditing() ? 1 : 0;
    // A locked view asks whether the focused box's object answers the given selector, for example
    // "bcut".
    if (locked(view)) return patcherview_checklockedmenu(view, lockedSelector);
    return boxesSelected(view) > 0 ? 1 : 0;
}

// Cut is off during the trace loop, whatever the view's state.
long en_cut(t_object *view, t_symbol *) { return commandsInTraceLoop() ? 0 : copy_enable_with(view, S("bcut")); }

long en_copy(t_object *view, t_symbol *) { return copy_enable_with(view, S("bcopy")); }

// Same as copy, except that a locked view never enables the compressed form, however the focused
// box would answer.
long en_copycompressed(t_object *view, t_symbol *) {
    PatcherComponent *pc = commandsCanvasOf(view);
    if (!pc) return 0;
    if (pc->getCurrentEditBox()) return pc->getCurrentEditBox()->canCutOrCopyTextEditing() ? 1 : 0;
    if (locked(view)) return 0;
    return boxesSelected(view) > 0 ? 1 : 0;
}

long en_paste(t_object *view, t_symbol *) {
    if (!commandsCanvasOf(view)) return 0;
    // Bits of the clipboard's data types: text, legacy patcher text,
    // patcher dictionary text.
    enum { kText = 1, kLegacy = 2, kJson = 4 };
    // While a box is being edited, only plain text without patcher dictionary text can be pasted
    // into it. Types 1 and 3 enable the item, while 5 and 4 do not.
    if (editing(view)) {
        const long types = jclipboard_datatypes();
        return (types & kText) && !(types & kJson) ? 1 : 0;
    }
    // A locked view defers to the focused box's "bpaste". An unlocked one needs patcher content of
    // either form on the clipboard.
    if (locked(view)) return patcherview_checklockedmenu(view, S("bpaste"));
    return (jclipboard_datatypes() & (kLegacy | kJson)) ? 1 : 0;
}

// Clear is also off during the trace loop.
long en_clear(t_object *view, t_symbol *) {
    if (!commandsCanvasOf(view) || commandsInTraceLoop()) return 0;
    // During in-box editing Clear is always on. The edited text decides what it removes.
    if (editing(view)) return 1;
    if (locked(view)) return patcherview_checklockedmenu(view, S("bclear"));
    // Unlike copy, clear also acts on cords, so either kind of selection enables it.
    return boxesSelected(view) > 0 || linesSelected(view) > 0 ? 1 : 0;
}

// Duplicate is always on during in-box editing, and always off in a locked view.
long en_dup(t_object *view, t_symbol *) {
    if (!commandsCanvasOf(view)) return 0;
    if (editing(view)) return 1;
    if (locked(view)) return 0;
    return boxesSelected(view) > 0 ? 1 : 0;
}

// ---- the messages that reach patcherview_command

t_kivo_err m_command_back(t_object *view, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    // This is the "back" method each command is registered with. It runs the full routing of
    // patcherview_command and hands the result back through rv when the caller gave one.
    const long r = patcherview_command(view, s, argc, argv);
    if (rv) atom_setlong(rv, r);
    return KIVO_ERR_NONE;
}

void *m_command(t_object *view, t_symbol *s, long argc, t_atom *argv) {
    // The untyped form packs the routing result into the pointer-sized return value.
    return reinterpret_cast<void *>(static_cast<intptr_t>(patcherview_command(view, s, argc, argv)));
}

// The untyped form passes the enablement answer back as its return value.
long m_updatecommand(t_object *view, t_symbol *command, void *) { return patcherview_updatecommand(view, command); }

// The same asked as a typed message (a symbol).
void m_updatecommand_typed(t_object *view, t_symbol *command) { patcherview_updatecommand(view, command); }

void m_reference(t_object *view) {
    // Opening the reference is left to the canvas's key commands; a view without a canvas ignores
    // the message.
    if (PatcherComponent *pc = commandsCanvasOf(view)) pc->keyCommands().menu_reference();
}

long m_reference_enable(t_object *view, t_symbol *command) {
    // The label passed on is the translated "Reference", which becomes part of the item text.
    return patcherview_referenceitem_enable(view, command, command_tr("Reference").c_str());
}

// A thin entry for the message form; the whole decision is in patcherview_toolbarcommandvisible.
long m_toolbarcommandvisible(t_object *view, t_symbol *command, long usePatcherSettings) {
    return patcherview_toolbarcommandvisible(view, command, usePatcherSettings);
}

// The frame of the view's window (a view inside a box or a drawer reaches
// its window's through "getframecomponent"); null without one, and then
// the toolbar messages do nothing.
kivo::pv::ViewFrame *frameOf(t_object *view) {
    // The frame stays null if the view does not answer "getframecomponent", and viewFrameOf then
    // receives null.
    void *frame = nullptr;
    if (view) object_method(view, S("getframecomponent"), &frame);
    return kivo::pv::viewFrameOf(frame);
}

// Items come and go with the commands a patcher shows: refill.
void m_updatevisibletoolbarcommands(t_object *view) {
    // Asks the frame to rebuild its toolbar items; nothing happens without a frame.
    if (kivo::pv::ViewFrame *f = frameOf(view)) f->toolbarChanged();
}
void m_invalidatetoolbar(t_object *view) {
    // Nothing happens without a frame.
    if (kivo::pv::ViewFrame *f = frameOf(view)) f->invalidateToolbar();
}
void m_refreshtoolbars(t_object *view) {
    t_patcherview *pv = as_view(view);
    // The toolbar timers are only updated while this view's toolbar is visible and a frame exists.
    if (pv && pv->toolbarvisible)
        if (kivo::pv::ViewFrame *f = frameOf(view)) f->updateToolbarTimers();
}

void m_toolbaritembounds(t_object *view, t_symbol *command, t_rect *r, long *bar) {
    // Both outputs are zeroed first. A caller therefore gets an empty rectangle and bar 0 when
    // there is no frame, no command, or no such item.
    if (r) *r = t_rect{0, 0, 0, 0};
    if (bar) *bar = 0;
    kivo::pv::ViewFrame *f = frameOf(view);
    juce::Rectangle<int> b;
    long position = 0;
    // On success, b holds the item's screen rectangle and position holds its bar.
    if (!f || !command || !f->getToolbarItemScreenBounds(command, b, position)) return;
    if (r) *r = t_rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    if (bar) *bar = position;
}
// Passes a null bar, which m_toolbaritembounds checks before writing.
void m_toolbaritembounds_short(t_object *view, t_symbol *command, t_rect *r) {
    m_toolbaritembounds(view, command, r, nullptr);
}
// The same rectangle in the view's canvas coordinates.
void m_toolbaritemcanvasbounds(t_object *view, t_symbol *command, t_rect *r, long *bar) {
    m_toolbaritembounds(view, command, r, bar);
    // A zero-sized rectangle means the item was not found, and it is returned unchanged.
    if (!r || (r->width == 0 && r->height == 0)) return;
    double cx = r->x, cy = r->y;
    // The screen point is passed as integers packed into pointers, so fractions are dropped: an x
    // of 120.7 goes in as 120. If the view does not answer, cx and cy keep the screen values.
    object_method(view, S("screentocanvas"), reinterpret_cast<void *>(static_cast<long>(r->x)),
                  reinterpret_cast<void *>(static_cast<long>(r->y)), &cx, &cy);
    r->x = cx;
    r->y = cy;
}
void m_toolbaritemcanvasbounds_short(t_object *view, t_symbol *command, t_rect *r) {
    // Passes a null bar, as the short screen-bounds form does.
    m_toolbaritemcanvasbounds(view, command, r, nullptr);
}

void m_listparents(t_object *view, t_jmenu *menu, t_jcommand *command) {
    t_patcherview *pv = as_view(view);
    // A top-level patcher, or a call with no menu or command, leaves the menu untouched.
    if (!pv || !pv->patcher || !menu || !command) return;
    std::vector<t_object *> chain;
    // The chain starts at the immediate parent and holds at most 4096 patchers.
    for (t_object *p = jpatcher_get_parentpatcher(pv->patcher); p && chain.size() < 4096;
         p = jpatcher_get_parentpatcher(p))
        chain.push_back(p);
    // With no parents, no items and no separator are added.
    if (chain.empty()) return;
    // Outermost first; an item's value counts the levels above the
    // immediate parent.
    for (size_t i = chain.size(); i-- > 0;) {
        t_object *p = chain[i];
        t_symbol *name = jpatcher_get_name(p);
        // An empty or missing name falls back to the patcher's title. If both are missing, the
        // item text is empty.
        if (!name || !*name->name) name = jpatcher_get_title(p);
        std::string text = name ? name->name : "";
        // debracket edits in place, so it is given a writable, terminated copy rather than the
        // symbol's own string.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        debracket(buf.data());
        t_jmenuitem *item = nullptr;
        kivo::view::menu_addenum(menu, command, S(buf.data()), &item);
        // The item's client value records how many levels above the immediate parent this patcher
        // is.
        if (item) item->client = static_cast<t_atom_long>(i);
    }
    kivo::view::menu_addseparator(menu);
}

void m_popupmenu(t_object *view, t_jmenu *menu, long x, long y) {
    // The window stays null if the view does not answer "getwind". The menu is popped up at x, y
    // either way, as long as there is a menu.
    t_object *wind = nullptr;
    if (view) object_method(view, S("getwind"), &wind);
    if (menu) kivo::view::menu_popup(menu, wind, x, y, nullptr);
}

// The tab action menu belongs to tabs, which views do not have yet.
void m_tabmenu(t_object *view, const char *name, long x, long y) { kivo::view::tabmenu_popup(view, name, x, y); }

// ---- in-box editing control

void m_begineditbox(t_object *view, t_symbol *, long argc, t_atom *argv) {
    // The first atom names the box, and the patcher resolves it. An atom that names no box leaves
    // the editing unchanged.
    t_patcherview *pv = as_view(view);
    PatcherComponent *pc = commandsCanvasOf(view);
    if (!pv || !pc || argc < 1 || !argv) return;
    if (t_object *box = jpatcher_boxfromatom(pv->patcher, argv)) pc->beginEditBox(box, nullptr);
}

t_kivo_err m_endeditbox(t_object *view, t_symbol *, long, t_atom *, t_atom *rv) {
    PatcherComponent *pc = commandsCanvasOf(view);
    // Ends any in-box editing and returns the box that was being edited, or a null object when
    // none was.
    BoxComponent *left = pc ? pc->endEditBox() : nullptr;
    if (rv) atom_setobj(rv, left ? left->box : nullptr);
    return KIVO_ERR_NONE;
}

void m_seteditboxhighlightedregion(t_object *view, t_symbol *, long argc, t_atom *argv) {
    PatcherComponent *pc = commandsCanvasOf(view);
    // Only the first two atoms are used, both read as integers. With fewer than two atoms nothing
    // changes.
    if (pc && argc >= 2 && argv)
        pc->setEditBoxHighlightedRegion(static_cast<long>(atom_getlong(argv)), static_cast<long>(atom_getlong(argv + 1)));
}

void m_seteditboxcaretposition(t_object *view, t_symbol *, long argc, t_atom *argv) {
    PatcherComponent *pc = commandsCanvasOf(view);
    // The first atom, read as an integer, becomes the caret position.
    if (pc && argc >= 1 && argv) pc->setEditBoxCaretPosition(static_cast<long>(atom_getlong(argv)));
}

void m_insertboxtext(t_object *view, t_object *box, const char *text) {
    PatcherComponent *pc = commandsCanvasOf(view);
    // Begins editing the box with the given text handed to the editor.
    if (pc && box) pc->beginEditBox(box, text);
}

// ---- the new object box

// The key-command form: (arguments, position).
void m_newobjectbox_key(t_object *view, long, t_atom *, double x, double y) {
    // The arguments of the key form are ignored; only the position is used.
    patcherview_newobjectbox(view, t_pt{x, y});
}

// The typed form: "newobjectbox x y".
void m_newobjectbox_typed(t_object *view, t_symbol *, long argc, t_atom *argv) {
    // With fewer than two arguments the point stays at (0, 0), which patcherview_newobjectbox
    // reads as "the centre of the visible area".
    t_pt p{0, 0};
    if (argc >= 2 && argv) p = t_pt{atom_getfloat(argv), atom_getfloat(argv + 1)};
    patcherview_newobjectbox(view, p);
}

// ---- toolbar visibility

bool inGroup(const char *group, t_symbol *command) { return kivo::view::commandgroup_contains(S(group), command) != 0; }

// A null list counts as not containing the command.
bool inList(t_linklist *list, t_symbol *command) {
    return list && linklist_objptr2index(list, command) >= 0;
}

} // namespace

extern "C" {

// Bad input returns -1 before the flags table is touched. Otherwise the flags are recorded under
// the command's symbol before the class registration, with m_command_back as its back method.
long patcherview_addcommand(t_class *c, method fn, method enabler, const char *name, long flags) {
    if (!c || !fn || !name || !*name) return -1;
    t_symbol *s = S(name);
    editing_command_setflags(s, flags);
    return class_addcommand(c, fn, enabler, M(m_command_back), s);
}

// Only commands flagged PATCHERVIEW_COMMAND_TOROOT move away from the asking view. They go to the
// object held in its window's "assoc" attribute, or stay with the view when it has no window or
// nothing is held there.
t_object *patcherview_targetforcommand(t_object *view, t_symbol *command) {
    t_patcherview *pv = as_view(view);
    if (!pv || !command) return view;
    if (!(editing_command_flags(command) & PATCHERVIEW_COMMAND_TOROOT)) return view;
    t_object *root = pv->wind ? object_attr_getobj(pv->wind, S("assoc")) : nullptr;
    return root ? root : view;
}

// Routing first picks the target view, then lets its owner answer, then falls back to the class's
// registered command.
long patcherview_command(t_object *view, t_symbol *s, long argc, t_atom *argv) {
    if (!view || !s) return 0;
    t_object *target = patcherview_targetforcommand(view, s);
    t_patcherview *pv = as_view(target);
    t_atom rv;
    atom_setlong(&rv, 0);
    // The owner is tried only if it has a method for this selector.
    if (pv && pv->owner && zgetfn(pv->owner, s)) {
        t_object *owner = pv->owner;
        // "activeview" names the target only for the length of the owner's call, and is cleared
        // right after, whatever the owner returned.
        object_attr_setobj(owner, S("activeview"), target);
        const t_kivo_err err = object_method_typed(owner, s, argc, argv, &rv);
        object_attr_setobj(owner, S("activeview"), nullptr);
        // Only a non-zero long answer from an owner that reported no error ends the routing. A 0
        // answer falls through, so the view's own handler still runs.
        if (err == KIVO_ERR_NONE && atom_gettype(&rv) == AT_LONG && atom_getlong(&rv) != 0)
            return static_cast<long>(atom_getlong(&rv));
    }
    method fn = nullptr;
    // The class's command for the selector is looked up on the target. If there is none, the
    // answer is 0.
    if (object_getcommand(target, s, &fn) != KIVO_ERR_NONE || !fn) return 0;
    // The owner's call may have written into rv, so it is reset before the class handler runs.
    atom_setlong(&rv, 0);
    // The stored method is called with the command signature (target, selector, arguments,
    // result).
    reinterpret_cast<t_command_fn>(reinterpret_cast<void (*)()>(fn))(target, s, argc, argv, &rv);
    // A handler that leaves a non-long value in rv yields 0.
    return atom_gettype(&rv) == AT_LONG ? static_cast<long>(atom_getlong(&rv)) : 0;
}

long patcherview_updatecommand(t_object *view, t_symbol *command) {
    if (!view || !command) return 0;
    t_object *target = patcherview_targetforcommand(view, command);
    t_patcherview *pv = as_view(target);
    if (!pv) return 0;
    // While the controller has a transaction open, every command reports disabled before the owner
    // or the class is asked.
    if (t_jpatchercontroller *c = commandsControllerOf(target); c && jpatchercontroller_insidetransaction(c)) return 0;
    // An owner with an "updatecommand" method answers first, with "activeview" set around the call
    // in the same way as for commands.
    if (pv->owner && zgetfn(pv->owner, S("updatecommand"))) {
        long handled = 0;
        object_attr_setobj(pv->owner, S("activeview"), target);
        const long answer = static_cast<long>(
            reinterpret_cast<intptr_t>(object_method(pv->owner, S("updatecommand"), command, &handled)));
        object_attr_setobj(pv->owner, S("activeview"), nullptr);
        // The owner's answer counts only when it set handled, so an owner can pass on commands it
        // does not know.
        if (handled) return answer;
    }
    // Otherwise the class enabler registered with the command decides.
    return object_commandenabled(target, command);
}

// For locked views, the menu item is enabled only when the focused box's object has a method named
// by the selector, such as "bcopy". Without a focused box, object or selector, the answer is 0.
long patcherview_checklockedmenu(t_object *view, t_symbol *selector) {
    PatcherComponent *pc = commandsCanvasOf(view);
    BoxComponent *b = pc ? pc->getFocusedChildBoxComponent() : nullptr;
    t_object *o = b && b->box ? jbox_get_object(b->box) : nullptr;
    return o && selector && zgetfn(o, selector) ? 1 : 0;
}

// Enabler for items that are always enabled.
long patcherview_always_enable(t_object *, t_symbol *) { return 1; }

// Enabler for items that are never enabled.
long patcherview_donothing_enabler(t_object *, t_symbol *) { return 0; }

long patcherview_referenceitem_enable(t_object *view, t_symbol *command, const char *label) {
    const char *lab = label ? label : "";
    PatcherComponent *pc = commandsCanvasOf(view);
    // Without a canvas, the item shows the bare label and is disabled.
    if (!pc) {
        kivo::view::command_settext(command, S(lab));
        return 0;
    }
    _pvselinfo info{};
    pc->selection().menu_selectioninfo(&info);
    // Only a selection of exactly one box gets a tailored text. The namespace defaults to "box"
    // when the patcher gives none.
    if (info.boxcount == 1) {
        t_patcherview *pv = as_view(view);
        t_jpatcher *jp = jpatcher_cast(pv ? pv->patcher : nullptr);
        t_symbol *ns = jp && jp->classnamespace ? jp->classnamespace : S("box");
        // Outside the "box" namespace, only the "reference" command itself gets the tailored text.
        if (ns == S("box") || command == S("reference")) {
            t_object *box = pc->selection().boxes().getSelectedItem(0)->getObject();
            char help[512] = "";
            // The help name is fetched into a fixed buffer and terminated by hand. An empty result
            // leads to the format text.
            if (box) jbox_get_helpname_for_namespace(box, ns, help, sizeof help);
            help[sizeof help - 1] = '\0';
            std::string text;
            if (*help) {
                // With the help name "gain" and the label "Reference", the item reads "Open gain
                // Reference".
                text = command_tr("Open") + " " + help + " " + lab;
            } else {
                // The translation is a format with one %s: the label.
                const std::string fmt = command_tr("%s for Selected Object");
                const size_t at = fmt.find("%s");
                // The label replaces only the first "%s". A translation without "%s" is used
                // exactly as it stands.
                text = at == std::string::npos ? fmt : fmt.substr(0, at) + lab + fmt.substr(at + 2);
            }
            kivo::view::command_settext(command, S(text.c_str()));
            return 1;
        }
        kivo::view::command_settext(command, S(lab));
        return 0;
    }
    // With no box or several boxes selected, the item stays enabled unless a box is being edited.
    // In the enabled case its text is not reset here.
    if (!pc->getCurrentEditBox()) return 1;
    kivo::view::command_settext(command, S(lab));
    return 0;
}

long patcherview_toolbarcommandvisible(t_object *view, t_symbol *command, long usePatcherSettings) {
    t_patcherview *pv = as_view(view);
    if (!pv || !command) return 0;
    // An owner with a "toolbarcommandvisible" method gets the final say; its answer is returned as
    // is.
    if (method m = pv->owner ? zgetfn(pv->owner, S("toolbarcommandvisible")) : nullptr)
        return reinterpret_cast<long (*)(t_object *, t_symbol *, long)>(reinterpret_cast<void (*)()>(m))(
            pv->owner, command, usePatcherSettings);
    t_jpatcher *jp = jpatcher_cast(pv->patcher);
    if (!jp) return 0;
    // An abstraction counts as read-only unless it is being edited.
    const bool readOnly = jp->abstraction && !jp->editedabstraction;
    // Patchers of the code-generation engines live in their own class
    // name spaces; no code-export product exists here.
    t_symbol *ns = jp->classnamespace ? jp->classnamespace : S("box");
    const bool codegen = ns == S("dsp.quib") || ns == S("vxm.quib");
    const bool codeexport = false;
    const bool inHost = false;
    // Hiding groups are checked in turn. After that, each context's own group can show a command
    // again, for example "readonlypatcher" in a read-only abstraction or "projecteditor" in a
    // project.
    bool hidden = inGroup("patchereditor_hidden", command);
    if (!hidden && readOnly) hidden = inGroup("readonlypatcher_hidden", command);
    if (!hidden && codegen) hidden = inGroup("quibeditor_hidden", command);
    if (!hidden && codeexport) hidden = inGroup("pexopatcher_hidden", command);
    if (hidden && readOnly && inGroup("readonlypatcher", command)) hidden = false;
    if (hidden && jp->project && inGroup("projecteditor", command)) hidden = false;
    if (hidden && inHost && inGroup("hosteditor", command)) hidden = false;
    // The group name is built from the namespace: "dsp.quib" gives "quibeditor_dsp.quib".
    if (hidden && codegen && inGroup((std::string("quibeditor_") + ns->name).c_str(), command)) hidden = false;
    if (hidden && codeexport && inGroup("pexopatcher", command)) hidden = false;
    // Without patcher settings, only the context rules above decide.
    if (!usePatcherSettings) return hidden ? 0 : 1;
    // With patcher settings, commands in "default_excluded" start hidden as well.
    if (!(codegen && codeexport) && !hidden && inGroup("default_excluded", command)) hidden = true;
    // A hidden command shows only if the patcher lists it in toolbar_included. A visible one hides
    // only if it is in toolbar_excluded.
    if (hidden) return inList(jp->toolbar_included, command) ? 1 : 0;
    return inList(jp->toolbar_excluded, command) ? 0 : 1;
}

t_object *patcherview_newobjectbox(t_object *view, t_pt point) {
    // The point (0, 0) means "the centre of the visible area". The visible rectangle {100, 50,
    // 800, 600} gives (500, 350). A view that does not answer leaves the rectangle zero, and the
    // point stays (0, 0).
    if (point.x == 0 && point.y == 0) {
        t_rect vis{0, 0, 0, 0};
        if (as_view(view)) object_method(view, S("getvisiblecanvasrect"), &vis);
        point = t_pt{vis.x + vis.width / 2, vis.y + vis.height / 2};
    }
    return patcherview_inserttextobj_autocomplete(view, 0, nullptr, point, 0);
}

t_object *patcherview_inserttextobj_autocomplete(t_object *view, long useText, t_atom *textAtom, t_pt point,
                                                 long showCompletion) {
    t_patcherview *pv = as_view(view);
    PatcherComponent *pc = commandsCanvasOf(view);
    t_jpatchercontroller *c = commandsControllerOf(view);
    // Rejects a missing view, canvas or controller, and non-finite coordinates, before anything
    // changes.
    if (!pv || !pc || !c || !std::isfinite(point.x) || !std::isfinite(point.y)) return nullptr;
    // Any in-box editing is ended before the new box is made.
    pc->endEditBox();
    const char *text = "";
    // Only a non-null symbol atom supplies initial text; otherwise the box opens empty.
    if (useText && textAtom && atom_gettype(textAtom) == AT_SYM && atom_getsym(textAtom))
        text = atom_getsym(textAtom)->name;
    // An empty object box is made with no size, and a box of no size
    // counts as outside the visible area, from where the controller moves
    // it away from the point: it is given the size of an empty box.
    t_dictionary *d = dictionary_sprintf(
        "@patching_position %.2f %.2f @kivoclass newobj @orderfront 1 @patching_rect %.2f %.2f 100 22", point.x,
        point.y, point.x, point.y);
    // If the dictionary cannot be made, the function returns before keepnewobjects is switched on,
    // so there is nothing to undo.
    if (!d) return nullptr;
    // Keeping new objects on around the insertion lets the new box be read back from the patcher
    // afterwards.
    jpatchercontroller_setkeepnewobjects(c, 1);
    patcherview_doinsert(view, d);
    object_free(d);
    t_object *made = nullptr;
    long n = 0;
    t_atom *boxes = nullptr;
    // A result of 0 is taken as success. Only the first new object is edited and returned.
    if (jpatcher_getnewobjects(pv->patcher, &n, &boxes) == 0 && n > 0 && boxes) {
        made = static_cast<t_object *>(atom_getobj(boxes));
        if (made) {
            // Empty text is passed as null, so the editor opens with no text.
            pc->beginEditBox(made, *text ? text : nullptr);
            if (showCompletion)
                if (BoxComponent *bc = pc->boxComponentFromBox(made)) bc->showAutocompletion();
        }
    }
    if (boxes) sysmem_freeptr(boxes);
    // After the insertion, keepnewobjects is switched off and the new-object log is ended whether
    // or not a box was found.
    jpatchercontroller_setkeepnewobjects(c, 0);
    jpatcher_endlognewobjects(pv->patcher);
    return made;
}

void patcherview_doinsert(t_object *view, t_dictionary *box) {
    t_patcherview *pv = as_view(view);
    t_jpatchercontroller *c = commandsControllerOf(view);
    // Does nothing without a view, a controller or a dictionary.
    if (!pv || !c || !box) return;
    // The controller takes a list of wrapper dictionaries, each holding one box under "box".
    t_dictionary *wrap = dictionary_new();
    if (!wrap) return;
    // The caller keeps its dictionary: it is taken out of the wrapper
    // before the wrapper goes.
    dictionary_appenddictionary(wrap, S("box"), &box->ob);
    long flags = NEWOBJ_FRONT | NEWOBJ_SELECT | NEWOBJ_KEEPVISIBLE;
    // Auto-connect needs the patching-mechanics preference on, the view outside presentation mode,
    // and Shift held at this moment.
    if (preferences_getlong("patchingmechanics") && !pv->presentation && (jkeyboard_getcurrentmodifiers() & eShiftKey))
        flags |= NEWOBJ_AUTOCONNECT;
    jpatchercontroller_setautoeditnextbox(c);
    // The controller is pointed at this view only for the insertion, and pointed away right after.
    jpatchercontroller_setpatcherview(c, view);
    t_atom a;
    atom_setobj(&a, wrap);
    jpatchercontroller_newobjects(c, flags, 1, &a);
    jpatchercontroller_setpatcherview(c, nullptr);
    // Removed without being freed, so freeing the wrapper leaves the caller's dictionary intact.
    dictionary_chuckentry(wrap, S("box"));
    object_free(wrap);
}

// The Inspector shows the selected boxes, or the patcher when none is.
t_kivo_err cmd_inspector(t_object *view, t_symbol *, long, t_atom *, t_atom *rv) {
    long ac = 0;
    t_atom *av = nullptr;
    // The atoms come from the view's "selectedboxes" attribute. They are passed on only when that
    // call produced an array, and are freed afterwards.
    object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
    inspectorcontroller_inspect(view, av ? ac : 0, av);
    if (av) sysmem_freeptr(av);
    // Reports 1 to the router whether or not the Inspector was opened.
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}
// The Inspector is always available: with no selection it shows the patcher.
long en_inspector(t_object *, t_symbol *) { return 1; }

// "inspector" with boxes: opens the Inspector on them (the console and
// object_inspect ask for it by name).
void m_inspector(t_object *view, void *count, t_atom *boxes) {
    // The untyped form packs the box count into a pointer; it is unpacked back into a long here.
    inspectorcontroller_inspect(view, static_cast<long>(reinterpret_cast<intptr_t>(count)), boxes);
}
void m_inspector_typed(t_object *view, t_symbol *, long argc, t_atom *argv) {
    inspectorcontroller_inspect(view, argc, argv);
}

// "showbrowser CATEGORY" (images when none is named): the browser panel of
// that category, opened, or closed when it is the one open.
t_kivo_err cmd_showbrowser(t_object *view, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    // Only a first atom that is a symbol names the category; otherwise null is passed on.
    t_symbol *category = argc >= 1 && argv && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : nullptr;
    kivo::view::patcherbrowser_show(view, category);
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}
long en_showbrowser(t_object *, t_symbol *) { return 1; }

// "objectexplorer": the Object Explorer in the window's drawer, through the
// drawer controller (a higher layer, reached by message).
t_kivo_err cmd_objectexplorer(t_object *view, t_symbol *, long, t_atom *, t_atom *rv) {
    t_patcherview *pv = patcherview_cast(view);
    t_object *controller = pv ? pv->drawercontroller : nullptr;
    // Sent only when the drawer controller answers "objectexplorer". The handler reports 1 either
    // way.
    if (controller && zgetfn(controller, S("objectexplorer")))
        object_method(controller, S("objectexplorer"), reinterpret_cast<void *>(1L));
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}
long en_objectexplorer(t_object *view, t_symbol *) {
    t_patcherview *pv = patcherview_cast(view);
    // Enabled whenever the view has a drawer controller, without checking that it answers
    // "objectexplorer".
    return pv && pv->drawercontroller ? 1 : 0;
}

void patcherview_commands_addmethods(t_class *c) {
    if (!c) return;
    struct Command {
        const char *name;
        method fn, enabler;
    };
    const Command commands[] = {
        {"cut", M(cmd_cut), M(en_cut)},
        {"copy", M(cmd_copy), M(en_copy)},
        {"copycompressed", M(cmd_copy), M(en_copycompressed)},
        {"paste", M(cmd_paste), M(en_paste)},
        {"contextualpaste", M(cmd_paste), M(en_paste)},
        {"clr", M(cmd_clear), M(en_clear)},
        {"dup", M(cmd_dup), M(en_dup)},
        {"undo", M(cmd_undo), M(undo_enable)},
        {"redo", M(cmd_undo), M(undo_enable)},
        {"selectall", M(cmd_selectall), M(en_selectall)},
        {"find", M(cmd_find), M(en_find)},
        {"zoomin", M(cmd_zoom), M(en_zoom)},
        {"zoomout", M(cmd_zoom), M(en_zoom)},
        {"editmode", M(cmd_editmode), M(en_editmode)},
        {"presentationmode", M(cmd_presentationmode), M(en_presentationmode)},
        {"save", M(cmd_save), M(en_save)},
        {"saveas", M(cmd_save), M(en_save)},
        {"inspector", M(cmd_inspector), M(en_inspector)},
        {"showbrowser", M(cmd_showbrowser), M(en_showbrowser)},
        {"objectexplorer", M(cmd_objectexplorer), M(en_objectexplorer)},
    };
    // Every command registered here has flags 0, so none of them is routed to the root object.
    for (const Command &k : commands) patcherview_addcommand(c, k.fn, k.enabler, k.name, 0);

    // Both "command" and "anything" messages are routed through patcherview_command.
    class_addmethod(c, M(m_command), "command", AT_GIMME, 0);
    class_addmethod(c, M(m_command), "anything", AT_GIMME, 0);
    class_addmethod(c, M(m_updatecommand), "updatecommand", AT_CANT, 0);
    // "inspector" has two forms: the untyped one takes a count and atoms, and the typed one takes
    // atoms as a message.
    class_addmethod(c, M(m_inspector), "inspector", AT_CANT, 0);
    class_addtypedwrapper(c, M(m_inspector_typed), "inspector", AT_GIMME, 0);
    // The typed "updatecommand" takes the command as a symbol and drops the enablement answer.
    class_addtypedwrapper(c, M(m_updatecommand_typed), "updatecommand", AT_SYM, 0);
    class_addmethod(c, M(m_reference), "reference", AT_CANT, 0);
    class_addmethod(c, M(m_reference_enable), "reference_enable", AT_CANT, 0);
    class_addmethod(c, M(m_toolbarcommandvisible), "toolbarcommandvisible", AT_CANT, 0);
    class_addmethod(c, M(m_updatevisibletoolbarcommands), "updatevisibletoolbarcommands", AT_CANT, 0);
    class_addmethod(c, M(m_invalidatetoolbar), "invalidatetoolbar", AT_CANT, 0);
    class_addmethod(c, M(m_refreshtoolbars), "refreshtoolbars", AT_CANT, 0);
    // The "andbar" forms also report the item's bar; the short forms pass no bar.
    class_addmethod(c, M(m_toolbaritembounds), "gettoolbaritemscreenboundsandbar", AT_CANT, 0);
    class_addmethod(c, M(m_toolbaritemcanvasbounds), "gettoolbaritemcanvasboundsandbar", AT_CANT, 0);
    class_addmethod(c, M(m_toolbaritembounds_short), "gettoolbaritemscreenbounds", AT_CANT, 0);
    class_addmethod(c, M(m_toolbaritemcanvasbounds_short), "gettoolbaritemcanvasbounds", AT_CANT, 0);
    class_addmethod(c, M(m_listparents), "listparents", AT_CANT, 0);
    class_addmethod(c, M(m_popupmenu), "popupmenu", AT_CANT, 0);
    class_addmethod(c, M(m_tabmenu), "tabmenu", AT_CANT, 0);
    class_addmethod(c, M(m_insertboxtext), "insertboxtext", AT_CANT, 0);
    class_addmethod(c, M(m_begineditbox), "begineditbox", AT_GIMME, 0);
    // "endeditbox" hands back the box that was being edited through its result atom.
    class_addmethod(c, M(m_endeditbox), "endeditbox", AT_GIMMEBACK, 0);
    class_addmethod(c, M(m_seteditboxhighlightedregion), "seteditboxhighlightedregion", AT_GIMME, 0);
    class_addmethod(c, M(m_seteditboxcaretposition), "seteditboxcaretposition", AT_GIMME, 0);
    // "newobjectbox" comes as a key command with a position, or typed as "newobjectbox x y".
    class_addmethod(c, M(m_newobjectbox_key), "newobjectbox", AT_CANT, 0);
    class_addtypedwrapper(c, M(m_newobjectbox_typed), "newobjectbox", AT_GIMME, 0);
}

} // extern "C"
