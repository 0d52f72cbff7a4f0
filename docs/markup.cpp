/*
 * The "markup" box: a markup text shown as wrapped rich text with links.
 *
 * The box stores the text and lays it out into the MarkupComponent of its
 * newest view whenever the text or a painted attribute changes. A clicked
 * link comes back as "action": to the listener when one is set, to a named
 * receiver for a target that begins with ";", else out of the outlet.
 *
 * Invariants:
 *   - `component` is a safe pointer to the component of the newest view;
 *     the view owns the component and may delete it at any time;
 *   - `text` is null before the first setting, else an owned sysmem block;
 *   - the element table holds t_element blocks the box owns; the table
 *     itself never frees them (replacing and "undefine_element" do).
 *
 * Main thread only.
 */
#include "docs/hypertext.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "kernel/obex_internal.h"
#include "kivo/jboxmess.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

constexpr long kMarkupBoxFlags = JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH | JBOX_FLAG_DRAWFIRSTIN;

struct t_markup {
    t_jbox b;
    // Heap-allocated holder, created by the first "newpatcherview" and reused for every later
    // view, so `component` always names the newest view's component; deleting the holder in
    // markup_free leaves the component itself to the view.
    juce::Component::SafePointer<MarkupComponent> *component; // owned holder
    t_outlet *outlet;
    int32_t border;
    char *text; // owned, or null
    t_jrgba textcolor;
    t_jrgba linkcolor;
    t_jrgba bgcolor;
    t_object *listener; // not owned
    t_symbol *listenermessage;
    int32_t justification;
    char linkunderline;
    char linkbold;
    char preservehref;
    char noviewport;
    t_hashtab *elements; // owned; values are owned t_element blocks
    // Created lazily by markup_attr_gettext and replaced only when its contents no longer match
    // `text`.
    t_string *textobj;   // owned: what the "text" getter lends out
};

// Set only at the very end of markup_initclass, which returns early once it is non-null, so the
// class is built and registered once.
t_class *s_markup_class = nullptr;

t_symbol *mu_sym(const char *s) { return gensym(s); }

// Null both before any view has created the holder and after the view has deleted its component,
// so every caller checks the result before drawing.
MarkupComponent *mu_component(t_markup *x) { return x->component ? x->component->getComponent() : nullptr; }

// The new block is filled before the old one is freed, so `text` may point into `x->text` itself
// without reading freed memory.
void mu_settext(t_markup *x, const char *text) {
    const size_t n = std::strlen(text);
    char *t = sysmem_newptr(static_cast<t_ptr_size>(n + 1));
    std::memcpy(t, text, n + 1);
    if (x->text) sysmem_freeptr(x->text);
    x->text = t;
}

// Builds a fresh layout on every call from the stored text, the element table, the colours, font
// and link style, and discards it afterwards; with no live component or no text it does nothing,
// so an unset box never parses.
void markup_layout(t_markup *x) {
    MarkupComponent *c = mu_component(x);
    if (!c || !x->text) return;
    t_layout *l = layout_new();
    if (!l) return;
    layout_setcomponent(l, c);
    layout_setbgcolor(l, &x->bgcolor);
    layout_setjustification(l, x->justification);
    layout_setinitialfont(l, jbox_get_fontname(&x->b.b_ob), static_cast<long>(jbox_get_fontsize(&x->b.b_ob)),
                          &x->textcolor);
    layout_setlinkstyle(l, x->linkbold, x->linkunderline, &x->linkcolor);
    layout_initparsing(l, x->text, x->elements);
    // Only a successful parse repaints; on failure the component is not repainted and the error
    // line and parsed text are posted instead.
    if (layout_parse(l)) {
        object_free(l);
        c->repaint();
        jbox_redraw(&x->b);
        return;
    }
    object_error(&x->b.b_ob, "parsing error at line %ld: %s", layout_errorline(l), layout_errorstring(l));
    object_post(&x->b.b_ob, "text: %s", l->text ? l->text : "");
    object_free(l);
}

// Text of atoms: plain (no symbol quoted) or the default conversion.
std::string mu_atomtext(long ac, t_atom *av, bool plain) {
    // Returns an empty string for no atoms or a failed conversion, and frees the buffer that
    // atom_gettext allocates.
    if (ac <= 0 || !av) return {};
    long size = 0;
    char *t = nullptr;
    if (atom_gettext(ac, av, &size, &t, plain ? KIVO_GETTEXT_PLAIN : 0) != KIVO_ERR_NONE || !t) return {};
    std::string s(t);
    sysmem_freeptr(t);
    return s;
}

// With stored text "there", prepending "Hi" gives "Hi there"; with no or empty stored text the
// result is just "Hi", with no separator.
void markup_prepend2(t_markup *x, const char *text) {
    if (!text) text = "";
    if (x->text && x->text[0])
        mu_settext(x, (std::string(text) + " " + x->text).c_str());
    else
        mu_settext(x, text);
    markup_layout(x);
}

// Prepend and append convert atoms with the plain conversion, so symbols are not quoted.
void markup_prepend(t_markup *x, t_symbol *, long ac, t_atom *av) {
    markup_prepend2(x, mu_atomtext(ac, av, true).c_str());
}

// The space is always inserted, so appending "foo" to empty or unset text gives " foo".
void markup_append(t_markup *x, t_symbol *, long ac, t_atom *av) {
    mu_settext(x, (std::string(x->text ? x->text : "") + " " + mu_atomtext(ac, av, true)).c_str());
    markup_layout(x);
}

// Unlike prepend and append, set uses the default conversion, so symbols may come out quoted.
void markup_set(t_markup *x, t_symbol *, long ac, t_atom *av) {
    mu_settext(x, mu_atomtext(ac, av, false).c_str());
    markup_layout(x);
}

// Bypasses markup_layout and fills the component's hypertext directly with three fixed runs; it is
// registered as "__test" and does nothing without a live component.
void markup_test(t_markup *x) {
    MarkupComponent *c = mu_component(x);
    if (!c) return;
    HypertextComponent *h = c->getLayout();
    h->clear();
    const juce::Font plain = markup_font("Arial", 13.0f, juce::Font::plain);
    const juce::Font bold = markup_font("Arial", 13.0f, juce::Font::bold);
    h->appendText("foo", plain, juce::Colours::black);
    h->appendText("bar", bold, juce::Colours::black);
    h->appendText("bas", plain, juce::Colours::black);
    jbox_redraw(&x->b);
}

void markup_escapedtext(t_markup *, const char *text, char **result) { markup_escapedtext_util(text, result); }

bool mu_isnumber(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// Expects name and format symbols followed by four numbers (link, bold, italic, underline), each
// read as a long and treated as true when nonzero, plus an optional seventh hex colour symbol.
void markup_define_element(t_markup *x, t_symbol *, long ac, t_atom *av) {
    if (ac < 6 || !av) {
        object_error(&x->b.b_ob, "not enough arguments for define_element");
        return;
    }
    if (atom_gettype(av) != AT_SYM || atom_gettype(av + 1) != AT_SYM || !mu_isnumber(av + 2) ||
        !mu_isnumber(av + 3) || !mu_isnumber(av + 4) || !mu_isnumber(av + 5)) {
        object_error(&x->b.b_ob, "bad arguments for define_element: name, format, link, bold, italic, underline");
        return;
    }
    // Without a colour argument the element keeps this all-zero colour.
    t_jrgba colour{0, 0, 0, 0};
    if (ac > 6 && atom_gettype(av + 6) == AT_SYM) layout_hexcolorstring2jrgba(atom_getsym(av + 6)->name, &colour);
    t_symbol *name = atom_getsym(av);
    t_element *e = element_new(name, atom_getsym(av + 1), atom_getlong(av + 2) != 0, atom_getlong(av + 3) != 0,
                               atom_getlong(av + 4) != 0, atom_getlong(av + 5) != 0, &colour);
    t_element *old = nullptr;
    // The table does not free its values, so a redefinition first removes the old entry with
    // chuckkey and frees its block before storing the new one.
    if (hashtab_lookup(x->elements, name, reinterpret_cast<t_object **>(&old)) == KIVO_ERR_NONE && old) {
        hashtab_chuckkey(x->elements, name);
        sysmem_freeptr(old);
    }
    hashtab_store(x->elements, name, reinterpret_cast<t_object *>(e));
}

// A null name or a name not in the table is ignored.
void markup_undefine_element(t_markup *x, t_symbol *name) {
    t_element *old = nullptr;
    if (!name || hashtab_lookup(x->elements, name, reinterpret_cast<t_object **>(&old)) != KIVO_ERR_NONE || !old)
        return;
    hashtab_chuckkey(x->elements, name);
    sysmem_freeptr(old);
}

// A ";" target runs from the queue, not inside the click: the receiver may
// free the patcher that holds this box. The receiver is looked up when the
// message runs, so one that went away in between gets nothing.
// The atoms are the selector and its arguments.
void mu_send_to_receiver(void *, t_symbol *receiver, short ac, t_atom *av) {
    if (!receiver || !receiver->thing || ac < 1 || !av) return;
    if (atom_gettype(av) == AT_SYM)
        object_method_typed(receiver->thing, atom_getsym(av), ac - 1, av + 1, nullptr);
    else
        object_method_typed(receiver->thing, gensym("list"), ac, av, nullptr);
}

// Routes a clicked link's target string: with `preservehref` on, the whole target goes out
// unparsed; otherwise it is parsed into atoms and dispatched.
void markup_action(t_markup *x, const char *target) {
    if (!target) return;
    // A listener counts only when both it and a non-empty message name are set.
    const bool listening = x->listener && x->listenermessage && x->listenermessage->name[0];
    if (x->preservehref) {
        if (listening)
            object_method(x->listener, x->listenermessage, target);
        else
            outlet_anything(x->outlet, gensym(target), 0, nullptr);
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    // A parse failure or an empty parse drops the click, freeing any atoms parse returned.
    if (atom_setparse(&ac, &av, target) != KIVO_ERR_NONE || ac <= 0 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    // For "; volume set 5" the parse gives four atoms, so the receiver is "volume" and the two
    // atoms "set 5" are queued; a ";" with fewer than three atoms falls through to the listener or
    // outlet branch.
    if (atom_gettype(av) == AT_SEMI && ac >= 3) {
        t_symbol *receiver = atom_gettype(av + 1) == AT_SYM ? atom_getsym(av + 1) : nullptr;
        // Nothing is queued when the receiver name has no bound object at click time.
        if (receiver && receiver->thing)
            defer_low(nullptr, mu_send_to_receiver, receiver, static_cast<short>(ac - 2), av + 2);
    } else if (listening) {
        // The listener gets the atom count packed into the pointer argument, followed by the
        // atoms.
        object_method(x->listener, x->listenermessage, reinterpret_cast<void *>(static_cast<t_ptr_int>(ac)), av);
    } else {
        outlet_atoms(x->outlet, static_cast<short>(ac), av);
    }
    // Freed on every parsed path, including the deferred one.
    sysmem_freeptr(av);
}

// Answers only for the "text" attribute and leaves the outputs untouched for any other name.
void markup_getattrtext(t_markup *x, t_symbol *attr, long *size, char **text) {
    if (attr != mu_sym("text") || !size || !text) return;
    // The box keeps the text: the caller reads it and does not free it.
    static char empty[1] = {0};
    *text = x->text ? x->text : empty;
    *size = x->text ? static_cast<long>(std::strlen(x->text)) : 0;
}

// A message value of 1 describes the inlet; any other value describes the outlet; the buffer is
// filled to at most 512 bytes.
void markup_assist(t_markup *, void *, long m, long, char *s) {
    if (m == 1)
        strncpy_zero(s, str_tr("Messages to Set or Modify Text"), 512);
    else
        strncpy_zero(s, str_tr("Output When Link Clicked"), 512);
}

// Each new view gets its own component, and the shared holder is pointed at it, so older views'
// components are no longer laid out by this box.
void markup_newpatcherview(t_markup *x, t_object *view) {
    auto *c = new MarkupComponent(&x->b.b_ob, x->noviewport == 0);
    c->setVisible(true);
    c->setBorderSize(x->border);
    if (!x->component) x->component = new juce::Component::SafePointer<MarkupComponent>();
    *x->component = c;
    object_method(view, mu_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    // A component the view did not adopt is deleted here, and the safe pointer then reads null, so
    // later layouts skip it.
    if (!c->getParentComponent()) {
        delete c;
        return;
    }
    if (x->text) markup_layout(x);
}

// View visibility and view-free messages are accepted and ignored.
void markup_nothing(t_markup *, t_object *) {}

t_kivo_err markup_notify(t_markup *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    // Reacts only to this box's own attribute changes, relaying out for any attribute marked
    // "paint", which covers the colours and the link on/off flags.
    if (msg == mu_sym("attr_modified") && sender == x && data) {
        t_symbol *name = attr_getname(static_cast<t_attr *>(data));
        // The text, border and justification setters lay out themselves.
        if (name && name != mu_sym("text") && name != mu_sym("border") && name != mu_sym("justification") &&
            object_attr_attr_getlong(&x->b.b_ob, name, mu_sym("paint")))
            markup_layout(x);
    }
    // Every notification is still passed on to the box base class.
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Hands back one atom holding a string object; when the caller supplies no atom storage a single
// atom is allocated for it.
t_kivo_err markup_attr_gettext(t_markup *x, void *, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    // Readers copy the string object they are lent (as the box writer
    // does) and never free it: the box keeps one and refills it.
    const char *text = x->text ? x->text : "";
    // The string object is rebuilt only when its contents differ from the current text, so
    // repeated reads lend the same object.
    if (!x->textobj) {
        x->textobj = string_new(text);
    } else if (std::strcmp(string_getptr(x->textobj), text) != 0) {
        object_free(x->textobj);
        x->textobj = string_new(text);
    }
    *ac = 1;
    atom_setobj(*av, x->textobj);
    return KIVO_ERR_NONE;
}

// Accepts a single string object (its text read through "getptr"), a single symbol taken verbatim,
// or any other atom list converted with the default conversion; an empty list yields empty text.
t_kivo_err markup_attr_settext(t_markup *x, void *, long ac, t_atom *av) {
    if (ac == 1 && av && atom_gettype(av) == AT_OBJ && atom_getobj(av)) {
        const char *t = static_cast<const char *>(object_method(atom_getobj(av), mu_sym("getptr")));
        mu_settext(x, t ? t : "");
    } else if (ac == 1 && av && atom_gettype(av) == AT_SYM) {
        mu_settext(x, atom_getsym(av)->name);
    } else {
        mu_settext(x, mu_atomtext(ac, av, false).c_str());
    }
    markup_layout(x);
    return KIVO_ERR_NONE;
}

// With no atoms the stored border is kept, but it is still reapplied to the component and the text
// relaid out.
t_kivo_err markup_attr_setborder(t_markup *x, void *, long ac, t_atom *av) {
    if (ac > 0 && av) x->border = static_cast<int32_t>(atom_getlong(av));
    if (MarkupComponent *c = mu_component(x)) c->setBorderSize(x->border);
    markup_layout(x);
    return KIVO_ERR_NONE;
}

// Codes 2 and 1 select right and centred; 0 and any other value select left, while the raw code is
// still stored and passed to the layout.
void markup_setjustification(t_markup *x, long code) {
    x->justification = static_cast<int32_t>(code);
    MarkupComponent *c = mu_component(x);
    if (!c) return;
    if (code == 2)
        c->getLayout()->setJustification(juce::Justification::right);
    else if (code == 1)
        c->getLayout()->setJustification(juce::Justification::centred);
    else
        c->getLayout()->setJustification(juce::Justification::left);
}

t_kivo_err markup_attr_setjustification(t_markup *x, void *, long ac, t_atom *av) {
    if (ac > 0 && av) markup_setjustification(x, static_cast<long>(atom_getlong(av)));
    markup_layout(x);
    return KIVO_ERR_NONE;
}

void *markup_new(t_symbol *, long argc, t_atom *argv) {
    // A box is created only when its arguments carry a dictionary, which is then applied to the
    // attributes.
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_markup *>(object_alloc(s_markup_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, kMarkupBoxFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // Routes the first inlet's messages to the box object itself.
    x->b.b_firstin = &x->b.b_ob;
    x->outlet = static_cast<t_outlet *>(outlet_new(x, nullptr));
    x->text = nullptr;
    x->noviewport = 0;
    x->textcolor = t_jrgba{0, 0, 0, 1};
    x->linkcolor = t_jrgba{0, 0, 1, 1};
    x->linkunderline = 1;
    x->elements = hashtab_new(0);
    // The data flag keeps the table from freeing its values, which is why the box frees elements
    // itself.
    hashtab_flags(x->elements, HASHTAB_FLAG_DATA | HASHTAB_FLAG_SILENT);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// Called for each table entry in markup_free to free its element block.
void mu_free_element(t_hashtab_entry *e, void *) {
    if (e && e->value) sysmem_freeptr(e->value);
}

void markup_free(t_markup *x) {
    // Elements are freed before the table so that no block is left without an owner.
    if (x->elements) {
        hashtab_funall(x->elements, reinterpret_cast<t_hashtab_fn>(mu_free_element), nullptr);
        object_free(x->elements);
        x->elements = nullptr;
    }
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->b);
    if (x->textobj) object_free(x->textobj);
    x->textobj = nullptr;
    if (x->text) sysmem_freeptr(x->text);
    x->text = nullptr;
}

// Adds an offset attribute with the given type and optional setter and no getter, freeing it when
// the class refuses it.
void mu_attr(t_class *c, const char *name, const char *type, size_t offset, method set = nullptr) {
    t_object *a = attr_offset_new(name, mu_sym(type), 0, nullptr, set, static_cast<long>(offset));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

// Label and category are translated; the style is parsed as given.
void mu_look(t_class *c, const char *name, const char *label, const char *category, const char *style) {
    if (label) class_attr_addattr_format(c, name, "label", mu_sym("symbol"), 0, "s", gensym_tr(label));
    if (category) class_attr_addattr_format(c, name, "category", mu_sym("symbol"), 0, "s", gensym_tr(category));
    if (style) class_attr_addattr_parse(c, name, "style", mu_sym("symbol"), 0, style);
}

// Sets the named attribute-attribute to the long value 1.
void mu_flag(t_class *c, const char *name, const char *setting) {
    class_attr_addattr_parse(c, name, setting, mu_sym("long"), 0, "1");
}

// Each colour is four float64 values at the given offset, set through the standard RGBA setter,
// and flagged save, paint and basic so changes are stored and relaid out.
void mu_colour(t_class *c, const char *name, size_t offset, const char *label, const char *dflt) {
    t_object *a = attr_offset_array_new(name, mu_sym("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                        static_cast<long>(offset));
    if (!a) return;
    if (class_addattr(c, a) != KIVO_ERR_NONE) {
        object_free(a);
        return;
    }
    mu_look(c, name, label, "Color", "rgba");
    mu_flag(c, name, "save");
    mu_flag(c, name, "paint");
    mu_flag(c, name, "basic");
    class_attr_addattr_parse(c, name, "default", mu_sym("float64"), 0, dflt);
}

} // namespace

// Builds and registers the class once; a failed class_new leaves the static null, so a later call
// tries again.
void markup_initclass(void) {
    if (s_markup_class) return;
    t_class *c = class_new("markup", as_method(markup_new), as_method(markup_free),
                           static_cast<long>(sizeof(t_markup)), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_FONTATTR);
    class_addmethod(c, as_method(markup_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(markup_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(markup_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(markup_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(markup_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(markup_action), "action", AT_CANT, 0);
    class_addmethod(c, as_method(markup_getattrtext), "getattrtext", AT_CANT, 0);
    class_addmethod(c, as_method(markup_prepend), "prepend", AT_GIMME, 0);
    class_addmethod(c, as_method(markup_prepend2), "prepend2", AT_CANT, 0);
    class_addmethod(c, as_method(markup_append), "append", AT_GIMME, 0);
    class_addmethod(c, as_method(markup_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(markup_test), "__test", 0);
    class_addmethod(c, as_method(markup_escapedtext), "escapedtext", AT_CANT, 0);
    class_addmethod(c, as_method(markup_define_element), "define_element", AT_GIMME, 0);
    class_addmethod(c, as_method(markup_undefine_element), "undefine_element", AT_SYM, 0);
    class_addmethod(c, as_method(markup_assist), "assist", AT_CANT, 0);

    // New boxes default to a 200 by 200 rectangle.
    class_attr_addattr_parse(c, "patching_rect", "default", mu_sym("float64"), 0, "0. 0. 200. 200.");

    mu_attr(c, "border", "int32", offsetof(t_markup, border), as_method(markup_attr_setborder));
    mu_look(c, "border", "Border Size", "Appearance", nullptr);
    mu_flag(c, "border", "save");
    mu_flag(c, "border", "paint");

    // The text attribute has both a custom getter and setter and no storage offset, so reads and
    // writes always go through markup_attr_gettext and markup_attr_settext.
    t_object *text = attr_offset_new("text", mu_sym("atom"), 0, as_method(markup_attr_gettext),
                                     as_method(markup_attr_settext), 0);
    if (text && class_addattr(c, text) != KIVO_ERR_NONE) object_free(text);
    mu_look(c, "text", "Source Text", "Text", "text_large_stringobject");
    mu_flag(c, "text", "save");
    mu_flag(c, "text", "paint");
    mu_flag(c, "text", "basic");

    mu_colour(c, "bgcolor", offsetof(t_markup, bgcolor), "Background Color", "0. 0. 0. 0.");
    mu_colour(c, "textcolor", offsetof(t_markup, textcolor), "Text Color", "0. 0. 0. 1.");
    mu_colour(c, "linkcolor", offsetof(t_markup, linkcolor), "Link Color", "0. 0. 1. 1.");

    // No getter or setter is given, so the listener pointer is written straight into the field,
    // and the field does not own the object.
    t_object *listener = attr_offset_new("listener", mu_sym("object"), 512, nullptr, nullptr,
                                         static_cast<long>(offsetof(t_markup, listener)));
    if (listener && class_addattr(c, listener) != KIVO_ERR_NONE) object_free(listener);
    mu_flag(c, "listener", "invisible");
    mu_attr(c, "listenermessage", "symbol", offsetof(t_markup, listenermessage));
    mu_flag(c, "listenermessage", "invisible");

    const struct {
        const char *name;
        size_t offset;
        const char *dflt;
        const char *label;
    } onoffs[] = {{"linkunderline", offsetof(t_markup, linkunderline), "1", "Underline Links"},
                  {"linkbold", offsetof(t_markup, linkbold), "0", "Links in Boldface"},
                  {"preservehref", offsetof(t_markup, preservehref), "0", "Output HREFs as Symbols"}};
    // Each on/off flag is a char attribute flagged "paint", so toggling it triggers a relayout
    // through markup_notify.
    for (const auto &o : onoffs) {
        mu_attr(c, o.name, "char", o.offset);
        mu_look(c, o.name, o.label, "Text", "onoff");
        mu_flag(c, o.name, "save");
        mu_flag(c, o.name, "paint");
        class_attr_addattr_parse(c, o.name, "default", mu_sym("char"), 0, o.dflt);
    }

    mu_attr(c, "justification", "int32", offsetof(t_markup, justification),
            as_method(markup_attr_setjustification));
    mu_look(c, "justification", "Justification", "Text", "enumindex");
    // The enum labels map to the justification codes 0, 1 and 2 that markup_setjustification
    // reads.
    class_attr_addattr_format(c, "justification", "enumvals", mu_sym("symbol"), 0, "sss", gensym_tr("left"),
                              gensym_tr("center"), gensym_tr("right"));
    mu_flag(c, "justification", "save");
    mu_flag(c, "justification", "paint");
    class_attr_addattr_parse(c, "justification", "default", mu_sym("int32"), 0, "0");

    // Read only when a view creates its component, so changing it affects only later views.
    mu_attr(c, "noviewport", "char", offsetof(t_markup, noviewport));
    mu_flag(c, "noviewport", "save");
    mu_flag(c, "noviewport", "invisible");

    class_register(mu_sym("box"), c);
    // Interns the tag names once, during class setup.
    for (const char *n : {"b", "i", "u", "br", "a", "link"}) gensym(n);
    // The layout class is set up before the markup class pointer is published.
    layout_initclass();
    s_markup_class = c;
}
