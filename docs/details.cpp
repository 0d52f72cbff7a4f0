/*
 * The "details" box: one class's name in bold with its digest, its longer
 * description below, and up to three link buttons along the bottom whose
 * clicks reach the box's listeners as "action" with the button's action.
 * Without a class name it shows its default texts on its default colours.
 *
 * Invariants:
 *   - `component` holds a safe pointer to the newest view's component; the
 *     view owns the component and may delete it at any time;
 *   - a button, once made, keeps its label and action for the component's
 *     life (a later attribute change makes no new button for that slot);
 *   - the text runs carry no colour: painting decides the title colour, so
 *     a colour change needs no new layout.
 *
 * Main thread only.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "docs/docs_internal.h"
#include "docs/reference.h"
#include "kernel/obex_internal.h"
#include "kivo/jboxmess.h"
#include "kivo/kivo.h"

namespace {

using kivo::obex::as_method;

// Interns a C string as a symbol; symbols here are compared by pointer, as in details_probe's
// class-name test.
t_symbol *dt_sym(const char *s) { return gensym(s); }

class DetailsComponent;

// Box state that the component reads directly at each update and paint: attr_dictionary_process in
// details_new fills these fields, and the component never keeps copies of them.
struct t_details {
    t_jbox b;
    // Null until the first view arrives; one holder is then reused for every later view and is the
    // only part details_free deletes.
    juce::Component::SafePointer<DetailsComponent> *component; // owned holder
    t_symbol *fontname;
    t_symbol *deftitle;
    t_symbol *defdigest;
    t_symbol *defdesc;
    // Each button attribute is two atoms, an action symbol then a label; update makes a button
    // only when its count is 2 and the first atom is a non-empty symbol.
    t_atom button1[2];
    t_atom button2[2];
    t_atom button3[2];
    // Atom counts for button1, button2 and button3 in that order; dt_button is given these slots
    // by offset, so the order must match.
    long buttoncount[3];
    // Each colour with a default* twin is chosen by isdefault: the default* ones apply while no
    // class name is shown.
    t_jrgba bgcolor;
    t_jrgba defaultbgcolor;
    t_jrgba titlecolor;
    t_jrgba defaulttitlecolor;
    t_jrgba textcolor;
    t_jrgba linkcolor;
};

// Set only after a successful details_initclass; while it is non-null, later init calls return at
// once.
t_class *s_details_class = nullptr;

// t_jrgba channels are converted to float one by one; no clamping is done here.
juce::Colour dt_colour_of(const t_jrgba &c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

juce::Font dt_system_font(float size, int style) {
    return juce::Font(juce::String::fromUTF8(systemfontname()), size, style);
}

// JUCE view of one box. update builds the title runs, the description and any missing buttons;
// resized lays them out; paint draws with the box's current colours. It listens to its own buttons
// and turns a click into an "action" notification on the box.
class DetailsComponent : public juce::Component, public juce::Button::Listener {
public:
    explicit DetailsComponent(t_details *owner) : box(owner) {}
    // The buttons are made with new in makeActionButton and held as raw pointers, so the component
    // deletes them itself.
    ~DetailsComponent() override {
        for (auto *b : buttons) delete b;
    }

    // A null name or role becomes the empty symbol, which update treats as no class and answers
    // with the default texts. update runs before resized because resized needs hasLayout and the
    // new runs.
    void setNameAndRole(t_symbol *n, t_symbol *r) {
        name = n ? n : dt_sym("");
        role = r ? r : dt_sym("");
        update();
        resized();
        repaint();
        // Resets the font that resized uses to measure labels and that buttons made by later
        // updates take.
        linkfont = dt_system_font(13.0f, juce::Font::underlined);
    }

    // The runs and the description are rebuilt from scratch on each call, but buttons are only
    // added to empty slots.
    void update() {
        const juce::String f = juce::String::fromUTF8(systemfontname());
        attributed = juce::AttributedString();
        attributed.setJustification(juce::Justification::topLeft);
        // From here on, resized and paint handle text and buttons; before the first update they
        // skip them.
        hasLayout = true;
        const juce::Font bold(f, 14.0f, juce::Font::bold), plain(f, 14.0f, juce::Font::plain);
        // An empty name counts the same as null. For example, "show" with no arguments arrives
        // here with the empty symbol and selects deftitle, defdigest and defdesc.
        if (!name || !name->name[0]) {
            attributed.append(juce::String::fromUTF8(box->deftitle->name), bold);
            attributed.append(" - ", plain);
            attributed.append(juce::String::fromUTF8(box->defdigest->name), plain);
            description = juce::String::fromUTF8(box->defdesc->name);
            isdefault = true;
        } else {
            // The class's documentation dictionary; without one, only the bold name remains and
            // the description stays empty.
            auto *info = static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname(name));
            attributed.append(juce::String::fromUTF8(name->name), bold);
            description = {};
            if (info) {
                t_symbol *digest = nullptr;
                // The " - " separator comes only with a digest, so a class without one shows its
                // name alone.
                if (dictionary_getsym(info, dt_sym("digest"), &digest) == KIVO_ERR_NONE && digest) {
                    attributed.append(" - ", plain);
                    attributed.append(juce::String::fromUTF8(digest->name), plain);
                }
                t_symbol *desc = nullptr;
                if (dictionary_getsym(info, dt_sym("description"), &desc) == KIVO_ERR_NONE && desc)
                    description = juce::String::fromUTF8(desc->name);
            }
            isdefault = false;
        }
        // Slot i belongs to button i+1. A filled slot is skipped, so changing a button attribute
        // after its button exists changes nothing.
        t_atom *attrs[3] = {box->button1, box->button2, box->button3};
        for (int i = 0; i < 3; ++i) {
            if (buttons[static_cast<size_t>(i)]) continue;
            const t_atom *a = attrs[i];
            // Example: button2 set to "open Help" has count 2 and a non-empty symbol first, so
            // slot 1 gets action "open" and a button labelled Help.
            if (box->buttoncount[i] != 2 || atom_gettype(a) != AT_SYM || !atom_getsym(a)->name[0]) continue;
            actions[static_cast<size_t>(i)] = atom_getsym(a);
            char *label = nullptr;
            long len = 0;
            // Only the second atom is converted to text; the returned buffer is freed below with
            // sysmem_freeptr.
            atom_gettext(1, const_cast<t_atom *>(a + 1), &len, &label, KIVO_GETTEXT_PLAIN);
            buttons[static_cast<size_t>(i)] = makeActionButton(juce::String::fromUTF8(label ? label : ""));
            if (label) sysmem_freeptr(label);
        }
    }

    // Each button gets an empty URL and this component as its listener, so buttonClicked maps a
    // click back to its slot. Its colour is read from linkcolor once, when it is made.
    juce::HyperlinkButton *makeActionButton(const juce::String &label) {
        auto *b = new juce::HyperlinkButton(label, juce::URL());
        b->setFont(linkfont, false, juce::Justification::topLeft);
        addAndMakeVisible(b);
        b->addListener(this);
        b->setColour(juce::HyperlinkButton::textColourId, dt_colour_of(box->linkcolor));
        return b;
    }

    // Rebuilds the member layout at the width less 10. In default mode, existing buttons are
    // hidden and not placed.
    void resized() override {
        if (!hasLayout) return;
        layout.createLayoutWithBalancedLineLengths(attributed, static_cast<float>(getWidth() - 10));
        if (isdefault) {
            for (auto *b : buttons)
                if (b) b->setVisible(false);
            return;
        }
        // Made buttons are gathered in slot order without gaps. With button1 unset and button2
        // set, button2 is placed first, at x = 5.
        double widths[3];
        juce::HyperlinkButton *made[3];
        long n = 0;
        for (auto *b : buttons)
            if (b) {
                made[n] = b;
                widths[n++] = linkfont.getStringWidthFloat(b->getButtonText());
            }
        t_rect r[3];
        // Example: a height of 100 with widths {40, 60} gives rects {5, 75, 45, 20} and {60, 75,
        // 65, 20}.
        details_placebuttons(widths, n, getHeight(), r);
        for (long i = 0; i < n; ++i) {
            made[i]->setVisible(true);
            made[i]->setBounds(juce::roundToInt(r[i].x), juce::roundToInt(r[i].y), juce::roundToInt(r[i].width),
                               juce::roundToInt(r[i].height));
        }
    }

    // The background follows isdefault, and a line in the text colour runs across the top edge.
    void paint(juce::Graphics &g) override {
        g.fillAll(dt_colour_of(isdefault ? box->defaultbgcolor : box->bgcolor));
        g.setColour(dt_colour_of(box->textcolor));
        g.drawLine(0.0f, 0.0f, static_cast<float>(getWidth()), 0.0f);
        if (!hasLayout) return;
        // Runs have no colour of their own: they take the title colour now.
        juce::AttributedString coloured(attributed);
        // A copy is coloured so the stored runs stay colourless; the title is then laid out afresh
        // here instead of reusing the member layout.
        coloured.setColour(dt_colour_of(isdefault ? box->defaulttitlecolor : box->titlecolor));
        juce::TextLayout tl;
        tl.createLayoutWithBalancedLineLengths(coloured, static_cast<float>(getWidth() - 10));
        // h is the title's height: the title is drawn from y = 10, and the description starts 10
        // px below the title's end.
        const float h = tl.getHeight();
        tl.draw(g, juce::Rectangle<float>(5.0f, 10.0f, static_cast<float>(getWidth() - 10), h));
        g.setColour(dt_colour_of(box->textcolor));
        g.setFont(dt_system_font(12.0f, juce::Font::plain));
        // The area's bottom is always height - 25, which is where the button row starts. Example:
        // height 100 with h = 17 gives y = 37 and a height of 38.
        const juce::Rectangle<int> area(5, static_cast<int>(h) + 20, getWidth() - 10,
                                        getHeight() - static_cast<int>(h) - 45);
        // A short box gives a non-positive height (height 60 with h = 17 gives -2), and then
        // nothing is drawn.
        if (area.isEmpty()) return;
        g.reduceClipRegion(area);
        // Up to 200 lines are drawn, with a minimum horizontal scale of 1.0, so the text is cut by
        // the clip rather than squeezed.
        g.drawFittedText(description, area, juce::Justification::topLeft, 200, 1.0f);
    }

    // Finds the clicked button's slot and notifies the box's listeners with "action" and that
    // slot's action symbol. details_clickbutton reaches this method too.
    void buttonClicked(juce::Button *clicked) override {
        for (size_t i = 0; i < 3; ++i)
            if (buttons[i] && buttons[i] == clicked) {
                object_notify(&box->b.b_ob, dt_sym("action"), actions[i]);
                return;
            }
    }

    // The owning box, whose attributes are read at every update and paint.
    t_details *box;
    // The empty symbol means default mode; details_getname returns this value.
    t_symbol *name = dt_sym("");
    t_symbol *role = dt_sym("");
    // Indexed by slot; a null entry means no button has been made for that slot.
    std::array<juce::HyperlinkButton *, 3> buttons{};
    std::array<t_symbol *, 3> actions{dt_sym(""), dt_sym(""), dt_sym("")};
    juce::AttributedString attributed;
    juce::TextLayout layout;
    bool hasLayout = false;
    juce::String description;
    juce::Font linkfont = dt_system_font(13.0f, juce::Font::underlined);
    bool isdefault = false;
};

// Null before the first view, and null again once the SafePointer sees that its component was
// deleted.
DetailsComponent *details_component(t_details *x) { return x->component ? x->component->getComponent() : nullptr; }

// Accepts patcherview_vis and patcherview_invis and does nothing with them.
void details_nothing(t_details *, t_object *) {}

// Each view gets a new component, and the holder points to the newest one. A component that the
// view did not adopt has no parent, so it is deleted here and the pointer is cleared.
void details_newpatcherview(t_details *x, t_object *view) {
    auto *c = new DetailsComponent(x);
    c->setVisible(true);
    if (!x->component) x->component = new juce::Component::SafePointer<DetailsComponent>();
    *x->component = c;
    object_method(view, dt_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        delete c;
        *x->component = nullptr;
    }
}

// Only forgets the pointer; the view deletes the component itself.
void details_freepatcherview(t_details *x, t_object *) {
    if (x->component) *x->component = nullptr;
}

// The first atom is the name and the second the role; a missing or non-symbol atom gives the empty
// symbol. Example: "show foo" gives name foo and an empty role.
void details_show(t_details *x, t_symbol *, long ac, t_atom *av) {
    DetailsComponent *c = details_component(x);
    if (!c) return;
    t_symbol *name = ac > 0 && atom_gettype(av) == AT_SYM ? atom_getsym(av) : dt_sym("");
    t_symbol *role = ac > 1 && atom_gettype(av + 1) == AT_SYM ? atom_getsym(av + 1) : dt_sym("");
    c->setNameAndRole(name, role);
}

// Writes the empty symbol when no component exists; a null out pointer does nothing.
void details_getname(t_details *x, t_symbol **out) {
    if (!out) return;
    DetailsComponent *c = details_component(x);
    *out = c ? c->name : dt_sym("");
}

// Hands every notification unchanged to the box base.
t_kivo_err details_notify(t_details *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Without a dictionary argument no object is made; if jbox_new fails, the allocation is freed.
void *details_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_details *>(object_alloc(s_details_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 0x43, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->component = nullptr;
    // Empty symbols first, so any attribute missing from the dictionary keeps an empty value.
    x->fontname = x->deftitle = x->defdigest = x->defdesc = dt_sym("");
    for (t_atom *a : {x->button1, x->button2, x->button3}) {
        atom_setsym(a, dt_sym(""));
        atom_setsym(a + 1, dt_sym(""));
    }
    // Runs after those defaults, so the dictionary's values replace them.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// Deleting the holder does not delete the component it points to.
void details_free(t_details *x) {
    // The views delete the components; only the holder is the box's.
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->b);
}

// Registers a four-float64 colour attribute with jgraphics_attr_setrgba as its setter. If it
// cannot be made or added, it is freed and gets none of the style, paint, save or default
// properties.
void dt_colour(t_class *c, const char *name, size_t offset, const char *dflt) {
    t_object *a = attr_offset_array_new(name, dt_sym("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                        static_cast<long>(offset));
    if (!a || class_addattr(c, a) != KIVO_ERR_NONE) {
        if (a) object_free(a);
        return;
    }
    class_attr_addattr_parse(c, name, "style", dt_sym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "paint", dt_sym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "save", dt_sym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "default", dt_sym("float64"), 0, dflt);
}

// A symbol attribute stored at offset, with the default accessors, marked to be saved.
void dt_attr(t_class *c, const char *name, const char *type, size_t offset) {
    t_object *a = attr_offset_new(name, dt_sym(type), 0, nullptr, nullptr, static_cast<long>(offset));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    class_attr_addattr_parse(c, name, "save", dt_sym("long"), 0, "1");
}

// An atom array attribute of up to two atoms, whose count is kept at countoffset.
void dt_button(t_class *c, const char *name, size_t offset, size_t countoffset) {
    t_object *a = attr_offset_array_new(name, dt_sym("atom"), 2, 0, nullptr, nullptr, static_cast<long>(countoffset),
                                        static_cast<long>(offset));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    class_attr_addattr_parse(c, name, "save", dt_sym("long"), 0, "1");
}

} // namespace

extern "C" {

// Places labels left to right from x = 5, each one 25 px above the bottom edge, label width + 5
// wide and 20 high. The next label starts 15 px past the previous label's width. out needs count
// entries.
void details_placebuttons(const double *labelwidths, long count, double height, t_rect *out) {
    double x = 5;
    for (long i = 0; i < count; ++i) {
        out[i] = t_rect{x, height - 25, labelwidths[i] + 5, 20};
        x += labelwidths[i] + 15;
    }
}

// Returns -1 when the box is not a details box or has no component. Buttons are listed without
// gaps in slot order, the same as in resized.
long details_probe(t_object *box, t_details_probe *out) {
    if (!box || !out || object_classname(box) != dt_sym("details")) return -1;
    auto *x = reinterpret_cast<t_details *>(box);
    DetailsComponent *c = details_component(x);
    if (!c) return -1;
    // Zeroing first leaves the unused button entries at zero.
    std::memset(out, 0, sizeof *out);
    out->isdefault = c->isdefault;
    long n = 0;
    for (auto *b : c->buttons) {
        if (!b) continue;
        out->visible[n] = b->isVisible();
        const auto r = b->getBounds();
        out->rects[n] = t_rect{static_cast<double>(r.getX()), static_cast<double>(r.getY()),
                               static_cast<double>(r.getWidth()), static_cast<double>(r.getHeight())};
        ++n;
    }
    out->buttons = n;
    // The title is the runs' plain text; strncpy_zero fits it into the buffer.
    strncpy_zero(out->title, c->attributed.getText().toRawUTF8(), sizeof out->title);
    strncpy_zero(out->description, c->description.toRawUTF8(), sizeof out->description);
    out->background = c->isdefault ? x->defaultbgcolor : x->bgcolor;
    return 0;
}

// n counts only made buttons, so n = 0 is the first existing one even when button1 is unset; an n
// past the end does nothing.
void details_clickbutton(t_object *box, long n) {
    if (!box || object_classname(box) != dt_sym("details")) return;
    DetailsComponent *c = details_component(reinterpret_cast<t_details *>(box));
    if (!c) return;
    for (auto *b : c->buttons)
        if (b && n-- == 0) {
            c->buttonClicked(b);
            return;
        }
}

// Returns at once once the class exists; if class_new fails, the static stays null so a later call
// can try again.
void details_initclass(void) {
    if (s_details_class) return;
    t_class *c = class_new("details", as_method(details_new), as_method(details_free),
                           static_cast<long>(sizeof(t_details)), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(details_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(details_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(details_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(details_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(details_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(details_show), "show", AT_GIMME, 0);
    class_addmethod(c, as_method(details_getname), "getname", AT_CANT, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", dt_sym("float64"), 0, "0. 0. 100. 100.");
    dt_attr(c, "fontname", "symbol", offsetof(t_details, fontname));
    dt_attr(c, "deftitle", "symbol", offsetof(t_details, deftitle));
    dt_attr(c, "defdigest", "symbol", offsetof(t_details, defdigest));
    dt_attr(c, "defdesc", "symbol", offsetof(t_details, defdesc));
    // Each button's count is its own long inside buttoncount, at an offset of sizeof(long) times
    // its index.
    dt_button(c, "button1", offsetof(t_details, button1), offsetof(t_details, buttoncount));
    dt_button(c, "button2", offsetof(t_details, button2), offsetof(t_details, buttoncount) + sizeof(long));
    dt_button(c, "button3", offsetof(t_details, button3), offsetof(t_details, buttoncount) + 2 * sizeof(long));
    // A box dictionary normally gives the colours; without them the box
    // is still legible: dark text on light grounds.
    dt_colour(c, "bgcolor", offsetof(t_details, bgcolor), "1. 1. 1. 1.");
    dt_colour(c, "defaultbgcolor", offsetof(t_details, defaultbgcolor), "0.93 0.93 0.93 1.");
    dt_colour(c, "titlecolor", offsetof(t_details, titlecolor), "0. 0. 0. 1.");
    dt_colour(c, "defaulttitlecolor", offsetof(t_details, defaulttitlecolor), "0.3 0.3 0.3 1.");
    dt_colour(c, "textcolor", offsetof(t_details, textcolor), "0.2 0.2 0.2 1.");
    dt_colour(c, "linkcolor", offsetof(t_details, linkcolor), "0.16 0.37 0.75 1.");
    // The static is set only after registration in the "box" name space.
    class_register(dt_sym("box"), c);
    s_details_class = c;
}

} // extern "C"
