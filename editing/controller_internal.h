/*
 * What the editing controller's modules share: the class set-up of the
 * editing classes and the small helpers every recorder and operation uses.
 * Not exported. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CONTROLLER_INTERNAL_H
#define KIVO_PATCHERVIEW_CONTROLLER_INTERNAL_H
#include "kivo/jpatchercontroller.h"

KIVO_BEGIN_C
/* Adds the typed edit operations to the controller class, in the order of
   its method table ("moveboxes" … "setparameterattr"). */
KIVO_INTERNAL void jpatchercontroller_addoperations(t_class *c);
/* The typed edit operations, each (controller, selector, atoms) -> 0, or
   -1 on bad arguments. "copy", "cut", "pastereplace", "replace",
   "duplicate", "hide" and "show" are copyboxes, cutboxes,
   pastereplaceboxes, replaceboxes, duplicateboxes, hideobjects and
   showobjects. */
KIVO_INTERNAL long jpatchercontroller_moveboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_sizeboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_setboxrect_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_fixwidth_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_alignboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_alignboxes_specific_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_distribute_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_setzorder_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_bringtofront_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_sendtoback_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_bringforward_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_sendbackward_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_includebg_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_excludebg_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_newobjects_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_removeobjects_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_entertext_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_copyboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_cutboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_paste_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_pastereplaceboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_replaceboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_duplicateboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_newlines_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_removelines_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_completeconnection_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_alignlines_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_route_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_hideobjects_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_showobjects_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_ignoreclick_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_respondtoclick_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_addtopresentation_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_removefrompresentation_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_setattr_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_setpatcherattr_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_setglobalattr_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_adddependency_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_setdependency_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_removedependency_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_restoredependencies_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_replacesnapshot_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_addsnapshot_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_deletesnapshot_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_movesnapshot_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_namesnapshot_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_autosavesnapshot_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long jpatchercontroller_setparameterattr_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv);
/* The recorded forms of the snapshot operations (the object atom and the
   dictionaries are copied into the invocation), or null. */
KIVO_INTERNAL t_invocation *jpatchercontroller_replacesnapshotinvocation(t_jpatchercontroller *x, t_atom *obj,
                                                                        long id, t_dictionary *d);
KIVO_INTERNAL t_invocation *jpatchercontroller_addsnapshotinvocation(t_jpatchercontroller *x, t_atom *obj,
                                                                    t_dictionary *d, long index);
KIVO_INTERNAL t_invocation *jpatchercontroller_deletesnapshotinvocation(t_jpatchercontroller *x, t_atom *obj,
                                                                       long id, long index);
KIVO_INTERNAL t_invocation *jpatchercontroller_movesnapshotinvocation(t_jpatchercontroller *x, t_atom *obj,
                                                                     long id, long position);
KIVO_INTERNAL t_invocation *jpatchercontroller_namesnapshotinvocation(t_jpatchercontroller *x, t_atom *obj,
                                                                     long id, t_symbol *from, t_symbol *to);
/* The "clipboard" class (nobox). Its messages, called with object_method:
   "fromdictionary" (t_dictionary *) -> long, "fromdictionary_compress"
   (t_dictionary *, long compress) -> long, "todictionary" (t_dictionary
   **out) -> long, "tobinbuf" (void *binbuf, short *flag) -> long,
   "hasdatatype" (long mask) -> long, "datatypes" () -> long,
   "objectcount" () -> long. */
KIVO_INTERNAL void clipboard_initclass(void);
/* How many times the clipboard classes read the system clipboard's text
   since start-up (the caches of "datatypes" and "objectcount" avoid it). */
KIVO_INTERNAL long clipboard_readcount(void);
/* The "objectcollection" class and the restored collections. */
KIVO_INTERNAL void objectcollection_initclass(void);
/* The "saveastemplatewindow" class (box) and "calendar" (nobox). */
KIVO_INTERNAL void saveastemplatewindow_initclass(void);
/* The patcher made from the kind's default template ("box"), or null. */
KIVO_INTERNAL t_object *templates_loaddefault(t_symbol *kind);
/* A patcher's message-list paste (legacy patcher text); format 1: the
   text is a whole patcher. 0, or -1. */
KIVO_INTERNAL long jpatcher_pastefrombinbuf(t_object *patcher, void *binbuf, long format);
/* Every class of the editing model, once; the patcher's class set-up
   calls it. */
KIVO_INTERNAL void editing_initclasses(void);
/* The controller of a patcher, or null. */
KIVO_INTERNAL t_jpatchercontroller *jpatcher_getcontroller(t_object *patcher);
/* Tells the view, or every view of the patcher when view is null. */
KIVO_INTERNAL void jpatcher_notifybegintransaction(t_object *patcher, t_object *view);
KIVO_INTERNAL void jpatcher_notifyendtransaction(t_object *patcher, t_object *view);
KIVO_END_C

#ifdef __cplusplus
#include <vector>

namespace kivo::ed {

// A new patcher holding what legacy patcher text builds (statements to
// "#" names only, in a patcher made for it), or null. The caller frees it.
KIVO_INTERNAL t_object *patcher_from_binbuf(t_binbuf *b);

// Frees what the edit log keeps of a history (the undo manager's free).
KIVO_INTERNAL void editlog_forget(t_undomanager *m);
// A new edit is about to drop the redo stack: the commands on it that the
// saved file holds are kept, since a replay must undo them from the saved
// state to reach the current one.
KIVO_INTERNAL void editlog_keepundone(t_undomanager *m);
// Those kept commands, in the order a replay undoes them (first first), or
// null when there are none for the current save.
KIVO_INTERNAL t_linklist *editlog_undoneaftersave(t_undomanager *m);

// The patcher's saved serial number (0 without a patcher).
KIVO_INTERNAL long patcher_savedserial(t_jpatchercontroller *x);

// 1 while the undo manager runs an undo or redo list: operations then
// apply their change and record nothing.
inline bool replaying(t_jpatchercontroller *x) { return jpatchercontroller_replaying(x) != 0; }

// The open transaction's lists, or null when none is open.
inline t_linklist *undo_list(t_jpatchercontroller *x) {
    return x && x->transaction ? x->transaction->undo_invocations : nullptr;
}
inline t_linklist *do_list(t_jpatchercontroller *x) {
    return x && x->transaction ? x->transaction->do_invocations : nullptr;
}

// A new invocation addressed to the controller; takes over the atoms'
// objects (not the array).
KIVO_INTERNAL t_invocation *make_invocation(t_jpatchercontroller *x, const char *selector, long argc, const t_atom *argv);

// Adds to the open command's do list (keep-last) or undo list
// (keep-first) with the given coalescing; frees the invocation when no
// transaction is open.
KIVO_INTERNAL void record(t_jpatchercontroller *x, bool dolist, t_invocation *inv, t_invocation_matchfn match = nullptr,
            t_invocation_hashfn hash = nullptr);

// A moniker atom (owned object) for a box or cord, false when none can be
// made.
KIVO_INTERNAL bool moniker_atom(t_jpatchercontroller *x, t_object *obj, t_atom *out);

// The box or cord an atom names (id symbol or moniker), or null.
KIVO_INTERNAL t_object *resolve(t_jpatchercontroller *x, const t_atom *a);

// Frees the object atoms of an array the caller owns (not the array).
KIVO_INTERNAL void free_objects(long argc, t_atom *argv);

// "presentation_rect" for a view in presentation mode, else
// "patching_rect"; "patching_rect" without a view.
KIVO_INTERNAL t_symbol *rectattr_for_view(t_object *view);

// The recorders' shared pieces (controller_record.cpp), for the operations.
// The box (or cord) an atom names; a moniker of a box's held object names
// the box.
KIVO_INTERNAL t_object *edit_box(t_jpatchercontroller *x, const t_atom *a);
KIVO_INTERNAL t_object *edit_cord(t_jpatchercontroller *x, const t_atom *a);
// Appends deep copies of the atoms; false (nothing appended) when one
// cannot be copied.
KIVO_INTERNAL bool copy_atoms(std::vector<t_atom> &out, long n, const t_atom *values);
// Records "setboxrect" of each box's current rectangle into the list.
KIVO_INTERNAL void save_boxrects(t_jpatchercontroller *x, t_linklist *list, t_symbol *rectattr, long count,
                                 const t_atom *boxes);
// Records the cords' "midpoints" into the open command's undo (0) or do (1) list.
KIVO_INTERNAL void save_cord_midpoints(t_jpatchercontroller *x, long which, long count, const t_atom *cords);
// Records "setattr" of the object's current value into the open command.
KIVO_INTERNAL void save_object_attr(t_jpatchercontroller *x, bool dolist, t_object *obj, t_symbol *attr);
// A new invocation taking over the atoms' objects (freed on failure); av
// is emptied.
KIVO_INTERNAL t_invocation *invocation_from(t_jpatchercontroller *x, const char *sel, std::vector<t_atom> &av);

// An open transaction for the life of the guard unless replaying; begun by
// the named kind. The destructor ends it.
class KIVO_INTERNAL Transaction {
public:
    enum Kind { Plain, Localized, Command };
    Transaction(t_jpatchercontroller *x, Kind kind, const char *name);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool open() const { return began_; }

private:
    t_jpatchercontroller *x_;
    bool began_ = false;
};

} // namespace kivo::ed
#endif
#endif
