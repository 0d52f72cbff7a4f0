/*
 * The "dict.view" box: a dictionary shown as a tree (juce::TreeView), and
 * "dvwindow", a window holding one such box for a dictionary of its own.
 *
 * Invariants:
 * - A dictionary found by name holds one reference (dictobj_findregistered_retain),
 *   released when the box changes dictionaries or is freed; one handed over
 *   with "setdictionary" is borrowed and never released.
 * - The views own the components; the box keeps safe pointers to those it
 *   made and clears their back pointer when it is freed first.
 * - A tree is at most kMaxDepth levels deep, so a dictionary holding itself
 *   (or nested 100,000 levels) is shown cut, never recursed without end.
 *
 * Main thread only: names and notifications come through defer.
 */
#include "objects/dictview.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/atomarray.h"
#include "kivo/dictobj.h"
#include "kivo/jgraphics.h"
#include "kivo/json.h"
#include "kivo/stringobj.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

// Symbols made here are compared by pointer in is_class and the notify handlers, so those checks
// rely on the same text always yielding the same symbol.
t_symbol *dvsym(const char *s) { return gensym(s); }

class DictionaryViewComponent;
using ViewRef = juce::Component::SafePointer<DictionaryViewComponent>;

// The t_jbox comes first so a t_object pointer to the box can be reinterpreted as this struct, as
// describe and make_component do.
struct t_dict_view {
    t_jbox b;
    std::vector<ViewRef> *views; // owned list; the views own the components
    t_dictionary *dict;          // shown, or null
    t_symbol *name;              // the name it was found under, or the empty symbol
    char borrowed;               // 1: handed over by "setdictionary"
    // Each colour holds red, green, blue and alpha. They are written through the attribute offsets
    // registered in dictionaryview_initclass and read by dview_colour.
    double bgcolor[4];
    double stripecolor[4];
    double textcolor[4];
};

// Both are set once by dictionaryview_initclass; s_dictview_class also stops a second call from
// registering the classes again.
t_class *s_dictview_class = nullptr;
t_class *s_dvwindow_class = nullptr;

// c must point at four values in red, green, blue, alpha order, as fromFloatRGBA takes floats from
// 0 to 1.
juce::Colour dview_colour(const double *c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                                       static_cast<float>(c[3]));
}

juce::String atom_text(const t_atom &a) {
    switch (atom_gettype(&a)) {
    case AT_LONG:
        return juce::String(static_cast<juce::int64>(atom_getlong(&a)));
    case AT_FLOAT: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", atom_getfloat(&a));
        return buf;
    }
    case AT_SYM:
        return juce::String::fromUTF8(atom_getsym(&a)->name).substring(0, 511);
    default:
        return {};
    }
}

// A null object never matches. Otherwise the class name's symbol is compared with the one for
// name.
bool is_class(t_object *o, const char *name) { return o && object_classname(o) == dvsym(name); }

// ---- items

// Rows at odd positions (counted from 1) take the background colour, the
// others the stripe; the fill reaches left over the indent.
void paint_row_background(juce::TreeViewItem &item, t_dict_view *box, juce::Graphics &g, int width, int height) {
    // box is null once the component has been told to forget it; nothing is then painted.
    if (!box) return;
    // Row numbers count from 0, so row 0 (the first visible row) gets the background and row 1
    // gets the stripe.
    const int row = item.getRowNumberInTree();
    g.setColour(dview_colour(row % 2 == 0 ? box->bgcolor : box->stripecolor));
    // indent is the item's x offset in the tree. Starting the fill at -indent and widening it by
    // the same amount keeps the right edge in place: indent 48 and width 200 fill from -48 with
    // width 248.
    const int indent = item.getItemPosition(false).getX();
    g.fillRect(-indent, 0, width + indent, height);
}

// Row for the hidden root, a nested dictionary, or an array holding objects. box is the address of
// the component's own box field, so forgetBox silences every item at once.
class BranchItem final : public juce::TreeViewItem {
public:
    // A count of 0 leaves the name bare. For example, "list" with 3 becomes "list (3)".
    BranchItem(t_dict_view **owner, juce::String name, int count = 0)
        : box(owner), text(count ? name + " (" + juce::String(count) + ")" : name) {
        setDrawsInLeftMargin(true);
        setLinesDrawnForSubItems(false);
    }
    // Always true, so even an empty nested dictionary gets an open/close triangle.
    bool mightContainSubItems() override { return true; }
    // -1 lets the row stretch to the tree's width.
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return 20; }
    juce::String getUniqueName() const override { return text; }
    void paintItem(juce::Graphics &g, int width, int height) override {
        paint_row_background(*this, *box, g, width, height);
        if (!*box) return;
        g.setColour(dview_colour((*box)->textcolor));
        g.setFont(juce::Font(13.0f));
        g.drawText(text, 5, 0, width - 5, height, juce::Justification::centredLeft, false);
    }
    // Draws its own triangle in the text colour, pointing down when open and right when closed. It
    // ignores the colour and hover state JUCE passes in.
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour, bool) override {
        if (!*box) return;
        const float h = area.getHeight(), x0 = area.getX(), y0 = area.getY();
        juce::Path p;
        if (isOpen())
            p.addTriangle(x0 + 9, y0 + h / 2 - 4, x0 + 13.5f, y0 + h / 2 + 4, x0 + 18, y0 + h / 2 - 4);
        else
            p.addTriangle(x0 + 10, y0 + h / 2 - 4.5f, x0 + 17, y0 + h / 2, x0 + 10, y0 + h / 2 + 4.5f);
        g.setColour(dview_colour((*box)->textcolor));
        g.fillPath(p);
    }
    // Read by describeItem for the "+ " lines.
    const juce::String &label() const { return text; }

private:
    t_dict_view **box;
    juce::String text;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BranchItem)
};

// Row showing one key and the text of its value. The text is fixed when the row is built, so any
// change to the dictionary needs regenerateTree to appear.
class LeafItem final : public juce::TreeViewItem {
public:
    LeafItem(t_dict_view **owner, juce::String k, juce::String v) : box(owner), key(std::move(k)), value(std::move(v)) {
        setDrawsInLeftMargin(true);
    }
    bool mightContainSubItems() override { return false; }
    juce::String getUniqueName() const override { return key + key; }
    // -1 (stretch) until the first paint; after that, the width measured in the latest paint.
    int getItemWidth() const override { return width; }
    int getItemHeight() const override { return 20; }
    // The label is drawn in the plain font and the value in bold right after it. With a 40 px
    // label and a 30 px value, the value starts at x 45 and width becomes 80.
    void paintItem(juce::Graphics &g, int w, int h) override {
        paint_row_background(*this, *box, g, w, h);
        if (!*box) return;
        // The cut to 511 characters counts the ": " too.
        const juce::String label = (key + ": ").substring(0, 511);
        juce::Font plain(13.0f), bold(13.0f, juce::Font::bold);
        const int labelWidth = plain.getStringWidth(label);
        const int valueWidth = bold.getStringWidth(value);
        g.setColour(dview_colour((*box)->textcolor));
        g.setFont(plain);
        g.drawText(label, 5, 0, labelWidth + 1, h, juce::Justification::centredLeft, false);
        g.setFont(bold);
        g.drawText(value, 5 + labelWidth, 0, valueWidth + 1, h, juce::Justification::centredLeft, false);
        // Stored for getItemWidth, so the row's reported width follows the text measured in this
        // paint.
        width = labelWidth + valueWidth + 10;
    }
    void itemClicked(const juce::MouseEvent &) override {}
    void itemDoubleClicked(const juce::MouseEvent &) override {}
    // Read by describeItem for the "- " lines.
    juce::String line() const { return key + ": " + value; }

private:
    t_dict_view **box;
    juce::String key;
    juce::String value; // the value's text, taken when the tree is built
    int width = -1;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LeafItem)
};

// ---- the component

class DictionaryViewComponent final : public juce::Component {
public:
    // The root stays hidden and open, and new items default to open, so the whole dictionary shows
    // expanded. The tree is built right away from box->dict.
    explicit DictionaryViewComponent(t_dict_view *b) : box(b), root(&box, "root") {
        tree.setIndentSize(24);
        tree.setDefaultOpenness(true);
        tree.setRootItem(&root);
        tree.setRootItemVisible(false);
        tree.setMultiSelectEnabled(false);
        root.setOpen(true);
        addAndMakeVisible(tree);
        regenerateTree();
    }
    // The root is a member, not owned by the tree, so it is detached from the tree before its
    // sub-items are deleted.
    ~DictionaryViewComponent() override {
        tree.setRootItem(nullptr);
        root.clearSubItems();
    }

    // Fills behind the tree with the background colour; after forgetBox nothing is drawn.
    void paint(juce::Graphics &g) override {
        if (box) g.fillAll(dview_colour(box->bgcolor));
    }
    void resized() override { tree.setBounds(getLocalBounds()); }

    /* The box is going away first: nothing of it is read again. */
    void forgetBox() { box = nullptr; }

    // Drops every item and rebuilds from depth 0 when a dictionary is shown; a null dictionary
    // leaves an empty tree. treeHasChanged makes the tree lay out again, and the view scrolls back
    // to the top.
    void regenerateTree() {
        root.clearSubItems();
        if (box && box->dict) addDictionaryToItem(box->dict, root, 0);
        root.treeHasChanged();
        if (auto *vp = tree.getViewport()) vp->setViewPosition(0, 0);
    }

    // Gives a text outline of the tree with two spaces per level: "+ label" for branches and "-
    // key: value" for leaves. The sample window dictionary gives "- number: 74" and, under "+
    // nested", "  - colour: blue".
    std::string describe() const {
        std::string out;
        describeItem(root, 0, out);
        return out;
    }

private:
    // Walks the keys in the dictionary's order and reads one atom per key. Longs, floats and
    // symbols become leaves. Dictionaries and atomarrays become branches or leaves. Other objects
    // are warned about, and null objects and other atom types are skipped. If the keys cannot be
    // fetched, nothing is added.
    void addDictionaryToItem(t_dictionary *d, juce::TreeViewItem &item, int depth) {
        long n = 0;
        t_symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &n, &keys) != KIVO_ERR_NONE) return;
        for (long i = 0; i < n; ++i) {
            t_atom a;
            if (dictionary_getatom(d, keys[i], &a) != KIVO_ERR_NONE) continue;
            const juce::String key = juce::String::fromUTF8(keys[i]->name);
            switch (atom_gettype(&a)) {
            case AT_LONG:
            case AT_FLOAT:
            case AT_SYM:
                item.addSubItem(new LeafItem(&box, key, atom_text(a)));
                break;
            case AT_OBJ: {
                auto *o = static_cast<t_object *>(atom_getobj(&a));
                if (is_class(o, "dictionary")) {
                    addBranch(key, 0, reinterpret_cast<t_dictionary *>(o), nullptr, item, depth);
                } else if (is_class(o, "atomarray")) {
                    addAtomArrayToItem(reinterpret_cast<t_atomarray *>(o), key, item, depth);
                } else if (o) {
                    object_warn(&box->b.b_ob, "unknown dictionary element type %s", object_classname(o)->name);
                }
                break;
            }
            default:
                break;
            }
        }
        // Freed only after the loop, since every key's name is read inside it.
        dictionary_freekeys(d, n, keys);
    }

    // A branch for a nested dictionary or array, cut at the depth bound.
    void addBranch(const juce::String &name, int count, t_dictionary *d, t_atomarray *array, juce::TreeViewItem &parent,
                   int depth) {
        // depth is the level of parent, and top-level entries use 0. A new branch would sit at
        // depth + 1, so branches exist only at levels 1 to kMaxDepth - 1; deeper or
        // self-containing data ends in a "<...>" leaf instead of recursing.
        if (depth + 1 >= kivo::dictview::kMaxDepth) {
            parent.addSubItem(new LeafItem(&box, name, "<...>"));
            return;
        }
        // Each call passes exactly one of d and array. The parent item takes ownership of the
        // branch once it is added.
        auto *branch = new BranchItem(&box, name, count);
        parent.addSubItem(branch);
        if (d) addDictionaryToItem(d, *branch, depth + 1);
        if (array) fillArray(array, *branch, depth + 1);
    }

    // An array with no object elements becomes one leaf whose value is the texts joined by spaces:
    // 1, 2, 3 gives "1 2 3", and an empty array gives an empty value. An array with any object
    // becomes a branch labelled with its element count, one child per element.
    void addAtomArrayToItem(t_atomarray *array, const juce::String &name, juce::TreeViewItem &parent, int depth) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(array, &ac, &av);
        bool objects = false;
        // The whole array is scanned before choosing; a single object anywhere makes it a branch.
        for (long i = 0; i < ac; ++i) objects |= atom_gettype(av + i) == AT_OBJ;
        if (!objects) {
            juce::StringArray texts;
            for (long i = 0; i < ac; ++i) texts.add(atom_text(av[i]));
            parent.addSubItem(new LeafItem(&box, name, texts.joinIntoString(" ")));
            return;
        }
        addBranch(name, static_cast<int>(ac), nullptr, array, parent, depth);
    }

    // Children are named by position counting from 1. Scalars are shown as text. A null object
    // shows "<empty>". Nested dictionaries and arrays recurse under the same depth bound through
    // addBranch. Strings are cut to 255 characters, and any other object shows its class name in
    // angle brackets.
    void fillArray(t_atomarray *array, juce::TreeViewItem &branch, int depth) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(array, &ac, &av);
        for (long i = 0; i < ac; ++i) {
            const juce::String pos(i + 1);
            if (atom_gettype(av + i) != AT_OBJ) {
                branch.addSubItem(new LeafItem(&box, pos, atom_text(av[i])));
                continue;
            }
            auto *o = static_cast<t_object *>(atom_getobj(av + i));
            if (!o)
                branch.addSubItem(new LeafItem(&box, pos, "<empty>"));
            else if (is_class(o, "dictionary"))
                addBranch(pos, 0, reinterpret_cast<t_dictionary *>(o), nullptr, branch, depth);
            else if (is_class(o, "atomarray"))
                addAtomArrayToItem(reinterpret_cast<t_atomarray *>(o), pos, branch, depth);
            else if (is_class(o, "string"))
                branch.addSubItem(new LeafItem(
                    &box, pos,
                    juce::String::fromUTF8(string_getptr(reinterpret_cast<t_string *>(o))).substring(0, 255)));
            else
                branch.addSubItem(new LeafItem(&box, pos, juce::String("<") + object_classname(o)->name + ">"));
        }
    }

    // Recurses only into BranchItem children, so the outline is as deep as the tree, which
    // kMaxDepth bounds.
    static void describeItem(const juce::TreeViewItem &item, int level, std::string &out) {
        for (int i = 0; i < item.getNumSubItems(); ++i) {
            const juce::TreeViewItem *sub = item.getSubItem(i);
            out.append(static_cast<size_t>(level) * 2, ' ');
            if (auto *b = dynamic_cast<const BranchItem *>(sub)) {
                out += "+ " + b->label().toStdString() + "\n";
                describeItem(*sub, level + 1, out);
            } else if (auto *l = dynamic_cast<const LeafItem *>(sub)) {
                out += "- " + l->line().toStdString() + "\n";
            }
        }
    }

    // box is declared before root because root's constructor takes its address. Members are
    // destroyed in reverse order, so tree goes before root.
    t_dict_view *box;
    BranchItem root;
    juce::TreeView tree;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DictionaryViewComponent)
};

// ---- the box

void dview_prune(t_dict_view *x) {
    // A SafePointer turns null when its view deletes the component, so this drops entries for
    // components that are gone. views stays null until the first component is made.
    if (!x->views) return;
    auto &v = *x->views;
    v.erase(std::remove_if(v.begin(), v.end(), [](const ViewRef &c) { return c == nullptr; }), v.end());
}

// Pruning first means every remaining entry points at a live component.
void dview_rebuild(t_dict_view *x) {
    dview_prune(x);
    if (x->views)
        for (ViewRef &c : *x->views) c->regenerateTree();
}

// Stops notifications from the shown dictionary and releases it only if it was retained by a name
// lookup. A null dict is allowed, and dict is always null afterwards.
void dview_let_go(t_dict_view *x) {
    if (x->dict) {
        object_detach_byptr(x, x->dict);
        if (!x->borrowed) dictobj_release(x->dict);
    }
    x->dict = nullptr;
}

// Runs deferred, with argv holding the one name. A missing or empty name is ignored. An unknown
// name reports an error and keeps the current dictionary. The new dictionary is retained before
// dview_let_go releases the old one, so finding the same dictionary again, as bang and "modified"
// do, never drops its count to zero in between.
void dview_lookup(t_dict_view *x, t_symbol *, short argc, t_atom *argv) {
    t_symbol *name = argc > 0 ? atom_getsym(argv) : nullptr;
    if (!name || name == dvsym("")) return;
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d) {
        object_error(&x->b.b_ob, "no dictionary named %s", name->name);
        return;
    }
    dview_let_go(x);
    x->dict = d;
    x->borrowed = 0;
    x->name = name;
    // Attaching is what delivers the "modified" messages to dview_notify. If the plain attach
    // fails, object_attach_byptr_register is used with the "nobox" namespace.
    if (object_attach_byptr(x, d) != KIVO_ERR_NONE) object_attach_byptr_register(x, d, dvsym("nobox"));
    dview_rebuild(x);
}

// Wraps the name in a single atom and queues dview_lookup through defer, keeping lookups on the
// main thread.
void dview_defer_lookup(t_dict_view *x, t_symbol *name) {
    t_atom a;
    atom_setsym(&a, name);
    defer(x, reinterpret_cast<t_deferfn>(dview_lookup), nullptr, 1, &a);
}

void dview_dictionary(t_dict_view *x, t_symbol *name) { dview_defer_lookup(x, name); }

// Looks the remembered name up again; it does nothing while name is still the empty symbol set by
// dview_new.
void dview_bang(t_dict_view *x) {
    if (x->name && x->name != dvsym("")) dview_defer_lookup(x, x->name);
}

// d is borrowed: it is neither retained nor attached, and name is left as it was. A null d shows
// an empty tree.
void dview_setdictionary(t_dict_view *x, t_dictionary *d) {
    dview_let_go(x);
    x->dict = d;
    x->borrowed = 1;
    dview_rebuild(x);
}

// A "modified" from the shown dictionary triggers a deferred lookup by name, which rebuilds every
// view; it is handled here and not passed on. A borrowed dictionary with an empty name is not
// rebuilt this way. Attribute changes on the box itself, such as colours, repaint the live views,
// and then, like all other messages, go to jbox_notify.
t_kivo_err dview_notify(t_dict_view *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (sender && sender == x->dict && msg == dvsym("modified")) {
        if (x->name && x->name != dvsym("")) dview_defer_lookup(x, x->name);
        return KIVO_ERR_NONE;
    }
    if (msg == dvsym("attr_modified") && sender == x) {
        dview_prune(x);
        if (x->views)
            for (ViewRef &c : *x->views) c->repaint();
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Every component made for the box is recorded here, so rebuilds and repaints reach it until its
// owner deletes it.
DictionaryViewComponent *dview_component(t_dict_view *x) {
    auto *c = new DictionaryViewComponent(x);
    if (!x->views) x->views = new std::vector<ViewRef>();
    x->views->push_back(ViewRef(c));
    return c;
}

// If the view does not give the component a parent, it is deleted at once. Its null entry is
// dropped at the next prune.
void dview_newpatcherview(t_dict_view *x, t_object *view) {
    DictionaryViewComponent *c = dview_component(x);
    c->setVisible(true);
    object_method(view, dvsym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) delete c; // the view had no place for it
}

// Accepts the patcher-view visibility and free messages and ignores them.
void dview_nothing(t_dict_view *, t_object *) {}

// A box is made only when a dictionary argument is present. The default colours are white
// background, light grey stripe and black text. They are set before attr_dictionary_process so
// saved attribute values replace them.
void *dview_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_dict_view *>(object_alloc(s_dictview_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 67, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // Points the first inlet at the box's own object, so messages sent to it reach the methods
    // registered for the class.
    x->b.b_firstin = &x->b.b_ob;
    x->name = dvsym("");
    const double bg[4] = {1, 1, 1, 1}, stripe[4] = {0.93, 0.93, 0.93, 1}, text[4] = {0, 0, 0, 1};
    std::copy(bg, bg + 4, x->bgcolor);
    std::copy(stripe, stripe + 4, x->stripecolor);
    std::copy(text, text + 4, x->textcolor);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// Components are told to forget the box first, so none reads this struct after it is freed. The
// list of safe pointers is deleted after jbox_free, and the dictionary is let go last.
void dview_free(t_dict_view *x) {
    if (x->views) {
        for (ViewRef &c : *x->views)
            if (c) c->forgetBox();
    }
    jbox_free(&x->b);
    delete x->views;
    x->views = nullptr;
    dview_let_go(x);
}

// Adds a four-value float64 attribute stored at offset and set through jgraphics_attr_setrgba. If
// the attribute cannot be made or added, it is freed and no sub-attributes are set. stylemap is
// optional.
void dview_colour_attr(t_class *c, const char *name, size_t offset, const char *label, const char *stylemap,
                    const char *preview) {
    t_object *a = attr_offset_array_new(name, dvsym("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                        static_cast<long>(offset));
    if (!a) return;
    if (class_addattr(c, a) != KIVO_ERR_NONE) {
        object_free(a);
        return;
    }
    class_attr_addattr_parse(c, name, "style", dvsym("symbol"), 0, "rgba");
    class_attr_addattr_format(c, name, "label", dvsym("symbol"), 0, "s", gensym_tr(label));
    if (stylemap) class_attr_addattr_parse(c, name, "stylemap", dvsym("symbol"), 0, stylemap);
    class_attr_addattr_parse(c, name, "preview", dvsym("symbol"), 0, preview);
    class_attr_addattr_parse(c, name, "paint", dvsym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "save", dvsym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "styleattr", dvsym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "introduced", dvsym("symbol"), 0, "7.0.0");
}

// ---- "dvwindow"

struct t_dvwindow {
    // Owns a dictionary and shows it in a dict.view inside a locked window patcher. The window is
    // made on the first double-click and made again after it is freed.
    t_object ob;
    t_object *patcher; // owned window patcher, or null
    t_object *view;    // its first view (borrowed), or null
    t_object *box;     // the dict.view inside (the patcher owns it), or null
    t_dictionary *dict; // owned
};

// Last window rectangle as x, y, width, height, shared by every dvwindow. A width of 0 means none
// has been seen yet.
double s_dvrect[4] = {0, 0, 0, 0};

// Builds the starting dictionary: three scalars, a three-long list and a nested dictionary. If the
// nested one cannot be made, it is left out.
t_dictionary *dvw_sample() {
    t_dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendlong(d, dvsym("number"), 74);
    dictionary_appendfloat(d, dvsym("ratio"), 0.5);
    dictionary_appendsym(d, dvsym("name"), dvsym("kivo"));
    t_atom list[3];
    atom_setlong(list, 1);
    atom_setlong(list + 1, 2);
    atom_setlong(list + 2, 3);
    dictionary_appendatoms(d, dvsym("list"), 3, list);
    t_dictionary *inner = dictionary_new();
    if (inner) {
        dictionary_appendsym(inner, dvsym("colour"), dvsym("blue"));
        dictionary_appendlong(inner, dvsym("size"), 12);
        dictionary_appenddictionary(d, dvsym("nested"), &inner->ob);
    }
    return d;
}

// Places the box at the window's origin with the view's size: a 600 by 400 view gives
// patching_rect 0 0 600 400.
void dvw_size_box(t_dvwindow *x) {
    if (!x->view || !x->box) return;
    t_rect r{};
    object_attr_get_rect(x->view, dvsym("rect"), &r);
    t_rect box{0, 0, r.width, r.height};
    object_attr_set_rect(x->box, dvsym("patching_rect"), &box);
}

// Uses the remembered rectangle, or 200, 200, 600, 400 the first time. It attaches to the patcher
// to hear of its freeing, builds the dict.view from a {box: ...} dictionary and lends it x->dict
// with "setdictionary", so this object keeps ownership. The first view is looked up only after
// vis, then watched for rectangle changes.
void dvw_build(t_dvwindow *x) {
    const bool remembered = s_dvrect[2] != 0;
    const double rx = remembered ? s_dvrect[0] : 200, ry = remembered ? s_dvrect[1] : 200;
    const double rw = remembered ? s_dvrect[2] : 600, rh = remembered ? s_dvrect[3] : 400;
    t_dictionary *d =
        dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @presentation 0 @toolbarid 0 @noedit 1", rx, ry, rw, rh);
    if (!d) return;
    dictionary_appendsym(d, dvsym("title"), gensym_tr("Dictionary"));
    x->patcher = jpatcher_new_lockedwindow(d);
    if (!x->patcher) return;
    if (object_attach_byptr(x, x->patcher) != KIVO_ERR_NONE) object_attach_byptr_register(x, x->patcher, dvsym("nobox"));
    t_dictionary *box = dictionary_sprintf("@kivoclass dictionaryview @patching_rect 0 0 100 100");
    t_dictionary *wrap = dictionary_new();
    // Once appended, box belongs to wrap, so only wrap is freed; box is freed on its own only when
    // wrap could not be made.
    if (box && wrap) {
        dictionary_appenddictionary(wrap, dvsym("box"), &box->ob);
        x->box = newobject_fromdictionary(x->patcher, wrap);
    } else if (box) {
        object_free(box);
    }
    if (wrap) object_free(wrap);
    // jbox_get_object reaches the dict.view object itself, which owns the "setdictionary" method.
    if (x->box) object_method(jbox_get_object(x->box), dvsym("setdictionary"), x->dict);
    object_method(x->patcher, dvsym("vis"));
    x->view = jpatcher_get_firstview(x->patcher);
    if (x->view) object_attach_byptr_register(x, x->view, dvsym("nobox"));
    dvw_size_box(x);
}

// The first double-click builds the window; later ones bring the existing window to the front.
void dvw_dblclick(t_dvwindow *x) {
    if (!x->patcher)
        dvw_build(x);
    else
        object_method(x->patcher, dvsym("front"));
}

// When the patcher is freed, all three pointers are cleared, so the next double-click builds a new
// window. A "rect" change on the view is saved for the next window and the box is resized to fit.
t_kivo_err dvw_notify(t_dvwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (sender && sender == x->patcher && msg == dvsym("free")) {
        x->patcher = nullptr;
        x->view = nullptr;
        x->box = nullptr;
    } else if (sender && sender == x->view && msg == dvsym("attr_modified") && data &&
               object_method(data, dvsym("getname")) == dvsym("rect")) {
        t_rect r{};
        object_attr_get_rect(x->view, dvsym("rect"), &r);
        s_dvrect[0] = r.x;
        s_dvrect[1] = r.y;
        s_dvrect[2] = r.width;
        s_dvrect[3] = r.height;
        dvw_size_box(x);
    }
    return KIVO_ERR_NONE;
}

// Only a message with no argument opens the dialog, which is limited to JSON files. Cancelling or
// a failed read keeps the current dictionary; on success the old one is freed and replaced.
void dvw_read(t_dvwindow *x, t_symbol *s) {
    if (s && s != dvsym("")) return; // only the dialog reads
    char name[KIVO_FILENAME_MAX] = "";
    short path = 0;
    t_fourcc type = 0, types[1] = {KIVO_FOURCC('J', 'S', 'O', 'N')};
    if (open_dialog(name, &path, &type, types, 1) != 0) return;
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != KIVO_ERR_NONE || !d) return;
    if (x->dict) object_free(x->dict);
    x->dict = d;
}

// Starts with the sample dictionary; the window is built only on double-click.
void *dvw_new() {
    auto *x = static_cast<t_dvwindow *>(object_alloc(s_dvwindow_class));
    if (!x) return nullptr;
    x->dict = dvw_sample();
    return x;
}

// The patcher is detached before it is freed, so its "free" message does not reach dvw_notify. The
// dictionary is freed after the patcher because the dict.view inside only borrows it.
void dvw_free(t_dvwindow *x) {
    if (t_object *p = x->patcher) {
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (x->dict) object_free(x->dict);
    x->dict = nullptr;
}

} // namespace

namespace kivo::dictview {

// Outlines the most recently made live component, or returns empty text when there is none.
std::string describe(t_object *box) {
    auto *x = reinterpret_cast<t_dict_view *>(box);
    if (!x || !x->views) return {};
    dview_prune(x);
    return x->views->empty() ? std::string() : x->views->back()->describe();
}

// Null before the window is built and after it is freed.
t_object *window_box(t_object *dvwindow) {
    auto *x = reinterpret_cast<t_dvwindow *>(dvwindow);
    return x && x->box ? jbox_get_object(x->box) : nullptr;
}

// Registers a new component for the box as newpatcherview does, but returns it to the caller
// instead of handing it to a view.
juce::Component *make_component(t_object *box) {
    return box ? dview_component(reinterpret_cast<t_dict_view *>(box)) : nullptr;
}

} // namespace kivo::dictview

// Registers "dict.view" (also known as "dictionaryview") and "dvwindow". Because only
// s_dictview_class is checked, a failure to make dvwindow is not retried by a later call.
extern "C" void dictionaryview_initclass(void) {
    if (s_dictview_class) return;
    t_class *c = class_new("dict.view", as_method(dview_new), as_method(dview_free), static_cast<long>(sizeof(t_dict_view)),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    // With this flag, dview_new receives the box's dictionary, which object_dictionaryarg reads.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(dview_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(dview_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(dview_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(dview_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(dview_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(dview_setdictionary), "setdictionary", AT_CANT, 0);
    class_addmethod(c, as_method(dview_dictionary), "dictionary", AT_SYM, 0);
    class_addmethod(c, as_method(dview_bang), "bang", 0);
    // New boxes default to 100 by 100 at the origin.
    class_attr_addattr_parse(c, "patching_rect", "default", dvsym("float64"), 0, "0 0 100 100");
    dview_colour_attr(c, "bgcolor", offsetof(t_dict_view, bgcolor), "Background Color", nullptr, "rect_fill");
    dview_colour_attr(c, "stripecolor", offsetof(t_dict_view, stripecolor), "Background Color 2", "elementcolor",
                   "rect_fill");
    dview_colour_attr(c, "textcolor", offsetof(t_dict_view, textcolor), "Text Color", "textcolor_inverse", "text_letter");
    class_attr_addattr_parse(c, "style", "introduced", dvsym("symbol"), 0, "7.0.0");
    class_register(dvsym("box"), c);
    class_alias(c, dvsym("dictionaryview"));
    s_dictview_class = c;

    c = class_new("dvwindow", as_method(dvw_new), as_method(dvw_free), static_cast<long>(sizeof(t_dvwindow)), nullptr,
                  0);
    if (!c) return;
    class_addmethod(c, as_method(dvw_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(dvw_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(dvw_read), "read", AT_DEFSYM, 0);
    class_register(dvsym("box"), c);
    s_dvwindow_class = c;
}
