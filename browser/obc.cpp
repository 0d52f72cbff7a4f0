/*
 * The objects-by-category list ("obc"): the catalogue's filtered objects
 * in one collapsible section per category, a row per object with its
 * icon, name and digest; and the object rows ("obc_objectinfo") and
 * sections that the palette and the query list share.
 *
 * Invariants:
 * - The box owns its sections and their rows; a rebuild replaces them all,
 *   handing each surviving category its open and shows-all flags.
 * - s_obc_opentab (header name to open) outlives every box: what the user
 *   opened or closed stays so for the run, in any new list.
 * - The component belongs to the view; the box only points at it through
 *   a safe pointer, so a view that goes first leaves no dangling pointer.
 *
 * Main thread only.
 */
#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "boxes/jbox_internal.h"
#include "browser/objectlists.h"
#include "kernel/obex_internal.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/kivolookandfeel.h"
#include "kivo/refpage.h"
#include "prefs/string_tr.h"
#include "ui/hierarchicallistbox.h"
#include "ui/leak_detector.h"

namespace {

using kivo::obex::as_method;

// Symbols are interned, so the name comparisons in this file (c.name == name, name == obc_sym(""))
// compare pointers, not text.
t_symbol *obc_sym(const char *s) { return gensym(s); }

// Set by obc_initclass and null until then; objectinfo_new and obc_new allocate from these.
t_class *s_objectinfo_class = nullptr;
t_class *s_obc_class = nullptr;
// Maps a category name to whether its header was open. saveCategoryOpennessStates creates it on
// first use. Until then, restoreCategoryOpennessStates does nothing and sections keep the flags
// catinfo_build gave them.
std::map<t_symbol *, bool> *s_obc_opentab = nullptr; // made on first save

// Registered as both "getname" and "getmsgname". A null out pointer is ignored.
void objectinfo_getname(t_objectinfo *x, t_symbol **out) {
    if (out) *out = x->name;
}

// Writes an empty string when the record has no name. The caller supplies the buffer and its size.
void objectinfo_refpagename(t_objectinfo *x, char *buffer) {
    if (buffer) std::strcpy(buffer, x->name ? x->name->name : "");
}

class ObjectsByCategoryComponent;

// The box's state. component is a heap holder created in obc_new and deleted in obc_free; the
// SafePointer inside it is set by newpatcherview and cleared by freepatcherview or when the view
// deletes the component. selectedname changes on every row click and is returned by "getname".
// sections is replaced wholesale on each performfilter.
struct t_obc {
    t_jbox b;
    juce::Component::SafePointer<ObjectsByCategoryComponent> *component; // owned pointer holder; view owns the component
    t_symbol *selectedname;
    t_symbol *fontname;
    t_symbol *dragrole;
    double scrollpos;
    std::vector<t_catinfo> *sections; // owned
};

// Returns null for a negative or too-large index or when there are no sections. The pointer aims
// into the vector, so it stays valid only until the next performfilter swaps the vector.
t_catinfo *obc_section(t_obc *x, long i) {
    if (!x->sections || i < 0 || i >= static_cast<long>(x->sections->size())) return nullptr;
    return &(*x->sections)[static_cast<size_t>(i)];
}

// Adapts the box's sections to the hierarchical list: each t_hlb_section is a t_catinfo pointer
// into box_->sections. After forgetBox it reports no sections and sends no notifications, so a
// list that outlives the box reads nothing freed.
class ObjectsByCategory final : public HierarchicalListBoxModel {
public:
    explicit ObjectsByCategory(t_obc *box) : box_(box) {}
    void forgetBox() { box_ = nullptr; }

    int getNumSections() override { return box_ && box_->sections ? static_cast<int>(box_->sections->size()) : 0; }
    t_hlb_section getSectionAtIndex(int i) override { return box_ ? obc_section(box_, i) : nullptr; }
    bool isSectionOpen(t_hlb_section s) override { return s && cat(s)->open; }
    // Opening or closing a header changes how many rows are visible, hence the "countchanged"
    // notification. restoreCategoryOpennessStates goes through here too, so each restored section
    // also notifies.
    void sectionSetOpen(t_hlb_section s, bool open) override {
        if (!s) return;
        cat(s)->open = open ? 1 : 0;
        if (box_) object_notify(box_, obc_sym("countchanged"), nullptr);
    }
    bool sectionShowsAll(t_hlb_section s) override { return s && cat(s)->showsall; }
    void sectionSetShowsAll(t_hlb_section s, bool all) override {
        if (!s) return;
        cat(s)->showsall = all ? 1 : 0;
        if (box_) object_notify(box_, obc_sym("countchanged"), nullptr);
    }
    // A category with no objects shows no header. This can happen when every objectinfo_new for
    // its entries fails.
    bool isSectionHeaderVisible(t_hlb_section s) override { return s && !cat(s)->objects.empty(); }
    int getNumRowsForSection(t_hlb_section s) override { return s ? static_cast<int>(cat(s)->objects.size()) : 0; }
    juce::String getSectionHeaderName(t_hlb_section s) override {
        return s ? juce::String::fromUTF8(cat(s)->name->name) : juce::String();
    }
    // Used by headerTitle: a section that does not show all of its objects shows at most this
    // many.
    int getSectionDefaultShowingItemCount(t_hlb_section) override { return 10; }
    // Leaves the outputs untouched for an out-of-range row. objectinfo_digest may look up and
    // cache the digest on first use. Every row gets the same "object" icon, and none when that
    // icon cannot be found.
    void getSectionItem(t_hlb_section s, int row, juce::Image &icon, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        t_objectinfo *o = object_at(s, row);
        if (!o) return;
        text = juce::String::fromUTF8(o->name->name);
        t_symbol *d = objectinfo_digest(o);
        detail = d ? juce::String::fromUTF8(d->name) : juce::String();
        if (t_jsurface *surface = filekind_nametoicon(obc_sym("object"))) icon = jgraphics_image_from_surface(surface);
    }
    // Selects first, then an Alt-click also posts "iconaltclicked" with the object's name.
    void sectionItemClicked(t_hlb_section s, int row, const juce::MouseEvent &e) override {
        selectedRowsChangedInSection(s, row);
        t_objectinfo *o = object_at(s, row);
        if (box_ && o && e.mods.isAltDown()) object_notify(box_, obc_sym("iconaltclicked"), o->name);
    }
    // The row is not passed on. Listeners read the selection from selectedname, which the
    // preceding click has already set.
    void sectionItemDoubleClicked(t_hlb_section, int, const juce::MouseEvent &) override {
        if (box_) object_notify(box_, obc_sym("action"), obc_sym("makeone"));
    }
    void selectedRowsChangedInSection(t_hlb_section s, int row) override {
        t_objectinfo *o = object_at(s, row);
        // Goes through the attribute setter rather than writing the field directly, so
        // selectedname changes the same way it would from outside.
        if (box_ && o) object_attr_setsym(&box_->b.b_ob, obc_sym("selectedname"), o->name);
    }
    // Reuses getSectionItem for the row's content. (row & 1) gives the odd rows the alternate
    // stripe.
    bool paintSectionRowItem(t_hlb_section s, int row, juce::Graphics &g, int width, int height,
                             bool selected) override {
        juce::Image icon;
        juce::String text, detail;
        getSectionItem(s, row, icon, nullptr, text, detail);
        g.setColour(getSectionItemBackgroundColour(s, row, selected));
        kivo_lookandfeel().paintRowItem(g, width, height, selected, (row & 1) != 0, getSectionItemFont(s, row),
                                        &icon, nullptr, text, detail, true);
        return true;
    }
    // The "show more" text appears only when sectionShowsMoreOrLess says the section has more or
    // fewer rows than its default to toggle. The final flag is true only for an open section with
    // objects.
    bool paintSectionHeader(t_hlb_section s, juce::Graphics &g, int width, int height, bool selected) override {
        if (!s) return false;
        t_catinfo *c = cat(s);
        const bool more = sectionShowsMoreOrLess(s);
        kivo_lookandfeel().paintSectionHeader(g, width, height, selected, headerTitle(s), true, c->open != 0,
                                              getSectionHeaderFont(s),
                                              more ? getSectionHeaderShowMoreText(s) : juce::String(),
                                              !c->objects.empty() && c->open);
        return true;
    }
    int getRowHeight() override { return 22; }
    bool getSelectionIsCircular() override { return false; }
    // Only the first selected row goes into the drag description, even when several rows are
    // selected.
    juce::String getSectionDragSourceDescription(t_hlb_section s, const juce::SparseSet<int> &rows) override {
        t_jdrag *drag = jdrag_new();
        if (rows.isEmpty()) return {};
        t_objectinfo *o = object_at(s, rows[0]);
        if (!o) return {};
        jdrag_addsource(drag, &o->ob, nullptr);
        return juce::String::fromUTF8(jdrag_tostring(drag));
    }

    // "Math (12)", or "Math (10 of 12)" while it shows fewer.
    juce::String headerTitle(t_hlb_section s) {
        // Example: with 12 objects and the default of 10, a section that does not show all reads
        // "Math (10 of 12)". Once showsall is set, or with 10 or fewer objects, it reads "Math
        // (12)". d == 0 always gives the plain count.
        t_catinfo *c = cat(s);
        const int n = static_cast<int>(c->objects.size());
        const int d = getSectionDefaultShowingItemCount(s);
        juce::String count = c->showsall || d == 0 || n <= d ? juce::String(n)
                                                              : juce::String(d) + String_tr(" of ") + juce::String(n);
        return getSectionHeaderName(s) + " (" + count + ")";
    }

private:
    static t_catinfo *cat(t_hlb_section s) { return static_cast<t_catinfo *>(s); }
    // Bounds-checked like obc_section, so callers may pass any row the list hands them.
    static t_objectinfo *object_at(t_hlb_section s, int row) {
        if (!s || row < 0 || row >= static_cast<int>(cat(s)->objects.size())) return nullptr;
        return cat(s)->objects[static_cast<size_t>(row)];
    }
    // Not owned; nulled through forgetBox when the box goes away first.
    t_obc *box_;
};

class ObjectsByCategoryComponent final : public juce::Component {
public:
    // model_ is declared before list_, so it is constructed before the list receives its address
    // and destroyed after the list.
    explicit ObjectsByCategoryComponent(t_obc *box) : box_(box), model_(box), list_("", &model_) {
        list_.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible(list_);
    }
    ~ObjectsByCategoryComponent() override {
        // Saves openness only while still attached. obc_free saves and then detaches, so a
        // component destroyed later reads no freed box.
        if (box_) saveCategoryOpennessStates();
        model_.forgetBox();
    }
    void forgetBox() {
        box_ = nullptr;
        model_.forgetBox();
        // Refreshes the list at once so it drops the rows of sections that no longer exist.
        list_.updateContent();
    }
    void resized() override { list_.setBounds(getLocalBounds()); }

    // Later saves overwrite earlier ones by name. A category missing from the current sections
    // keeps its last saved state.
    void saveCategoryOpennessStates() {
        if (!box_ || !box_->sections) return;
        if (!s_obc_opentab) s_obc_opentab = new std::map<t_symbol *, bool>();
        for (t_catinfo &c : *box_->sections) (*s_obc_opentab)[c.name] = c.open != 0;
    }
    // Only names present in the table are changed. New categories keep the flags catinfo_build
    // copied or its defaults.
    void restoreCategoryOpennessStates() {
        if (!box_ || !box_->sections || !s_obc_opentab) return;
        for (t_catinfo &c : *box_->sections) {
            auto it = s_obc_opentab->find(c.name);
            if (it != s_obc_opentab->end()) model_.sectionSetOpen(&c, it->second);
        }
        list_.updateContent();
    }
    void discloseAllCategories() {
        if (!box_ || !box_->sections) return;
        for (t_catinfo &c : *box_->sections) list_.setHeaderOpen(&c, true);
    }
    // Closes every other section, opens only the chosen one, and scrolls its header into view.
    void discloseCategory(t_catinfo *only) {
        if (!box_ || !box_->sections) return;
        for (t_catinfo &c : *box_->sections) list_.setHeaderOpen(&c, &c == only);
        list_.scrollToSectionHeader(only);
    }
    // Clearing first_ makes every later performfilter save the openness before rebuilding. The
    // restore comes after updateContent, so the list already holds the new sections.
    void refilled() {
        list_.updateContent();
        list_.repaint();
        first_ = false;
        restoreCategoryOpennessStates();
    }
    bool firstFilter() const { return first_; }
    HierarchicalListBox &list() { return list_; }
    ObjectsByCategory &model() { return model_; }

private:
    t_obc *box_;
    ObjectsByCategory model_;
    HierarchicalListBox list_;
    bool first_ = true;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ObjectsByCategoryComponent)
};

// Null when no view has asked for a component, after freepatcherview, or once the view has deleted
// the component; the SafePointer nulls itself then.
ObjectsByCategoryComponent *obc_component(t_obc *x) { return x->component ? x->component->getComponent() : nullptr; }

t_catinfo *obc_find(t_obc *x, t_symbol *name) {
    if (!x->sections) return nullptr;
    for (t_catinfo &c : *x->sections)
        if (c.name == name) return &c;
    return nullptr;
}

// Requires a dictionary among the arguments and returns null without one. When jbox_new fails, the
// half-built object is freed. Defaults are set before attr_dictionary_process, so dictionary
// values override them. jbox_ready comes last, once every field is set.
void *obc_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_obc *>(object_alloc(s_obc_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 67, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->component = new juce::Component::SafePointer<ObjectsByCategoryComponent>();
    x->selectedname = obc_sym("");
    x->fontname = obc_sym("");
    x->dragrole = obc_sym("object");
    x->scrollpos = 0;
    x->sections = new std::vector<t_catinfo>();
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// The order matters. Openness is saved and the component detached while the holder still points at
// it, then the holder is deleted. Sections are freed last: catinfo_free releases each object
// record, and delete releases the vector.
void obc_free(t_obc *x) {
    if (ObjectsByCategoryComponent *c = obc_component(x)) {
        c->saveCategoryOpennessStates();
        c->forgetBox();
    }
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->b);
    if (x->sections) catinfo_free(*x->sections);
    delete x->sections;
    x->sections = nullptr;
}

t_kivo_err obc_notify(t_obc *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Accepts the view's visibility messages and does nothing with them.
void obc_nothing(t_obc *, t_object *) {}

// The view takes the component through "setcontainedcomponent". The box keeps one holder, so a
// second view's component replaces the pointer to the first.
void obc_newpatcherview(t_obc *x, t_object *view) {
    auto *c = new ObjectsByCategoryComponent(x);
    c->setVisible(true);
    *x->component = c;
    object_method(view, obc_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
}

void obc_freepatcherview(t_obc *x, t_object *) {
    if (ObjectsByCategoryComponent *c = obc_component(x)) c->saveCategoryOpennessStates();
    // A box being freed has let its holder go before its views hear of it.
    if (x->component) *x->component = nullptr;
}

// The names array is allocated with sysmem_newptr and belongs to the caller. When there are no
// sections, only *count is written (as 0).
void obc_getcategories(t_obc *x, long *count, t_symbol ***names) {
    if (!count) return;
    const long n = x->sections ? static_cast<long>(x->sections->size()) : 0;
    *count = n;
    if (!n || !names) return;
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(n * static_cast<long>(sizeof(t_symbol *))));
    for (long i = 0; i < n; ++i) (*names)[i] = (*x->sections)[static_cast<size_t>(i)].name;
}

void obc_scrolltocategory(t_obc *x, t_symbol *name) {
    ObjectsByCategoryComponent *c = obc_component(x);
    t_catinfo *s = obc_find(x, name);
    if (c && s) c->list().scrollToSectionHeader(s);
}

void obc_getname(t_obc *x, t_symbol **name) {
    if (name) *name = x->selectedname;
}

// Saves openness (except on the first filter), builds new sections that inherit each surviving
// category's open and showsall flags, frees the filter result, swaps the new vector in, frees the
// old records, and then restores the saved openness. Example: "Math" was open and "Time" closed.
// After the rebuild, both keep those states even if the filter removed and later returned them.
void obc_performfilter(t_obc *x, t_objdata_filterfn filter, void *data, long flags, long count, t_object **objects) {
    ObjectsByCategoryComponent *c = obc_component(x);
    if (c && !c->firstFilter()) c->saveCategoryOpennessStates();
    t_objdata_filterresult *r = objdata_performfilter(filter, data, flags, count, objects);
    std::vector<t_catinfo> fresh = catinfo_build(r, *x->sections);
    objdata_freefilterresult(r);
    std::swap(fresh, *x->sections);
    catinfo_free(fresh);
    if (c) c->refilled();
}

// An empty name opens every section. An unknown name does nothing.
void obc_disclosecategory(t_obc *x, t_symbol *name) {
    ObjectsByCategoryComponent *c = obc_component(x);
    if (!c || !name) return;
    if (name == obc_sym("")) {
        c->discloseAllCategories();
        return;
    }
    if (t_catinfo *s = obc_find(x, name)) c->discloseCategory(s);
}

// The count shown excludes headers. Each section with objects contributes one header row, so a
// list of 15 rows across two non-empty sections gives 13. There is no component, and so a count of
// 0, until a view exists.
long obc_count(t_obc *x) {
    ObjectsByCategoryComponent *c = obc_component(x);
    if (!c) return 0;
    long headers = 0;
    if (x->sections)
        for (t_catinfo &s : *x->sections)
            if (!s.objects.empty()) ++headers;
    return static_cast<long>(static_cast<juce::ListBoxModel &>(c->list()).getNumRows()) - headers;
}

} // namespace

// ---- the shared records

t_objectinfo *objectinfo_new(t_dictionary *entry) {
    // With a null entry, the record keeps an empty name and the "object" drag role, and caption
    // and action are left as allocated. objectinfo_newnamed fills them in.
    auto *o = static_cast<t_objectinfo *>(object_alloc(s_objectinfo_class));
    if (!o) return nullptr;
    o->dragrole = obc_sym("object");
    o->name = obc_sym("");
    o->dict = entry;
    if (!entry) return o;
    t_symbol *s = nullptr;
    if (dictionary_getsym(entry, obc_sym("name"), &s) == KIVO_ERR_NONE && s) o->name = s;
    s = nullptr;
    if (dictionary_getsym(entry, obc_sym("digest"), &s) == KIVO_ERR_NONE && s) o->digest = s;
    s = nullptr;
    if (dictionary_getsym(entry, obc_sym("pic"), &s) == KIVO_ERR_NONE && s) o->pic = s;
    t_symbol *action = nullptr, *caption = nullptr;
    dictionary_getsym(entry, obc_sym("palette_action"), &action);
    dictionary_getsym(entry, obc_sym("palette_caption"), &caption);
    // Caption falls back from palette_caption to palette_action to the name, and action from
    // palette_action to the name. An entry named "metro" with neither key gets caption and action
    // "metro".
    o->caption = caption ? caption : action ? action : o->name;
    o->action = action ? action : o->name;
    return o;
}

// Creates a record for a name that has no catalogue entry. Name, caption and action are all the
// name, and the drag role is the given kind.
t_objectinfo *objectinfo_newnamed(t_symbol *name, t_symbol *kind) {
    t_objectinfo *o = objectinfo_new(nullptr);
    if (!o) return nullptr;
    o->name = o->caption = o->action = name;
    o->dragrole = kind;
    return o;
}

// Computed lazily. A stored digest is returned as is. Otherwise the class info from the reference
// page is read, and its digest is cached along with that dictionary as dict. When no digest is
// found, the result is null and the lookup runs again on the next call.
t_symbol *objectinfo_digest(t_objectinfo *o) {
    if (!o) return nullptr;
    if (o->digest) return o->digest;
    if (auto *info = static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname(o->name))) {
        t_symbol *d = nullptr;
        if (dictionary_getsym(info, obc_sym("digest"), &d) == KIVO_ERR_NONE && d) {
            o->digest = d;
            o->dict = info;
        }
    }
    return o->digest;
}

// Frees the object records; the t_catinfo values go with clear(). The vector is left empty and
// reusable.
void catinfo_free(std::vector<t_catinfo> &sections) {
    for (t_catinfo &c : sections)
        for (t_objectinfo *o : c.objects) object_free(o);
    sections.clear();
}

// Produces one section per filter group, in the result's order. Each section inherits open and
// showsall from a previous section of the same name, found by a linear search. Entries whose
// record cannot be made are skipped, so a section may hold fewer objects than its group.
std::vector<t_catinfo> catinfo_build(t_objdata_filterresult *r, const std::vector<t_catinfo> &previous) {
    std::vector<t_catinfo> out;
    const long n = objdata_filterresult_count(r);
    out.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        t_objdata_category *g = objdata_filterresult_group(r, i);
        t_catinfo c;
        c.name = objdata_category_name(g);
        for (const t_catinfo &p : previous)
            if (p.name == c.name) {
                c.open = p.open;
                c.showsall = p.showsall;
                break;
            }
        const long m = objdata_category_count(g);
        c.objects.reserve(static_cast<size_t>(m));
        for (long k = 0; k < m; ++k)
            if (t_objectinfo *o = objectinfo_new(objdata_category_entry(g, k))) c.objects.push_back(o);
        out.push_back(std::move(c));
    }
    return out;
}

extern "C" {

// A search of any length other than one is a case-insensitive substring test. A single character
// matches only when allowinitial is set: either the text's first letter, compared without case, or
// the character right after the first '.', compared exactly. Example: "jit.matrix" matches "m"
// through the dot but not "M".
long obc_searchtext(const char *text, const char *search, long allowinitial) {
    if (!text || !search) return 0;
    if (std::strlen(search) != 1) return strcasestr(text, search) != nullptr;
    if (!allowinitial) return 0;
    const char c = search[0];
    if (text[0] && std::tolower(static_cast<unsigned char>(text[0])) == std::tolower(static_cast<unsigned char>(c)))
        return 1;
    const char *dot = std::strchr(text, '.');
    return dot && dot[1] && dot[1] == c ? 1 : 0;
}

void obc_initclass(void) {
    // The obc class doubles as the done flag, so repeated calls return at once.
    if (s_obc_class) return;
    // The object record class has no constructor or destructor methods; objectinfo_new allocates
    // its instances directly.
    t_class *oi = class_new("obc_objectinfo", nullptr, nullptr, static_cast<long>(sizeof(t_objectinfo)), nullptr, 0);
    if (!oi) return;
    class_addmethod(oi, as_method(objectinfo_getname), "getname", AT_CANT, 0);
    class_addmethod(oi, as_method(objectinfo_getname), "getmsgname", AT_CANT, 0);
    class_addmethod(oi, as_method(objectinfo_refpagename), "refpagename", AT_CANT, 0);
    class_addattr(oi, attr_offset_new("dragrole", obc_sym("symbol"), 0, nullptr, nullptr,
                                      static_cast<long>(offsetof(t_objectinfo, dragrole))));
    class_register(obc_sym("nobox"), oi);
    s_objectinfo_class = oi;

    t_class *c = class_new("obc", as_method(obc_new), as_method(obc_free), static_cast<long>(sizeof(t_obc)), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    // obc_new returns null without a dictionary argument, so the class is marked to receive one.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(obc_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(obc_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(obc_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(obc_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(obc_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(obc_getcategories), "getcategories", AT_CANT, 0);
    class_addmethod(c, as_method(obc_scrolltocategory), "scrolltocategory", AT_CANT, 0);
    class_addmethod(c, as_method(obc_getname), "getname", AT_CANT, 0);
    class_addmethod(c, as_method(obc_performfilter), "performfilter", AT_CANT, 0);
    class_addmethod(c, as_method(obc_disclosecategory), "disclosecategory", AT_CANT, 0);
    class_addmethod(c, as_method(obc_count), "count", AT_CANT, 0);
    class_addattr(c, attr_offset_new("fontname", obc_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_obc, fontname))));
    class_addattr(c, attr_offset_new("selectedname", obc_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_obc, selectedname))));
    class_addattr(c, attr_offset_new("dragrole", obc_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_obc, dragrole))));
    class_addattr(c, attr_offset_new("scrollpos", obc_sym("float64"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_obc, scrollpos))));
    // The default rectangle applies when the dictionary gives no patching_rect.
    class_attr_addattr_parse(c, "patching_rect", "default", obc_sym("float64"), 0, "0 0 100 100");
    class_register(obc_sym("box"), c);
    s_obc_class = c;
}

} // extern "C"

/* For tests: a section's header title and its shows-all flag. */
KIVO_INTERNAL std::string obc_probe_headertitle(t_object *box, long section);
// Builds a temporary model over the box, so a title can be computed without any view. It uses the
// same default count of 10 as the list.
std::string obc_probe_headertitle(t_object *box, long section) {
    auto *x = reinterpret_cast<t_obc *>(box);
    t_catinfo *s = obc_section(x, section);
    if (!s) return {};
    ObjectsByCategory model(x);
    return model.headerTitle(s).toStdString();
}
KIVO_INTERNAL void obc_probe_setshowsall(t_object *box, long section, bool all);
// Writes the flag directly, without the "countchanged" notification that the model's setter sends.
void obc_probe_setshowsall(t_object *box, long section, bool all) {
    auto *x = reinterpret_cast<t_obc *>(box);
    if (t_catinfo *s = obc_section(x, section)) s->showsall = all ? 1 : 0;
}
