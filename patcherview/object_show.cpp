/*
 * Showing boxes to the user: the patcher window of the first one is
 * brought up (or only looked at), and the boxes are tinged in its view.
 *
 * Invariants:
 * - Only the first object's patcher is shown; objects that live in another
 *   patcher are handed to that view's "tinge", which skips what it does not
 *   hold.
 * - A patcher without an open view is never given one by
 *   object_show_ifvisible.
 * Main thread only.
 */
#include <vector>

#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/object.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/symbol.h"

namespace {

// The box of a box, or of an object held in one; null otherwise.
t_object *shown_box_of(t_object *o) {
    if (!o) return nullptr;
    if (jbox_get_patcher(o)) return o;
    t_object *box = nullptr;
    object_obex_lookup(o, gensym("#B"), &box);
    return box && jbox_get_patcher(box) ? box : nullptr;
}

void show(long count, t_object **objects, bool open) {
    if (count < 1 || !objects) return;
    t_object *first = shown_box_of(objects[0]);
    t_object *patcher = first ? jbox_get_patcher(first) : nullptr;
    if (!patcher) return;
    if (open) object_method(patcher, gensym("vis"));
    t_object *view = jpatcher_get_firstview(patcher);
    if (!view || !patcherview_get_visible(view)) return;
    std::vector<t_atom> boxes;
    for (long i = 0; i < count; ++i) {
        t_object *box = shown_box_of(objects[i]);
        if (!box) continue;
        t_atom a;
        atom_setobj(&a, box);
        boxes.push_back(a);
    }
    if (boxes.empty()) return;
    // scroll to show, animate, do not keep the tinge
    object_method(view, gensym("tinge"), reinterpret_cast<void *>(static_cast<t_ptr_int>(boxes.size())),
                  boxes.data(), nullptr, reinterpret_cast<void *>(1L), reinterpret_cast<void *>(1L),
                  reinterpret_cast<void *>(0L));
}

} // namespace

extern "C" {

void object_show(long count, t_object **objects, void *) { show(count, objects, true); }

void object_show_ifvisible(long count, t_object **objects, void *) { show(count, objects, false); }

} // extern "C"
