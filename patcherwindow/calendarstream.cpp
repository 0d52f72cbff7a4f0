/*
 * The calendar stream ("calendarstream"): the calendar's recent events as a
 * tree, one header per named range ("today" ... "last30days") with its
 * events under it. A double click reopens an event's file.
 *
 * Invariants:
 * - The data model's lists borrow the calendar's events; they are rebuilt
 *   only when the model is made and when the calendar says "modified", so
 *   a pointer in them stays valid until that notification.
 * - An event (same time in seconds, path name and kind) is listed once,
 *   under the first range that has it; distinct events of the same second
 *   are all listed.
 * - The box's component pointer is a safe pointer: the view that shows
 *   the component owns it and may delete it at any time.
 * - Every live component is in `s_components`, so that "size" reaches the
 *   trees of every stream.
 *
 * Main thread only.
 */
#include "patcherwindow/calendarviews.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/classhelp.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "prefs/calendar.h"
#include "prefs/translation.h"
#include "ui/leak_detector.h"

namespace {

using kivo::classhelp::as_method;

// Symbols are interned, so the category tests below compare pointers.
t_symbol *cs_sym(const char *s) { return gensym(s); }

constexpr int kStreamCategories = 11;
// Range names asked of the calendar, newest first. An index into this array is the category index
// used throughout, and the order sets both the header order and which range keeps a duplicate
// event.
const char *const kStreamCategoryNames[kStreamCategories] = {"today",    "yesterday", "2daysago",   "3daysago",
                                                 "4daysago", "5daysago",  "6daysago",   "7daysago",
                                                 "last2weeks", "last30days", "morethan30days"};
// The header texts when the interface strings have none.
const char *const kStreamCategoryTexts[kStreamCategories] = {"Today",       "Yesterday",    "2 Days Ago",  "3 Days Ago",
                                                 "4 Days Ago",  "5 Days Ago",   "6 Days Ago",  "7 Days Ago",
                                                 "Last 2 Weeks", "Last 30 Days", "More Than 30 Days"};

// Height of every event row in every stream, set by the "size" message; header rows stay 24.
double s_rowheight = 24;

// Non-box object that answers the tree's questions; the stream box that made it frees it.
struct t_streammodel {
    t_object ob;
    t_object *calendar; // attached; may be null
    t_object *box;      // the stream box that made the model
    // Allocated with new[] in model_new and released in model_free.
    std::vector<t_datedevent *> *lists; // kStreamCategories lists of borrowed events
};

t_class *s_model_class = nullptr;
t_class *s_stream_class = nullptr;

// A null or unknown name gives index 0.
int category_index(t_symbol *category) {
    for (int i = 0; i < kStreamCategories; ++i)
        if (category == cs_sym(kStreamCategoryNames[i])) return i;
    return 0; // a category not in the list counts as "today"
}

juce::Colour to_colour(const t_jrgba &c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// ---- the data model

bool same_event(const t_datedevent *a, const t_datedevent *b) {
    if (a == b) return true;
    if (a->time != b->time || a->kind != b->kind) return false;
    // A missing path name counts as empty, so two events without a path match on time and kind
    // alone.
    const char *pa = a->pathname ? string_getptr(a->pathname) : "";
    const char *pb = b->pathname ? string_getptr(b->pathname) : "";
    return std::strcmp(pa ? pa : "", pb ? pb : "") == 0;
}

// Rebuilds every list from the calendar. An event found for range i is checked against lists 0
// through i, including the one being filled, so it is kept once and under the earliest range that
// reports it: an event reported by "today" and "last2weeks" appears only under "today". With no
// calendar every list stays empty. The cost grows with the square of the event count.
void model_update(t_streammodel *x) {
    for (int i = 0; i < kStreamCategories; ++i) x->lists[i].clear();
    if (!x->calendar) return;
    for (int i = 0; i < kStreamCategories; ++i) {
        t_symbol *range = cs_sym(kStreamCategoryNames[i]);
        // The count comes back as the method's pointer-sized return value.
        const auto n = reinterpret_cast<t_atom_long>(object_method(x->calendar, cs_sym("numitemsinrange"), range));
        for (t_atom_long k = 0; k < n; ++k) {
            t_datedevent *e = nullptr;
            // The item comes back through the last argument; a null item is skipped.
            object_method(x->calendar, cs_sym("getnthiteminrange"), range, reinterpret_cast<void *>(k), &e);
            if (!e) continue;
            bool listed = false;
            for (int j = 0; j <= i && !listed; ++j)
                for (const t_datedevent *other : x->lists[j])
                    if (same_event(other, e)) {
                        listed = true;
                        break;
                    }
            if (!listed) x->lists[i].push_back(e);
        }
    }
}

// Made through object_new with the box pointer. The calendar is whatever object that symbol's
// thing holds at this moment; a calendar bound there later is not picked up. The attachment is
// what lets the calendar's "free" and "modified" reach model_notify.
void *model_new(t_object *box) {
    auto *x = static_cast<t_streammodel *>(object_alloc(s_model_class));
    if (!x) return nullptr;
    x->box = box;
    x->lists = new std::vector<t_datedevent *>[kStreamCategories];
    x->calendar = static_cast<t_object *>(cs_sym("##calhack##")->thing);
    // When a plain attach fails, the calendar is registered under "nobox" and attached that way.
    if (x->calendar && object_attach_byptr(x, x->calendar) != KIVO_ERR_NONE)
        object_attach_byptr_register(x, x->calendar, cs_sym("nobox"));
    // The lists are filled before any tree asks for them.
    model_update(x);
    return x;
}

void model_free(t_streammodel *x) {
    if (x->calendar) object_detach_byptr(x, x->calendar);
    delete[] x->lists;
}

// Gives null for an index the list does not have, so every query from a row whose list has shrunk
// yields nothing.
const t_datedevent *model_event(t_streammodel *x, t_symbol *category, t_atom_long index) {
    const auto &list = x->lists[category_index(category)];
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)] : nullptr;
}

t_atom_long model_getnumcategories(t_streammodel *) { return kStreamCategories; }

// Null outside 0..10; rebuild skips a null category.
t_symbol *model_getcategoryreference(t_streammodel *, t_atom_long index) {
    return index >= 0 && index < kStreamCategories ? cs_sym(kStreamCategoryNames[index]) : nullptr;
}

t_atom_long model_getnumitemsforcategory(t_streammodel *x, t_symbol *category) {
    return static_cast<t_atom_long>(x->lists[category_index(category)].size());
}

// Both outputs are null for an index the list no longer has, and the row then paints nothing.
void model_getitemincategory(t_streammodel *x, t_symbol *category, t_atom_long index, const char **name,
                             t_symbol **filekind) {
    const t_datedevent *e = model_event(x, category, index);
    if (name) *name = e && e->name ? string_getptr(e->name) : nullptr;
    if (filekind) *filekind = e ? e->filekind : nullptr;
}

// Uses the localized "datenames" string for the range when there is one, otherwise the English
// fallback passed through str_tr.
void model_getcategoryheadername(t_streammodel *, t_symbol *category, const char **text) {
    if (!text) return;
    const int i = category_index(category);
    const char *found = nullptr;
    if (localize_lookupstring(cs_sym("datenames"), cs_sym(kStreamCategoryNames[i]), &found) == KIVO_ERR_NONE && found)
        *text = found;
    else
        *text = str_tr(kStreamCategoryTexts[i]);
}

void model_getcategoryheadericon(t_streammodel *, const char **text) {
    if (text) *text = "";
}

void model_categoryitemclicked(t_streammodel *) {}

// An event without a path name opens nothing.
void model_categoryitemdoubleclicked(t_streammodel *x, t_symbol *category, t_atom_long index) {
    const t_datedevent *e = model_event(x, category, index);
    if (e && e->pathname) calendar_openevent(string_getptr(e->pathname), e->type);
}

t_atom_long model_getdragdescription(t_streammodel *) { return 0; }

// Reacts only to its own calendar. On "free" it forgets the calendar, which empties every list; on
// "modified" it rebuilds them. In both cases the box is asked to "refresh" after the lists change,
// so the trees recount their rows against the new lists.
t_kivo_err model_notify(t_streammodel *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (sender && sender == x->calendar && msg == cs_sym("free")) {
        x->calendar = nullptr;
        model_update(x);
        if (x->box) object_method(x->box, cs_sym("refresh"));
    } else if (sender && sender == x->calendar && msg == cs_sym("modified")) {
        model_update(x);
        if (x->box) object_method(x->box, cs_sym("refresh"));
    }
    return KIVO_ERR_NONE;
}

} // namespace

// ---- the components

class CalendarStreamComponent;

namespace {
// Each CalendarStreamComponent adds itself here in its constructor and removes itself in its
// destructor; stream_size walks the list.
std::vector<CalendarStreamComponent *> s_components;
}

// One header per category (and the hidden root, whose category is null).
class CalendarStreamHeaderItem final : public juce::TreeViewItem {
public:
    // Header for one range; the category is null only for the hidden root.
    CalendarStreamHeaderItem(CalendarStreamComponent &c, t_symbol *cat) : owner(c), category(cat) {}

    // Always expandable, so the open/close button is drawn.
    bool mightContainSubItems() override { return true; }
    void itemOpennessChanged(bool) override {}
    int getItemWidth() const override { return -1; }
    // Fixed height; the "size" message changes only event rows.
    int getItemHeight() const override { return 24; }
    void paintItem(juce::Graphics &g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour,
                              bool) override;
    void itemSelectionChanged(bool selected) override;
    void fillBackground(juce::Graphics &g, juce::Rectangle<float> area);

    t_symbol *getCategory() const { return category; }

private:
    CalendarStreamComponent &owner;
    t_symbol *category;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalendarStreamHeaderItem)
};

// One event row.
class CalendarItem final : public juce::TreeViewItem {
public:
    // A row refers to an event by category and index rather than by pointer, so every paint reads
    // the model's current list. Drawing in the left margin lets paintItem cover the indent.
    CalendarItem(CalendarStreamComponent &c, t_symbol *cat, long i) : owner(c), category(cat), index(i) {
        setDrawsInLeftMargin(true);
    }

    bool mightContainSubItems() override { return false; }
    int getItemWidth() const override { return -1; }
    // The tree reads this again after heightsChanged.
    int getItemHeight() const override { return static_cast<int>(std::lround(s_rowheight)); }
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &) override;
    void itemDoubleClicked(const juce::MouseEvent &) override;
    void itemSelectionChanged(bool selected) override;
    juce::String getTooltip() override;
    // An empty description makes the row not draggable.
    juce::var getDragSourceDescription() override { return {}; }
    void fillBackground(juce::Graphics &g, int width, int height);

private:
    CalendarStreamComponent &owner;
    t_symbol *category;
    long index;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalendarItem)
};

// Tree of one stream box in one view. Items hold only a category and an index; all text and
// actions go through the model with object_method.
class CalendarStreamComponent final : public juce::Component {
public:
    // box and model outlive the component (the view deletes it before the
    // box goes); view is the view showing it.
    CalendarStreamComponent(t_object *b, t_object *v, t_object *m) : box(b), view(v), model(m) {
        // Transparent background and lines let the rows' own painting show.
        tree.setIndentSize(25);
        tree.setOpenCloseButtonsVisible(true);
        tree.setDefaultOpenness(true);
        tree.setRootItemVisible(false);
        tree.setMultiSelectEnabled(false);
        tree.setColour(juce::TreeView::dragAndDropIndicatorColourId, juce::Colours::steelblue);
        tree.setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
        tree.setColour(juce::TreeView::linesColourId, juce::Colours::transparentBlack);
        root = std::make_unique<CalendarStreamHeaderItem>(*this, nullptr);
        tree.setRootItem(root.get());
        addAndMakeVisible(tree);
        rebuild();
        // Registered only after the tree is built, so "size" never reaches a half-made component.
        s_components.push_back(this);
    }

    // root is declared after tree and is destroyed before it, so the tree has to let go of the
    // root item here.
    ~CalendarStreamComponent() override {
        s_components.erase(std::remove(s_components.begin(), s_components.end(), this), s_components.end());
        tree.setRootItem(nullptr);
    }

    void paint(juce::Graphics &) override {}
    void resized() override { tree.setBounds(getLocalBounds()); }

    // Deletes all rows, then adds one header per range that has events, with one row per index
    // under it. Because empty ranges get no header, a header's position need not equal its
    // category index. Without a model the tree stays empty.
    void rebuild() {
        root->clearSubItems();
        if (!model) return;
        const auto n = reinterpret_cast<t_atom_long>(object_method(model, cs_sym("getnumcategories")));
        for (t_atom_long i = 0; i < n; ++i) {
            auto *cat = static_cast<t_symbol *>(
                object_method(model, cs_sym("getcategoryreference"), reinterpret_cast<void *>(i)));
            const auto count =
                reinterpret_cast<t_atom_long>(object_method(model, cs_sym("getnumitemsforcategory"), cat));
            if (!cat || count <= 0) continue;
            auto *header = new CalendarStreamHeaderItem(*this, cat);
            root->addSubItem(header);
            for (t_atom_long k = 0; k < count; ++k) header->addSubItem(new CalendarItem(*this, cat, static_cast<long>(k)));
        }
        // Makes the tree lay out and repaint for the new items.
        tree.getRootItem()->treeHasChanged();
    }

    // The box is going while a view still holds this component: it shows
    // nothing from now on and asks nobody.
    void detach() {
        // With no rows left nothing paints or clicks, so the null model is never asked.
        root->clearSubItems();
        tree.getRootItem()->treeHasChanged();
        model = nullptr;
    }

    // Lays the tree out again after the shared row height changed.
    void heightsChanged() {
        if (auto *r = tree.getRootItem()) r->treeHasChanged();
        repaint();
    }

    // Reads stripe1 or stripe2 from the box into c, which starts as dark grey.
    t_jrgba stripe(int which) const {
        t_jrgba c{0.2, 0.2, 0.2, 1};
        object_attr_getjrgba(box, cs_sym(which == 1 ? "stripe1" : "stripe2"), &c);
        return c;
    }

    juce::TreeView &getTree() { return tree; }
    CalendarStreamHeaderItem *getRoot() { return root.get(); }
    t_object *box, *view, *model;

private:
    juce::TreeView tree;
    std::unique_ptr<CalendarStreamHeaderItem> root;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalendarStreamComponent)
};

// Vertical gradient over area, from brightened stripe1 at the top to darkened stripe2 at the
// bottom.
void CalendarStreamHeaderItem::fillBackground(juce::Graphics &g, juce::Rectangle<float> area) {
    t_jrgba top{}, bottom{};
    const t_jrgba s1 = owner.stripe(1), s2 = owner.stripe(2);
    jgraphics_jrgba_brighter(&top, &s1, 0.1);
    jgraphics_jrgba_darker(&bottom, &s2, 0.1);
    g.setGradientFill(juce::ColourGradient(to_colour(top), 0, area.getY(), to_colour(bottom), 0, area.getBottom(), false));
    g.fillRect(area);
}

void CalendarStreamHeaderItem::paintItem(juce::Graphics &g, int width, int height) {
    fillBackground(g, juce::Rectangle<float>(0, 0, static_cast<float>(width), static_cast<float>(height)));
    const char *text = nullptr;
    object_method(owner.model, cs_sym("getcategoryheadername"), category, &text);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(systemfontname(), 15.0f, juce::Font::bold));
    g.drawText(juce::String::fromUTF8(text ? text : ""), 4, 0, width - 4, height - 1,
               juce::Justification::centredLeft, false);
}

void CalendarStreamHeaderItem::paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area,
                                                    juce::Colour, bool) {
    // The same gradient goes under the button so it blends with the header; the triangle points
    // down when open and right when closed.
    fillBackground(g, area);
    const float x0 = area.getX(), h = area.getHeight(), y0 = area.getY();
    juce::Path p;
    if (isOpen())
        p.addTriangle(x0 + 9, y0 + h / 2 - 4, x0 + 13.5f, y0 + h / 2 + 4, x0 + 18, y0 + h / 2 - 4);
    else
        p.addTriangle(x0 + 10, y0 + h / 2 - 4.5f, x0 + 17, y0 + h / 2, x0 + 10, y0 + h / 2 + 4.5f);
    g.setColour(juce::Colours::white);
    g.fillPath(p);
}

void CalendarStreamHeaderItem::itemSelectionChanged(bool selected) {
    // The model hears only when a header becomes selected.
    if (selected) object_method(owner.model, cs_sym("headeritemselected"), category);
}

// Even indexes take stripe1 and odd ones stripe2; a selected row takes the "inspector_selectedrow"
// colour.
void CalendarItem::fillBackground(juce::Graphics &g, int width, int height) {
    t_jrgba bg = index % 2 == 0 ? owner.stripe(1) : owner.stripe(2);
    if (isSelected()) jcolor_getcolor(cs_sym("inspector_selectedrow"), &bg, nullptr);
    g.setColour(to_colour(bg));
    g.fillRect(0, 0, width, height);
}

// Paints the background across the full row, then the kind's icon or a drawn page at x 12, then
// the name from x 32, shortened with an ellipsis when it is too wide.
void CalendarItem::paintItem(juce::Graphics &g, int width, int height) {
    const char *name = nullptr;
    t_symbol *kind = nullptr;
    object_method(owner.model, cs_sym("getitemincategory"), category, reinterpret_cast<void *>(static_cast<t_atom_long>(index)),
                  &name, &kind);
    if (!name) return;
    // The row takes the whole width, the tree's indent included.
    const int left = getItemPosition(false).getX();
    g.setOrigin(-left, 0);
    width += left;
    fillBackground(g, width, height);
    // The kind's icon ("file" when the event has none); without one, a
    // page with a folded corner marked with the kind's initial.
    const char *k = kind && *kind->name ? kind->name : "file";
    t_jsurface *icon = filekind_nametoicon(gensym(k));
    // An unknown kind falls back to the generic file icon.
    if (!icon) icon = filekind_nametoicon(cs_sym("file"));
    const juce::Image image = icon ? jgraphics_image_from_surface(icon) : juce::Image();
    if (image.isValid()) {
        g.drawImageAt(image, 12, 4);
    } else {
        // A 14 by 16 outline with its top-right corner cut, holding the kind's first letter in
        // upper case.
        juce::Path page;
        page.startNewSubPath(12, 4);
        page.lineTo(22, 4);
        page.lineTo(26, 8);
        page.lineTo(26, 20);
        page.lineTo(12, 20);
        page.closeSubPath();
        g.setColour(juce::Colour(233, 233, 233));
        g.strokePath(page, juce::PathStrokeType(1.0f));
        g.setFont(juce::Font(8.0f, juce::Font::bold));
        g.drawText(juce::String::charToString(static_cast<juce::juce_wchar>(std::toupper(static_cast<unsigned char>(k[0])))),
                   12, 8, 14, 10, juce::Justification::centred, false);
    }
    g.setColour(juce::Colour(233, 233, 233));
    std::string text(name);
    // Example: if a three-byte character starts at byte 2046, bytes 2047 and 2048 are continuation
    // bytes, so cut steps back to 2046 and bytes 0 to 2045 remain.
    if (text.size() > 2048) {
        // Cut at a character's start: half a UTF-8 sequence is no text.
        std::size_t cut = 2048;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    g.setFont(juce::Font(systemfontname(), 13.0f, juce::Font::plain));
    g.drawText(juce::String::fromUTF8(text.c_str()), 32, 0, std::max(0, width - 32), height,
               juce::Justification::centredLeft, true);
}

// The model's handler for this does nothing.
void CalendarItem::itemClicked(const juce::MouseEvent &) {
    object_method(owner.model, cs_sym("categoryitemclicked"), category, reinterpret_cast<void *>(static_cast<t_atom_long>(index)));
}

void CalendarItem::itemDoubleClicked(const juce::MouseEvent &) {
    object_method(owner.model, cs_sym("categoryitemdoubleclicked"), category,
                  reinterpret_cast<void *>(static_cast<t_atom_long>(index)));
}

// Sends the row's category and index when it becomes selected, and the message without arguments
// when it loses selection.
void CalendarItem::itemSelectionChanged(bool selected) {
    if (selected)
        object_method(owner.model, cs_sym("categoryitemselected"), category,
                      reinterpret_cast<void *>(static_cast<t_atom_long>(index)));
    else
        object_method(owner.model, cs_sym("categoryitemselected"));
}

juce::String CalendarItem::getTooltip() {
    // Nobody answers "getitempathname": items have no tooltip.
    const char *path = nullptr;
    object_method(owner.model, cs_sym("getitempathname"), category,
                  reinterpret_cast<void *>(static_cast<t_atom_long>(index)), &path);
    return path ? juce::String::fromUTF8(path) : juce::String();
}

namespace {

using StreamRef = juce::Component::SafePointer<CalendarStreamComponent>;

struct t_calendarstream {
    t_jbox b;
    t_jrgba stripe1, stripe2;
    // Set by the "calendar" attribute; the model finds its calendar by itself in model_new.
    t_object *calendar;
    t_symbol *dragrole;
    t_object *model; // owned
    t_object *view;  // attached while visible
    StreamRef *component; // owned holder, or null
    t_symbol *name;
};

// Null when no component was made yet or when the view has deleted the last one.
CalendarStreamComponent *stream_component(t_calendarstream *x) {
    return x->component ? x->component->getComponent() : nullptr;
}

// Attaches to the view so its "free" reaches stream_notify, and remembers it as the current view.
void stream_vis(t_calendarstream *x, t_object *view) {
    if (!view) return;
    if (object_attach_byptr(x, view) != KIVO_ERR_NONE) object_attach_byptr_register(x, view, cs_sym("nobox"));
    x->view = view;
}

void stream_invis(t_calendarstream *x, t_object *view) {
    if (view) object_detach_byptr(x, view);
    // The remembered view is forgotten only if it is this one.
    if (view == x->view) x->view = nullptr;
}

// Makes a component for a new view and hands it over with "setcontainedcomponent"; if the view
// does not take it as a child, it is deleted. The holder remembers only the latest component, and
// earlier ones stay in s_components until their views delete them.
void stream_newpatcherview(t_calendarstream *x, t_object *view) {
    if (!x->model) return;
    auto *c = new CalendarStreamComponent(&x->b.b_ob, view, x->model);
    c->setVisible(true);
    object_method(view, cs_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) { // the view had no place for it
        delete c;
        return;
    }
    if (!x->component) x->component = new StreamRef();
    *x->component = c;
}

// Nothing to do here: the view deletes its component, and the holder then reads null.
void stream_freepatcherview(t_calendarstream *, t_object *) {}

// Sets the row height for every stream at once. Non-finite values and values below 1 are ignored,
// and values above 1000 are capped: 30 gives 30-pixel rows, 5000 gives 1000.
void stream_size(t_calendarstream *x, double size) {
    if (!std::isfinite(size) || size < 1) return;
    s_rowheight = std::min(size, 1000.0);
    for (CalendarStreamComponent *c : s_components) c->heightsChanged();
    jbox_redraw(&x->b);
}

// Sent by the model after its lists change; the remembered component rebuilds its rows.
void stream_refresh(t_calendarstream *x) {
    if (CalendarStreamComponent *c = stream_component(x)) c->rebuild();
    jbox_redraw(&x->b);
}

t_symbol *stream_getname(t_calendarstream *x) { return x->name; }
// A null name is stored as the empty symbol, so getname never returns null.
void stream_setname(t_calendarstream *x, t_symbol *name) { x->name = name ? name : cs_sym(""); }

// On the view's "free" the box detaches and forgets it; every other notification goes on to
// jbox_notify.
t_kivo_err stream_notify(t_calendarstream *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (sender && sender == x->view && msg == cs_sym("free")) {
        object_detach_byptr(x, x->view);
        x->view = nullptr;
        return KIVO_ERR_NONE;
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// The model is made before the attributes are processed, and it receives the box so that it can
// send "refresh".
void *stream_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_calendarstream *>(object_alloc(s_stream_class));
    if (!x) return nullptr;
    // The same flag value as kGridBoxFlags in the grid.
    if (jbox_new(&x->b, 67, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->stripe1 = {0.2, 0.2, 0.2, 1};
    x->stripe2 = {0.25, 0.25, 0.25, 1};
    x->calendar = nullptr;
    x->dragrole = cs_sym("");
    x->view = nullptr;
    x->component = nullptr;
    x->name = cs_sym("");
    x->model = static_cast<t_object *>(model_new(&x->b.b_ob));
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void stream_free(t_calendarstream *x) {
    if (x->view) object_detach_byptr(x, x->view);
    x->view = nullptr;
    jbox_free(&x->b);
    // The views have deleted their components by now; one left behind
    // must not reach the freed model.
    if (CalendarStreamComponent *c = stream_component(x)) c->detach();
    // Deleting the holder removes only the SafePointer, not a component that a view still holds.
    delete x->component;
    x->component = nullptr;
    // Freed last, once no component can reach it.
    if (x->model) object_free(x->model);
    x->model = nullptr;
}

t_calendarstream *stream_of(t_object *box) {
    return box && object_classname(box) == cs_sym("calendarstream") ? reinterpret_cast<t_calendarstream *>(box)
                                                                   : nullptr;
}

} // namespace

double calendarstream_rowheight(void) { return s_rowheight; }

// Fills the category and row count of up to max headers and returns the total header count, which
// may be larger: with 3 headers and max 2, two entries are filled and 3 is returned. Either array
// may be null; a box with no component gives 0.
long calendarstream_shown(t_object *box, t_symbol **categories, long *counts, long max) {
    t_calendarstream *x = stream_of(box);
    CalendarStreamComponent *c = x ? stream_component(x) : nullptr;
    if (!c) return 0;
    auto *root = c->getRoot();
    const long n = root->getNumSubItems();
    for (long i = 0; i < n && i < max; ++i) {
        auto *h = static_cast<CalendarStreamHeaderItem *>(root->getSubItem(static_cast<int>(i)));
        if (categories) categories[i] = h->getCategory();
        if (counts) counts[i] = h->getNumSubItems();
    }
    return n;
}

// The component of the last view that took one, or null.
void *calendarstream_component(t_object *box) {
    t_calendarstream *x = stream_of(box);
    return x ? static_cast<juce::Component *>(stream_component(x)) : nullptr;
}

// The data model class is registered in "nobox" before the stream class; if it cannot be made, the
// stream class is not made either. Each class is made only once.
void calendarstream_initclass(void) {
    if (!s_model_class) {
        // With AT_CANT, model_new receives the box pointer directly.
        t_class *c = class_new("calendarstream_datamodel", as_method(model_new), as_method(model_free),
                               static_cast<long>(sizeof(t_streammodel)), nullptr, AT_CANT, 0);
        if (!c) return;
        class_addmethod(c, as_method(model_getnumcategories), "getnumcategories", AT_CANT, 0);
        class_addmethod(c, as_method(model_getcategoryreference), "getcategoryreference", AT_CANT, 0);
        class_addmethod(c, as_method(model_getnumitemsforcategory), "getnumitemsforcategory", AT_CANT, 0);
        class_addmethod(c, as_method(model_getitemincategory), "getitemincategory", AT_CANT, 0);
        class_addmethod(c, as_method(model_getcategoryheadername), "getcategoryheadername", AT_CANT, 0);
        class_addmethod(c, as_method(model_getcategoryheadericon), "getcategoryheadericon", AT_CANT, 0);
        class_addmethod(c, as_method(model_categoryitemclicked), "categoryitemclicked", AT_CANT, 0);
        class_addmethod(c, as_method(model_categoryitemdoubleclicked), "categoryitemdoubleclicked", AT_CANT, 0);
        class_addmethod(c, as_method(model_getdragdescription), "getdragdescription", AT_CANT, 0);
        class_addmethod(c, as_method(model_notify), "notify", AT_CANT, 0);
        class_register(cs_sym("nobox"), c);
        s_model_class = c;
    }
    if (s_stream_class) return;
    t_class *c = class_new("calendarstream", as_method(stream_new), as_method(stream_free),
                           static_cast<long>(sizeof(t_calendarstream)), nullptr, AT_GIMME, 0);
    if (!c) return;
    // Makes the new method receive the attribute dictionary that stream_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(stream_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(stream_vis), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(stream_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(stream_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(stream_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(stream_size), "size", AT_FLOAT, 0);
    class_addmethod(c, as_method(stream_refresh), "refresh", 0);
    class_addmethod(c, as_method(stream_getname), "getname", AT_CANT, 0);
    class_addmethod(c, as_method(stream_setname), "setname", AT_CANT, 0);
    for (const char *name : {"stripe1", "stripe2"}) {
        // Both stripe attributes are set up the same way; the field offset is chosen by name.
        class_addattr(c, attr_offset_array_new(name, cs_sym("float64"), 4, 0, nullptr,
                                               as_method(jgraphics_attr_setrgba), 0,
                                               static_cast<long>(std::strcmp(name, "stripe1") == 0
                                                                     ? offsetof(t_calendarstream, stripe1)
                                                                     : offsetof(t_calendarstream, stripe2))));
        class_attr_addattr_parse(c, name, "style", cs_sym("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, name, "paint", cs_sym("long"), 0, "1");
    }
    class_addattr(c, attr_offset_new("calendar", cs_sym("object"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_calendarstream, calendar))));
    class_addattr(c, attr_offset_new("dragrole", cs_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_calendarstream, dragrole))));
    // New boxes default to 200 by 200.
    class_attr_addattr_parse(c, "patching_rect", "default", cs_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(cs_sym("box"), c);
    s_stream_class = c;
}
