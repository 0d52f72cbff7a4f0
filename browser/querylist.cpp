/*
 * The query list ("querylist"): files and objects of the file database
 * under thirteen fixed categories, with a contains and a starts-with
 * filter. The categories are shared by every box and filled once, from
 * named queries run with "execute" (a query kind answers no "get").
 *
 * Invariants:
 * - The categories exist from the first box on and live for the run; they
 *   own their rows. A category's count is the number of rows its last
 *   filter marked, and only marked rows are shown.
 * - Each filter replaces the marks of the other.
 *
 * Main thread only.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "boxes/jbox_internal.h"
#include "browser/objectlists.h"
#include "kernel/obex_internal.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/kivolookandfeel.h"
#include "ui/hierarchicallistbox.h"
#include "ui/leak_detector.h"

namespace {

using kivo::obex::as_method;

t_symbol *ql_sym(const char *s) { return gensym(s); }

// One category, shared by every box. open and showsall hold the hierarchical list's per-section
// flags and start at 0.
struct t_querycategory {
    t_symbol *name;
    long count = 0;
    std::vector<t_objectinfo *> items;
    char open = 0;
    char showsall = 0;
};

// Category, the named query that fills it, and the kind its rows get
// (null: the kind the query reports).
const struct {
    const char *category, *query, *kind;
} kCategories[] = {
    {"objects", "object", nullptr},
    {"abstractions", "abstractions", nullptr},
    {"dsp code generator", "dsp_quib", nullptr},
    {"voxim code generator", "vxm_quib", nullptr},
    {"voxim abstractions", "vxm_abstractions", nullptr},
    {"sonrel abstractions", "sonrel_abstractions", nullptr},
    {"poly abstractions", "poly_abstractions", "poly_patcher"},
    {"pfft abstractions", "pfft_abstractions", "pfft_patcher"},
    {"clippings", "clipping", nullptr},
    {"patchers", "patcher", nullptr},
    {"live", "akvd", nullptr},
    {"midi", "midi_abstractions", nullptr},
    {"audio", "audiofile", nullptr},
};
// Must equal the 13 entries of kCategories, because every loop over the categories indexes that
// table with it.
constexpr long kCategoryCount = 13;

// Never freed: the categories live for the whole run.
std::vector<t_querycategory> *s_querylist_catlist = nullptr; // built by the first box
t_class *s_querylist_class = nullptr;

class QueryListComponent;

// Per-box state. Each filter text keeps at most 63 characters plus the terminator.
struct t_querylist {
    t_jbox b;
    juce::Component::SafePointer<QueryListComponent> *component; // owned holder; the view owns the component
    char containstext[64];
    char startstext[64];
    t_symbol *selectedname;
    t_symbol *fontname;
    double scrollpos;
};

// The named queries make the rows; a query of a plain kind is the generic
// one of that kind.
void querylist_fill() {
    t_linklist *named = nullptr;
    // querykind_init always creates the list; it stays empty when there is no database.
    querykind_init(&named);
    for (long i = 0; i < kCategoryCount; ++i) {
        t_object *q = nullptr;
        t_object *made = nullptr;
        const long n = named ? static_cast<long>(linklist_getsize(named)) : 0;
        for (long k = 0; k < n && !q; ++k) {
            auto *cand = static_cast<t_object *>(linklist_getindex(named, k));
            // gensym interns names, so comparing the symbol pointers compares the names.
            if (querykind_getname(cand) == ql_sym(kCategories[i].query)) q = cand;
        }
        // A plain kind: the generic query of that kind.
        if (!q && n > 0) q = made = querykind_newgeneric(ql_sym(kCategories[i].query), ql_sym(kCategories[i].category));
        // With an empty list (no database) no generic query is made and the category stays empty.
        // "object", "clipping" and "audiofile" are not among the named queries, so they get
        // generic queries over files of that kind.
        if (!q) continue;
        long count = 0;
        t_symbol **names = nullptr, **kinds = nullptr;
        // execute leaves names and kinds null when it finds no rows.
        object_method(q, ql_sym("execute"), &count, &names, &kinds);
        t_querycategory &c = (*s_querylist_catlist)[static_cast<size_t>(i)];
        for (long r = 0; r < count && names; ++r) {
            // The table's kind wins: the poly and pfft categories give their rows poly_patcher and
            // pfft_patcher. Otherwise the kind the query reported is used, or the empty symbol.
            t_symbol *kind = kCategories[i].kind ? ql_sym(kCategories[i].kind) : kinds ? kinds[r] : ql_sym("");
            if (t_objectinfo *o = objectinfo_newnamed(names[r], kind)) c.items.push_back(o);
        }
        // execute allocates the arrays only when count > 0, so only then are they freed.
        if (count > 0) {
            sysmem_freeptr(names);
            if (kinds) sysmem_freeptr(kinds);
        }
        // A generic query made here lives only for this fill.
        if (made) object_free(made);
    }
    if (named) object_free(named);
}

void querylist_init() {
    if (s_querylist_catlist) return;
    // Thirteen default categories with count 0, closed; their names come from the table.
    s_querylist_catlist = new std::vector<t_querycategory>(kCategoryCount);
    for (long i = 0; i < kCategoryCount; ++i) (*s_querylist_catlist)[static_cast<size_t>(i)].name = ql_sym(kCategories[i].category);
    querylist_fill();
}

// Returns the row-th marked item, counting marked items only. For marks 1, 0, 1, row 1 gives the
// third item; it is null when fewer items are marked. The search is linear in the items.
t_objectinfo *querylist_getmarked(t_querycategory *c, int row) {
    for (t_objectinfo *o : c->items)
        if (o->marked && row-- == 0) return o;
    return nullptr;
}

// List model over the shared categories, one per component. box_ becomes null once the box is
// freed, and the actions that need the box then do nothing.
class QueryList final : public HierarchicalListBoxModel {
public:
    explicit QueryList(t_querylist *box) : box_(box) {}
    void forgetBox() { box_ = nullptr; }
    int getNumSections() override { return s_querylist_catlist ? static_cast<int>(kCategoryCount) : 0; }
    t_hlb_section getSectionAtIndex(int i) override {
        return s_querylist_catlist && i >= 0 && i < kCategoryCount ? &(*s_querylist_catlist)[static_cast<size_t>(i)]
                                                                  : nullptr;
    }
    bool isSectionOpen(t_hlb_section s) override { return s && cat(s)->open; }
    void sectionSetOpen(t_hlb_section s, bool open) override {
        if (s) cat(s)->open = open;
    }
    bool sectionShowsAll(t_hlb_section s) override { return s && cat(s)->showsall; }
    void sectionSetShowsAll(t_hlb_section s, bool all) override {
        if (s) cat(s)->showsall = all;
    }
    // A category with no marked rows hides its header, so a filter that matches nothing there
    // hides it entirely.
    bool isSectionHeaderVisible(t_hlb_section s) override { return s && cat(s)->count != 0; }
    int getNumRowsForSection(t_hlb_section s) override { return s ? static_cast<int>(cat(s)->count) : 0; }
    juce::String getSectionHeaderName(t_hlb_section s) override {
        return s ? juce::String::fromUTF8(cat(s)->name->name) : juce::String();
    }
    // Every section shows 10 rows by default.
    int getSectionDefaultShowingItemCount(t_hlb_section) override { return 10; }
    void getSectionItem(t_hlb_section s, int row, juce::Image &icon, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        // A row past the marked items leaves icon, text and detail untouched.
        t_objectinfo *o = s ? querylist_getmarked(cat(s), row) : nullptr;
        if (!o) return;
        text = juce::String::fromUTF8(o->name->name);
        t_symbol *d = objectinfo_digest(o);
        detail = d ? juce::String::fromUTF8(d->name) : juce::String();
        t_symbol *kind = o->dragrole;
        // Poly and pfft patchers use the plain patcher icon.
        if (kind == ql_sym("pfft_patcher") || kind == ql_sym("poly_patcher")) kind = ql_sym("patcher");
        if (t_jsurface *surface = kind ? filekind_nametoicon(kind) : nullptr) icon = jgraphics_image_from_surface(surface);
    }
    void sectionItemClicked(t_hlb_section s, int row, const juce::MouseEvent &) override {
        selectedRowsChangedInSection(s, row);
    }
    void sectionItemDoubleClicked(t_hlb_section s, int row, const juce::MouseEvent &) override {
        // A double click acts like a drop: a drag holding the item is sent to the box's listeners
        // as "fakedrag".
        t_objectinfo *o = s ? querylist_getmarked(cat(s), row) : nullptr;
        if (!o || !box_) return;
        t_jdrag *drag = jdrag_new();
        jdrag_addsource(drag, &o->ob, nullptr);
        object_notify(box_, ql_sym("fakedrag"), drag);
    }
    void selectedRowsChangedInSection(t_hlb_section s, int row) override {
        t_objectinfo *o = s ? querylist_getmarked(cat(s), row) : nullptr;
        // The selected item's name is written into the box's selectedname attribute.
        if (o && box_) object_attr_setsym(&box_->b.b_ob, ql_sym("selectedname"), o->name);
    }
    bool paintSectionRowItem(t_hlb_section s, int row, juce::Graphics &g, int width, int height,
                             bool selected) override {
        juce::Image icon;
        juce::String text, detail;
        getSectionItem(s, row, icon, nullptr, text, detail);
        g.setColour(getSectionItemBackgroundColour(s, row, selected));
        // Odd rows are flagged, so alternate rows can be shaded.
        kivo_lookandfeel().paintRowItem(g, width, height, selected, (row & 1) != 0, getSectionItemFont(s, row),
                                        &icon, nullptr, text, detail, true);
        return true;
    }
    bool paintSectionHeader(t_hlb_section s, juce::Graphics &g, int width, int height, bool selected) override {
        if (!s) return false;
        // The header shows the marked count, e.g. "midi (4)".
        const juce::String title = getSectionHeaderName(s) + " (" + juce::String(cat(s)->count) + ")";
        kivo_lookandfeel().paintSectionHeader(g, width, height, selected, title, true, cat(s)->open != 0,
                                              getSectionHeaderFont(s),
                                              sectionShowsMoreOrLess(s) ? getSectionHeaderShowMoreText(s) : juce::String(),
                                              false);
        return true;
    }
    int getRowHeight() override { return 22; }
    bool getSelectionIsCircular() override { return false; }
    bool getTopIsSelectable() override { return false; }
    juce::String getSectionDragSourceDescription(t_hlb_section s, const juce::SparseSet<int> &rows) override {
        if (!s || rows.isEmpty()) return {};
        // Only the first selected row goes into the drag description.
        t_objectinfo *o = querylist_getmarked(cat(s), rows[0]);
        if (!o) return {};
        t_jdrag *drag = jdrag_new();
        jdrag_addsource(drag, &o->ob, nullptr);
        return juce::String::fromUTF8(jdrag_tostring(drag));
    }

private:
    // Sections are the category pointers handed out by getSectionAtIndex.
    static t_querycategory *cat(t_hlb_section s) { return static_cast<t_querycategory *>(s); }
    t_querylist *box_;
};

class QueryListComponent final : public juce::Component {
public:
    // model_ is declared before list_ and so is built first. list_ receives its address, and
    // swapping the two members would hand the list an unbuilt model.
    explicit QueryListComponent(t_querylist *box) : model_(box), list_("", &model_) {
        list_.setColour(0x1002800, juce::Colours::transparentBlack);
        addAndMakeVisible(list_);
    }
    // querylist_free calls this because the view's component can outlive the box.
    void forgetBox() {
        model_.forgetBox();
    }
    void resized() override { list_.setBounds(getLocalBounds()); }
    HierarchicalListBox &list() { return list_; }

private:
    QueryList model_;
    HierarchicalListBox list_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QueryListComponent)
};

QueryListComponent *ql_component(t_querylist *x) { return x->component ? x->component->getComponent() : nullptr; }

// Remarks every item of every shared category. Empty text marks all items; otherwise the match is
// a case-sensitive prefix or substring test. With "mid", starts-with passes "midi.in" but not
// "ctl.midi", while contains passes both. The marks are shared by all boxes, but only this box's
// list is refreshed.
void querylist_performfilter(t_querylist *x, bool startswith, const char *text) {
    if (!s_querylist_catlist) return;
    const size_t len = std::strlen(text);
    for (t_querycategory &c : *s_querylist_catlist) {
        c.count = 0;
        for (t_objectinfo *o : c.items) {
            const char *n = o->name->name;
            const bool pass = !len || (startswith ? std::strncmp(n, text, len) == 0 : std::strstr(n, text) != nullptr);
            o->marked = pass ? 1 : 0;
            if (pass) ++c.count;
        }
    }
    if (QueryListComponent *c = ql_component(x)) {
        c->list().updateContent();
        c->list().repaint();
    }
}

void querylist_filter(t_querylist *x, bool startswith, long argc, t_atom *argv) {
    // Each filter kind keeps its own text. Longer text is cut to 63 characters, and a missing or
    // non-symbol argument gives empty text, which shows every row.
    char *buf = startswith ? x->startstext : x->containstext;
    const char *text = argc > 0 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv)->name : "";
    std::strncpy(buf, text, 63);
    buf[63] = '\0';
    querylist_performfilter(x, startswith, buf);
}

void querylist_contains(t_querylist *x, t_symbol *, long argc, t_atom *argv) { querylist_filter(x, false, argc, argv); }
void querylist_startswith(t_querylist *x, t_symbol *, long argc, t_atom *argv) { querylist_filter(x, true, argc, argv); }

void *querylist_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_querylist *>(object_alloc(s_querylist_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 67, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // The holder stays empty until newpatcherview gives it a component.
    x->component = new juce::Component::SafePointer<QueryListComponent>();
    x->selectedname = ql_sym("");
    x->fontname = ql_sym("");
    // The first box builds and fills the shared categories; later boxes reuse them.
    querylist_init();
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void querylist_free(t_querylist *x) {
    // The component may stay in the view after the box goes, so its model drops the box pointer
    // first.
    if (QueryListComponent *c = ql_component(x)) c->forgetBox();
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->b);
}

t_kivo_err querylist_notify(t_querylist *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

void querylist_nothing(t_querylist *, t_object *) {}

// The holder points to the newest view's component; an earlier view keeps its own component, which
// the holder no longer reaches.
void querylist_newpatcherview(t_querylist *x, t_object *view) {
    auto *c = new QueryListComponent(x);
    c->setVisible(true);
    *x->component = c;
    object_method(view, ql_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    // Filtering with empty text marks every item, so the new view shows all rows. Because the
    // marks are shared, this resets them for every box.
    querylist_performfilter(x, true, "");
}

// The caller frees the array with sysmem_freeptr; the names are the shared symbols. count is 0
// before the first box.
void querylist_getcategories(t_querylist *, long *count, t_symbol ***names) {
    if (!count) return;
    *count = s_querylist_catlist ? kCategoryCount : 0;
    if (!*count || !names) return;
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(kCategoryCount * static_cast<long>(sizeof(t_symbol *))));
    for (long i = 0; i < kCategoryCount; ++i) (*names)[i] = (*s_querylist_catlist)[static_cast<size_t>(i)].name;
}

void querylist_scrolltocategory(t_querylist *x, t_symbol *name) {
    QueryListComponent *c = ql_component(x);
    if (!c || !s_querylist_catlist) return;
    for (t_querycategory &cat : *s_querylist_catlist)
        if (cat.name == name) c->list().scrollToSectionHeader(&cat);
}

} // namespace

extern "C" void querylist_initclass(void) {
    if (s_querylist_class) return;
    // Makes sure the querykind class exists before any box fills the categories by sending
    // "execute".
    querykind_initclass();
    t_class *c = class_new("querylist", as_method(querylist_new), as_method(querylist_free),
                           static_cast<long>(sizeof(t_querylist)), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(querylist_contains), "perform_filter_contains", AT_GIMME, 0);
    class_addmethod(c, as_method(querylist_startswith), "perform_filter_startswith", AT_GIMME, 0);
    class_addmethod(c, as_method(querylist_getcategories), "getcategories", AT_CANT, 0);
    class_addmethod(c, as_method(querylist_scrolltocategory), "scrolltocategory", AT_CANT, 0);
    class_addmethod(c, as_method(querylist_newpatcherview), "newpatcherview", AT_CANT, 0);
    // Visibility and view-freeing messages are accepted and ignored.
    class_addmethod(c, as_method(querylist_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(querylist_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(querylist_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(querylist_notify), "notify", AT_CANT, 0);
    class_addattr(c, attr_offset_new("selectedname", ql_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_querylist, selectedname))));
    class_addattr(c, attr_offset_new("fontname", ql_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_querylist, fontname))));
    class_addattr(c, attr_offset_new("scrollpos", ql_sym("float64"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_querylist, scrollpos))));
    class_attr_addattr_parse(c, "patching_rect", "default", ql_sym("float64"), 0, "0 0 100 100");
    class_register(ql_sym("box"), c);
    s_querylist_class = c;
}

/* For tests: the marked counts of the shared categories, and refilling them
   from the database. */
KIVO_INTERNAL long querylist_probe_count(long category);
// Answers -1 for an index out of range or before the first box.
long querylist_probe_count(long category) {
    if (!s_querylist_catlist || category < 0 || category >= kCategoryCount) return -1;
    return (*s_querylist_catlist)[static_cast<size_t>(category)].count;
}
KIVO_INTERNAL void querylist_probe_refill(void);
void querylist_probe_refill(void) {
    if (!s_querylist_catlist) return;
    for (t_querycategory &c : *s_querylist_catlist) {
        // The items are freed and counts zeroed. The items refilled afterwards have not been
        // through a filter, so the counts stay 0 until the next one.
        for (t_objectinfo *o : c.items) object_free(o);
        c.items.clear();
        c.count = 0;
    }
    querylist_fill();
}
