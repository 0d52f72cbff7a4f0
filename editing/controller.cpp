/*
 * The editing controller of a patcher ("jpatchercontroller", nobox): its
 * record and life, transactions, undo and redo, the history queries and
 * the restore of unsaved edits after a crash.
 *
 * Invariants:
 * - `transaction` is null exactly when `transaction_depth` is 0; the open
 *   command belongs to the outermost begin and lives until the matching
 *   outermost end or cancel.
 * - Every outermost end or cancel that closes a transaction whose begin
 *   told the views "begintransaction" tells them "endtransaction", so
 *   toolbars that start timers at a begin always see the end. An empty
 *   transaction (nothing in its do list) is discarded; it still tells.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kivo/dispatch.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_edit_hooks.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_services.h"
#include "editing/attreditor.h"
#include "editing/inspector.h"
#include "editing/controller_internal.h"
#include "editing/editing_hooks.h"
#include "prefs/translation.h"
#include "kernel/msgdebug_internal.h"

long g_kivoapp_disablecrashrecovery = 0;

namespace {

// The registered controller class. It stays null until jpatchercontroller_initclass runs, which
// uses it as its run-once guard.
t_class *s_class = nullptr;

using kivo::classhelp::as_method;
using kivo::classhelp::S;

// Instance constructor given to class_new. The first atom, when it is an object atom, is taken as
// the patcher; any other argument list gives a controller with a null patcher.
void *controller_alloc(t_symbol *, long argc, t_atom *argv) {
    t_object *p = argc > 0 && argv && argv->type == AT_OBJ ? argv->value.w_obj : nullptr;
    return jpatchercontroller_new(p);
}

// Frees the objects held by a saved selection array, then the array itself. Count and pointer
// always end at 0 and null, so a second call finds nothing to free.
void free_saved(long &count, t_atom *&atoms) {
    if (atoms) {
        kivo::ed::free_objects(count, atoms);
        sysmem_freeptr(atoms);
    }
    atoms = nullptr;
    count = 0;
}

// The given view, or every view of the patcher, tells its listeners.
void notify_views(t_object *patcher, t_object *view, t_symbol *what) {
    // A given view alone is told; the patcher's views are walked only when no view is named.
    if (view) {
        object_notify(view, what, nullptr);
        return;
    }
    t_jpatcher *x = jpatcher_cast(patcher);
    // Not a patcher, or a patcher with no views list: nobody is told.
    if (!x || !x->views) return;
    const t_atom_long n = linklist_getsize(x->views);
    for (t_atom_long i = 0; i < n; ++i)
        if (auto *v = static_cast<t_object *>(linklist_getindex(x->views, i))) object_notify(v, what, nullptr);
}

std::string localized(t_symbol *key) {
    // The text starts as the key's own name, so the name stands when the lookup in the
    // "transactions" table leaves it unchanged. A null key starts from the empty string.
    const char *text = key ? key->name : "";
    localize_lookupstring(S("transactions"), key, &text);
    // A lookup that sets the text to null gives the empty string.
    return text ? text : "";
}

// Callback for jpatcher_traverse, run for each patcher it reaches; it returns 0 in every case. A
// patcher whose history top serial differs from the serial it was saved at holds edits beyond its
// file, and these are announced only while the restore hook reports a restore in progress.
long notifyloadfinished_fun(t_object *p, void *) {
    t_jpatcher *x = jpatcher_cast(p);
    t_jpatchercontroller *c = x ? reinterpret_cast<t_jpatchercontroller *>(x->controller) : nullptr;
    // Patchers without a controller, or whose current state is the saved one, are left alone.
    if (!c || jpatchercontroller_topserialnumber(c) == x->savedserialnumber) return 0;
    if (!g_editing_hooks.insiderestore || !g_editing_hooks.insiderestore()) return 0;
    object_method(p, S("vis"));
    jpatcher_error_obtrusive(p, p, "Unsaved changes were restored! Revert or undo to rollback.", nullptr, nullptr,
                             S("unsaved_noshow"));
    return 0;
}

// Direct calls through the method table ("begintransaction" and friends).
long m_begintransaction(t_jpatchercontroller *x, const char *name) {
    return jpatchercontroller_begintransaction(x, name);
}

} // namespace

namespace kivo::ed {

// Gives 0 for a null controller or for an object jpatcher_cast rejects.
long patcher_savedserial(t_jpatchercontroller *x) {
    t_jpatcher *p = x ? jpatcher_cast(x->patcher) : nullptr;
    return p ? p->savedserialnumber : 0;
}

t_invocation *make_invocation(t_jpatchercontroller *x, const char *selector, long argc, const t_atom *argv) {
    // The invocation is addressed to the controller itself, so a replayed record comes back
    // through the controller's own method table. A null controller gives a null receiver.
    return invocation_new(x ? &x->ob : nullptr, S(selector), argc, argv);
}

void record(t_jpatchercontroller *x, bool dolist, t_invocation *inv, t_invocation_matchfn match,
            t_invocation_hashfn hash) {
    // Ownership of inv always passes here: it goes into the open command, or it is freed at once
    // when no transaction is open, so callers never free it after the call. The match and hash
    // functions, when given, let a new record coalesce with an earlier equal one instead of
    // growing the list.
    if (!inv) return;
    if (!x || !x->transaction) {
        object_free(inv);
        return;
    }
    t_undoable_command *c = x->transaction;
    undoable_command_add_invocation(c, dolist ? c->do_invocations : c->undo_invocations, UNDO_ADD_REPLACE_IF_DO,
                                    inv, match, hash);
}

bool moniker_atom(t_jpatchercontroller *x, t_object *obj, t_atom *out) {
    // On true, out holds a new moniker dictionary that the caller owns and must free; free_objects
    // does that for arrays.
    if (!x || !obj || !out) return false;
    t_dictionary *m = jpatcher_monikerforobject(x->patcher, obj);
    if (!m) return false;
    atom_setobj(out, m);
    return true;
}

t_object *resolve(t_jpatchercontroller *x, const t_atom *a) {
    return x && a ? jpatcher_boxfromatom(x->patcher, a) : nullptr;
}

void free_objects(long argc, t_atom *argv) {
    // Each freed pointer is set to null, so a second call on the same array frees nothing twice.
    // Non-object atoms are left as they are.
    for (long i = 0; argv && i < argc; ++i)
        if (argv[i].type == AT_OBJ && argv[i].value.w_obj) {
            object_free(argv[i].value.w_obj);
            argv[i].value.w_obj = nullptr;
        }
}

t_symbol *rectattr_for_view(t_object *view) {
    // Reads the view's "presentation" attribute on each call, so the choice follows the view's
    // current mode.
    return view && object_attr_getlong(view, S("presentation")) ? S("presentation_rect") : S("patching_rect");
}

Transaction::Transaction(t_jpatchercontroller *x, Kind kind, const char *name) : x_(x) {
    // Nothing begins while the undo manager replays, so a replayed operation adds nothing to the
    // history. began_ records whether the destructor owes an end.
    if (!x || replaying(x)) return;
    began_ = true;
    switch (kind) {
    case Plain: jpatchercontroller_begintransaction(x, name); break;
    case Localized: jpatchercontroller_begintransaction_localized(x, S(name)); break;
    case Command: jpatchercontroller_begintransaction_command(x, S(name)); break;
    }
}

Transaction::~Transaction() {
    // Ends only what the constructor began, so begin and end stay balanced on every return path of
    // the guarded scope.
    if (began_) jpatchercontroller_endtransaction(x_);
}

} // namespace kivo::ed

extern "C" {

void jpatchercontroller_initclass(void) {
    if (s_class) return;
    // The undo manager class is set up first because jpatchercontroller_new builds an undo manager
    // for each controller. AT_CANT entries are called directly with C arguments, unlike the
    // AT_GIMME operations that jpatchercontroller_addoperations adds below.
    undomanager_initclass();
    t_class *c = class_new("jpatchercontroller", as_method(controller_alloc), as_method(jpatchercontroller_free),
                           sizeof(t_jpatchercontroller), nullptr, AT_GIMME, 0);
    class_obexoffset_set(c, offsetof(t_jpatchercontroller, obex));
    class_addmethod(c, as_method(m_begintransaction), "begintransaction", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_endtransaction), "endtransaction", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_canceltransaction), "canceltransaction", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_canundo), "canundo", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_canredo), "canredo", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_topundoname), "topundoname", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_topredoname), "topredoname", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_topserialnumber), "topserialnumber", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_topundocategory), "topundocategory", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_topredocategory), "topredocategory", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_undo), "undo", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_redo), "redo", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_createobject), "createobject", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_connectobjects), "connectobjects", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_pastefromdictionary), "pastefromdictionary", AT_CANT, 0);
    class_addmethod(c, as_method(jpatchercontroller_disableoffset), "disableoffset", AT_LONG, 0);
    jpatchercontroller_addoperations(c);
    class_register(S("nobox"), c);
    // Set only after registration in the "nobox" namespace, so a later call returns early only
    // once the class is complete.
    s_class = c;
}

void editing_initclasses(void) {
    jpatchercontroller_initclass();
    clipboard_initclass();
    objectcollection_initclass();
    saveastemplatewindow_initclass();
    attreditor_initclass();
    jinspector_initclass();
}

t_jpatchercontroller *jpatchercontroller_new(t_object *patcher) {
    // Runs the class set-up itself, so a controller can be made before editing_initclasses has
    // run.
    jpatchercontroller_initclass();
    auto *x = static_cast<t_jpatchercontroller *>(object_alloc(s_class));
    if (!x) return nullptr;
    x->patcher = patcher;
    x->undomanager = undomanager_new(x);
    x->transaction = nullptr;
    x->transaction_depth = 0;
    x->savebox_cmd = x->savetext_cmd = nullptr;
    x->saved_selboxes_count = x->saved_sellines_count = 0;
    x->saved_selboxes = x->saved_sellines = nullptr;
    x->view = nullptr;
    x->paste_offset = {0, 0};
    x->offset_disabled = 0;
    x->autoedit_nextbox = 0;
    x->keep_newobjects = 0;
    x->pending_prototypename = nullptr;
    x->assigned_position = {0, 0};
    x->logfile_path = 0;
    x->logfile_name[0] = 0;
    // The history saved with the patcher, which its reader kept for us.
    if (t_dictionary *saved = jpatcher_takesavedundo(patcher)) {
        if (x->undomanager) undomanager_fromdictionary(x->undomanager, saved);
        object_free(saved);
    }
    return x;
}

void jpatchercontroller_free(t_jpatchercontroller *x) {
    if (!x) return;
    // An open transaction is freed without running its undo list and without telling views
    // "endtransaction".
    if (x->transaction) object_free(x->transaction);
    x->transaction = nullptr;
    x->transaction_depth = 0;
    if (x->undomanager) object_free(x->undomanager);
    x->undomanager = nullptr;
    free_saved(x->saved_selboxes_count, x->saved_selboxes);
    free_saved(x->saved_sellines_count, x->saved_sellines);
    if (x->savebox_cmd) object_free(x->savebox_cmd);
    if (x->savetext_cmd) object_free(x->savetext_cmd);
    x->savebox_cmd = x->savetext_cmd = nullptr;
    // With a log file path set, the log file is deleted along with the controller.
    if (x->logfile_path) jpatchercontroller_deletelogfile(x, 0);
}

long jpatchercontroller_replaying(t_jpatchercontroller *x) {
    // Gives 1 while the undo manager runs an undo or redo, and 0 for a null controller.
    return x && undomanager_inside_undo_or_redo(x->undomanager) ? 1 : 0;
}

// ---- transactions

long jpatchercontroller_begintransaction(t_jpatchercontroller *x, const char *name) {
    if (!x) return -1;
    // A nested begin only deepens the count. Its name is dropped, the outermost name labels the
    // step, and views hear one "begintransaction" for the whole nest.
    if (x->transaction) {
        ++x->transaction_depth;
        return 0;
    }
    x->transaction = undoable_command_new(name);
    x->transaction_depth = 1;
    jpatcher_notifybegintransaction(x->patcher, x->view);
    return 0;
}

long jpatchercontroller_endtransaction(t_jpatchercontroller *x) {
    // An end without a matching begin returns -1 and changes nothing.
    if (!x || x->transaction_depth <= 0) return -1;
    // Inner ends only unwind the count; the command stays open for further records.
    if (--x->transaction_depth > 0) return 0;
    t_undoable_command *c = x->transaction;
    // Cleared before the push, so nothing that runs during it can record into the command being
    // pushed.
    x->transaction = nullptr;
    if (!c) return 0;
    // An empty command is freed rather than pushed. An edit that recorded nothing therefore leaves
    // no undo step and no dirty change, yet views still hear the end.
    if (!linklist_getsize(c->do_invocations)) {
        object_free(c);
        jpatcher_notifyendtransaction(x->patcher, x->view);
        return 0;
    }
    undoable_command_dropindexes(c);
    undomanager_pushundoablecommand(x->undomanager, c);
    // The dirty state is updated after the push, once the new step is on the history.
    jpatcher_updatedirty(x->patcher);
    jpatcher_notifyendtransaction(x->patcher, x->view);
    return 0;
}

long jpatchercontroller_canceltransaction(t_jpatchercontroller *x, char revert) {
    if (!x || x->transaction_depth <= 0) return -1;
    // Only the outermost cancel acts. An inner cancel just unwinds the count; the whole command,
    // with whatever the inner levels recorded, is reverted or dropped when the last level closes.
    if (--x->transaction_depth > 0) return 0;
    t_undoable_command *c = x->transaction;
    x->transaction = nullptr;
    if (c && revert) {
        t_undomanager *m = x->undomanager;
        // The count is raised around the undo so the run counts as a replay. The operations it
        // sends then record nothing into the history they are removing.
        ++m->inside_undo;
        undoable_command_undo(c);
        --m->inside_undo;
    }
    if (c) object_free(c);
    jpatcher_notifyendtransaction(x->patcher, x->view);
    return 0;
}

long jpatchercontroller_begintransaction_command(t_jpatchercontroller *x, t_symbol *command) {
    // Without the label hook, or when it gives no label, the transaction is named with the empty
    // string.
    t_symbol *label = command && g_editing_hooks.commandlabel ? g_editing_hooks.commandlabel(command) : nullptr;
    return jpatchercontroller_begintransaction(x, label ? label->name : "");
}

long jpatchercontroller_begintransaction_submenu_command(t_jpatchercontroller *x, t_symbol *menu,
                                                         t_symbol *command) {
    // Joins the menu label and the command label with a space. For labels "Align" and "Left" the
    // name is "Align Left"; with no menu label it starts with the space. The result is cut to 2047
    // characters.
    std::string name;
    if (t_symbol *m = menu && g_editing_hooks.menulabel ? g_editing_hooks.menulabel(menu) : nullptr) name = m->name;
    if (t_symbol *c = command && g_editing_hooks.commandlabel ? g_editing_hooks.commandlabel(command) : nullptr)
        name += std::string(" ") + c->name;
    if (name.size() > 2047) name.resize(2047);
    return jpatchercontroller_begintransaction(x, name.c_str());
}

long jpatchercontroller_begintransaction_localized(t_jpatchercontroller *x, t_symbol *key) {
    return jpatchercontroller_begintransaction(x, localized(key).c_str());
}

long jpatchercontroller_renametransaction_localized(t_jpatchercontroller *x, t_symbol *key) {
    // Renames only an open transaction and returns -1 when none is open. Inside a nest it renames
    // the shared outermost command.
    if (!x || !x->transaction) return -1;
    undoable_command_setname(x->transaction, localized(key).c_str());
    return 0;
}

long jpatchercontroller_insidetransaction(t_jpatchercontroller *x) { return x && x->transaction ? 1 : 0; }

long jpatchercontroller_currenttransactionisempty(t_jpatchercontroller *x) {
    // Gives 1 for a null controller or no open transaction, as well as for an empty do list.
    return !x || !x->transaction || !linklist_getsize(x->transaction->do_invocations) ? 1 : 0;
}

// ---- the history

long jpatchercontroller_canundo(t_jpatchercontroller *x) { return x ? undomanager_canundo(x->undomanager) : 0; }
long jpatchercontroller_canredo(t_jpatchercontroller *x) { return x ? undomanager_canredo(x->undomanager) : 0; }
const char *jpatchercontroller_topundoname(t_jpatchercontroller *x) {
    // A null controller gives the empty string.
    return x ? undomanager_topundoname(x->undomanager) : "";
}
const char *jpatchercontroller_topredoname(t_jpatchercontroller *x) {
    return x ? undomanager_topredoname(x->undomanager) : "";
}
long jpatchercontroller_topserialnumber(t_jpatchercontroller *x) {
    return x ? undomanager_topserialnumber(x->undomanager) : 0;
}
t_symbol *jpatchercontroller_topundocategory(t_jpatchercontroller *x) {
    return x ? undomanager_topundocategory(x->undomanager) : S("");
}
t_symbol *jpatchercontroller_topredocategory(t_jpatchercontroller *x) {
    return x ? undomanager_topredocategory(x->undomanager) : S("");
}

void jpatchercontroller_undo(t_jpatchercontroller *x) {
    if (!x) return;
    // The dirty state is updated after each step, so it follows the new history top.
    undomanager_undo(x->undomanager);
    jpatcher_updatedirty(x->patcher);
}

void jpatchercontroller_redo(t_jpatchercontroller *x) {
    if (!x) return;
    undomanager_redo(x->undomanager);
    jpatcher_updatedirty(x->patcher);
}

// A position counts the commands done, oldest first, as an undo-history list
// shows them: 0 is the state before the first, the number of undoable
// commands the current state. Positions beyond the history go to its ends.
void jpatchercontroller_undo_or_redo_to_position(t_jpatchercontroller *x, double position) {
    // Non-finite positions, a null controller or a missing undo manager change nothing.
    if (!x || !x->undomanager || !std::isfinite(position)) return;
    t_undomanager *m = x->undomanager;
    // A move from inside a replay or an open edit would interleave with it.
    if (undomanager_inside_undo_or_redo(m) || jpatchercontroller_insidetransaction(x)) return;
    // done is the current position, and total is the last reachable one. Example: 5 undoable and 2
    // redoable commands give done 5 and total 7. Position 2.6 rounds to 3 and takes two undos,
    // position 9 clamps to 7 and takes two redos, and -1 clamps to 0 and undoes all five.
    const long done = linklist_getsize(m->undostack);
    const long total = done + linklist_getsize(m->redostack);
    const long target = static_cast<long>(std::clamp(std::floor(position + 0.5), 0.0, static_cast<double>(total)));
    if (target == done) return;
    // At most one of the two loops runs. Each stops at the first undo or redo that returns
    // nonzero, leaving the history short of the target.
    for (long n = done; n > target && undomanager_undo(m) == 0;) --n;
    for (long n = done; n < target && undomanager_redo(m) == 0;) ++n;
    jpatcher_updatedirty(x->patcher);
}

// ---- settings callers make around one edit

long jpatchercontroller_disableoffset(t_jpatchercontroller *x, long on) {
    if (!x) return 0;
    // Returns the old value so a caller can put it back after its edit.
    const long was = x->offset_disabled;
    x->offset_disabled = on;
    return was;
}

void jpatchercontroller_setpatcherview(t_jpatchercontroller *x, t_object *view) {
    if (x) x->view = view;
}
void jpatchercontroller_setautoeditnextbox(t_jpatchercontroller *x) {
    if (x) x->autoedit_nextbox = 1;
}
void jpatchercontroller_setkeepnewobjects(t_jpatchercontroller *x, long on) {
    if (x) x->keep_newobjects = on;
}

long jpatchercontroller_checkdebugstack(t_jpatchercontroller *x, long argc, t_atom *argv, const char *transaction) {
    if (!x) return 0;
    // Atoms that name no box are skipped. The first box that is on the message stack, itself or
    // through its held object, gets an error naming the transaction, and the call returns -1; 0
    // means no box is in use.
    for (long i = 0; i < argc; ++i) {
        t_object *box = kivo::ed::resolve(x, argv + i);
        if (!box) continue;
        t_object *obj = jbox_get_object(box);
        if ((obj && msg_stack_contains_object(obj, nullptr)) || msg_stack_contains_object(box, nullptr)) {
            object_error(obj ? obj : box, "%s: object in use by debugger", transaction ? transaction : "");
            return -1;
        }
    }
    return 0;
}

// ---- restore after a crash

void jpatchercontroller_restorependingchanges(t_jpatchercontroller *x) {
    // Loads the undo manager's log file into the history.
    if (x) undomanager_loadfromlogfile(x->undomanager);
}

void jpatchercontroller_notifyloadfinished(t_jpatchercontroller *x) {
    if (!x || !x->patcher) return;
    long result = 0;
    // Visits each patcher that jpatcher_traverse reaches from this one with
    // notifyloadfinished_fun; the result is not read.
    jpatcher_traverse(x->patcher, notifyloadfinished_fun, nullptr, &result);
}

void jpatchercontroller_restoreundofromdictionary(t_jpatchercontroller *x, t_dictionary *d) {
    // Does nothing when there is no undo manager.
    if (x && x->undomanager) undomanager_fromdictionary(x->undomanager, d);
}

// ---- what the patcher gives the controller

t_jpatchercontroller *jpatcher_getcontroller(t_object *patcher) {
    t_jpatcher *x = jpatcher_cast(patcher);
    // Gives null when the object is not a patcher.
    return x ? reinterpret_cast<t_jpatchercontroller *>(x->controller) : nullptr;
}

void jpatcher_notifybegintransaction(t_object *patcher, t_object *view) {
    notify_views(patcher, view, S("begintransaction"));
}

void jpatcher_notifyendtransaction(t_object *patcher, t_object *view) {
    notify_views(patcher, view, S("endtransaction"));
}

} // extern "C"
