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
// Casts any handler to the class table's method type through a plain function pointer, so handlers
// with different signatures can be registered; the caller is left to pass the arguments each one's
// registration type implies.
template <class F> method bb_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

// Hands a new component to the view; false (and the component deleted)
// when the view had no place for it.
bool bb_show(t_object *box, t_object *view, juce::Component *c) {
    c->setVisible(true);
    object_method(view, bb_sym("setcontainedcomponent"), box, c);
    // Success is read back from the component itself. Only a parent set during
    // setcontainedcomponent counts, since the object_method result is not checked.
    if (c->getParentComponent()) return true;
    // An unparented component has no other owner, so it is deleted here and the box never keeps a
    // pointer to it.
    delete c;
    return false;
}

// A box's component in a new view; the box keeps a safe pointer to the last
// one shown, which its free in that view clears.
template <class ComponentType, class Box> void bb_newview(Box *x, t_object *view) {
    // The component's constructor reads the box's current fields (text, items, range), so it
    // starts out showing the box's value.
    auto *c = new ComponentType(x);
    if (!bb_show(&x->b.b_ob, view, c)) return;
    // The SafePointer holder is allocated once, on the first view that takes a component, and
    // reused after that. Each later view overwrites it, so set and user edits reach only the most
    // recently shown component.
    if (!x->component) x->component = new juce::Component::SafePointer<ComponentType>();
    *x->component = c;
}

// The view argument is not consulted: freeing any view clears the pointer. The holder itself stays
// until the box's own free deletes it.
template <class Box> void bb_freeview(Box *x) {
    if (x->component) *x->component = nullptr;
}

// Starts the box of one of these classes (drawn first in, growing both
// ways, no outline) with its first inlet on itself. False, with x freed,
// when the box could not be made.
template <class T> bool bb_startbox(T *x, long argc, t_atom *argv) {
    // A nonzero jbox_new result is failure. x is already freed here, so each caller must return
    // null without touching x again.
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWBOTH | JBOX_FLAG_NOOUTLINE, argc, argv)) {
        object_free(x);
        return false;
    }
    // The first inlet delivers to the box object itself, so int, set and list reach the methods
    // registered on these classes.
    x->b.b_firstin = &x->b.b_ob;
    return true;
}

// ---- searchentry

class SearchEntryComponent;

struct t_searchentry {
    t_jbox b;
    // Allocated by bb_newview and deleted by searchentry_free. The component it points to belongs
    // to the view.
    juce::Component::SafePointer<SearchEntryComponent> *component; // owned holder, or null
    // Always an interned symbol, so searchentry_changed can compare texts by pointer.
    t_symbol *text;
    t_symbol *placeholder; // also "emptytext"
    t_atom_long deboss;
    // Read only when a component is built. Above 0 it gives a left indent of indent + 3, otherwise
    // 6.
    t_atom_long indent;
    t_symbol *fontname; // empty: the field's own font
    double fontsize;    // 0: the field's own size
    // Sends the current text as a message selector with no arguments.
    void *out;
};

// Set once by searchentry_initclass; a non-null value also makes later init calls return at once.
t_class *s_searchentry_class = nullptr;

void searchentry_changed(t_searchentry *x, t_symbol *text);

class SearchEntryComponent : public juce::TextEditor, private juce::TextEditor::Listener {
public:
    explicit SearchEntryComponent(t_searchentry *b) : box(b) {
        // Passing false means filling the field does not trigger textEditorTextChanged, so
        // building a view never notifies or sends.
        setText(juce::String::fromUTF8(b->text->name), false);
        setTextToShowWhenEmpty(juce::String::fromUTF8(b->placeholder->name), juce::Colours::grey);
        // The box's own font when it names one (the Explorer's filter field).
        const double size = b->fontsize > 0 ? b->fontsize : 13.0;
        if (b->fontname && b->fontname->name[0])
            setFont(juce::Font(juce::String::fromUTF8(b->fontname->name), static_cast<float>(size),
                               juce::Font::plain));
        else
            setFont(juce::Font(static_cast<float>(size)));
        // For example, indent 4 gives a left indent of 7 and a top indent of 3; indent 0 gives 6
        // and 3.
        setIndents(b->indent > 0 ? static_cast<int>(b->indent) + 3 : 6, 3);
        // Paired with removeListener in the destructor, so a deleted component is never left
        // registered on itself.
        addListener(this);
    }
    ~SearchEntryComponent() override { removeListener(this); }

private:
    // Every keystroke interns the whole field text and hands it to the box. The box ignores a text
    // equal to the one it holds.
    void textEditorTextChanged(juce::TextEditor &) override {
        searchentry_changed(box, gensym(getText().toRawUTF8()));
    }
    // Clears the field with a change message, so the box receives the empty text and notifies and
    // sends like any other edit.
    void textEditorEscapeKeyPressed(juce::TextEditor &) override { setText({}, true); }
    t_searchentry *box;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SearchEntryComponent)
};

// Null when no view has taken a component yet, and also after the view deleted the component,
// which the SafePointer reports.
SearchEntryComponent *se_component(t_searchentry *x) { return x->component ? x->component->getComponent() : nullptr; }

void searchentry_changed(t_searchentry *x, t_symbol *text) {
    // Interning makes equal texts the same symbol, so retyping the current text sends nothing.
    if (text == x->text) return;
    x->text = text;
    // Order: dependents hear "searchtext" with the text, then "modified", and only then does the
    // outlet send.
    object_notify(x, bb_sym("searchtext"), text);
    object_notify(x, bb_sym("modified"), nullptr);
    if (x->out) outlet_anything(static_cast<t_outlet *>(x->out), text, 0, nullptr);
}

// Joins all atoms into one symbol, separated by single spaces. For example, the symbol foo, the
// long 3 and the float 2.5 become "foo 3 2.5". Unlike a typed edit, nothing is notified or sent.
void searchentry_set(t_searchentry *x, t_symbol *, long ac, t_atom *av) {
    std::string joined;
    for (long i = 0; i < ac && av; ++i) {
        // Wide enough for any %lld and %g output. Symbol atoms bypass it and point at their own
        // name.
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
    // With no atoms the text becomes the empty symbol, which clears the field.
    x->text = gensym(joined.c_str());
    // Passing false keeps the component's listener quiet, and that is what keeps set silent.
    if (SearchEntryComponent *c = se_component(x)) c->setText(juce::String::fromUTF8(x->text->name), false);
}

void searchentry_newpatcherview(t_searchentry *x, t_object *view) { bb_newview<SearchEntryComponent>(x, view); }

void searchentry_freepatcherview(t_searchentry *x, t_object *) { bb_freeview(x); }

// Registered for patcherview_vis and patcherview_invis, so those messages are accepted and
// ignored.
void bb_nothing(t_object *, t_object *) {}

void *searchentry_new(t_symbol *, long argc, t_atom *argv) {
    // Without a dictionary among the arguments no box is made, before anything is allocated.
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_searchentry *>(object_alloc(s_searchentry_class));
    if (!x) return nullptr;
    // Every field is set before bb_startbox, because a failure there frees x through
    // searchentry_free, which deletes component.
    x->component = nullptr;
    x->text = bb_sym("");
    x->placeholder = bb_sym("Search");
    x->deboss = 0;
    x->indent = 0;
    x->fontname = bb_sym("");
    x->fontsize = 0;
    x->out = nullptr;
    if (!bb_startbox(x, argc, argv)) return nullptr;
    x->out = outlet_new(x, nullptr);
    // Dictionary attributes override the defaults above. They are applied after the outlet exists
    // and before jbox_ready.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void searchentry_free(t_searchentry *x) {
    // jbox_free runs only when the box has a patcher. Deleting a null holder does nothing, and the
    // component itself stays with the view.
    if (x->b.b_patcher) jbox_free(&x->b);
    delete x->component;
}

// ---- radiogroup

class RadioGroupComponent;

struct t_radiogroup {
    t_jbox b;
    juce::Component::SafePointer<RadioGroupComponent> *component;
    // Index of the chosen row. It is clamped into 0..itemcount-1 only by radiogroup_choose, and
    // only when items exist.
    t_atom_long value;
    // Between 0 and 64, counting only the symbol atoms kept by radiogroup_items_set.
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
        // At least 1, so the row height never divides by zero. With no items the loop below draws
        // nothing.
        const long n = std::max(1L, box->itemcount);
        // Rows share the height equally: 40 pixels and 2 items give rows of 20.
        const float h = static_cast<float>(getHeight()) / static_cast<float>(n);
        g.setFont(juce::Font(12.0f));
        for (long i = 0; i < box->itemcount; ++i) {
            // The circle diameter is the smaller of 12 and h - 4. With h = 20, d is 12 and the
            // circle's top sits 4 below the row's top.
            const float y = h * static_cast<float>(i), d = std::min(12.0f, h - 4);
            g.setColour(juce::Colours::lightgrey);
            g.drawEllipse(3, y + (h - d) / 2, d, d, 1.2f);
            // The chosen row's dot is inset 3 on each side: with d = 12 it is 6 wide, starting at
            // x 6.
            if (i == box->value) g.fillEllipse(6, y + (h - d) / 2 + 3, d - 6, d - 6);
            t_symbol *s = atom_getsym(box->items + i);
            // The label starts just right of the circle, at x = d + 8 (20 when d is 12), and is
            // clipped to the row.
            g.drawText(juce::String::fromUTF8(s ? s->name : ""), static_cast<int>(d + 8), static_cast<int>(y),
                       getWidth() - static_cast<int>(d + 8), static_cast<int>(h), juce::Justification::centredLeft,
                       true);
        }
    }
    void mouseDown(const juce::MouseEvent &e) override {
        if (box->itemcount <= 0 || getHeight() <= 0) return;
        // Integer arithmetic picks the row. A click at y 30 in a 40-high box with 2 items gives
        // 30*2/40 = 1. The clamp catches y at the bottom edge, where 40*2/40 = 2 becomes 1.
        const long i = static_cast<long>(e.y * box->itemcount / getHeight());
        radiogroup_choose(box, std::clamp(i, 0L, box->itemcount - 1), true);
    }

private:
    t_radiogroup *box;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RadioGroupComponent)
};

RadioGroupComponent *rg_component(t_radiogroup *x) { return x->component ? x->component->getComponent() : nullptr; }

// With no items, any value is stored as given: choosing 5 leaves value 5. With items it is
// clamped, so 5 becomes 2 when there are 3 items.
void radiogroup_choose(t_radiogroup *x, long v, bool send) {
    if (x->itemcount > 0) v = std::clamp(v, 0L, x->itemcount - 1);
    x->value = v;
    if (RadioGroupComponent *c = rg_component(x)) c->repaint();
    if (!send) return;
    // A send notifies "modified" before the outlet sends the clamped value, never the raw
    // argument.
    object_notify(x, bb_sym("modified"), nullptr);
    if (x->out) outlet_int(static_cast<t_outlet *>(x->out), x->value);
}

// int is a user-style choice that notifies and sends. set only stores the value and repaints.
void radiogroup_int(t_radiogroup *x, t_atom_long n) { radiogroup_choose(x, static_cast<long>(n), true); }
void radiogroup_set(t_radiogroup *x, t_atom_long n) { radiogroup_choose(x, static_cast<long>(n), false); }

t_kivo_err radiogroup_items_get(t_radiogroup *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_atoms(ac, av, x->items, x->itemcount);
}

// Keeps only symbol atoms, packed in order, up to 64. For example, (a 3 b) gives the items a and b
// with count 2. The current value is not re-clamped here.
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

// Goes through radiogroup_choose with send, so restoring a value also notifies and sends it.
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
    if (!bb_startbox(x, argc, argv)) return nullptr;
    // An int outlet, unlike the other boxes, which use outlet_new.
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
    // sync runs before onValueChange is set, so pushing the box's first values into the slider
    // cannot call back into the box.
    explicit RangeSliderComponent(t_rslider *b) : juce::Slider(juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox), box(b) {
        sync();
        onValueChange = [this] {
            // Without the syncing guard, sync's own range change could call rslider_assign, which
            // calls sync again and sends the values as a user edit.
            if (!syncing) rslider_assign(box, getMinValue(), getMaxValue(), true);
        };
    }
    void sync() {
        syncing = true;
        // The size is floored at 1e-9 so the slider's range never collapses: a size of 0 or less
        // would make the maximum no greater than the minimum.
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
    // NaN or infinite ends leave the box unchanged and send nothing.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    if (lo > hi) std::swap(lo, hi);
    // A negative size counts as 0, so both ends collapse to min.
    const double top = x->min + std::max(0.0, x->size);
    // For example, with min 0 and size 100, assign(150, -10) swaps to (-10, 150) and stores lo 0
    // and hi 100.
    x->lo = std::clamp(lo, x->min, top);
    x->hi = std::clamp(hi, x->min, top);
    // Refreshes the shown component under its syncing guard, so this never re-enters
    // rslider_assign.
    if (RangeSliderComponent *c = rs_component(x)) c->sync();
    if (!send) return;
    object_notify(x, bb_sym("modified"), nullptr);
    if (x->out) {
        t_atom a[2];
        atom_setfloat(a, x->lo);
        atom_setfloat(a + 1, x->hi);
        // Sends the clamped pair as a two-float list with no selector.
        outlet_list(static_cast<t_outlet *>(x->out), nullptr, 2, a);
    }
}

// Needs at least two atoms. Extra atoms are ignored, and with fewer nothing happens.
void rslider_list(t_rslider *x, t_symbol *, long ac, t_atom *av) {
    if (ac >= 2 && av) rslider_assign(x, atom_getfloat(av), atom_getfloat(av + 1), true);
}

// Same clamping as list, but silent: no "modified" and no output.
void rslider_set(t_rslider *x, t_symbol *, long ac, t_atom *av) {
    if (ac >= 2 && av) rslider_assign(x, atom_getfloat(av), atom_getfloat(av + 1), false);
}

t_kivo_err rslider_getvalueof(t_rslider *x, long *ac, t_atom **av) {
    const double v[2] = {x->lo, x->hi};
    // Answers the stored pair as two doubles, lo then hi.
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
    // By default the range is 0..100 and the whole of it is chosen.
    x->size = 100;
    x->lo = 0;
    x->hi = 100;
    x->out = nullptr;
    if (!bb_startbox(x, argc, argv)) return nullptr;
    x->out = outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    // Re-applies lo and hi after the attributes, so values from the dictionary are ordered and
    // clamped to min and size. Nothing is sent.
    rslider_assign(x, x->lo, x->hi, false);
    jbox_ready(&x->b);
    return x;
}

void rslider_free(t_rslider *x) {
    if (x->b.b_patcher) jbox_free(&x->b);
    delete x->component;
}

// Shared setup for every class in this file. Each class's _new returns null when
// object_dictionaryarg finds no dictionary.
t_class *bb_class(const char *name, method mnew, method mfree, long size, const char *rect, long jboxflags = 0) {
    t_class *c = class_new(name, mnew, mfree, size, nullptr, AT_GIMME, 0);
    if (!c) return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, jboxflags);
    class_addmethod(c, bb_method(jbox_notify), "notify", AT_CANT, 0);
    class_addmethod(c, bb_method(bb_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, bb_method(bb_nothing), "patcherview_invis", AT_CANT, 0);
    // The default patching_rect comes from the rect text: "0. 0. 160. 22." gives a 160 by 22 box.
    class_attr_addattr_parse(c, "patching_rect", "default", bb_sym("float64"), 0, rect);
    return c;
}

// ---- textbutton

// A labelled button drawn by the box. Attached objects hear "mousedown"
// and "mouseup" (with the view); the outlet sends "bang" on release, or,
// in toggle mode (mode 1), the new state, which the release flips.
struct t_textbutton {
    t_jbox b;
    t_symbol *text;
    t_symbol *texton;
    t_atom_long state;
    t_atom_long mode;
    t_atom_long border;
    t_jrgba textcolor;
    t_jrgba bgcolor;
    t_jrgba bgoncolor;
    // Set from mousedown to mouseup, lighting the button while it is held.
    char pressed;
    void *out;
};

t_class *s_textbutton_class = nullptr;

t_symbol *textbutton_shown(t_textbutton *x) {
    // texton is shown only in toggle mode (mode 1), with the state on and texton non-empty.
    // Otherwise text is shown, and a null text shows as the empty symbol.
    t_symbol *t = x->state && x->mode == 1 && x->texton && x->texton->name[0] ? x->texton : x->text;
    return t ? t : bb_sym("");
}

void textbutton_paint(t_textbutton *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r{};
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r)) return;
    // Lit while held, or while toggled on in mode 1. In any other mode, state does not light the
    // button.
    const bool lit = x->pressed || (x->mode == 1 && x->state);
    const t_jrgba &fill = lit ? x->bgoncolor : x->bgcolor;
    // A fill colour with alpha 0 skips the fill, leaving only the border and the text.
    if (fill.alpha > 0) {
        jgraphics_set_source_jrgba(g, &fill);
        // Inset by half a pixel with corner radius 6, so a 1-pixel border stroked at the same path
        // stays inside the box.
        jgraphics_rectangle_rounded(g, 0.5, 0.5, r.width - 1, r.height - 1, 6, 6);
        jgraphics_fill(g);
    }
    if (x->border > 0) {
        jgraphics_set_source_rgba(g, 0.5, 0.5, 0.5, 1);
        jgraphics_set_line_width(g, static_cast<double>(x->border));
        jgraphics_rectangle_rounded(g, 0.5, 0.5, r.width - 1, r.height - 1, 6, 6);
        jgraphics_stroke(g);
    }
    t_symbol *fontname = jbox_get_fontname(&x->b.b_ob);
    const double size = jbox_get_fontsize(&x->b.b_ob);
    // Bit 1 of the font face means bold and bit 2 means italic, so a face of 3 is both.
    const bool bold = x->b.b_fontface & 1, italic = x->b.b_fontface & 2;
    // No font name falls back to the system font, and a size of 0 or less falls back to 12.
    t_jfont *f = jfont_create(fontname && fontname->name[0] ? fontname->name : systemfontname(),
                              italic ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL,
                              bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL, size > 0 ? size : 12);
    t_jtextlayout *t = jtextlayout_create();
    if (f && t) {
        jtextlayout_set(t, textbutton_shown(x)->name, f, 0, 0, r.width, r.height,
                        JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, JGRAPHICS_TEXTLAYOUT_NOWRAP);
        jtextlayout_settextcolor(t, &x->textcolor);
        jtextlayout_draw(t, g);
    }
    // Each is destroyed on its own, so if one creation failed, the other is still released.
    if (t) jtextlayout_destroy(t);
    if (f) jfont_destroy(f);
}

long textbutton_mousedown(t_textbutton *x, t_object *view, t_pt, long) {
    x->pressed = 1;
    jbox_redraw(&x->b);
    // The press lights the button before attached objects hear "mousedown" with the view.
    object_notify(x, bb_sym("mousedown"), view);
    return 1;
}

void textbutton_mouseup(t_textbutton *x, t_object *view, t_pt, long) {
    x->pressed = 0;
    // The toggle flips before the redraw and the send, so the outlet reports the new state.
    if (x->mode == 1) x->state = x->state ? 0 : 1;
    jbox_redraw(&x->b);
    object_notify(x, bb_sym("mouseup"), view);
    if (!x->out) return;
    if (x->mode == 1) outlet_int(static_cast<t_outlet *>(x->out), x->state);
    else outlet_bang(static_cast<t_outlet *>(x->out));
}

// Setter for the five scalar attributes. The attribute's name picks the field. With no atoms,
// nothing changes and nothing is redrawn.
t_kivo_err textbutton_redrawing_set(t_textbutton *x, t_object *attr, long ac, t_atom *av) {
    t_symbol *name = static_cast<t_symbol *>(object_method(attr, bb_sym("getname")));
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    if (name == bb_sym("text") || name == bb_sym("texton")) {
        // A label of several words is one text.
        long len = 0;
        char *joined = nullptr;
        // atom_gettext joins all the atoms into one plain string, so (Play now) becomes the single
        // label "Play now". The result goes to text or texton, by the attribute's name.
        atom_gettext(ac, av, &len, &joined, KIVO_GETTEXT_PLAIN);
        (name == bb_sym("text") ? x->text : x->texton) = bb_sym(joined ? joined : "");
        if (joined) sysmem_freeptr(joined);
    } else if (name == bb_sym("state")) {
        // Any nonzero value is stored as 1, so state 5 becomes 1.
        x->state = atom_getlong(av) ? 1 : 0;
    } else if (name == bb_sym("mode")) {
        x->mode = atom_getlong(av);
    } else if (name == bb_sym("border")) {
        // A negative border is stored as 0, which skips the stroke.
        x->border = std::max<t_atom_long>(0, atom_getlong(av));
    }
    jbox_redraw(&x->b);
    return KIVO_ERR_NONE;
}

void *textbutton_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_textbutton *>(object_alloc(s_textbutton_class));
    if (!x) return nullptr;
    x->text = bb_sym("Button");
    x->texton = bb_sym("");
    x->state = 0;
    x->mode = 0;
    x->border = 0;
    x->textcolor = {0, 0, 0, 1};
    x->bgcolor = {0.85, 0.85, 0.85, 1};
    x->bgoncolor = {0.7, 0.7, 0.7, 1};
    x->pressed = 0;
    x->out = nullptr;
    if (!bb_startbox(x, argc, argv)) return nullptr;
    x->out = outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void textbutton_free(t_textbutton *x) {
    // The button draws itself and has no component, so only the box part is freed.
    if (x->b.b_patcher) jbox_free(&x->b);
}

} // namespace

t_symbol *searchentry_gettext(t_object *box) {
    // Checks the class name before casting, so any other object, or null, answers null.
    return box && object_classname(box) == bb_sym("searchentry") ? reinterpret_cast<t_searchentry *>(box)->text
                                                                  : nullptr;
}

void searchentry_type(t_object *box, const char *text) {
    if (!box || object_classname(box) != bb_sym("searchentry")) return;
    // Goes through searchentry_changed, so it acts like a user's edit and notifies and sends. It
    // does not change the text shown in the field.
    searchentry_changed(reinterpret_cast<t_searchentry *>(box), gensym(text ? text : ""));
}

extern "C" void searchentry_initclass(void) {
    // Repeated calls do nothing once the class exists.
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
    // What the Object Explorer's filter field is made with.
    class_addattr(c, attr_offset_new("emptytext", bb_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_searchentry, placeholder))));
    class_addattr(c, attr_offset_new("deboss", bb_sym("long"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_searchentry, deboss))));
    class_addattr(c, attr_offset_new("indent", bb_sym("long"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_searchentry, indent))));
    class_addattr(c, attr_offset_new("fontname", bb_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_searchentry, fontname))));
    class_addattr(c, attr_offset_new("fontsize", bb_sym("float64"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_searchentry, fontsize))));
    // Registered in the "box" name space, where patchers look up box classes by name.
    class_register(bb_sym("box"), c);
    s_searchentry_class = c;
}

extern "C" void textbutton_initclass(void) {
    if (s_textbutton_class) return;
    t_class *c = bb_class("textbutton", bb_method(textbutton_new), bb_method(textbutton_free),
                          static_cast<long>(sizeof(t_textbutton)), "0. 0. 100. 20.", JBOX_FLAG_FONTATTR);
    if (!c) return;
    class_addmethod(c, bb_method(textbutton_paint), "paint", AT_CANT, 0);
    class_addmethod(c, bb_method(textbutton_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, bb_method(textbutton_mouseup), "mouseup", AT_CANT, 0);
    // A size of 1 makes a scalar attribute. A size of 4 makes an array of four doubles for a
    // colour.
    const struct {
        const char *name, *type;
        long offset, size;
    } attrs[] = {{"text", "symbol", static_cast<long>(offsetof(t_textbutton, text)), 1},
                 {"texton", "symbol", static_cast<long>(offsetof(t_textbutton, texton)), 1},
                 {"state", "long", static_cast<long>(offsetof(t_textbutton, state)), 1},
                 {"mode", "long", static_cast<long>(offsetof(t_textbutton, mode)), 1},
                 {"border", "long", static_cast<long>(offsetof(t_textbutton, border)), 1},
                 {"textcolor", "float64", static_cast<long>(offsetof(t_textbutton, textcolor)), 4},
                 {"bgcolor", "float64", static_cast<long>(offsetof(t_textbutton, bgcolor)), 4},
                 {"bgoncolor", "float64", static_cast<long>(offsetof(t_textbutton, bgoncolor)), 4}};
    for (const auto &a : attrs) {
        // Fields laid out before textcolor (text through border) get the redrawing setter, and the
        // colours get none. Reordering t_textbutton's fields changes which attributes redraw.
        t_object *attr = a.size == 1 ? attr_offset_new(a.name, bb_sym(a.type), 0, nullptr,
                                                       a.offset < static_cast<long>(offsetof(t_textbutton, textcolor))
                                                           ? bb_method(textbutton_redrawing_set)
                                                           : nullptr,
                                                       a.offset)
                                     : attr_offset_array_new(a.name, bb_sym(a.type), a.size, 0, nullptr, nullptr, 0,
                                                             a.offset);
        // An attribute the class refuses is freed here. One that is added belongs to the class.
        if (attr && class_addattr(c, attr) != KIVO_ERR_NONE) object_free(attr);
    }
    class_register(bb_sym("box"), c);
    s_textbutton_class = c;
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
    // Holds up to 64 atoms through its own getter and setter, so only symbols are kept and the
    // component repaints.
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
    // The attribute names low and high store into the lo and hi fields.
    add("low", static_cast<long>(offsetof(t_rslider, lo)));
    add("high", static_cast<long>(offsetof(t_rslider, hi)));
    class_register(bb_sym("box"), c);
    s_rslider_class = c;
}
