/*
 * The "colorselector" box: a colour selector with the application's
 * swatches (ui/colourselector.h) in every view that shows the box. What
 * the user picks there becomes the box's "color"; a colour set on the box
 * ("color", "list") shows in its selectors without echoing back. With a
 * panel object set ("setpanel"), every change of "color" is sent to it as
 * "colorchanged", so that the box can stand in for the system panel.
 *
 * Invariants: the views own the selectors; the box keeps safe pointers to
 * those it made and listens to each through one listener, which it owns
 * and removes from every live selector before freeing it. `color` holds
 * four components in 0..1.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jgraphics.h"
#include "kivo/kivo.h"
#include "ui/colourselector.h"

namespace {

using kivo::obex::as_method;

constexpr long kColorSelectorFlags = JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH;

t_symbol *csym(const char *s) { return gensym(s); }

struct t_colorselector;
using SelectorRef = juce::Component::SafePointer<ColourSelectorWithSwatches>;

class ColorSelectorListener final : public juce::ChangeListener {
public:
    explicit ColorSelectorListener(t_colorselector *b) : box(b) {}
    void changeListenerCallback(juce::ChangeBroadcaster *source) override;

private:
    t_colorselector *box;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColorSelectorListener)
};

struct t_colorselector {
    t_jbox b;
    std::vector<SelectorRef> *components; // owned list of the views' selectors, or null
    ColorSelectorListener *listener;      // owned, or null before the first view
    double color[4];
    t_object *panel; // borrowed, or null
    char ignored;     // the last "color" setting was refused: its notice is not passed on
};

t_class *s_colorselector_class = nullptr;

juce::Colour cs_to_colour(const double *c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                                       static_cast<float>(c[3]));
}

bool cs_isnumber(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

void cs_show_silently(t_colorselector *x) {
    if (!x->components) return;
    for (SelectorRef &c : *x->components)
        if (c) c->setCurrentColour(cs_to_colour(x->color), true);
}

void ColorSelectorListener::changeListenerCallback(juce::ChangeBroadcaster *source) {
    auto *selector = dynamic_cast<ColourSelectorWithSwatches *>(source);
    if (!selector) return;
    const juce::Colour c = selector->getCurrentColour();
    t_atom av[4];
    atom_setfloat(av, c.getFloatRed());
    atom_setfloat(av + 1, c.getFloatGreen());
    atom_setfloat(av + 2, c.getFloatBlue());
    atom_setfloat(av + 3, c.getFloatAlpha());
    object_attr_setvalueof(&box->b.b_ob, csym("color"), 4, av);
}

// "color": four numbers, else nothing changes.
t_kivo_err colorselector_color_set(t_colorselector *x, t_object *, long ac, t_atom *av) {
    x->ignored = 1;
    if (ac < 4 || !av) return KIVO_ERR_GENERIC;
    for (int i = 0; i < 4; ++i)
        if (!cs_isnumber(av + i)) return KIVO_ERR_GENERIC;
    x->ignored = 0;
    for (int i = 0; i < 4; ++i) {
        const double v = atom_getfloat(av + i);
        x->color[i] = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    }
    cs_show_silently(x);
    jbox_redraw(&x->b);
    return KIVO_ERR_NONE;
}

void cs_list(t_colorselector *x, t_symbol *, long ac, t_atom *av) {
    if (ac < 4) return;
    object_attr_setvalueof(&x->b.b_ob, csym("color"), 4, av);
}

void cs_setpanel(t_colorselector *x, t_object *panel) { x->panel = panel; }

void cs_newpatcherview(t_colorselector *x, t_object *view) {
    auto *c = new ColourSelectorWithSwatches(31, 4, 7);
    c->setVisible(true);
    object_method(view, csym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) { // the view had no place for it
        delete c;
        return;
    }
    if (!x->listener) x->listener = new ColorSelectorListener(x);
    if (!x->components) x->components = new std::vector<SelectorRef>();
    c->setCurrentColour(cs_to_colour(x->color), true);
    c->addChangeListener(x->listener);
    x->components->push_back(SelectorRef(c));
}

// The view deletes its selector itself; the ones already gone are dropped.
void cs_freepatcherview(t_colorselector *x, t_object *) {
    if (!x->components) return;
    auto &v = *x->components;
    v.erase(std::remove_if(v.begin(), v.end(), [](const SelectorRef &c) { return c == nullptr; }), v.end());
}

void cs_nothing(t_colorselector *, t_object *) {}

t_kivo_err cs_notify(t_colorselector *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == csym("attr_modified") && sender == x && data && x->panel) {
        auto *name = static_cast<t_symbol *>(object_method(data, csym("getname")));
        if (name == csym("color")) {
            // The attribute system tells of a setting even when the setter
            // refused it; the panel hears only colours that were set.
            if (x->ignored) return KIVO_ERR_NONE;
            t_jrgba c = {x->color[0], x->color[1], x->color[2], x->color[3]};
            object_method(x->panel, csym("colorchanged"), &c);
            return KIVO_ERR_NONE;
        }
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

void *cs_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_colorselector *>(object_alloc(s_colorselector_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, kColorSelectorFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->color[0] = x->color[1] = x->color[2] = x->color[3] = 1.0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void cs_free(t_colorselector *x) {
    jbox_free(&x->b);
    if (x->components) {
        for (SelectorRef &c : *x->components)
            if (c && x->listener) c->removeChangeListener(x->listener);
        delete x->components;
        x->components = nullptr;
    }
    delete x->listener;
    x->listener = nullptr;
}

} // namespace

extern "C" void colorselector_initclass(void) {
    if (s_colorselector_class) return;
    t_class *c = class_new("colorselector", as_method(cs_new), as_method(cs_free),
                           static_cast<long>(sizeof(t_colorselector)), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(cs_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(cs_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(cs_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(cs_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(cs_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(cs_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(cs_setpanel), "setpanel", AT_OBJ, 0);
    class_addattr(c, attr_offset_array_new("color", csym("float64"), 4, 0, nullptr, as_method(colorselector_color_set), 0,
                                           static_cast<long>(offsetof(t_colorselector, color))));
    class_attr_addattr_parse(c, "color", "style", csym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "patching_rect", "default", csym("float64"), 0, "0 0 300 420");
    class_register(csym("box"), c);
    s_colorselector_class = c;
}
