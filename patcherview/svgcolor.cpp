/*
 * The "svgcolor" box: an SVG drawing shown as a button, recoloured by five
 * remap lists (global, mouse over, pressed, on, off). The application
 * builds many of its small image buttons from it. The box holds the lists
 * and the attributes; the SvgButtonComponent it puts into each view
 * (svgbuttoncomponent.h) draws and answers the mouse.
 *
 * Invariants:
 * - Each list holds 0..8 entries; no two entries of a list have the same
 *   "from" colour.
 * - `component` is a safe pointer to the component made last: the view
 *   owns the component and may delete it at any time.
 * - `visibleview` is the view the box is attached to, or null; the box
 *   forgets it when the view goes.
 * - `held` is a retained registered dictionary, or null.
 *
 * Main thread only.
 */
#include "patcherview/svgbuttoncomponent.h"

#include <cstddef>

#include "kernel/classhelp.h"
#include "kernel/obex_internal.h"
#include "kivo/dictobj.h"
#include "kivo/jboxmess.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

constexpr long kSvgColorBoxFlags = JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH | JBOX_FLAG_DRAWFIRSTIN;

// One remap list: the first count slots are used, and from[i] is paired with to[i].
struct SvgRemaps {
    long count;
    t_jrgba from[kSvgRemapEntries];
    t_jrgba to[kSvgRemapEntries];
};

// b comes first, because object_alloc's result is cast to this struct and &x->b.b_ob is passed as
// the box's object.
struct t_svgcolor {
    t_jbox b;
    // A heap-held safe pointer, so freepatcherview can null it and it turns null by itself when a
    // view deletes the component. It is allocated at the first successful newpatcherview and
    // deleted in svgcolor_free.
    juce::Component::SafePointer<SvgButtonComponent> *component; // owned holder, or null
    t_object *visibleview;                                        // attached, or null
    t_symbol *filename;
    t_symbol *dataname;
    t_atom_long dataindex;
    t_symbol *dragrole;
    // The last "int" received; it is kept even with no component, so newpatcherview can give it to
    // the next component.
    t_atom_long value;
    char togglemode;
    char draggable;
    char freesize;
    char pulsing;
    char visible;
    SvgRemaps lists[kSvgRemapLists];
    t_dictionary *held; // retained, or null
};

t_class *g_svgcolor_class = nullptr;

t_symbol *svg_sym(const char *s) { return gensym(s); }

// Indexed like SvgRemapList; "clear" matches against these names, and remap errors fall back to
// them.
const char *const kSvgListNames[kSvgRemapLists] = {"remap_global", "remap_mouseover", "remap_mousedown", "remap_on",
                                                "remap_off"};

// Null when no component was made, when the view deleted it, or after freepatcherview for its
// view.
SvgButtonComponent *svgcolor_component(t_svgcolor *x) {
    return x->component ? x->component->getComponent() : nullptr;
}

void svgcolor_repaint(t_svgcolor *x) {
    if (SvgButtonComponent *c = svgcolor_component(x)) c->repaint();
}

// Exact double comparison: colours that differ in any channel, however slightly, are separate
// entries.
bool svg_same_colour(const t_jrgba &a, const t_jrgba &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

bool svg_isnumber(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// An existing entry with the same "from" colour takes the new "to"; a new
// colour is appended while the list has room and ignored when it is full.
void svg_remaps_add(SvgRemaps &list, const t_jrgba &from, const t_jrgba &to) {
    // For example, a list holding red to blue that gets red to green keeps one entry, now red to
    // green. A ninth distinct colour added to a full list of 8 is dropped silently.
    for (long i = 0; i < list.count; ++i) {
        if (!svg_same_colour(list.from[i], from)) continue;
        list.from[i] = from;
        list.to[i] = to;
        return;
    }
    if (list.count >= kSvgRemapEntries) return;
    list.from[list.count] = from;
    list.to[list.count] = to;
    ++list.count;
}

void svgcolor_remap(t_svgcolor *x, int index, t_symbol *s, long ac, t_atom *av) {
    // Each entry is eight numbers, "from" r g b a then "to" r g b a; atoms past the eighth are
    // ignored. One non-number among the first eight rejects the whole message with the same error.
    if (ac < 8 || !av) {
        object_error(&x->b.b_ob, "%s requires 8 arguments", s ? s->name : kSvgListNames[index]);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        if (!svg_isnumber(av + i)) {
            object_error(&x->b.b_ob, "%s requires 8 arguments", s ? s->name : kSvgListNames[index]);
            return;
        }
    }
    // Values are stored unclamped; only the button clamps them when it converts them to UI
    // colours.
    const t_jrgba from{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    const t_jrgba to{atom_getfloat(av + 4), atom_getfloat(av + 5), atom_getfloat(av + 6), atom_getfloat(av + 7)};
    svg_remaps_add(x->lists[index], from, to);
    // The repaint makes the component read the lists again through getremap at its next paint.
    svgcolor_repaint(x);
}

// One instantiation per list binds each message to its index at compile time.
template <int Index>
void svgcolor_remap_list(t_svgcolor *x, t_symbol *s, long ac, t_atom *av) {
    svgcolor_remap(x, Index, s, ac, av);
}

void svgcolor_clear(t_svgcolor *x, t_symbol *which) {
    // With no argument or an empty symbol, all five lists are cleared. Otherwise only the list
    // whose name symbol matches is cleared, so an unknown name clears nothing but still repaints.
    if (!which || !which->name[0]) {
        for (SvgRemaps &l : x->lists) l.count = 0;
    } else {
        for (int i = 0; i < kSvgRemapLists; ++i)
            if (which == svg_sym(kSvgListNames[i])) x->lists[i].count = 0;
    }
    svgcolor_repaint(x);
}

// An out-of-range index reports 0 entries. count, from and to may each be null, and non-null
// arrays must hold up to kSvgRemapEntries entries.
void svgcolor_getremap(t_svgcolor *x, t_ptr_int index, long *count, t_jrgba *from, t_jrgba *to) {
    if (index < 0 || index >= kSvgRemapLists) {
        if (count) *count = 0;
        return;
    }
    const SvgRemaps &l = x->lists[index];
    if (count) *count = l.count;
    for (long i = 0; i < l.count; ++i) {
        if (from) from[i] = l.from[i];
        if (to) to[i] = l.to[i];
    }
}

void svgcolor_int(t_svgcolor *x, t_atom_long n) {
    x->value = n;
    // The component's on/off is updated and repainted only when it differs, while the box redraw
    // below always runs.
    if (SvgButtonComponent *c = svgcolor_component(x)) {
        if (c->getOnOff() != n) {
            c->setOnOff(static_cast<int>(n));
            c->repaint();
        }
    }
    jbox_redraw(&x->b);
}

void svgcolor_pulsate(t_svgcolor *x, t_atom_long n) {
    const char on = n != 0;
    // A repeated value is ignored, so a second "pulsate 1" doesn't restart the swing from opacity
    // 1.
    if (on == x->pulsing) return;
    x->pulsing = on;
    if (SvgButtonComponent *c = svgcolor_component(x)) c->pulsate(on);
}

void svgcolor_dictionary(t_svgcolor *x, t_symbol *name) {
    // The new reference is taken before the old one is released. An unknown name logs an error and
    // leaves held, dataname and dragrole unchanged.
    t_dictionary *d = name ? dictobj_findregistered_retain(name) : nullptr;
    if (!d) {
        object_error(&x->b.b_ob, "no dictionary named %s", name ? name->name : "");
        return;
    }
    if (x->held) dictobj_release(x->held);
    x->held = d;
    x->dataname = name;
    x->dragrole = svg_sym("patcherdictionary");
}

void svgcolor_getname(t_svgcolor *x, t_symbol **out) {
    if (out) *out = x->dataname;
}

void svgcolor_newpatcherview(t_svgcolor *x, t_object *view) {
    // Makes one component per view. If the view's "setcontainedcomponent" leaves it without a
    // parent, it is deleted and the box keeps its earlier component.
    auto *c = new SvgButtonComponent(&x->b.b_ob, view, x->filename);
    // Shown whatever "visible" says: the attribute hides a component that
    // exists, it does not keep one from being made.
    c->setVisible(true);
    object_method(view, svg_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        delete c;
        return;
    }
    // The box state is copied into the new component: toggle mode, value, keepProportions as the
    // inverse of freesize, and pulsing.
    c->setToggleMode(x->togglemode != 0);
    if (c->getOnOff() != x->value) {
        c->setOnOff(static_cast<int>(x->value));
        c->repaint();
    }
    c->setKeepProportions(!x->freesize);
    if (x->pulsing) c->pulsate(true);
    // The safe pointer now tracks only the newest component; components made for earlier views
    // stay with those views.
    if (!x->component) x->component = new juce::Component::SafePointer<SvgButtonComponent>();
    *x->component = c;
}

void svgcolor_freepatcherview(t_svgcolor *x, t_object *view) {
    SvgButtonComponent *c = svgcolor_component(x);
    // Forgets the component only when it belongs to the view being freed; one shown in another
    // view stays tracked.
    if (c && c->getView() == view) *x->component = nullptr;
}

void svgcolor_detach(t_svgcolor *x) {
    if (!x->visibleview) return;
    object_detach_byptr(&x->b.b_ob, x->visibleview);
    x->visibleview = nullptr;
}

void svgcolor_patcherview_vis(t_svgcolor *x, t_object *view) {
    // Showing the same view again does nothing. Switching views detaches from the old one first,
    // and a null view only detaches.
    if (x->visibleview == view) return;
    svgcolor_detach(x);
    if (!view) return;
    // Attaching lets svgcolor_notify learn when this view goes away.
    object_attach_byptr_register(&x->b.b_ob, view, svg_sym("nobox"));
    x->visibleview = view;
}

void svgcolor_patcherview_invis(t_svgcolor *x, t_object *) { svgcolor_detach(x); }

t_kivo_err svgcolor_notify(t_svgcolor *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    // When the attached view reports "free" or "willfree", it is forgotten, so a later detach
    // never uses a stale pointer; every notification still goes on to jbox_notify.
    if (sender && sender == x->visibleview && (msg == svg_sym("free") || msg == svg_sym("willfree")))
        x->visibleview = nullptr;
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

t_kivo_err svgcolor_filename_set(t_svgcolor *x, void *, long ac, t_atom *av) {
    // A missing or non-symbol argument becomes the empty symbol; the component's setFilename then
    // keeps its current drawing.
    x->filename = ac > 0 && av && atom_gettype(av) == AT_SYM ? atom_getsym(av) : svg_sym("");
    if (SvgButtonComponent *c = svgcolor_component(x)) c->setFilename(x->filename);
    jbox_redraw(&x->b);
    return KIVO_ERR_NONE;
}

t_kivo_err svgcolor_togglemode_set(t_svgcolor *x, void *, long ac, t_atom *av) {
    // Any nonzero long becomes 1; a missing argument turns toggle mode off.
    x->togglemode = ac > 0 && av ? static_cast<char>(atom_getlong(av) != 0) : 0;
    if (SvgButtonComponent *c = svgcolor_component(x)) c->setToggleMode(x->togglemode != 0);
    return KIVO_ERR_NONE;
}

t_kivo_err svgcolor_visible_set(t_svgcolor *x, void *, long ac, t_atom *av) {
    // A missing argument hides the component.
    x->visible = ac > 0 && av ? static_cast<char>(atom_getlong(av) != 0) : 0;
    if (SvgButtonComponent *c = svgcolor_component(x)) c->setVisible(x->visible != 0);
    return KIVO_ERR_NONE;
}

void *svgcolor_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    // Without a dictionary argument no box is made.
    if (!d) return nullptr;
    auto *x = static_cast<t_svgcolor *>(object_alloc(g_svgcolor_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, kSvgColorBoxFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // These defaults are set before attr_dictionary_process, so saved attributes in the dictionary
    // override them.
    x->filename = svg_sym("");
    x->dataname = svg_sym("");
    x->dragrole = svg_sym("object");
    x->draggable = 1;
    x->visible = 1;
    attr_dictionary_process(x, d);
    // The box becomes ready only after its attributes are set.
    jbox_ready(&x->b);
    return x;
}

void svgcolor_free(t_svgcolor *x) {
    // Deleting the holder deletes only the safe pointer; the component stays with its view.
    svgcolor_detach(x);
    if (x->held) dictobj_release(x->held);
    x->held = nullptr;
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->b);
}

void svg_add_attr(t_class *c, const char *name, const char *type, size_t offset, method set = nullptr,
              bool save = false) {
    class_addattr(c, attr_offset_new(name, svg_sym(type), 0, nullptr, set, static_cast<long>(offset)));
    // Only attributes added with save true are marked to be saved; dragrole, freesize and visible
    // are not.
    if (save) class_attr_addattr_parse(c, name, "save", svg_sym("long"), 0, "1");
}

} // namespace

void svgcolor_initclass(void) {
    // A second call returns at once, so the class is registered once.
    if (g_svgcolor_class) return;
    t_class *c = class_new("svgcolor", as_method(svgcolor_new), as_method(svgcolor_free), sizeof(t_svgcolor),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(svgcolor_remap_list<SVGREMAP_GLOBAL>), "remap_global", AT_GIMME, 0);
    class_addmethod(c, as_method(svgcolor_remap_list<SVGREMAP_MOUSEOVER>), "remap_mouseover", AT_GIMME, 0);
    class_addmethod(c, as_method(svgcolor_remap_list<SVGREMAP_MOUSEDOWN>), "remap_mousedown", AT_GIMME, 0);
    class_addmethod(c, as_method(svgcolor_remap_list<SVGREMAP_ON>), "remap_on", AT_GIMME, 0);
    class_addmethod(c, as_method(svgcolor_remap_list<SVGREMAP_OFF>), "remap_off", AT_GIMME, 0);
    class_addmethod(c, as_method(svgcolor_clear), "clear", AT_DEFSYM, 0);
    class_addmethod(c, as_method(svgcolor_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(svgcolor_pulsate), "pulsate", AT_LONG, 0);
    class_addmethod(c, as_method(svgcolor_dictionary), "dictionary", AT_SYM, 0);
    // The AT_CANT methods are reached through object_method from other code; for example, the
    // button reads its colours through "getremap".
    class_addmethod(c, as_method(svgcolor_getname), "getname", AT_CANT, 0);
    class_addmethod(c, as_method(svgcolor_getremap), "getremap", AT_CANT, 0);
    class_addmethod(c, as_method(svgcolor_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(svgcolor_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(svgcolor_patcherview_vis), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(svgcolor_patcherview_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(svgcolor_notify), "notify", AT_CANT, 0);

    class_attr_addattr_parse(c, "patching_rect", "default", svg_sym("float64"), 0, "0. 0. 200. 200.");
    svg_add_attr(c, "filename", "symbol", offsetof(t_svgcolor, filename), as_method(svgcolor_filename_set), true);
    svg_add_attr(c, "dataname", "symbol", offsetof(t_svgcolor, dataname), nullptr, true);
    svg_add_attr(c, "dataindex", "long", offsetof(t_svgcolor, dataindex), nullptr, true);
    svg_add_attr(c, "dragrole", "symbol", offsetof(t_svgcolor, dragrole));
    svg_add_attr(c, "togglemode", "char", offsetof(t_svgcolor, togglemode), as_method(svgcolor_togglemode_set), true);
    svg_add_attr(c, "draggable", "char", offsetof(t_svgcolor, draggable), nullptr, true);
    class_attr_addattr_parse(c, "draggable", "style", svg_sym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "draggable", "label", svg_sym("symbol"), 0, "s", gensym_tr("Draggable"));
    svg_add_attr(c, "freesize", "char", offsetof(t_svgcolor, freesize));
    svg_add_attr(c, "visible", "char", offsetof(t_svgcolor, visible), as_method(svgcolor_visible_set));
    class_register(svg_sym("box"), c);
    g_svgcolor_class = c;
}
