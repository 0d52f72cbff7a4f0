/*
 * The "refbar" box: one class's reference (or any dictionary of
 * categories) as a sectioned list, one collapsible section per category,
 * narrowed by a contains or a starts-with filter.
 *
 * Invariants:
 *   - the sections are built at creation (from the class documentation) or
 *     by "dictionary_categories"; filters only mark and unmark items, and
 *     a section's visible count is always its number of marked items;
 *   - a section with no marked item shows neither header nor rows;
 *   - `component` holds a safe pointer to the newest view's component;
 *     the view owns the component, the box owns the list's model (one per
 *     component, freed with the box or when that component goes).
 *
 * Items are the box's own records (name, kind, digest, display name and
 * the cached class documentation): the object catalogue's item class is
 * not needed to show a reference.
 *
 * Main thread only.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docs/docs_internal.h"
#include "docs/reference.h"
#include "kernel/obex_internal.h"
#include "kivo/jboxmess.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/kivo.h"
#include "kivo/kivolookandfeel.h"
#include "prefs/translation.h"
#include "ui/hierarchicallistbox.h"

namespace {

using kivo::obex::as_method;

// Interns a C string as a symbol. Symbols here are compared by pointer (kinds, keys, class names),
// which works because gensym returns one symbol per distinct string.
t_symbol *rb_sym(const char *s) { return gensym(s); }

// One row of the list. Rows are never removed by filtering; a filter only clears `marked`, and the
// list counts and indexes rows through the marked items alone.
struct RefItem {
    t_symbol *name = nullptr;
    t_symbol *classnamespace = nullptr;
    t_symbol *kind = nullptr; // null for inlets, outlets, examples, tags, constructors
    t_symbol *digest = nullptr;
    t_symbol *displayname = nullptr;
    t_dictionary *doc = nullptr; // the store's; not owned
    // Starts true so that a freshly built item is shown before any filter has run.
    bool marked = true;
};

// One section of the list. The list receives it as an opaque section handle (see refbar::cat), so
// the handle stays valid only as long as the section is in `categories`.
struct t_refbar_category {
    // The documentation key the section came from, such as "methods". rb_find looks sections up by
    // it, and it becomes the first atom of `selecteditem`.
    t_symbol *key;
    t_symbol *label;
    // The number of marked items. It is the section's row count, and zero hides the header as
    // well.
    long visible;
    std::vector<RefItem> items;
    // The disclosure state and the show-all state, stored for the list through sectionSetOpen and
    // sectionSetShowsAll.
    bool open = true;
    bool showsall = false;
};

class refbarComponent;

// The box's instance. refbar_probe_rows and the click functions cast an object pointer straight to
// t_refbar, so the jbox header must stay the first member.
struct t_refbar {
    t_jbox b;
    // The holder outlives each component. Every new view reassigns it, and once the view deletes
    // its component the holder reads back as null.
    juce::Component::SafePointer<refbarComponent> *component; // owned holder
    // The filter texts. Empty means no filtering. strncpy_zero cuts text longer than 63 bytes.
    char contains[64];
    char startswith[64];
    t_symbol *selectedname;
    t_symbol *fontname;
    double scrollpos;
    // Both are set from the creation dictionary by attr_dictionary_process, before refbar_new
    // builds the sections from them.
    t_symbol *objectname;
    t_symbol *classnamespace;
    std::vector<t_refbar_category *> *categories; // owned, display order
    // The current selection as (category key, item name). `selecteditemcount` is the array
    // attribute's size.
    t_atom selecteditem[2];
    long selecteditemcount;
};

t_class *s_refbar_class = nullptr;

t_symbol *rb_empty() { return rb_sym(""); }
// False for a null symbol and for the empty symbol alike.
bool rb_isset(t_symbol *s) { return s && s->name[0]; }

// Null until a view has made a component, and again after the view has deleted it.
refbarComponent *rb_component(t_refbar *x) { return x->component ? x->component->getComponent() : nullptr; }

// A linear search by key pointer. If keys repeat, the first section in display order wins.
t_refbar_category *rb_find(t_refbar *x, t_symbol *key) {
    for (auto *c : *x->categories)
        if (c->key == key) return c;
    return nullptr;
}

// Frees every section. The items own nothing, since `doc` belongs to the store.
void rb_clear(t_refbar *x) {
    for (auto *c : *x->categories) delete c;
    x->categories->clear();
}

// True for an unset digest and for both spellings of the placeholder text, so neither is ever
// shown as a description.
bool rb_placeholder(t_symbol *s) {
    return !rb_isset(s) || !std::strcmp(s->name, "TEXT HERE") || !std::strcmp(s->name, "TEXT_HERE");
}

// An item's display name and digest from its entry in the category.
void objectinfo_getdocinfo(RefItem &item, t_dictionary *category) {
    // Leaves the item untouched unless the category holds a dictionary under the item's own name.
    // A display name is taken only when non-empty, and a digest only when it is not a placeholder.
    t_dictionary *entry = nullptr;
    if (!category || !dictionary_entryisdictionary(category, item.name) ||
        dictionary_getdictionary(category, item.name, reinterpret_cast<t_object **>(&entry)) != KIVO_ERR_NONE ||
        !entry)
        return;
    t_symbol *s = nullptr;
    if (dictionary_getsym(entry, rb_sym("displayname"), &s) == KIVO_ERR_NONE && rb_isset(s)) item.displayname = s;
    s = nullptr;
    if (dictionary_getsym(entry, rb_sym("digest"), &s) == KIVO_ERR_NONE && !rb_placeholder(s)) item.digest = s;
}

// Adds one item per key, in the dictionary's own key order, all with the given kind. If the keys
// cannot be read, the section stays empty.
void rb_build_items(t_refbar *x, t_refbar_category *section, t_dictionary *d, t_symbol *kind) {
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != KIVO_ERR_NONE || !keys) return;
    for (long i = 0; i < n; ++i) {
        // This key is not listed as a row.
        if (keys[i] == rb_sym("OBJARG_NAME")) continue;
        RefItem item;
        item.name = keys[i];
        item.classnamespace = x->classnamespace;
        item.kind = kind;
        // The item's display name and digest are read from its entry in the same dictionary `d`
        // whose key named it.
        objectinfo_getdocinfo(item, d);
        section->items.push_back(item);
    }
    dictionary_freekeys(d, n, keys);
}

// Returns null when `d` is null, when the key is missing, or when its value is not a dictionary.
t_dictionary *rb_sub_dictionary(t_dictionary *d, t_symbol *key) {
    t_dictionary *sub = nullptr;
    if (!d || !dictionary_entryisdictionary(d, key)) return nullptr;
    if (dictionary_getdictionary(d, key, reinterpret_cast<t_object **>(&sub)) != KIVO_ERR_NONE) return nullptr;
    return sub;
}

t_refbar_category *refbar_build_category(t_refbar *x, t_dictionary *d, t_symbol *key, t_symbol *label) {
    // The section is appended before the lookup. A category the documentation lacks therefore
    // still exists with no items and a visible count of 0, which hides it completely.
    auto *section = new t_refbar_category{key, label, 0, {}, true, false};
    x->categories->push_back(section);
    t_dictionary *sub = rb_sub_dictionary(d, key);
    if (!sub) return section;
    // "See also" has two levels: kind, then document. Its rows therefore carry the kind key (for
    // example "tutorial"), which later picks the icon and the way a double-click opens them.
    if (key == rb_sym("seealsos")) {
        // One dictionary per kind of document; its items carry that kind.
        long n = 0;
        t_symbol **kinds = nullptr;
        if (dictionary_getkeys_ordered(sub, &n, &kinds) == KIVO_ERR_NONE && kinds) {
            for (long i = 0; i < n; ++i)
                if (t_dictionary *kd = rb_sub_dictionary(sub, kinds[i])) rb_build_items(x, section, kd, kinds[i]);
            dictionary_freekeys(sub, n, kinds);
        }
    } else {
        // For example, "methods" gives the kind "message". Inlets, outlets and the other sections
        // get a null kind, so they show no icon and do nothing on double-click.
        t_symbol *kind = key == rb_sym("attributes") ? rb_sym("attribute")
                         : key == rb_sym("methods")  ? rb_sym("message")
                         : key == rb_sym("objargs")  ? rb_sym("argument")
                                                     : nullptr;
        rb_build_items(x, section, sub, kind);
    }
    // A fresh section shows every item, whatever filter text is stored; the next filter run
    // recomputes the marks.
    for (auto &item : section->items) item.marked = true;
    section->visible = static_cast<long>(section->items.size());
    return section;
}

// ---- filters

bool rb_contains_test(t_refbar *x, const RefItem &item) {
    // An empty filter passes everything. Otherwise the item passes when its name or its digest
    // contains the text, matched case-sensitively. For example, "size" passes an item named
    // "resize" and an item whose digest mentions "size".
    if (!x->contains[0]) return true;
    if (std::strstr(item.name->name, x->contains)) return true;
    return item.digest && std::strstr(item.digest->name, x->contains);
}

bool rb_startswith_test(t_refbar *x, const RefItem &item) {
    // Only the prefix length is compared. For example, "se" passes "set" and "send" but not "Set".
    // An empty prefix passes everything.
    if (!x->startswith[0]) return true;
    return !std::strncmp(item.name->name, x->startswith, std::strlen(x->startswith));
}

void refbar_update(t_refbar *x);

// Only the given test decides the marks; the other filter's stored text plays no part in this
// pass. Each section's visible count is then recounted, which keeps the row count equal to the
// number of marked items.
void refbar_performfilter(t_refbar *x, bool (*test)(t_refbar *, const RefItem &)) {
    for (auto *c : *x->categories) {
        long n = 0;
        for (auto &item : c->items) {
            item.marked = test(x, item);
            if (item.marked) ++n;
        }
        c->visible = n;
    }
    refbar_update(x);
}

// A missing symbol clears the filter, so every item is marked again.
void refbar_perform_filter_contains(t_refbar *x, t_symbol *s) {
    strncpy_zero(x->contains, s ? s->name : "", sizeof x->contains);
    refbar_performfilter(x, rb_contains_test);
}

void refbar_perform_filter_startswith(t_refbar *x, t_symbol *s) {
    strncpy_zero(x->startswith, s ? s->name : "", sizeof x->startswith);
    refbar_performfilter(x, rb_startswith_test);
}

// Maps a visible row to the row-th marked item, skipping unmarked ones. For example, with items A
// (marked), B (unmarked) and C (marked), row 1 gives C. Returns null for a null section, a
// negative row or a row past the last marked item.
RefItem *rb_marked_item(t_refbar_category *c, int row) {
    if (!c || row < 0) return nullptr;
    for (auto &item : c->items)
        if (item.marked && row-- == 0) return &item;
    return nullptr;
}

// ---- what the rows show and do

void rb_row_content(RefItem &item, juce::String &text, juce::String &detail) {
    t_symbol *kind = item.kind;
    if (kind == rb_sym("vignette") || kind == rb_sym("tutorial") || kind == rb_sym("topic")) {
        t_symbol *t = item.digest ? item.digest : item.displayname ? item.displayname : item.name;
        text = juce::String::fromUTF8(t->name);
        detail = {};
        return;
    }
    if (!item.digest) {
        t_symbol *ns = rb_isset(item.classnamespace) ? item.classnamespace : rb_sym("box");
        // The documentation is fetched at most once per item once it is found, because the pointer
        // is cached in the item. A failed lookup is tried again at the next paint.
        if (!item.doc)
            item.doc = static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname_ex(ns, item.name));
        t_symbol *d = nullptr;
        if (item.doc && dictionary_getsym(item.doc, rb_sym("digest"), &d) == KIVO_ERR_NONE && !rb_placeholder(d))
            item.digest = d;
    }
    text = juce::String::fromUTF8((item.displayname ? item.displayname : item.name)->name);
    detail = item.digest ? juce::String::fromUTF8(item.digest->name) : juce::String();
}

// Setting the attribute, rather than the field, makes observers receive an attr_modified for
// "selecteditem". The sidebar window reads that change to fill its details pane. `selectedname` is
// written directly.
void rb_select_item(t_refbar *x, t_refbar_category *c, const RefItem &item) {
    x->selectedname = item.name;
    t_atom a[2];
    atom_setsym(a, c->key);
    atom_setsym(a + 1, item.name);
    object_attr_setvalueof(&x->b.b_ob, rb_sym("selecteditem"), 2, a);
}

// Tutorials open as "name.kivotut.xml", and vignettes and topics as "name.kivovig.xml", through
// the application's "showdoc". For example, a tutorial named "basics" asks for
// "basics.kivotut.xml". Objects open their help by display name. Every other kind does nothing.
void objectinfo_open(const RefItem &item) {
    t_symbol *kind = item.kind;
    if (kind == rb_sym("tutorial") || kind == rb_sym("vignette") || kind == rb_sym("topic")) {
        std::string doc = std::string(item.name->name) + (kind == rb_sym("tutorial") ? ".kivotut.xml" : ".kivovig.xml");
        if (t_object *app = kivo_getobject()) object_method(app, rb_sym("showdoc"), gensym(doc.c_str()));
    } else if (kind == rb_sym("object")) {
        t_symbol *n = item.displayname ? item.displayname : item.name;
        eventcontext_begin(12, 0, nullptr, nullptr);
        classname_openhelp(n->name);
        eventcontext_end();
    }
}

void rb_open_item(const RefItem &item) {
    // Operators of a code-generation patcher have no documents to open.
    if (rb_isset(item.classnamespace) && item.classnamespace != rb_sym("box")) return;
    objectinfo_open(item);
}

// Uses the colour's "on" value. The fallback is returned when the named colour cannot be read.
juce::Colour rb_colour(const char *id, juce::Colour fallback) {
    t_jrgba on{}, off{};
    if (jcolor_getcolor(rb_sym(id), &on, &off) != KIVO_ERR_NONE) return fallback;
    return juce::Colour::fromFloatRGBA(static_cast<float>(on.red), static_cast<float>(on.green),
                                       static_cast<float>(on.blue), static_cast<float>(on.alpha));
}

// Adapts the box's sections to the hierarchical list. It keeps only the box pointer and reads
// `categories` live, so any change shows once refbar_update asks the list to refresh.
class refbar : public HierarchicalListBoxModel {
public:
    explicit refbar(t_refbar *owner) : box(owner) {}
    ~refbar() override = default;

    // Every section handle the list holds comes from getSectionAtIndex, so it is a
    // t_refbar_category pointer.
    static t_refbar_category *cat(t_hlb_section s) { return static_cast<t_refbar_category *>(s); }

    int getNumSections() override { return static_cast<int>(box->categories->size()); }
    t_hlb_section getSectionAtIndex(int i) override {
        // An index out of range gives null, which the other methods treat as an empty, closed
        // section.
        return i >= 0 && i < getNumSections() ? (*box->categories)[static_cast<size_t>(i)] : nullptr;
    }
    bool isSectionOpen(t_hlb_section s) override { return s && cat(s)->open; }
    void sectionSetOpen(t_hlb_section s, bool open) override {
        if (s) cat(s)->open = open;
    }
    bool sectionShowsAll(t_hlb_section s) override { return s && cat(s)->showsall; }
    void sectionSetShowsAll(t_hlb_section s, bool all) override {
        if (s) cat(s)->showsall = all;
    }
    bool isSectionHeaderVisible(t_hlb_section s) override { return s && cat(s)->visible != 0; }
    // The row count must equal the number of marked items, or rb_marked_item returns null for the
    // trailing rows and they draw empty.
    int getNumRowsForSection(t_hlb_section s) override { return s ? static_cast<int>(cat(s)->visible) : 0; }
    juce::String getSectionHeaderName(t_hlb_section s) override {
        return s ? juce::String::fromUTF8(cat(s)->label->name) : juce::String();
    }
    int getSectionDefaultShowingItemCount(t_hlb_section) override { return 150; }
    bool getSectionHeaderShowItemCount(t_hlb_section) override { return false; }
    juce::Font getSectionHeaderFont(t_hlb_section) override {
        return juce::Font(juce::String::fromUTF8(systemfontsym()->name), 14.0f, juce::Font::bold);
    }
    // The icon comes from the item's kind. Both patcher variants share the "patcher" icon, and a
    // null kind leaves `icon` empty.
    void getSectionItem(t_hlb_section s, int row, juce::Image &icon, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        RefItem *item = rb_marked_item(cat(s), row);
        if (!item) return;
        rb_row_content(*item, text, detail);
        t_symbol *kind = item->kind;
        if (kind == rb_sym("pfft_patcher") || kind == rb_sym("poly_patcher")) kind = rb_sym("patcher");
        if (kind)
            if (t_jsurface *surface = filekind_nametoicon(kind)) icon = surface->image;
    }
    // A click selects exactly as a selection change does, so clicking an already selected row
    // still re-sends the selection.
    void sectionItemClicked(t_hlb_section s, int row, const juce::MouseEvent &) override {
        selectedRowsChangedInSection(s, row);
    }
    void sectionItemDoubleClicked(t_hlb_section s, int row, const juce::MouseEvent &) override {
        if (RefItem *item = rb_marked_item(cat(s), row)) rb_open_item(*item);
    }
    void selectedRowsChangedInSection(t_hlb_section s, int row) override {
        if (RefItem *item = rb_marked_item(cat(s), row)) rb_select_item(box, cat(s), *item);
    }
    bool paintSectionRowItem(t_hlb_section s, int row, juce::Graphics &g, int width, int height,
                             bool selected) override {
        // Stripes alternate by row parity: odd rows use the inspector background and even rows use
        // the second stripe colour, unless the row is selected.
        const bool odd = row % 2 == 1;
        g.setColour(selected ? rb_colour("inspector_selectedrow", juce::Colours::lightblue)
                    : odd    ? rb_colour("inspector_background", juce::Colours::darkgrey)
                             : rb_colour("refbar_stripe2", juce::Colours::grey));
        juce::Image icon;
        juce::String text, detail;
        // Row content is recomputed on every paint, so the lazy documentation lookup in
        // rb_row_content happens when a row is first drawn.
        getSectionItem(s, row, icon, nullptr, text, detail);
        kivo_lookandfeel().paintRowItem(g, width, height, odd, selected, getSectionItemFont(s, row),
                                        icon.isValid() ? &icon : nullptr, nullptr, text, detail, false);
        return true;
    }
    bool paintSectionHeader(t_hlb_section s, juce::Graphics &g, int width, int height, bool selected) override {
        const juce::Colour top = rb_colour("inspector_background", juce::Colours::darkgrey).brighter(0.1f);
        const juce::Colour bottom = rb_colour("refbar_stripe2", juce::Colours::grey).darker(0.1f);
        // The header is a vertical gradient from a lighter top to a darker bottom. The label
        // starts 26 pixels in, which leaves room for the disclosure triangle.
        g.setGradientFill(juce::ColourGradient(top, 0.0f, 0.0f, bottom, 0.0f, static_cast<float>(height), false));
        g.fillRect(0, 0, width, height);
        drawDisclosureTriangle(s, g, width, height, isSectionOpen(s), selected, false);
        g.setColour(juce::Colours::white);
        g.setFont(getSectionHeaderFont(s));
        g.drawText(getSectionHeaderName(s), 26, 0, width - 26, height - 1, juce::Justification::centredLeft, true);
        return true;
    }
    juce::Colour getSectionHeaderBackgroundColour(t_hlb_section, bool) override {
        return rb_colour("refbar_headerline", juce::Colours::darkgrey);
    }
    juce::Colour getSectionHeaderTextColour(t_hlb_section, bool) override { return juce::Colours::white; }
    int getRowHeight() override { return 24; }
    bool getSelectionIsCircular() override { return false; }
    bool getTopIsSelectable() override { return false; }
    juce::String getSectionDragSourceDescription(t_hlb_section, const juce::SparseSet<int> &) override {
        return {};
    }

    t_refbar *box;
};

// The component owns the model and the list. The view that adopts the component owns the
// component.
class refbarComponent : public juce::Component {
public:
    explicit refbarComponent(t_refbar *owner) : box(owner), model(std::make_unique<refbar>(owner)) {
        list = new HierarchicalListBox({}, model.get());
        addAndMakeVisible(list);
        list->setColour(0x1002800, juce::Colours::transparentBlack);
    }
    // The list is deleted in the destructor body, before the `model` member is destroyed, so the
    // list never outlives the model it points at.
    ~refbarComponent() override { delete list; }
    void resized() override { list->setBounds(getLocalBounds()); }

    t_refbar *box;
    std::unique_ptr<refbar> model; // declared before the list, which uses it
    HierarchicalListBox *list = nullptr;
};

// Without a component only the data changes. A component made later shows the current state when
// refbar_newpatcherview runs its filter.
void refbar_update(t_refbar *x) {
    if (refbarComponent *c = rb_component(x)) c->list->updateContent();
}

// ---- messages

void refbar_dictionary_categories(t_refbar *x, t_dictionary *d) {
    rb_clear(x);
    if (!d) {
        refbar_update(x);
        return;
    }
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) == KIVO_ERR_NONE && keys) {
        for (long i = 0; i < n; ++i) {
            t_refbar_category *c = refbar_build_category(x, d, keys[i], symbol_tr(keys[i]));
            // Every row here is marked as an object, so a double-click opens that object's help
            // whatever kind the section build gave it.
            for (auto &item : c->items) item.kind = rb_sym("object");
        }
        dictionary_freekeys(d, n, keys);
    }
    refbar_update(x);
}

// Accepts view messages the box has no work for.
void refbar_nothing(t_refbar *, t_object *) {}

// Each new view gets a fresh component, and the holder is pointed at it before the view is asked
// to adopt it. A component left without a parent is deleted at once and the holder cleared, so no
// stray component survives.
void refbar_newpatcherview(t_refbar *x, t_object *view) {
    auto *c = new refbarComponent(x);
    c->setVisible(true);
    if (!x->component) x->component = new juce::Component::SafePointer<refbarComponent>();
    *x->component = c;
    object_method(view, rb_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        delete c;
        *x->component = nullptr;
        return;
    }
    // Clears the prefix filter, which marks every item and fills the new list.
    refbar_perform_filter_startswith(x, rb_empty());
}

// The array has one spare slot beyond `count`. If the allocation fails, `keys` is null while
// `count` still holds the number of sections.
void refbar_getcategories(t_refbar *x, long *count, t_symbol ***keys) {
    if (!count || !keys) return;
    *count = static_cast<long>(x->categories->size());
    *keys = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(sizeof(t_symbol *) * (*count + 1))));
    for (long i = 0; i < *count && *keys; ++i) (*keys)[i] = (*x->categories)[static_cast<size_t>(i)]->key;
}

// Does nothing when the key names no section or when no component exists.
void refbar_scrolltocategory(t_refbar *x, t_symbol *key) {
    t_refbar_category *c = rb_find(x, key);
    refbarComponent *comp = rb_component(x);
    if (c && comp) comp->list->scrollToSectionHeader(c);
}

t_kivo_err refbar_notify(t_refbar *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Creation requires a dictionary; without one no object is made. The vector is allocated before
// jbox_new, so the free method finds it even when creation fails there.
void *refbar_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_refbar *>(object_alloc(s_refbar_class));
    if (!x) return nullptr;
    x->categories = new std::vector<t_refbar_category *>();
    if (jbox_new(&x->b, 67, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->component = nullptr;
    x->selectedname = rb_empty();
    x->fontname = x->objectname = rb_empty();
    atom_setsym(x->selecteditem, rb_empty());
    atom_setsym(x->selecteditem + 1, rb_empty());
    x->selecteditemcount = 2;
    // Reads objectname and classnamespace, among other attributes, before the sections are built
    // below. An unset name space then becomes "box".
    attr_dictionary_process(x, d);
    if (!rb_isset(x->classnamespace)) x->classnamespace = rb_sym("box");
    // The nine sections are built in a fixed order, and only when an object name is set and its
    // documentation is found. With no name, as for a category list, the box stays empty until
    // "dictionary_categories".
    if (auto *doc = static_cast<t_dictionary *>(
            rb_isset(x->objectname) ? object_refpage_get_class_info_fromclassname_ex(x->classnamespace, x->objectname)
                                  : nullptr)) {
        const char *sections[][2] = {{"inlets", "Inlets"},         {"outlets", "Outlets"},
                                     {"objargs", "Arguments"},     {"methods", "Messages"},
                                     {"attributes", "Attributes"}, {"examples", "Examples"},
                                     {"seealsos", "See Also"},     {"tags", "Tags"},
                                     {"constructors", "Constructors"}};
        for (auto &s : sections) refbar_build_category(x, doc, rb_sym(s[0]), gensym_tr(s[1]));
    }
    jbox_ready(&x->b);
    return x;
}

// Deleting the holder does not delete the component, which belongs to the view.
void refbar_free(t_refbar *x) {
    jbox_free(&x->b);
    delete x->component;
    x->component = nullptr;
    if (x->categories) {
        rb_clear(x);
        delete x->categories;
        x->categories = nullptr;
    }
}

// Adds a plain attribute stored at the given offset. An attribute the class refuses is freed.
void rb_attr(t_class *c, const char *name, const char *type, size_t offset) {
    t_object *a = attr_offset_new(name, rb_sym(type), 0, nullptr, nullptr, static_cast<long>(offset));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

} // namespace

extern "C" {

// Runs once; later calls return at once. The filters take one symbol that defaults to empty when
// omitted, and an empty symbol clears the filter.
void refbar_initclass(void) {
    if (s_refbar_class) return;
    t_class *c = class_new("refbar", as_method(refbar_new), as_method(refbar_free), static_cast<long>(sizeof(t_refbar)),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    // Instances are made from a dictionary, which refbar_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(refbar_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(refbar_dictionary_categories), "dictionary_categories", AT_CANT, 0);
    class_addmethod(c, as_method(refbar_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(refbar_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(refbar_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(refbar_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(refbar_perform_filter_contains), "perform_filter_contains", AT_DEFSYM, 0);
    class_addmethod(c, as_method(refbar_perform_filter_startswith), "perform_filter_startswith", AT_DEFSYM, 0);
    class_addmethod(c, as_method(refbar_getcategories), "getcategories", AT_CANT, 0);
    class_addmethod(c, as_method(refbar_scrolltocategory), "scrolltocategory", AT_CANT, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", rb_sym("float64"), 0, "0. 0. 100. 100.");
    rb_attr(c, "fontname", "symbol", offsetof(t_refbar, fontname));
    rb_attr(c, "selectedname", "symbol", offsetof(t_refbar, selectedname));
    // "selecteditem" is an array of at most two atoms whose length lives in `selecteditemcount`.
    t_object *sel = attr_offset_array_new("selecteditem", rb_sym("atom"), 2, 0, nullptr, nullptr,
                                          static_cast<long>(offsetof(t_refbar, selecteditemcount)),
                                          static_cast<long>(offsetof(t_refbar, selecteditem)));
    if (sel && class_addattr(c, sel) != KIVO_ERR_NONE) object_free(sel);
    rb_attr(c, "scrollpos", "float64", offsetof(t_refbar, scrollpos));
    rb_attr(c, "objectname", "symbol", offsetof(t_refbar, objectname));
    rb_attr(c, "classnamespace", "symbol", offsetof(t_refbar, classnamespace));
    class_register(rb_sym("box"), c);
    s_refbar_class = c;
}

// Lists the rows as shown, as "[Label]" for each visible section and "key: text|detail" for each
// marked item. For example, a method "set" with the digest "Set the value" gives "methods: set|Set
// the value". A box of another class returns 0 and leaves `rows` untouched.
long refbar_probe_rows(t_object *box, char ***rows) {
    if (!box || !rows || object_classname(box) != rb_sym("refbar")) return 0;
    auto *x = reinterpret_cast<t_refbar *>(box);
    std::vector<std::string> out;
    for (auto *c : *x->categories) {
        if (!c->visible) continue;
        out.push_back(std::string("[") + c->label->name + "]");
        for (auto &item : c->items) {
            if (!item.marked) continue;
            juce::String text, detail;
            // The same content function as painting is used, so this may look up class
            // documentation for rows without a digest.
            rb_row_content(item, text, detail);
            out.push_back(std::string(c->key->name) + ": " + text.toStdString() + "|" + detail.toStdString());
        }
    }
    *rows = reinterpret_cast<char **>(sysmem_newptr(static_cast<t_ptr_size>(sizeof(char *) * (out.size() + 1))));
    for (size_t i = 0; i < out.size(); ++i) {
        (*rows)[i] = sysmem_newptr(static_cast<t_ptr_size>(out[i].size() + 1));
        std::memcpy((*rows)[i], out[i].c_str(), out[i].size() + 1);
    }
    return static_cast<long>(out.size());
}

// Only marked items can be found, and the first one with the name wins. `section` is written only
// on success.
static RefItem *rb_find_shown(t_refbar *x, t_symbol *key, t_symbol *name, t_refbar_category **section) {
    t_refbar_category *c = rb_find(x, key);
    if (!c) return nullptr;
    for (auto &item : c->items)
        if (item.marked && item.name == name) {
            *section = c;
            return &item;
        }
    return nullptr;
}

// Returns -1 for another class and for an unknown or filtered-out item. Otherwise it selects the
// item as a click would, which updates the "selecteditem" attribute.
long refbar_clickitem(t_object *box, t_symbol *key, t_symbol *name) {
    if (!box || object_classname(box) != rb_sym("refbar")) return -1;
    auto *x = reinterpret_cast<t_refbar *>(box);
    t_refbar_category *c = nullptr;
    RefItem *item = rb_find_shown(x, key, name, &c);
    if (!item) return -1;
    rb_select_item(x, c, *item);
    return 0;
}

// Uses the same lookup as a click, then opens the item as a double-click does.
long refbar_doubleclickitem(t_object *box, t_symbol *key, t_symbol *name) {
    if (!box || object_classname(box) != rb_sym("refbar")) return -1;
    t_refbar_category *c = nullptr;
    RefItem *item = rb_find_shown(reinterpret_cast<t_refbar *>(box), key, name, &c);
    if (!item) return -1;
    rb_open_item(*item);
    return 0;
}

} // extern "C"
