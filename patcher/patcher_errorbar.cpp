/*
 * The error bar's list of errors per patcher (see patcher_services.h for
 * the list's layout).
 *
 * Invariants:
 * - An entry is filed with the patcher whose own view shows it: the
 *   patcher itself or the nearest ancestor with a visible, framed view,
 *   whose frame shows it in its message bar. Without such a view nothing
 *   is filed and the console gets the text instead.
 * - No two entries of a list share a "message"; an empty list is freed.
 * - "object" and "owner" are borrowed: a box that goes takes itself and
 *   its object out of every entry of every list, and they are handed out
 *   or told only while their header still says they are live.
 * - holders() names exactly the patchers whose list exists.
 * - Every change of a list, and every clear even of a missing index, is
 *   announced to the patcher's views as "obtrusiveerror".
 */
#include <cstring>
#include <vector>

#include "kernel/interned.h"
#include "kivo/dispatch.h"
#include "kivo/post.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_queries.h"
#include "patcher/patcher_services.h"

namespace {

bool is_live(t_object *x) { return x && x->magic == KIVO_OBJECT_MAGIC; }

// The patchers that hold a list now, so that an object being freed can be
// taken out of every entry without walking parent links, which a patcher
// being torn down no longer keeps valid.
std::vector<t_object *> &holders() {
    static std::vector<t_object *> h;
    return h;
}
void forget_holder(t_object *p) { std::erase(holders(), p); }

// Where a patcher keeps its list, or null for an object that is neither.
void **list_slot(t_object *p) {
    if (t_jpatcher *x = jpatcher_cast(p)) return &x->obtrusiveerrors;
    if (t_jpatcher_stub *s = jpatcher_stub_cast(p)) return &s->obtrusiveerrors;
    return nullptr;
}

t_linklist *list_of(t_object *p) {
    void **slot = list_slot(p);
    return slot ? static_cast<t_linklist *>(*slot) : nullptr;
}

t_dictionary *entry_at(t_object *p, long index) {
    t_linklist *l = list_of(p);
    if (!l || index < 0 || index >= linklist_getsize(l)) return nullptr;
    return static_cast<t_dictionary *>(linklist_getindex(l, index));
}

void notify_views(t_object *p) {
    if (t_jpatcher *x = jpatcher_cast(p)) jpatcher_notify_views(x, KSYM("obtrusiveerror"));
}

bool view_qualifies(t_object *view, long flags) {
    if (!is_live(view)) return false;
    if ((flags & JPATCHER_GETVIEW_VISIBLE) && !object_attr_getlong(view, KSYM("visible"))) return false;
    if (flags & JPATCHER_GETVIEW_FRAMED) {
        void *frame = nullptr;
        object_method(view, KSYM("getframecomponent_nosearch"), &frame);
        if (!frame) return false;
    }
    return true;
}

// jpatcher_getview, also naming the patcher whose view it is. A stand-in
// patcher's one view counts as visible and framed.
t_object *find_view(t_object *p, long flags, t_object **shown) {
    // Bounded: a parent chain that loops must not hang the caller.
    for (int depth = 0; p && depth < 10000; depth++) {
        if (t_jpatcher *x = jpatcher_cast(p)) {
            for (t_object *view : jpatcher_items(x->views))
                if (view_qualifies(view, flags)) {
                    if (shown) *shown = p;
                    return view;
                }
            if (!(flags & JPATCHER_GETVIEW_SEARCHPARENTS)) return nullptr;
            t_object *up = jpatcher_getparentpatcher(p);
            if (up == p) return nullptr;
            p = up;
        } else if (t_jpatcher_stub *s = jpatcher_stub_cast(p)) {
            if (s->view) {
                if (shown) *shown = p;
                return s->view;
            }
            if (!(flags & JPATCHER_GETVIEW_SEARCHPARENTS) || s->toppatcher == p) return nullptr;
            p = s->toppatcher;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

t_dictionary *make_entry(t_object *object, const char *message, t_object *owner, t_atom_long param,
                         const char *linktext, const char *hyperlink, t_symbol *dontshowid) {
    t_dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendobject_flags(d, KSYM("object"), object, DICTIONARY_ENTRY_FLAG_NOFREE);
    if (owner) dictionary_appendobject_flags(d, KSYM("owner"), owner, DICTIONARY_ENTRY_FLAG_NOFREE);
    dictionary_appendlong(d, KSYM("param"), param);
    dictionary_appendstring(d, KSYM("message"), message);
    if (linktext) dictionary_appendstring(d, KSYM("linktext"), linktext);
    if (hyperlink) dictionary_appendstring(d, KSYM("hyperlink"), hyperlink);
    if (dontshowid) dictionary_appendsym(d, KSYM("dontshowid"), dontshowid);
    return d;
}

t_object *entry_object(t_dictionary *d, t_symbol *key) {
    t_object *o = nullptr;
    dictionary_getobject(d, key, &o);
    return is_live(o) ? o : nullptr;
}

const char *entry_text(t_dictionary *d, t_symbol *key) {
    const char *text = nullptr;
    if (!dictionary_getstring(d, key, &text) && text) return text;
    return nullptr;
}

void free_list_if_empty(t_object *p) {
    void **slot = list_slot(p);
    auto *l = slot ? static_cast<t_linklist *>(*slot) : nullptr;
    if (l && linklist_getsize(l) == 0) {
        *slot = nullptr;
        forget_holder(p);
        object_free(l);
    }
}

} // namespace

extern "C" {

t_object *jpatcher_getview(t_object *p, long flags) {
    return find_view(p, flags, nullptr);
}

long jpatcher_error_obtrusive_owner(t_object *p, t_object *object, const char *message, t_object *owner,
                                    t_atom_long param, const char *linktext, const char *hyperlink,
                                    t_symbol *dontshowid) {
    if (!message) message = "";
    t_object *filed = nullptr;
    t_object *view = find_view(p, JPATCHER_GETVIEW_VISIBLE | JPATCHER_GETVIEW_FRAMED |
                                      JPATCHER_GETVIEW_SEARCHPARENTS,
                               &filed);
    void **slot = view ? list_slot(filed) : nullptr;
    if (!slot) {
        object_error(object, "%s", message);
        return 0;
    }
    if (!*slot) {
        *slot = linklist_new();
        if (*slot) holders().push_back(filed);
        if (!*slot) {
            object_error(object, "%s", message);
            return 0;
        }
    }
    auto *l = static_cast<t_linklist *>(*slot);
    for (t_object *item : jpatcher_items(l))
        if (jpatcher_match_obstrusive_cb(reinterpret_cast<t_dictionary *>(item), message)) return 1;
    t_dictionary *d = make_entry(object, message, owner, param, linktext, hyperlink, dontshowid);
    if (!d || linklist_append(l, d) < 0) {
        if (d) object_free(d);
        free_list_if_empty(filed);
        object_error(object, "%s", message);
        return 0;
    }
    notify_views(filed);
    if (jpatcher_cast(filed)) object_method(view, KSYM("vis"));
    return 1;
}

long jpatcher_error_obtrusive(t_object *p, t_object *object, const char *message, const char *linktext,
                              const char *hyperlink, t_symbol *dontshowid) {
    return jpatcher_error_obtrusive_owner(p, object, message, nullptr, 0, linktext, hyperlink, dontshowid);
}

void jpatcher_clear_obtrusiveerror(t_object *p, long index) {
    if (t_dictionary *d = entry_at(p, index)) {
        t_object *owner = entry_object(d, KSYM("owner"));
        t_atom_long param = 0;
        dictionary_getlong(d, KSYM("param"), &param);
        // The owner may clear errors itself while it hears of this one: the
        // entry is taken out by its address afterwards, and only when it is
        // still there.
        if (owner) object_method(owner, KSYM("errordismissed"), reinterpret_cast<void *>(param));
        t_linklist *l = list_of(p);
        if (l && linklist_chuckobject(l, d) == 0) object_free(d);
        free_list_if_empty(p);
    }
    notify_views(p);
}

void jpatcher_clearall_obtrusiveerrors(t_object *p) {
    t_linklist *l = list_of(p);
    if (!l) return;
    // An owner that files a new error as it hears of its dismissal must
    // not keep this loop going: what is left after one round goes untold.
    for (t_atom_long n = linklist_getsize(l); n > 0 && list_of(p); n--) jpatcher_clear_obtrusiveerror(p, 0);
    if (void **slot = list_slot(p); slot && *slot) {
        object_free(static_cast<t_object *>(*slot));
        *slot = nullptr;
        forget_holder(p);
        notify_views(p);
    }
}

long jpatcher_get_obtrusiveerror(t_object *p, long index, t_object **object, const char **message,
                                 t_object **owner, t_atom_long *param, const char **linktext,
                                 const char **hyperlink, t_symbol **dontshowid) {
    if (object) *object = nullptr;
    if (message) *message = nullptr;
    if (owner) *owner = nullptr;
    if (param) *param = 0;
    if (linktext) *linktext = nullptr;
    if (hyperlink) *hyperlink = nullptr;
    if (dontshowid) *dontshowid = nullptr;
    t_dictionary *d = entry_at(p, index);
    if (!d) return -1;
    if (object) {
        *object = entry_object(d, KSYM("object"));
        if (owner) *owner = entry_object(d, KSYM("owner"));
        if (param) dictionary_getlong(d, KSYM("param"), param);
    }
    if (message) *message = entry_text(d, KSYM("message"));
    if (linktext) *linktext = entry_text(d, KSYM("linktext"));
    if (hyperlink) *hyperlink = entry_text(d, KSYM("hyperlink"));
    if (dontshowid) dictionary_getsym(d, KSYM("dontshowid"), dontshowid);
    return -1;
}

void jpatcher_obtrusiveerror_linkclicked(t_object *, const char *, const char *link) {
    static const char prefix[] = "kivo:";
    if (!link || std::strncmp(link, prefix, sizeof prefix - 1) != 0) return;
    const char *selector = link + sizeof prefix - 1;
    t_object *app = KSYM("kivo")->thing;
    if (!*selector || !is_live(app)) return;
    object_method_typed(app, gensym(selector), 0, nullptr, nullptr);
}

void jpatcher_obtrusiveerrors_forget(t_object *gone) {
    if (!gone) return;
    for (t_object *p : std::vector<t_object *>(holders())) {
        for (t_object *item : jpatcher_items(list_of(p))) {
            auto *d = reinterpret_cast<t_dictionary *>(item);
            t_object *o = nullptr;
            // Compared as addresses only: the object is being freed.
            if (!dictionary_getobject(d, KSYM("object"), &o) && o == gone)
                dictionary_appendobject_flags(d, KSYM("object"), nullptr, DICTIONARY_ENTRY_FLAG_NOFREE);
            o = nullptr;
            if (!dictionary_getobject(d, KSYM("owner"), &o) && o == gone) dictionary_chuckentry(d, KSYM("owner"));
        }
    }
}

void jpatcher_errortabs_addmethods(t_class *) { patchertabimpl_initclass(); }

} // extern "C"
