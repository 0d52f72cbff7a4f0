/*
 * The box-view record and the box methods of box-view classes (see
 * boxes/jboxview.h for what it is and its invariants).
 *
 * Contained views, per outer view V:
 *   none --"internalnewpatcherview"(V)--> shown: C made by the object's
 *        "getboxview", locked, zoomed like V, its canvas handed to V
 *   shown --"internalnewpatcherview"(V)--> shown (refreshed)
 *   shown --"freepatcherview"(V), V freed, C freed, record freed--> none
 * In "shown" the record is attached to V (zoom, presentation, its end)
 * and to C (its end, when its patcher frees it).
 *
 * Main thread only.
 */
#include "boxes/jboxview.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kernel/attr_answers.h"
#include "kernel/obex_internal.h"
#include "kivo/atom.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/jdesktop.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "prefs/translation.h"
#include "ui/ui_hooks.h"

struct _jboxview {
    t_object ob;
    t_object *box;
    // Copied from the box when the record is made, and written back to the box each time the view
    // is hidden (jboxview_viewvisibilitychanged), so that showing a view never changes these box
    // flags for good.
    char savedgrowboth;
    char saveddrawinlast;
    // 0 or 1. Only bv_char_set and jboxview_new write it, and jboxview_display_containingview
    // reads it to decide whether contained views are shown.
    char viewvisibility;
    // (outer view, contained view); owned here with the contained views.
    std::vector<std::pair<t_object *, t_object *>> *views;
    // The x and y by which every contained view's contents are moved. Each contained view gets it,
    // rounded to whole numbers, by bv_update_offset whenever it changes, when the zoom changes and
    // when a view is made.
    double offset[2];
    // Drag-scroll state: set by jboxview_mousedown, cleared by jboxview_mouseup. While it is set,
    // jboxview_mousedrag moves the offset and dragpoint holds the last pointer position seen.
    char dragging;
    double dragpoint[2];
    char lockeddragscroll;
    char clickthrough;
    char enablehscroll;
    char enablevscroll;
    // 0, 1 or 2. bv_char_set clamps it to this range, which matches the three enumvals in
    // bv_add_attributes. Only 2 enables the box's "bgcolor" attribute (jboxview_notifybgcolor).
    char bgmode;
    char border;
    // Width and height the box takes while its view is shown. {-1, -1} means not known yet; see
    // bv_is_set.
    double viewpatchingsize[2];
    double viewpresentationsize[2];
    // Width and height the box takes while its view is hidden. These are recorded on each show and
    // applied again on hide.
    double hiddenpatchingsize[2];
    double hiddenpresentationsize[2];
};

namespace {

using kivo::obex::as_method;

// Made lazily: jboxview_new calls jboxview_init when this is still null, and jboxview_init leaves
// it alone once it is set.
t_class *g_jboxview_class = nullptr;

// The box-view attribute names. Writing, caching, restoring and enabling all walk this order, and
// jboxview_attrnames hands the array out. A name whose attribute the box lacks, such as the scroll
// ones for vst~, is skipped by the object_attr_get checks.
const char *const k_names[JBOXVIEW_NUMATTRS] = {"viewvisibility", "offset",        "lockeddragscroll",
                                                 "clickthrough",   "enablehscroll", "enablevscroll",
                                                 "bgmode",         "border"};

t_symbol *bv_sym(const char *s) { return gensym(s); }

// The object a box holds (jbox_getobject gives firstin, or the box itself). Null when box is not a
// jbox, so callers can pass the result straight to bv_understands.
t_object *bv_object_of(t_object *box) {
    t_jbox *b = jbox_cast(box);
    return b ? jbox_getobject(b) : nullptr;
}

// Asks the instance whether it has the method. A null object answers false, so chains such as
// bv_understands(bv_object_of(box), ...) need no separate null check.
bool bv_understands(t_object *o, const char *msg) { return o && object_getmethod(o, bv_sym(msg)) != nullptr; }

// Asked of the class: a box of another class is left as it is, its store
// untouched.
bool bv_is_boxview_class(t_object *box) {
    // "displaycontainingview" is installed only by jboxview_addmethods. Finding it on the class is
    // therefore the test for a box-view class, whatever the box's instance holds.
    t_messlist *m = box ? class_fastmess(object_class(box), bv_sym("displaycontainingview")) : nullptr;
    return m && m->fun;
}

// The record lives in the box's obex store under "jboxview". It begins with its t_object, so the
// stored object pointer is the record itself.
t_jboxview *bv_record_of(t_object *box) {
    if (!box || !jbox_cast(box)) return nullptr;
    t_object *r = nullptr;
    if (object_obex_lookup(box, bv_sym("jboxview"), &r) != KIVO_ERR_NONE || !r) return nullptr;
    return reinterpret_cast<t_jboxview *>(r);
}

bool bv_holds_class(t_object *box, const char *name) {
    t_object *o = bv_object_of(box);
    // Symbols are interned by gensym, so comparing pointers compares the names.
    return o && object_classname(o) == bv_sym(name);
}

// Linear search over the table, which keeps at most one pair per outer view:
// internal_newpatcherview adds a pair only when this search finds none.
t_object *bv_find_view(t_jboxview *x, t_object *outer) {
    if (!x || !x->views) return nullptr;
    for (auto &e : *x->views)
        if (e.first == outer) return e.second;
    return nullptr;
}

void bv_update_offset(t_object *contained, const double *offset) {
    if (!contained || !bv_understands(contained, "updateoffset")) return;
    // Rounded to the nearest whole number and passed as pointer-sized integers. For example, an
    // offset of (12.6, -3.4) is sent as 13 and -3.
    const long ox = std::lround(offset[0]), oy = std::lround(offset[1]);
    object_method(contained, bv_sym("updateoffset"), reinterpret_cast<void *>(ox), reinterpret_cast<void *>(oy));
}

// Takes the contained view for `outer` out of the table and frees it. The
// outer view forgets the canvas first, so that nothing there points at it
// while it goes. `freeing_contained`: C is already on its way out (its own
// end notification), so it is neither detached from nor freed here.
void bv_drop_view(t_jboxview *x, t_object *outer, bool freeing_contained) {
    if (!x || !x->views) return;
    for (auto it = x->views->begin(); it != x->views->end(); ++it) {
        if (it->first != outer) continue;
        t_object *c = it->second;
        // The pair leaves the table before anything is called out. If freeing C or telling the
        // outer view makes a "free" notification come back to jboxview_notify, it no longer finds
        // this pair. The loop returns right after, because the erase has made the iterator
        // invalid.
        x->views->erase(it);
        if (outer && bv_understands(outer, "forgetcontainedcomponent"))
            object_method(outer, bv_sym("forgetcontainedcomponent"), x->box);
        // The record stops listening to the outer view in every case, including when the outer
        // view itself is the one going.
        object_detach_byptr(x, outer);
        if (!freeing_contained && c) {
            object_detach_byptr(x, c);
            t_object *holder = nullptr;
            // Before C is freed, the holder it names (if any) is sent "release".
            if (bv_understands(c, "getholder")) object_method(c, bv_sym("getholder"), &holder);
            if (holder && bv_understands(holder, "release")) object_method(holder, bv_sym("release"));
            object_free(c);
        }
        return;
    }
}

t_object *bv_outer_of(t_jboxview *x, t_object *contained) {
    if (!x || !x->views) return nullptr;
    for (auto &e : *x->views)
        if (e.second == contained) return e.first;
    return nullptr;
}

// ---- attribute getters and setters (on the box)

char *bv_char_field(t_jboxview *x, t_symbol *name) {
    // Only the char attributes map to a field. "offset" and unknown names give null, which makes
    // bv_char_get and bv_char_set fail with KIVO_ERR_GENERIC.
    if (name == bv_sym("viewvisibility")) return &x->viewvisibility;
    if (name == bv_sym("lockeddragscroll")) return &x->lockeddragscroll;
    if (name == bv_sym("clickthrough")) return &x->clickthrough;
    if (name == bv_sym("enablehscroll")) return &x->enablehscroll;
    if (name == bv_sym("enablevscroll")) return &x->enablevscroll;
    if (name == bv_sym("bgmode")) return &x->bgmode;
    if (name == bv_sym("border")) return &x->border;
    return nullptr;
}

t_symbol *bv_attr_name(t_object *attr) {
    return attr ? static_cast<t_symbol *>(object_method(attr, bv_sym("getname"))) : nullptr;
}

t_kivo_err bv_char_get(t_object *box, t_object *attr, long *ac, t_atom **av) {
    t_jboxview *x = bv_record_of(box);
    // The field is chosen from the attribute's own name, so one getter serves all seven char
    // attributes.
    char *f = x ? bv_char_field(x, bv_attr_name(attr)) : nullptr;
    if (!f || !ac || !av) return KIVO_ERR_GENERIC;
    return kivo::attr::answer_long(ac, av, *f);
}

t_kivo_err bv_char_set(t_object *box, t_object *attr, long ac, t_atom *av) {
    t_jboxview *x = bv_record_of(box);
    t_symbol *name = bv_attr_name(attr);
    char *f = x ? bv_char_field(x, name) : nullptr;
    if (!f || ac < 1 || !av) return KIVO_ERR_GENERIC;
    // The atom's value is cut to a char. bgmode is then clamped, so 5 becomes 2 and -1 becomes 0.
    char v = static_cast<char>(atom_getlong(av));
    if (name == bv_sym("bgmode")) v = static_cast<char>(v < 0 ? 0 : (v > 2 ? 2 : v));
    // viewvisibility is stored as 0 or 1. Setting it to its present value changes nothing. A real
    // change enables or disables the other box-view attributes to match.
    if (name == bv_sym("viewvisibility")) {
        v = v ? 1 : 0;
        if (v == x->viewvisibility) return KIVO_ERR_NONE;
        x->viewvisibility = v;
        jboxview_enable_containedviewattrs(box, v);
        return KIVO_ERR_NONE;
    }
    *f = v;
    return KIVO_ERR_NONE;
}

t_kivo_err bv_offset_get(t_object *box, t_object *, long *ac, t_atom **av) {
    t_jboxview *x = bv_record_of(box);
    if (!x || !ac || !av) return KIVO_ERR_GENERIC;
    return kivo::attr::answer_doubles(ac, av, x->offset, 2);
}

t_kivo_err bv_offset_set(t_object *box, t_object *, long ac, t_atom *av) {
    t_jboxview *x = bv_record_of(box);
    // Anything but an x and a y is ignored: half an offset would move the
    // contents somewhere the user never asked for.
    if (!x || ac != 2 || !av) return KIVO_ERR_GENERIC;
    const double nx = atom_getfloat(av), ny = atom_getfloat(av + 1);
    // An infinite or NaN coordinate is refused, and the stored offset is left unchanged.
    if (!std::isfinite(nx) || !std::isfinite(ny)) return KIVO_ERR_GENERIC;
    x->offset[0] = nx;
    x->offset[1] = ny;
    // The new offset goes to each contained view at once.
    if (x->views)
        for (auto &e : *x->views) bv_update_offset(e.second, x->offset);
    return KIVO_ERR_NONE;
}

void bv_aa(t_object *box, const char *attr, const char *name, const char *type, const char *value) {
    // The value string is parsed into an attribute of the attribute, with the given type.
    object_attr_addattr_parse(box, attr, name, bv_sym(type), 0, value);
}

void bv_add_attr(t_object *box, const char *name, const char *type, method get, method set, const char *category,
              const char *style, const char *label, const char *deflt) {
    t_object *a = attribute_new(name, bv_sym(type), 0, get, set);
    if (!a) return;
    // If the box does not take the attribute, it is freed here so that it is not lost. Nothing
    // more is added for that name.
    if (object_addattr(box, a) != KIVO_ERR_NONE) {
        object_free(a);
        return;
    }
    // Every box-view attribute is saved with the box, and its label goes through str_tr for
    // translation.
    bv_aa(box, name, "save", "long", "1");
    bv_aa(box, name, "category", "symbol", category);
    if (style) bv_aa(box, name, "style", "symbol", style);
    bv_aa(box, name, "label", "symbol", str_tr(label));
    if (deflt) bv_aa(box, name, "default", type, deflt);
}

void bv_add_attributes(t_jboxview *x) {
    t_object *box = x->box;
    // The held object's class decides the attribute set. vst~ gets its own visibility label,
    // hidden clickthrough and bgmode, and no scroll attributes. A bpatcher box hides
    // viewvisibility. kivo~ and akvd~ default bgmode to 1.
    const bool vst = bv_holds_class(box, "vst~");
    const bool hosting = bv_holds_class(box, "kivo~") || bv_holds_class(box, "akvd~");
    const bool bpatcher = object_classname(box) == bv_sym("bpatcher");
    const method cg = as_method(bv_char_get), cs = as_method(bv_char_set);
    bv_add_attr(box, "viewvisibility", "char", cg, cs, "Appearance", "onoff",
             vst ? "Show Controls in Patcher" : "Show View in Patcher", nullptr);
    if (bpatcher) bv_aa(box, "viewvisibility", "invisible", "long", "1");
    bv_add_attr(box, "offset", "float64", as_method(bv_offset_get), as_method(bv_offset_set), "Appearance", nullptr, "Offset",
             "0. 0.");
    bv_add_attr(box, "clickthrough", "char", cg, cs, "Behavior", "onoff", "Click-through", "0");
    if (vst) bv_aa(box, "clickthrough", "invisible", "long", "1");
    if (!vst) {
        bv_add_attr(box, "lockeddragscroll", "char", cg, cs, "Behavior", "onoff", "Enable Drag-Scrolling when Locked",
                 "0");
        bv_add_attr(box, "enablehscroll", "char", cg, cs, "Behavior", "onoff", "Enable Horizontal Scrollbar", "0");
        bv_add_attr(box, "enablevscroll", "char", cg, cs, "Behavior", "onoff", "Enable Vertical Scrollbar", "0");
    }
    bv_add_attr(box, "bgmode", "char", cg, cs, "Appearance", "enumindex", "Background Mode", hosting ? "1" : "0");
    std::string vals;
    // Builds a space-separated list of quoted translated labels, for example "Transparent"
    // "Patcher Background Color" "Override Background Color". Indices 0 to 2 match bgmode's
    // clamped range.
    for (const char *v : {"Transparent", "Patcher Background Color", "Override Background Color"}) {
        if (!vals.empty()) vals += ' ';
        vals += '"';
        vals += str_tr(v);
        vals += '"';
    }
    bv_aa(box, "bgmode", "enumvals", "atom", vals.c_str());
    if (vst) bv_aa(box, "bgmode", "invisible", "long", "1");
    bv_add_attr(box, "border", "char", cg, cs, "Appearance", "onoff", "Border", "0");
}

// ---- the record

void bv_set_unset(double *pair) { pair[0] = pair[1] = -1; }
// Set means neither component is the -1 marker that bv_set_unset writes.
bool bv_is_set(const double *pair) { return pair[0] != -1 && pair[1] != -1; }

t_jboxview *jboxview_new(t_object *box) {
    if (!g_jboxview_class) jboxview_init();
    // A view record is allocated on every call; jboxview_can_display_containingview makes sure
    // only one is stored per box.
    auto *x = static_cast<t_jboxview *>(object_alloc(g_jboxview_class));
    if (!x) return nullptr;
    t_jbox *b = jbox_cast(box);
    x->box = box;
    // The box's flags as they are now, to be restored on hide.
    x->savedgrowboth = b->b_growboth;
    x->saveddrawinlast = b->b_drawinlast;
    x->viewvisibility = 0;
    t_object *object = bv_object_of(box);
    // Asking a box whose question goes to itself: the answer is a byte.
    t_object *asked = bv_understands(box, "defaultvisibility") ? box
                      : bv_understands(object, "defaultvisibility") ? object
                                                                  : nullptr;
    if (asked)
        x->viewvisibility = static_cast<char>(reinterpret_cast<t_ptr_int>(object_method(asked, bv_sym("defaultvisibility"))) ? 1 : 0);
    // "isakvdtilde" goes to the box when the box answered "defaultvisibility", else to the object.
    // A non-zero answer makes bgmode 1.
    t_object *akvd = bv_understands(box, "defaultvisibility") ? box : object;
    if (bv_understands(akvd, "isakvdtilde") && object_method(akvd, bv_sym("isakvdtilde"))) x->bgmode = 1;
    // With a null table, the table-based functions (bv_find_view, bv_drop_view,
    // internal_newpatcherview, updatescrollbars) do nothing.
    x->views = new (std::nothrow) std::vector<std::pair<t_object *, t_object *>>();
    x->dragging = x->lockeddragscroll = x->enablehscroll = x->enablevscroll = 0;
    x->offset[0] = x->offset[1] = 0;
    // All four sizes start unset. The first show then asks the object for its default sizes
    // (jboxview_viewvisibilitychanged).
    bv_set_unset(x->viewpatchingsize);
    bv_set_unset(x->viewpresentationsize);
    bv_set_unset(x->hiddenpatchingsize);
    bv_set_unset(x->hiddenpresentationsize);
    // The attributes go on the box itself, not on the record. Their getters and setters find the
    // record again through bv_record_of.
    bv_add_attributes(x);
    return x;
}

void jboxview_free(t_jboxview *x) {
    if (!x->views) return;
    while (!x->views->empty()) bv_drop_view(x, x->views->back().first, false);
    delete x->views;
    x->views = nullptr;
}

// Outer views: zoom and presentation; their end. Contained views: their end.
t_kivo_err jboxview_notify(t_jboxview *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    auto *from = static_cast<t_object *>(sender);
    if (!x || !msg || !from) return KIVO_ERR_NONE;
    if (msg == bv_sym("willfree") || msg == bv_sym("free")) {
        if (bv_find_view(x, from)) bv_drop_view(x, from, false);
        else if (t_object *outer = bv_outer_of(x, from)) bv_drop_view(x, outer, true);
        return KIVO_ERR_NONE;
    }
    if (msg != bv_sym("attr_modified")) return KIVO_ERR_NONE;
    t_object *c = bv_find_view(x, from);
    if (!c) return KIVO_ERR_NONE;
    t_symbol *name = bv_attr_name(static_cast<t_object *>(data));
    if (name == bv_sym("zoomfactor")) {
        object_attr_setfloat(c, bv_sym("zoomfactor"), object_attr_getfloat(from, bv_sym("zoomfactor")));
        // After the new zoom is copied to C, the offsets are sent again to every contained view.
        for (auto &e : *x->views) bv_update_offset(e.second, x->offset);
    } else if (name == bv_sym("presentation")) {
        t_object *object = bv_object_of(x->box);
        if (bv_understands(object, "notify_presentation"))
            object_method(object, bv_sym("notify_presentation"),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(object_attr_getlong(from, bv_sym("presentation")))), c);
    }
    return KIVO_ERR_NONE;
}

// Only the size changes; x and y are kept. The change goes through the attribute setter, so the
// box's own size checks, storing and notifications run. A non-zero return from
// jbox_get_patching_rect leaves the box untouched.
void bv_set_rect_size(t_object *box, const char *which, double w, double h) {
    t_rect r{};
    if (!std::strcmp(which, "patching_rect")) {
        if (jbox_get_patching_rect(box, &r)) return;
    } else {
        r = jbox_cast(box)->b_presentation_rect;
    }
    t_atom av[4];
    atom_setfloat(av, r.x);
    atom_setfloat(av + 1, r.y);
    atom_setfloat(av + 2, w);
    atom_setfloat(av + 3, h);
    object_attr_setvalueof(box, bv_sym(which), 4, av);
}

void bv_current_size(t_object *box, const char *which, double *out) {
    t_jbox *b = jbox_cast(box);
    // Width and height are read straight from the box record. The names are the same two that
    // bv_set_rect_size takes.
    const t_rect &r = !std::strcmp(which, "patching_rect") ? b->b_patching_rect : b->b_presentation_rect;
    out[0] = r.width;
    out[1] = r.height;
}

// ---- box methods (as installed on the class)

void bv_m_internalnewpatcherview(t_object *box, t_object *view) { jboxview_internal_newpatcherview(box, view); }
void bv_m_freepatcherview(t_object *box, t_object *view) { jboxview_freepatcherview(box, view); }
long bv_m_displaycontainingview(t_object *box) { return jboxview_display_containingview(box); }
void bv_m_clearsizecache(t_object *box) { jboxview_clearsizecache(box); }

} // namespace

extern "C" {

// The k_names array itself. There are JBOXVIEW_NUMATTRS entries.
const char *const *jboxview_attrnames(void) { return k_names; }

void jboxview_init(void) {
    // Idempotent: a second call returns at once. A failed class_new leaves the class null, so
    // jboxview_new tries again on its next call.
    if (g_jboxview_class) return;
    t_class *c = class_new("jboxview", nullptr, as_method(jboxview_free), sizeof(t_jboxview), nullptr, 0);
    if (!c) return;
    // The record's notify method. Attaching by pointer to outer and contained views routes their
    // notifications here.
    class_addmethod(c, as_method(jboxview_notify), "notify", AT_CANT, 0);
    // Registered in the "nobox" name space. The symbols used later are made once here.
    class_register(bv_sym("nobox"), c);
    for (const char *s : {"jboxview", "cached_jboxview_attributes", "notify_presentation"}) bv_sym(s);
    for (const char *s : k_names) bv_sym(s);
    g_jboxview_class = c;
}

void jboxview_addmethods(t_class *c) {
    if (!c) return;
    // "displaycontainingview" also marks the class as a box-view class for bv_is_boxview_class.
    class_addmethod(c, as_method(bv_m_internalnewpatcherview), "internalnewpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(bv_m_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(bv_m_displaycontainingview), "displaycontainingview", AT_CANT, 0);
    class_addmethod(c, as_method(jboxview_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(jboxview_mousedrag), "mousedrag", AT_CANT, 0);
    class_addmethod(c, as_method(jboxview_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(bv_m_clearsizecache), "clearsizecache", AT_CANT, 0);
}

long jboxview_can_display_containingview(t_object *box) {
    t_jbox *b = jbox_cast(box);
    // Three conditions: a jbox, of a box-view class, whose object answers "candisplayview" with
    // non-zero.
    if (!b || !bv_is_boxview_class(box)) return 0;
    t_object *object = jbox_getobject(b);
    if (!bv_understands(object, "candisplayview") || !object_method(object, bv_sym("candisplayview"))) return 0;
    // The first positive answer creates the record and stores it on the box as a side effect.
    // Later calls find it and make no second one.
    if (!bv_record_of(box)) {
        t_jboxview *x = jboxview_new(box);
        if (!x) return 0;
        // A reference: the box frees the record itself (jbox_free).
        object_obex_storeflags(box, bv_sym("jboxview"), &x->ob, HASHTAB_FLAG_NOFREE);
    }
    return 1;
}

long jboxview_display_containingview(t_object *box) {
    // Displayed means able to display and viewvisibility set. This call may create the record as a
    // side effect.
    if (!jboxview_can_display_containingview(box)) return 0;
    t_jboxview *x = bv_record_of(box);
    return x && x->viewvisibility ? 1 : 0;
}

t_jboxview *jbox_get_jboxview(t_object *box) { return bv_record_of(box); }

t_object *jboxview_find_containedview(t_object *box, t_object *outerview) {
    return bv_find_view(bv_record_of(box), outerview);
}

void jboxview_dictionary_appendattributes(t_object *box, t_dictionary *d) {
    if (!d || !bv_record_of(box)) return;
    for (const char *n : k_names) {
        // Only attributes the box has are written.
        if (!object_attr_get(box, bv_sym(n))) continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(box, bv_sym(n), &ac, &av) == KIVO_ERR_NONE && ac > 0 && av) {
            // One float is written as a float and any other single atom as a long. Several atoms
            // are written as an array: "offset" (2 floats) goes as atoms, "border" (1) as a long.
            if (ac == 1) {
                if (atom_gettype(av) == AT_FLOAT) dictionary_appendfloat(d, bv_sym(n), atom_getfloat(av));
                else dictionary_appendlong(d, bv_sym(n), atom_getlong(av));
            } else {
                dictionary_appendatoms(d, bv_sym(n), ac, av);
            }
        }
        // The array that object_attr_getvalueof filled is freed after each name.
        if (av) sysmem_freeptr(av);
    }
}

void jboxview_cachejboxviewattributes(t_object *box, t_dictionary *d) {
    // Only boxes of box-view classes; and no dictionary made for the many
    // boxes that carry none of the names.
    if (!box || !d || !bv_is_boxview_class(box)) return;
    bool any = false;
    // Stops at the first name found.
    for (const char *name : k_names) any = any || dictionary_hasentry(d, bv_sym(name));
    if (!any) return;
    t_dictionary *cache = dictionary_new();
    if (!cache) return;
    long n = 0;
    for (const char *name : k_names) {
        if (!dictionary_hasentry(d, bv_sym(name))) continue;
        long ac = 0;
        t_atom *av = nullptr;
        // Only entries with at least one atom go into the cache. The count n tells whether
        // anything was copied.
        if (dictionary_getatoms(d, bv_sym(name), &ac, &av) == KIVO_ERR_NONE && ac > 0 && av) {
            dictionary_appendatoms(cache, bv_sym(name), ac, av);
            ++n;
        }
    }
    // A cache holding nothing is freed instead of being stored.
    if (!n) {
        object_free(cache);
        return;
    }
    // Any earlier cache is dropped before the new one is stored under the same key.
    object_obex_chuck(box, bv_sym("cached_jboxview_attributes"));
    object_obex_store(box, bv_sym("cached_jboxview_attributes"), &cache->ob);
}

void jboxview_restorejboxviewattributes(t_object *box) {
    if (!box || !bv_is_boxview_class(box)) return;
    t_object *cached = nullptr;
    object_obex_lookup(box, bv_sym("cached_jboxview_attributes"), &cached);
    // Asking this may create the record. The cached values are applied only when the box can
    // display a view.
    const bool can = jboxview_can_display_containingview(box) != 0;
    if (cached && can) {
        auto *cache = reinterpret_cast<t_dictionary *>(cached);
        for (const char *name : k_names) {
            long ac = 0;
            t_atom *av = nullptr;
            // Values are set through the attribute setters, so clamping, the offset push and the
            // visibility handling all apply.
            if (dictionary_getatoms(cache, bv_sym(name), &ac, &av) == KIVO_ERR_NONE && ac > 0 && av &&
                object_attr_get(box, bv_sym(name)))
                object_attr_setvalueof(box, bv_sym(name), ac, av);
        }
    }
    // The store frees what it holds under the key.
    if (cached) object_obex_chuck(box, bv_sym("cached_jboxview_attributes")), object_free(cached);
    // After a restore, attribute enablement follows the record's viewvisibility.
    if (can)
        if (t_jboxview *x = bv_record_of(box)) jboxview_enable_containedviewattrs(box, x->viewvisibility);
}

void jboxview_enable_containedviewattrs(t_object *box, long on) {
    if (!box) return;
    for (const char *n : k_names)
        if (object_attr_get(box, bv_sym(n))) object_attr_setdisabled(box, bv_sym(n), on ? 0 : 1);
    if (object_attr_get(box, bv_sym("viewvisibility"))) object_attr_setdisabled(box, bv_sym("viewvisibility"), 0);
}

void jboxview_viewvisibilitychanged(t_object *box) {
    t_jboxview *x = bv_record_of(box);
    t_jbox *b = jbox_cast(box);
    if (!x || !b) return;
    // Shown depends on the record's viewvisibility, which bv_char_set has already changed.
    const bool shown = jboxview_display_containingview(box) != 0;
    if (shown) {
        // The object is asked for default sizes only when neither view size is known, which is the
        // first show or the first after jboxview_clearsizecache.
        if (x->viewpatchingsize[0] == -1 && x->viewpatchingsize[1] == -1 && x->viewpresentationsize[0] == -1 &&
            x->viewpresentationsize[1] == -1) {
            t_object *object = bv_object_of(box);
            if (bv_understands(object, "boxview_getdefaultsize"))
                object_method(object, bv_sym("boxview_getdefaultsize"), x->viewpatchingsize, x->viewpresentationsize);
        }
        // The size before showing is recorded as the hidden size, and the view size is applied
        // only when it is set. The presentation rectangle is touched only for a box in
        // presentation.
        bv_current_size(box, "patching_rect", x->hiddenpatchingsize);
        if (bv_is_set(x->viewpatchingsize))
            bv_set_rect_size(box, "patching_rect", x->viewpatchingsize[0], x->viewpatchingsize[1]);
        bv_current_size(box, "presentation_rect", x->hiddenpresentationsize);
        if (b->b_presentation && bv_is_set(x->viewpresentationsize))
            bv_set_rect_size(box, "presentation_rect", x->viewpresentationsize[0], x->viewpresentationsize[1]);
    } else {
        b->b_growboth = x->savedgrowboth;
        b->b_drawinlast = x->saveddrawinlast;
        // The shown size is recorded for the next show. With no hidden size known, the width is
        // kept and the height set to 0; for example, a 200 by 150 box becomes 200 by 0.
        bv_current_size(box, "patching_rect", x->viewpatchingsize);
        if (bv_is_set(x->hiddenpatchingsize))
            bv_set_rect_size(box, "patching_rect", x->hiddenpatchingsize[0], x->hiddenpatchingsize[1]);
        else
            bv_set_rect_size(box, "patching_rect", x->viewpatchingsize[0], 0);
        bv_current_size(box, "presentation_rect", x->viewpresentationsize);
        // A box outside presentation has no presentation rectangle to size.
        if (!b->b_presentation) {
        } else if (bv_is_set(x->hiddenpresentationsize)) {
            bv_set_rect_size(box, "presentation_rect", x->hiddenpresentationsize[0], x->hiddenpresentationsize[1]);
        } else {
            bv_set_rect_size(box, "presentation_rect", x->viewpresentationsize[0], 0);
        }
    }
    // Attribute enablement ends matching the new state.
    jboxview_enable_containedviewattrs(box, shown);
}

void jboxview_notifybgcolor(t_object *box) {
    t_jboxview *x = bv_record_of(box);
    t_object *object = bv_object_of(box);
    if (!x || !object || !jboxview_display_containingview(box)) return;
    // The patcher to redraw is the object itself when it is a jpatcher. Otherwise it is what the
    // object's "subpatcher" answers, or none.
    t_object *patcher = object_classname(object) == bv_sym("jpatcher")
                            ? object
                            : (bv_understands(object, "subpatcher")
                                   ? static_cast<t_object *>(object_method(object, bv_sym("subpatcher"), nullptr, nullptr))
                                   : nullptr);
    if (patcher && bv_understands(patcher, "patchernotify")) {
        t_atom a;
        atom_setsym(&a, bv_sym("redraw"));
        object_method_typed(patcher, bv_sym("patchernotify"), 1, &a, nullptr);
    }
    // "bgcolor" is editable only in bgmode 2 (override background colour).
    if (object_attr_get(box, bv_sym("bgcolor"))) object_attr_setdisabled(box, bv_sym("bgcolor"), x->bgmode == 2 ? 0 : 1);
}

void jboxview_updatescrollbars(t_object *box) {
    t_jboxview *x = bv_record_of(box);
    if (!x || !x->views || !jboxview_display_containingview(box)) return;
    for (auto &e : *x->views) {
        // The record's scroll flags are pushed to each contained view. Nothing happens while the
        // view is not displayed.
        object_attr_setchar(e.second, bv_sym("enablehscroll"), x->enablehscroll);
        object_attr_setchar(e.second, bv_sym("enablevscroll"), x->enablevscroll);
    }
}

void jboxview_internal_newpatcherview(t_object *box, t_object *view) {
    if (!view || !jboxview_display_containingview(box)) return;
    t_jboxview *x = bv_record_of(box);
    if (!x || !x->views) return;
    // A contained view is made only for an outer view without one. A second call for the same
    // outer view refreshes the existing one.
    t_object *c = bv_find_view(x, view);
    if (!c) {
        t_object *object = bv_object_of(box);
        if (bv_understands(object, "getboxview"))
            c = static_cast<t_object *>(object_method(object, bv_sym("getboxview"), nullptr, nullptr));
        if (!c) {
            // When the object gives no contained view, the box gets "bfixwidth" and no pair is
            // added.
            if (bv_understands(box, "bfixwidth")) object_method_typed(box, bv_sym("bfixwidth"), 0, nullptr, nullptr);
            return;
        }
        // Attaching to both views makes their frees and attribute changes reach jboxview_notify.
        object_attach_byptr(x, view);
        object_attach_byptr(x, c);
        x->views->emplace_back(view, c);
    }
    const double zoom = object_attr_getfloat(view, bv_sym("zoomfactor"));
    object_attr_setchar(c, bv_sym("locked"), 1);
    object_attr_setchar(c, bv_sym("enablehscroll"), x->enablehscroll);
    object_attr_setchar(c, bv_sym("enablevscroll"), x->enablevscroll);
    // A zoom of 0 or less is not copied.
    if (zoom > 0) object_attr_setfloat(c, bv_sym("zoomfactor"), zoom);
    void *component = nullptr;
    if (bv_understands(c, "patchercomponent")) object_method(c, bv_sym("patchercomponent"), &component);
    // The outer view is given C's canvas, keyed by the box. bv_drop_view later tells it to forget
    // this.
    if (component && bv_understands(view, "setcontainedcomponent"))
        object_method(view, bv_sym("setcontainedcomponent"), box, component);
    bv_update_offset(c, x->offset);
    t_object *object = bv_object_of(box);
    if (object && bv_understands(object, "notify_presentation"))
        object_method(object, bv_sym("notify_presentation"),
                      reinterpret_cast<void *>(static_cast<t_ptr_int>(object_attr_getlong(view, bv_sym("presentation")))), c);
    // "vis" can run far enough that the outer view is freed and its pair dropped
    // (jboxview_notify). The check right after stops this function from touching it again.
    object_method(c, bv_sym("vis"));
    // The view may have gone with its patcher meanwhile.
    if (!bv_find_view(x, view)) return;
    // Scroll flags are pushed again only once C has a patcher.
    if (object_attr_getobj(c, bv_sym("patcher"))) jboxview_updatescrollbars(box);
}

void jboxview_freepatcherview(t_object *box, t_object *view) {
    t_jboxview *x = bv_record_of(box);
    // Outer views without a pair are ignored.
    if (!x || !bv_find_view(x, view)) return;
    bv_drop_view(x, view, false);
}

long jboxview_wantsdragscroll(t_object *box, t_object *view, long modifiers) {
    t_jboxview *x = bv_record_of(box);
    if (!x || !bv_find_view(x, view) || !jboxview_can_display_containingview(box)) return 0;
    // Command and Shift must both be down; either alone is not enough.
    if ((modifiers & (eCommandKey | eShiftKey)) != (eCommandKey | eShiftKey)) return 0;
    // In a locked view, drag-scrolling also needs lockeddragscroll.
    if (object_attr_getlong(view, bv_sym("locked")) && !x->lockeddragscroll) return 0;
    return 1;
}

long jboxview_mousedown(t_object *box, t_object *view, t_pt pt, long modifiers) {
    t_jboxview *x = bv_record_of(box);
    if (!x || !jboxview_wantsdragscroll(box, view, modifiers)) return 0;
    x->dragpoint[0] = pt.x;
    x->dragpoint[1] = pt.y;
    x->dragging = 1;
    // Cursor 7 is shown for the drag and set back to 1 on mouseup.
    jmouse_setcursor(view, box, 7);
    return 1;
}

long jboxview_mousedrag(t_object *box, t_object *, t_pt pt, long) {
    t_jboxview *x = bv_record_of(box);
    if (!x || !x->dragging) return 0;
    t_atom av[2];
    // New offset = stored offset + pointer movement since the last event. With offset (10, 0),
    // last point (100, 50) and pointer (104, 47), the offset becomes (14, -3). It goes through the
    // attribute setter, so every contained view follows.
    atom_setfloat(av, x->offset[0] + (pt.x - x->dragpoint[0]));
    atom_setfloat(av + 1, x->offset[1] + (pt.y - x->dragpoint[1]));
    object_attr_setvalueof(box, bv_sym("offset"), 2, av);
    char text[128];
    // The clue text shows the offset just stored, cut to whole numbers.
    sprintf_tr(text, sizeof text, "X Offset %ld, Y Offset %ld", static_cast<long>(x->offset[0]),
               static_cast<long>(x->offset[1]));
    ui_clue_writetext(0, str_tr("Move bpatcher Contents"), text);
    // The last point moves to the pointer, so each drag event adds only its own step.
    x->dragpoint[0] = pt.x;
    x->dragpoint[1] = pt.y;
    return 1;
}

long jboxview_mouseup(t_object *box, t_object *view, t_pt, long) {
    t_jboxview *x = bv_record_of(box);
    if (!x || !x->dragging) return 0;
    jmouse_setcursor(view, box, 1);
    // Ending a drag is what makes mousedrag return 0 again.
    x->dragging = 0;
    return 1;
}

long jboxview_isdragging(t_object *box) {
    t_jboxview *x = bv_record_of(box);
    return x && x->dragging ? 1 : 0;
}

void jboxview_clearsizecache(t_object *box) {
    t_jboxview *x = bv_record_of(box);
    if (!x) return;
    // All four sizes are unset, so the next show asks the object for default sizes again and the
    // next hide keeps the width with a height of 0.
    bv_set_unset(x->viewpatchingsize);
    bv_set_unset(x->viewpresentationsize);
    bv_set_unset(x->hiddenpatchingsize);
    bv_set_unset(x->hiddenpresentationsize);
}

void jboxview_free_for_box(t_object *box) {
    // Boxes of other classes keep everything in their store.
    if (!bv_is_boxview_class(box)) return;
    t_jboxview *x = bv_record_of(box);
    t_object *cached = nullptr;
    if (box && object_obex_lookup(box, bv_sym("cached_jboxview_attributes"), &cached) == KIVO_ERR_NONE && cached) {
        // The cache is taken out of the store and freed here.
        object_obex_chuck(box, bv_sym("cached_jboxview_attributes"));
        object_free(cached);
    }
    if (!x) return;
    // The record was stored with HASHTAB_FLAG_NOFREE and is freed here. Through jboxview_free,
    // that also frees every contained view and detaches from every outer view.
    object_obex_chuck(box, bv_sym("jboxview"));
    object_free(&x->ob);
}

} // extern "C"
