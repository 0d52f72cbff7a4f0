/*
 * The small boxes that browser panels and category owners place: the
 * search field ("searchentry"), a row of exclusive choices ("radiogroup")
 * and a two-handled range slider ("rslider"). Each shows a component of
 * the UI library while a view shows it, and tells its dependents of every
 * change a user makes ("searchtext" with the text; "modified").
 *
 * Invariants:
 * - The box holds its value; the component only shows it and reports
 *   edits. The box keeps a safe pointer to the component, which the view
 *   owns.
 * - "set" changes the value silently; a user's edit notifies and sends.
 *
 * Main thread only.
 */
#include "browser/browserboxes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/attr_answers.h"
#include "kivo/jboxmess.h"
#include "kivo/kivo.h"

namespace {

t_symbol *bb_sym(const char *s) { return gensym(s); }
template <class F> method bb_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

// Hands a new component to the view; false (and the component deleted)
// when the view had no place for it.
bool bb_show(t_object *box, t_object *view, juce::Component *c) {
    c->setVisible(true);
    object_method(view, bb_sym("setcontainedcomponent"), box, c);
    if (c->getParentComponent()) return true;
    delete c;
    return false;
}

// A box's component in a new view; the box keeps a safe pointer to the last
// one shown, which its free in that view clears.
template <class ComponentType, class Box> void bb_newview(Box *x, t_object *view) {
    auto *c = new ComponentType(x);
    if (!bb_show(&x->b.b_ob, view, c)) return;
    if (!x->component) x->component = new juce::Component::SafePointer<ComponentType>();
    *x->component = c;
}

template <class Box> void bb_freeview(Box *x) {
    if (x->component) *x->component = nullptr;
}

// ---- searchentry

class SearchEntryComponent;

struct t_searchentry {
    t_jbox b;
    juce::Component::SafePointer<SearchEntryComponent> *component; // owned holder, or null
    t_symbol *text;
    t_symbol *placeholder;
    void *out;
};

t_class *s_searchentry_class = nullptr;

void searchentry_changed(t_searchentry *x, t_symbol *text);

class SearchEntryComponent : public juce::TextEditor, private juce::TextEditor::Listener {
public:
    explicit SearchEntryComponent(t_searchentry *b) : box(b) {
        setText(juce::String::fromUTF8(b->text->name), false);
        setTextToShowWhenEmpty(juce::String::fromUTF8(b->placeholder->name), juce::Colours::grey);
        setFont(juce::Font(13.0f));
        setIndents(6, 3);
        addListener(this);
    }
    ~SearchEntryComponent() override { removeListener(this); }

private:
    void textEditorTextChanged(juce::TextEditor &) override {
        searchentry_changed(box, gensym(getText().toRawUTF8()));
    }
    void textEditorEscapeKeyPressed(juce::TextEditor &) override { setText({}, true); }
    t_searchentry *box;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SearchEntryComponent)
};

SearchEntryComponent *se_component(t_searchentry *x) { return x->component ? x->component->getComponent() : nullptr; }

void searchentry_changed(t_searchentry *x, t_symbol *text) {
    if (text == x->text) return;
    x->text = text;
    object_notify(x, bb_sym("searchtext"), text);
    object_notify(x, bb_sym("modified"), nullptr);
    if (x->out) outlet_anything(static_cast<t_outlet *>(x->out), text, 0, nullptr);
}

void searchentry_set(t_searchentry *x, t_symbol *, long ac, t_atom *av) {
    std::string joined;
    for (long i = 0; i < ac && av; ++i) {
        char buf[64];
        const char *part = buf;
        if (atom_gettype(av + i) == AT_SYM)
            part = atom_getsym(av + i)->name;
        else if (atom_gettype(av + i) == AT_LONG)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(atom_getlong(av + i)));
        else
            std::snprintf(buf, sizeof buf, "%g", atom_getfloat(av + i));
        if (i) joined += ' ';
        joined += part;
    }
    x->text = gensym(joined.c_str());
    if (SearchEntryComponent *c = se_component(x)) c->setText(juce::String::fromUTF8(x->text->name), false);
}

void searchentry_newpatcherview(t_searchentry *x, t_object *view) { bb_newview<SearchEntryComponent>(x, view); }

void searchentry_freepatcherview(t_searchentry *x, t_object *) { bb_freeview(x); }

void bb_nothing(t_object *, t_object *) {}

void *searchentry_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_searchentry *>(object_alloc(s_searchentry_class));
    if (!x) return nullptr;
    x->component = nullptr;
    x->text = bb_sym("");
    x->placeholder = bb_sym("Search");
    x->out = nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWBOTH | JBOX_FLAG_NOOUTLINE, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->out = outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void searchentry_free(t_searchentry *x) {
    if (x->b.b_patcher) jbox_free(&x->b);
    delete x->component;
}

// ---- radiogroup

class RadioGroupComponent;

struct t_radiogroup {
    t_jbox b;
    juce::Component::SafePointer<RadioGroupComponent> *component;
    t_atom_long value;
    long itemcount;
    t_atom items[64]; // "itemtexts", symbols
    void *out;
};

t_class *s_radiogroup_class = nullptr;

void radiogroup_choose(t_radiogroup *x, long v, bool send);

class RadioGroupComponent : public juce::Component {
public:
    explicit RadioGroupComponent(t_radiogroup *b) : box(b) {}
    void paint(juce::Graphics &g) override {
        const long n = std::max(1L, box->itemcount);
        const float h = static_cast<float>(getHeight()) / static_cast<float>(n);
        g.setFont(juce::Font(12.0f));
        for (long i = 0; i < box->itemcount; ++i) {
            const float y = h * static_cast<float>(i), d = std::min(12.0f, h - 4);
            g.setColour(juce::Colours::lightgrey);
            g.drawEllipse(3, y + (h - d) / 2, d, d, 1.2f);
            if (i == box->value) g.fillEllipse(6, y + (h - d) / 2 + 3, d - 6, d - 6);
            t_symbol *s = atom_getsym(box->items + i);
            g.drawText(juce::String::fromUTF8(s ? s->name : ""), static_cast<int>(d + 8), static_cast<int>(y),
                       getWidth() - static_cast<int>(d + 8), static_cast<int>(h), juce::Justification::centredLeft,
                       true);
        }
    }
    void mouseDown(const juce::MouseEvent &e) override {
        if (box->itemcount <= 0 || getHeight() <= 0) return;
        const long i = static_cast<long>(e.y * box->itemcount / getHeight());
        radiogroup_choose(box, std::clamp(i, 0L, box->itemcount - 1), true);
    }

private:
    t_radiogroup *box;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RadioGroupComponent)
};

RadioGroupComponent *rg_component(t_radiogroup *x) { return x->component ? x->component->getComponent() : nullptr; }

void radiogroup_choose(t_radiogroup *x, long v, bool send) {
    if (x->itemcount > 0) v = std::clamp(v, 0L, x->itemcount - 1);
    x->value = v;
    if (RadioGroupComponent *c = rg_component(x)) c->repaint();
    if (!send) return;
    object_notify(x, bb_sym("modified"), nullptr);
    if (x->out) outlet_int(static_cast<t_outlet *>(x->out), x->value);
}

void radiogroup_int(t_radiogroup *x, t_atom_long n) { radiogroup_choose(x, static_cast<long>(n), true); }
void radiogroup_set(t_radiogroup *x, t_atom_long n) { radiogroup_choose(x, static_cast<long>(n), false); }

t_kivo_err radiogroup_items_get(t_radiogroup *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_atoms(ac, av, x->items, x->itemcount);
}

t_kivo_err radiogroup_items_set(t_radiogroup *x, t_object *, long ac, t_atom *av) {
    x->itemcount = 0;
    for (long i = 0; i < ac && av && x->itemcount < 64; ++i)
        if (atom_gettype(av + i) == AT_SYM) atom_setsym(x->items + x->itemcount++, atom_getsym(av + i));
    if (RadioGroupComponent *c = rg_component(x)) c->repaint();
    return KIVO_ERR_NONE;
}

t_kivo_err radiogroup_getvalueof(t_radiogroup *x, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, x->value);
}

t_kivo_err radiogroup_setvalueof(t_radiogroup *x, long ac, t_atom *av) {
    if (ac >= 1 && av) radiogroup_choose(x, static_cast<long>(atom_getlong(av)), true);
    return KIVO_ERR_NONE;
}

void radiogroup_newpatcherview(t_radiogroup *x, t_object *view) { bb_newview<RadioGroupComponent>(x, view); }

void radiogroup_freepatcherview(t_radiogroup *x, t_object *) { bb_freeview(x); }

void *radiogroup_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_radiogroup *>(object_alloc(s_radiogroup_class));
    if (!x) return nullptr;
    x->component = nullptr;
    x->value = 0;
    x->itemcount = 0;
    x->out = nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWBOTH | JBOX_FLAG_NOOUTLINE, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->out = intout(x);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void radiogroup_free(t_radiogroup *x) {
    if (x->b.b_patcher) jbox_free(&x->b);
    delete x->component;
}

// ---- rslider

class RangeSliderComponent;

struct t_rslider {
    t_jbox b;
    juce::Component::SafePointer<RangeSliderComponent> *component;
    double min, size; // the range is min … min + size
    double lo, hi;    // the chosen part
    void *out;
};

t_class *s_rslider_class = nullptr;

void rslider_assign(t_rslider *x, double lo, double hi, bool send);

class RangeSliderComponent : public juce::Slider {
public:
    explicit RangeSliderComponent(t_rslider *b) : juce::Slider(juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox), box(b) {
        sync();
        onValueChange = [this] {
            if (!syncing) rslider_assign(box, getMinValue(), getMaxValue(), true);
        };
    }
    void sync() {
        syncing = true;
        setRange(box->min, box->min + std::max(box->size, 1e-9), 0);
        setMinAndMaxValues(box->lo, box->hi, juce::dontSendNotification);
        syncing = false;
    }

private:
    t_rslider *box;
    bool syncing = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RangeSliderComponent)
};

RangeSliderComponent *rs_component(t_rslider *x) { return x->component ? x->component->getComponent() : nullptr; }

void rslider_assign(t_rslider *x, double lo, double hi, bool send) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    if (lo > hi) std::swap(lo, hi);
    const double top = x->min + std::max(0.0, x->size);
    x->lo = std::clamp(lo, x->min, top);
    x->hi = std::clamp(hi, x->min, top);
    if (RangeSliderComponent *c = rs_component(x)) c->sync();
    if (!send) return;
    object_notify(x, bb_sym("modified"), nullptr);
    if (x->out) {
        t_atom a[2];
        atom_setfloat(a, x->lo);
        atom_setfloat(a + 1, x->hi);
        outlet_list(static_cast<t_outlet *>(x->out), nullptr, 2, a);
    }
}

void rslider_list(t_rslider *x, t_symbol *, long ac, t_atom *av) {
    if (ac >= 2 && av) rslider_assign(x, atom_getfloat(av), atom_getfloat(av + 1), true);
}

void rslider_set(t_rslider *x, t_symbol *, long ac, t_atom *av) {
    if (ac >= 2 && av) rslider_assign(x, atom_getfloat(av), atom_getfloat(av + 1), false);
}

t_kivo_err rslider_getvalueof(t_rslider *x, long *ac, t_atom **av) {
    const double v[2] = {x->lo, x->hi};
    return kivo::attr::answer_doubles(ac, av, v, 2);
}

t_kivo_err rslider_setvalueof(t_rslider *x, long ac, t_atom *av) {
    if (ac >= 2 && av) rslider_assign(x, atom_getfloat(av), atom_getfloat(av + 1), true);
    return KIVO_ERR_NONE;
}

void rslider_newpatcherview(t_rslider *x, t_object *view) { bb_newview<RangeSliderComponent>(x, view); }

void rslider_freepatcherview(t_rslider *x, t_object *) { bb_freeview(x); }

void *rslider_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_rslider *>(object_alloc(s_rslider_class));
    if (!x) return nullptr;
    x->component = nullptr;
    x->min = 0;
    x->size = 100;
    x->lo = 0;
    x->hi = 100;
    x->out = nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWBOTH | JBOX_FLAG_NOOUTLINE, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->out = outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    rslider_assign(x, x->lo, x->hi, false);
    jbox_ready(&x->b);
    return x;
}

void rslider_free(t_rslider *x) {
    if (x->b.b_patcher) jbox_free(&x->b);
    delete x->component;
}

t_class *bb_class(const char *name, method mnew, method mfree, long size, const char *rect) {
    t_class *c = class_new(name, mnew, mfree, size, nullptr, AT_GIMME, 0);
    if (!c) return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, bb_method(jbox_notify), "notify", AT_CANT, 0);
    class_addmethod(c, bb_method(bb_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, bb_method(bb_nothing), "patcherview_invis", AT_CANT, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", bb_sym("float64"), 0, rect);
    return c;
}

} // namespace

t_symbol *searchentry_gettext(t_object *box) {
    return box && object_classname(box) == bb_sym("searchentry") ? reinterpret_cast<t_searchentry *>(box)->text
                                                                  : nullptr;
}

void searchentry_type(t_object *box, const char *text) {
    if (!box || object_classname(box) != bb_sym("searchentry")) return;
    searchentry_changed(reinterpret_cast<t_searchentry *>(box), gensym(text ? text : ""));
}

extern "C" void searchentry_initclass(void) {
    if (s_searchentry_class) return;
    t_class *c = bb_class("searchentry", bb_method(searchentry_new), bb_method(searchentry_free),
                          static_cast<long>(sizeof(t_searchentry)), "0. 0. 160. 22.");
    if (!c) return;
    class_addmethod(c, bb_method(searchentry_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, bb_method(searchentry_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, bb_method(searchentry_set), "set", AT_GIMME, 0);
    class_addattr(c, attr_offset_new("text", bb_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_searchentry, text))));
    class_addattr(c, attr_offset_new("placeholder", bb_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_searchentry, placeholder))));
    class_register(bb_sym("box"), c);
    s_searchentry_class = c;
}

extern "C" void radiogroup_initclass(void) {
    if (s_radiogroup_class) return;
    t_class *c = bb_class("radiogroup", bb_method(radiogroup_new), bb_method(radiogroup_free),
                          static_cast<long>(sizeof(t_radiogroup)), "0. 0. 100. 40.");
    if (!c) return;
    class_addmethod(c, bb_method(radiogroup_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, bb_method(radiogroup_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, bb_method(radiogroup_int), "int", AT_LONG, 0);
    class_addmethod(c, bb_method(radiogroup_set), "set", AT_LONG, 0);
    class_addmethod(c, bb_method(radiogroup_getvalueof), "getvalueof", AT_CANT, 0);
    class_addmethod(c, bb_method(radiogroup_setvalueof), "setvalueof", AT_CANT, 0);
    class_addattr(c, attr_offset_array_new("itemtexts", bb_sym("atom"), 64, 0, bb_method(radiogroup_items_get),
                                           bb_method(radiogroup_items_set), 0,
                                           static_cast<long>(offsetof(t_radiogroup, items))));
    class_addattr(c, attr_offset_new("value", bb_sym("long"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_radiogroup, value))));
    class_register(bb_sym("box"), c);
    s_radiogroup_class = c;
}

extern "C" void rslider_initclass(void) {
    if (s_rslider_class) return;
    t_class *c = bb_class("rslider", bb_method(rslider_new), bb_method(rslider_free),
                          static_cast<long>(sizeof(t_rslider)), "0. 0. 120. 20.");
    if (!c) return;
    class_addmethod(c, bb_method(rslider_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, bb_method(rslider_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, bb_method(rslider_list), "list", AT_GIMME, 0);
    class_addmethod(c, bb_method(rslider_set), "set", AT_GIMME, 0);
    class_addmethod(c, bb_method(rslider_getvalueof), "getvalueof", AT_CANT, 0);
    class_addmethod(c, bb_method(rslider_setvalueof), "setvalueof", AT_CANT, 0);
    auto add = [c](const char *name, long offset) {
        class_addattr(c, attr_offset_new(name, bb_sym("float64"), 0, nullptr, nullptr, offset));
    };
    add("min", static_cast<long>(offsetof(t_rslider, min)));
    add("size", static_cast<long>(offsetof(t_rslider, size)));
    add("low", static_cast<long>(offsetof(t_rslider, lo)));
    add("high", static_cast<long>(offsetof(t_rslider, hi)));
    class_register(bb_sym("box"), c);
    s_rslider_class = c;
}
