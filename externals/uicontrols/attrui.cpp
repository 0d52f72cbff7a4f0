/*
 * The external "attrui.kvo": a box that shows one attribute ("attr") by
 * name and value, and sends "<attr> <value...>" when the value is edited,
 * so that wired to an object's inlet it sets that attribute.
 *
 * Inlet: "int", "float", "list" and "set" show the value they carry; any
 * other message shows its arguments when its selector is the attribute's
 * name ("size 3", as an object reports its attribute), else the whole
 * message; nothing arriving is sent on. "bang" sends the shown value.
 * Outlet: "<attr> <value...>".
 *
 * In a locked view: dragging up or down changes a one-number value one
 * step per screen pixel; after a click, typed characters build an entry
 * shown in the value's place, Return sends it as the new value, Escape
 * drops it, Backspace takes back one character; leaving the box with an
 * entry sends it too. Each change is sent.
 *
 * States of the entry: none --character after a click--> typing --Return
 * or focus lost--> none (value set, sent) / --Escape--> none.
 */
#include <string>
#include <vector>

#include "uicontrols.h"

using namespace kivo_ui;

namespace {

struct t_attrui {
    t_jbox b;
    void *out; // outlet, owned by the object system
    t_symbol *attr; // the attribute's name; empty until set
    std::vector<t_atom> *value; // owned; what is shown
    std::string *entry; // owned; the typed entry, empty when none
    double drag_y;
    double drag_start;
    char focused;
};

t_class *s_class = nullptr;

t_symbol *empty_sym() { return gensym(""); }

bool has_attr(const t_attrui *x) { return x->attr && x->attr->name[0]; }

std::string value_text(const t_attrui *x) {
    if (x->value->empty()) return "";
    long size = 0;
    char *text = nullptr;
    std::string s;
    if (atom_gettext(static_cast<long>(x->value->size()), x->value->data(), &size, &text, 0) == 0 && text) s = text;
    if (text) sysmem_freeptr(text);
    return s;
}

void send(t_attrui *x) {
    if (!has_attr(x)) {
        object_error(&x->b.b_ob, "no attribute to set (its \"attr\" is empty)");
        return;
    }
    outlet_anything(static_cast<t_outlet *>(x->out), x->attr, static_cast<short>(x->value->size()),
                    x->value->data());
}

void show(t_attrui *x, long ac, const t_atom *av, bool output) {
    x->value->assign(av, av + (ac > 0 && av ? ac : 0));
    jbox_redraw(&x->b);
    if (output) send(x);
}

void attrui_int(t_attrui *x, t_atom_long n) {
    t_atom a;
    atom_setlong(&a, n);
    show(x, 1, &a, false);
}

void attrui_float(t_attrui *x, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    show(x, 1, &a, false);
}

void attrui_list(t_attrui *x, t_symbol *, long ac, t_atom *av) { show(x, ac, av, false); }

void attrui_anything(t_attrui *x, t_symbol *s, long ac, t_atom *av) {
    if (s == x->attr) {
        show(x, ac, av, false);
        return;
    }
    std::vector<t_atom> all(1);
    atom_setsym(all.data(), s);
    if (ac > 0 && av) all.insert(all.end(), av, av + ac);
    show(x, static_cast<long>(all.size()), all.data(), false);
}

void attrui_bang(t_attrui *x) { send(x); }

// ---- the "attr" attribute

t_kivo_err attrui_attr_get(t_attrui *x, t_object *, long *ac, t_atom **av) {
    if (t_kivo_err e = one_atom(ac, av)) return e;
    atom_setsym(*av, x->attr ? x->attr : empty_sym());
    return KIVO_ERR_NONE;
}

t_kivo_err attrui_attr_set(t_attrui *x, t_object *, long ac, t_atom *av) {
    t_symbol *s = ac > 0 && av ? atom_getsym(av) : empty_sym();
    if (ac > 0 && av && atom_gettype(av) != AT_SYM) {
        object_error(&x->b.b_ob, "attr: needs an attribute name");
        return KIVO_ERR_GENERIC;
    }
    if (s != x->attr) x->value->clear();
    x->attr = s;
    jbox_redraw(&x->b);
    return KIVO_ERR_NONE;
}

// ---- typing

void commit_entry(t_attrui *x) {
    if (!x->entry || x->entry->empty()) return;
    long ac = 0;
    t_atom *av = nullptr;
    const std::string text = *x->entry;
    x->entry->clear();
    if (atom_setparse(&ac, &av, text.c_str()) == 0) show(x, ac, av, true);
    else jbox_redraw(&x->b);
    if (av) sysmem_freeptr(av);
}

long attrui_key(t_attrui *x, t_object *view, long keycode, long modifiers, long character) {
    // Unlocked, the keys edit the patcher, not the value.
    if (!x->entry || !x->focused || (view && !patcherview_get_locked(view))) return 0;
    if (modifiers & 1) return 0; // command shortcuts belong to the window
    if (keycode == -4 || character == 13 || character == 3) { // Return, Enter
        commit_entry(x);
        return 1;
    }
    if (keycode == -3 || character == 27) { // Escape
        const bool had = !x->entry->empty();
        x->entry->clear();
        jbox_redraw(&x->b);
        return had ? 1 : 0;
    }
    if (keycode == -7 || character == 8) { // Backspace
        if (!x->entry->empty()) x->entry->pop_back();
        jbox_redraw(&x->b);
        return 1;
    }
    if (character >= 32 && character < 127 && x->entry->size() < 256) {
        x->entry->push_back(static_cast<char>(character));
        jbox_redraw(&x->b);
        return 1;
    }
    return 0;
}

void attrui_focusgained(t_attrui *x, t_object *view) {
    x->focused = view && patcherview_get_locked(view) ? 1 : 0;
    jbox_redraw(&x->b);
}

void attrui_focuslost(t_attrui *x, t_object *) {
    x->focused = 0;
    commit_entry(x);
    jbox_redraw(&x->b);
}

// ---- the mouse, in a locked view

bool one_number(const t_attrui *x) {
    return x->value->size() == 1 &&
           (atom_gettype(x->value->data()) == AT_LONG || atom_gettype(x->value->data()) == AT_FLOAT);
}

long attrui_mousedown(t_attrui *x, t_object *, t_pt pt, long) {
    commit_entry(x);
    x->drag_y = pt.y;
    x->drag_start = one_number(x) ? atom_getfloat(x->value->data()) : 0;
    return 1;
}

long attrui_mousedrag(t_attrui *x, t_object *view, t_pt pt, long) {
    if (!one_number(x)) return 1;
    double zoom = view ? patcherview_get_zoomfactor(view) : 1.0;
    if (!(zoom > 0)) zoom = 1.0;
    const double steps = std::round((x->drag_y - pt.y) * zoom);
    t_atom a;
    if (atom_gettype(x->value->data()) == AT_LONG) atom_setlong(&a, to_long(x->drag_start + steps));
    else atom_setfloat(&a, x->drag_start + steps);
    if (atom_getfloat(&a) != atom_getfloat(x->value->data())) show(x, 1, &a, true);
    return 1;
}

long attrui_mouseup(t_attrui *, t_object *, t_pt, long) { return 1; }

// ---- drawing: the name on the left, the value (or the entry) on the right

void attrui_paint(t_attrui *x, t_object *view) {
    const t_jrgba label_bg = rgba(0.82, 0.82, 0.82), fg = rgba(0.1, 0.1, 0.1), active = rgba(0.95, 0.55, 0.1);
    t_rect r;
    t_jgraphics *g = paint_background(&x->b.b_ob, view, rgba(1, 1, 1), &r);
    if (!g) return;
    t_jfont *font = jfont_create(jbox_get_fontname(&x->b.b_ob)->name, JGRAPHICS_FONT_SLANT_NORMAL,
                                 JGRAPHICS_FONT_WEIGHT_NORMAL, jbox_get_fontsize(&x->b.b_ob));
    if (!font) return;
    const std::string name = has_attr(x) ? x->attr->name : "(no attribute)";
    double w = 0, h = 0;
    jfont_text_measure(font, name.c_str(), &w, &h);
    const double split = std::min(r.width / 2, w + 10);
    jgraphics_set_source_jrgba(g, &label_bg);
    jgraphics_rectangle(g, 0, 0, split, r.height);
    jgraphics_fill(g);
    const bool typing = x->entry && !x->entry->empty();
    auto draw = [&](const std::string &text, double left, double width, const t_jrgba &colour) {
        if (t_jtextlayout *layout = jtextlayout_create()) {
            jtextlayout_set(layout, text.c_str(), font, left, 0, std::max(1.0, width), r.height,
                            static_cast<t_jgraphics_text_justification>(JGRAPHICS_TEXT_JUSTIFICATION_LEFT |
                                                                        JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED),
                            JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
            jtextlayout_settextcolor(layout, &colour);
            jtextlayout_draw(layout, g);
            jtextlayout_destroy(layout);
        }
    };
    draw(name, 4, split - 6, fg);
    draw(typing ? *x->entry : value_text(x), split + 4, r.width - split - 6, typing || x->focused ? active : fg);
    jfont_destroy(font);
}

// ---- life

void attrui_assist(t_attrui *x, void *, long io, long, char *s) {
    if (!s) return;
    if (io == 1)
        snprintf_zero(s, 256, "the value to show (int, float, list, set, or the attribute's message); bang: send");
    else
        snprintf_zero(s, 256, "%s and its value", has_attr(x) ? x->attr->name : "the attribute");
}

void *attrui_new(t_symbol *, long argc, t_atom *argv) {
    return new_box<t_attrui>(
        s_class, argc, argv, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_CANHILITE,
        [](t_attrui *x) {
            x->out = nullptr;
            x->attr = empty_sym();
            x->value = nullptr;
            x->entry = nullptr;
            x->drag_y = x->drag_start = 0;
            x->focused = 0;
        },
        [](t_attrui *x) {
            x->value = new std::vector<t_atom>;
            x->entry = new std::string;
            x->b.b_firstin = &x->b.b_ob;
            x->out = outlet_new(x, nullptr);
        });
}

void attrui_free(t_attrui *x) {
    free_box(&x->b);
    delete x->value;
    delete x->entry;
    x->value = nullptr;
    x->entry = nullptr;
}

void *attrui_stdargs(t_dictionary *d, t_symbol *, long argc, t_atom *argv) {
    legacy_stdargs(d, argc, argv, LegacyShape{150, 22, false, -1, false});
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = box_class_new("attrui", as_method(attrui_new), as_method(attrui_free), sizeof(t_attrui),
                               JBOX_FLAG_FONTATTR);
    if (!c) return;
    class_addmethod(c, as_method(attrui_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(attrui_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(attrui_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(attrui_list), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(attrui_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(attrui_bang), "bang", 0);
    class_addmethod(c, as_method(attrui_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(attrui_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(attrui_mousedrag), "mousedrag", AT_CANT, 0);
    class_addmethod(c, as_method(attrui_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(attrui_key), "key", AT_CANT, 0);
    class_addmethod(c, as_method(attrui_focusgained), "focusgained", AT_CANT, 0);
    class_addmethod(c, as_method(attrui_focuslost), "focuslost", AT_CANT, 0);
    class_addmethod(c, as_method(attrui_assist), "assist", AT_CANT, 0);
    add_saved_attr(c, attribute_new("attr", gensym("symbol"), 0, as_method(attrui_attr_get), as_method(attrui_attr_set)), "attr",
                   "Attribute", "Behavior");
    box_class_register(c, "0. 0. 150. 22.", as_method(attrui_stdargs));
    s_class = c;
}
