/*
 * The icon palette ("iconpalette"): the catalogue as icons grouped under
 * collapsible category headers, in a tree of one header per category with
 * one grid item under it.
 *
 * Invariants:
 * - The box owns its category list and rows; each view's component owns
 *   its tree, whose grid items own their PaletteIcons. The box reaches the
 *   current component through a safe pointer only.
 * - An icon's selection lives in its grid item; at most one grid item of a
 *   tree has one. "selectedname" keeps its value across rebuilds and
 *   header clicks until the user selects another icon.
 * - s_disclosure (header name to open) is shared by all palettes for the
 *   run. A component is fresh until its first rebuild, so that the empty
 *   tree of a new view never overwrites the stored states.
 *
 * The UI library's tree makes its own drag snapshot, so grid items supply
 * an item component that handles the mouse and starts the drag itself
 * with the palette's image of the icon.
 *
 * Main thread only.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "boxes/jbox_internal.h"
#include "browser/paletteicon.h"
#include "kernel/obex_internal.h"
#include "kivo/jdrag.h"
#include "kivo/kivolookandfeel.h"
#include "patcherview/dragdrop.h"
#include "prefs/translation.h"
#include "ui/leak_detector.h"

namespace {

using kivo::obex::as_method;

// A short name for gensym, kept local to this file.
t_symbol *ip_sym(const char *s) { return gensym(s); }

// Set once by iconpalette_initclass; a non-null value makes later init calls return at once.
t_class *s_iconpalette_class = nullptr;
// Keyed by category name symbol. Written on box free, on view free and before filter rebuilds of
// non-fresh trees; read after every tree regeneration.
std::map<t_symbol *, bool> *s_disclosure = nullptr; // made on first save

class ContainedComponent;

// The box object. xsize and ysize are one grid cell in pixels (68x54 by default) and drive every
// layout and hit-test below. selectedname is set from the grid through the attribute setter.
// categories is replaced as a whole on each filter.
struct t_iconpalette {
    t_jbox b;
    // Points at the latest view's component. The SafePointer reads null once the view deletes that
    // component.
    juce::Component::SafePointer<ContainedComponent> *component; // owned holder; the view owns the component
    t_symbol *dragrole;
    t_atom_long xsize;
    t_atom_long ysize;
    t_symbol *selectedname;
    t_symbol *fontname;
    double scrollpos;
    std::vector<t_catinfo> *categories; // owned
    // Set by the first performfilter; a new view runs the show-all filter only while it is 0.
    char filtered;                       // a filter has run
};

// One catalogue category as the view shows it: its name and one PaletteIcon per object row. It is
// owned by the PaletteItem grid.
struct Category {
    juce::String name;
    std::vector<std::unique_ptr<PaletteIcon>> icons;
};

class PaletteItem;

// A category header row. The tree's hidden root is also a ContainerItem, built with an empty name
// and isroot true.
class ContainerItem final : public juce::TreeViewItem {
public:
    ContainerItem(const juce::String &n, t_iconpalette *p, bool root) : name(n), palette(p), isroot(root) {}
    bool mightContainSubItems() override { return true; }
    juce::String getUniqueName() const override { return name; }
    // The palette's count counts only open categories, so opening or closing a header notifies
    // "countchanged". The root is left out, and so is a header whose palette has been forgotten.
    void itemOpennessChanged(bool) override {
        if (!isroot && palette) object_notify(palette, ip_sym("countchanged"), nullptr);
    }
    // -1 makes the row as wide as the tree.
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return 22; }
    void paintItem(juce::Graphics &g, int w, int h) override {
        // The name is translated for display only; the header keeps the untranslated name as its
        // key. The arrow shows open only when the header has a grid under it.
        kivo_lookandfeel().paintSectionHeader(g, w, h, isSelected(), juce::String::fromUTF8(str_tr(name.toRawUTF8())),
                                              false, isOpen() && getNumSubItems() > 0,
                                              juce::Font("Arial", 13.0f, juce::Font::bold), {}, false);
    }
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour,
                              bool) override {
        const int h = static_cast<int>(area.getHeight());
        kivo_lookandfeel().fillHeaderBackground(g, static_cast<int>(area.getWidth()), h, isSelected(), false);
        kivo_lookandfeel().drawDisclosureTriangle(g, isSelected() ? juce::Colours::white : juce::Colour(60, 60, 60), h,
                                                  isOpen());
    }
    void itemSelectionChanged(bool selected) override;
    void updateSelection(PaletteItem *except);

    juce::String name;
    t_iconpalette *palette;
    bool isroot;
};

// The grid of one category: a single tree row that lays out all its icons in cells. selected is an
// index into category->icons, or -1 for none.
class PaletteItem final : public juce::TreeViewItem {
public:
    PaletteItem(std::unique_ptr<Category> c, t_iconpalette *p) : category(std::move(c)), palette(p) {}
    bool mightContainSubItems() override { return false; }
    // The name twice, e.g. "Basic" gives "BasicBasic", so it never equals its header's unique name
    // "Basic".
    juce::String getUniqueName() const override { return category->name + category->name; }
    int getItemWidth() const override { return -1; }
    // Example: 10 icons in a 300 px row with xsize 68 give 4 columns and 3 rows, so the height is
    // 3*54+8 = 170.
    int getItemHeight() const override {
        int cols = 0, rows = 0;
        getIconGrid(cols, rows);
        return rows * static_cast<int>(palette->ysize) + 8;
    }
    void paintItem(juce::Graphics &g, int w, int h) override {
        if (!w || !h) return;
        g.fillAll(juce::Colour(232, 232, 232));
        int cols = 0, rows = 0;
        getIconGrid(cols, rows);
        const auto xs = static_cast<float>(palette->xsize), ys = static_cast<float>(palette->ysize);
        const int n = static_cast<int>(category->icons.size());
        // Unselected icons are drawn first and the selected one last, so its highlight lands on
        // top.
        for (int i = 0; i < n && cols > 0; ++i)
            if (i != selected)
                category->icons[static_cast<size_t>(i)]->drawWithinBounds(g, static_cast<float>(i % cols) * xs,
                                                                          static_cast<float>(i / cols) * ys, xs, ys,
                                                                          false);
        if (selected >= 0 && selected < n && cols > 0)
            category->icons[static_cast<size_t>(selected)]->drawWithinBounds(
                g, static_cast<float>(selected % cols) * xs, static_cast<float>(selected / cols) * ys, xs, ys, true);
    }
    std::unique_ptr<juce::Component> createItemComponent() override;
    void itemClicked(const juce::MouseEvent &e) override { clickAt(e.getPosition(), e.mods); }
    void itemDoubleClicked(const juce::MouseEvent &e) override {
        // Only a double click on the icon that is already selected asks for creation, through the
        // "action" notification with "makeone".
        if (selected >= 0 && cellAt(e.getPosition()) == selected)
            object_notify(palette, ip_sym("action"), ip_sym("makeone"));
    }
    juce::var getDragSourceDescription() override {
        // The drag names the palette box as its source rather than the icon; the receiver gets the
        // icon through the box.
        if (selected < 0) return {};
        t_jdrag *drag = jdrag_new();
        jdrag_addsource(drag, &palette->b.b_ob, nullptr);
        return juce::String::fromUTF8(jdrag_tostring(drag));
    }
    juce::Image getDragImage() {
        if (selected < 0) return {};
        return category->icons[static_cast<size_t>(selected)]->getImage(static_cast<int>(palette->xsize),
                                                                         static_cast<int>(palette->ysize));
    }

    // Columns are the row width divided by xsize. When that gives 0 (row narrower than a cell, or
    // xsize 0), one column of n rows is used instead. An item not yet in a tree gives 0x0.
    void getIconGrid(int &cols, int &rows) const {
        cols = rows = 0;
        if (!getOwnerView()) return;
        const int n = static_cast<int>(category->icons.size());
        const int w = getItemPosition(false).getWidth();
        cols = palette->xsize > 0 ? w / static_cast<int>(palette->xsize) : 0;
        if (cols == 0) {
            cols = 1;
            rows = n;
        } else {
            rows = (n + cols - 1) / cols;
        }
    }
    // Maps a point in the item to an icon index, or -1 for negatives, columns past the last one,
    // or cells past the last icon. Example: cells 68x54, 4 columns, point (150,60): column 2, row
    // 1, index 6.
    int cellAt(juce::Point<int> p) const {
        int cols = 0, rows = 0;
        getIconGrid(cols, rows);
        if (cols <= 0 || p.x < 0 || p.y < 0) return -1;
        const int col = p.x / static_cast<int>(palette->xsize), row = p.y / static_cast<int>(palette->ysize);
        if (col >= cols) return -1;
        const int index = cols * row + col;
        return index < static_cast<int>(category->icons.size()) ? index : -1;
    }
    // The icon decides whether the point hits it within its cell. A hit selects it (the attribute
    // changes only when the index changes), and Alt also reports the icon. A miss inside a cell,
    // or a click past the last icon, clears the selection.
    void clickAt(juce::Point<int> p, const juce::ModifierKeys &mods) {
        const int index = cellAt(p);
        if (index >= 0) {
            int cols = 0, rows = 0;
            getIconGrid(cols, rows);
            const auto xs = static_cast<float>(palette->xsize), ys = static_cast<float>(palette->ysize);
            if (category->icons[static_cast<size_t>(index)]->iconClicked(static_cast<float>(index % cols) * xs,
                                                                         static_cast<float>(index / cols) * ys, xs, ys,
                                                                         static_cast<float>(p.x),
                                                                         static_cast<float>(p.y))) {
                if (index != selected) {
                    selected = index;
                    selectionChanged();
                }
                if (mods.isAltDown()) notifyAltClick();
                return;
            }
            selected = -1;
            selectionChanged();
            return;
        }
        if (selected >= 0) {
            selected = -1;
            selectionChanged();
        }
    }
    void selectionChanged();
    void notifyAltClick() {
        // Reports the selected icon's action symbol through the box's "iconaltclicked" method,
        // which notifies listeners.
        if (selected < 0) return;
        t_symbol *a = ip_sym(category->icons[static_cast<size_t>(selected)]->action.toRawUTF8());
        object_method(palette, ip_sym("iconaltclicked"), a);
    }
    // The arrow keys on the grid; true when taken.
    bool moveSelection(const juce::KeyPress &key) {
        // Returning false lets the tree handle the key, e.g. up from the top row moves to the
        // header. Down clamps to the last icon in a short last row: with 4 columns and 10 icons,
        // down from 6 gives min(10,9) = 9. Left at column 0 and right at the last column return
        // true without moving, so the tree does not close or open the header.
        int c = 0, r = 0;
        getIconGrid(c, r);
        const int n = static_cast<int>(category->icons.size());
        const int code = key.getKeyCode();
        int &s = selected;
        if (code == juce::KeyPress::upKey) {
            // With nothing selected, up enters at the first icon of the last row, e.g. (3-1)*4 =
            // 8.
            if (s < 0) s = (r - 1) * c;
            else if (s - c < 0) return false;
            else s -= c;
        } else if (code == juce::KeyPress::downKey) {
            if (s < 0) s = 0;
            else if (c <= 0 || s / c >= r - 1) return false;
            else s = std::min(s + c, n - 1);
        } else if (code == juce::KeyPress::leftKey) {
            if (s >= 0) {
                if (c < 2 || s % c == 0) return true;
                s = std::max(0, s - 1);
            }
        } else if (code == juce::KeyPress::rightKey) {
            if (s >= 0) {
                if (c < 2 || s % c == c - 1) return true;
                s = std::min(s + 1, n - 1);
            }
        } else {
            return false;
        }
        selectionChanged();
        return true;
    }

    std::unique_ptr<Category> category;
    t_iconpalette *palette;
    int selected = -1;
};

// The drag image hangs up and left of the pointer by this much.
const juce::Point<int> kDragImageOffset(-10, -8);

// Takes the grid's mouse: the UI library's tree would start its own drag
// with a snapshot of the whole item. A canvas the icon is dragged over
// draws the icon's picture too, not the whole grid.
class PaletteItemComponent final : public juce::Component, public DragGhostSource {
public:
    explicit PaletteItemComponent(PaletteItem &i) : item(i) {}
    void paint(juce::Graphics &g) override { item.paintItem(g, getWidth(), getHeight()); }
    // Selecting the tree row keeps the tree's selection on this grid. Focus ends on the tree's
    // parent, the ContainedComponent, because only it takes keyboard focus; its keyPressed then
    // routes the arrows to the grid.
    void mouseDown(const juce::MouseEvent &e) override {
        dragging = false;
        if (auto *tree = item.getOwnerView()) {
            item.setSelected(true, true);
            tree->grabKeyboardFocus();
            if (auto *p = tree->getParentComponent()) p->grabKeyboardFocus();
        }
        item.itemClicked(e);
        repaint();
    }
    void mouseDoubleClick(const juce::MouseEvent &e) override { item.itemDoubleClicked(e); }
    // Starts at most one drag per press, only with an icon selected and after 4 px of movement. It
    // needs a drag container above this component; without one nothing is dragged. mouseDown
    // clears the flag.
    void mouseDrag(const juce::MouseEvent &e) override {
        if (dragging || item.selected < 0 || e.getDistanceFromDragStart() < 4) return;
        auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
        if (!container) return;
        dragging = true;
        const juce::Image image = item.getDragImage();
        juce::ScaledImage scaled(image);
        container->startDragging(item.getDragSourceDescription(), this, scaled, true, &kDragImageOffset, &e.source);
    }
    // What a canvas draws under the pointer during the drag: the same icon image at the same
    // offset as the drag itself.
    juce::Image getDragGhostImage(juce::Point<int> &offset) override {
        offset = kDragImageOffset;
        return item.getDragImage();
    }

private:
    PaletteItem &item;
    bool dragging = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PaletteItemComponent)
};

std::unique_ptr<juce::Component> PaletteItem::createItemComponent() {
    return std::make_unique<PaletteItemComponent>(*this);
}

// The component a view shows. root is a member, not owned by the tree; the headers and grids are
// added with new and owned by root.
class ContainedComponent final : public juce::Component {
public:
    // The tree opens items by default, so a category with no stored state shows open.
    explicit ContainedComponent(t_iconpalette *p) : palette(p), root("", p, true) {
        tree.setIndentSize(24);
        tree.setDefaultOpenness(true);
        tree.setRootItem(&root);
        tree.setRootItemVisible(false);
        tree.setMultiSelectEnabled(false);
        tree.setWantsKeyboardFocus(false);
        tree.setOpenCloseButtonsVisible(true);
        tree.setColour(juce::TreeView::backgroundColourId, juce::Colour(232, 232, 232));
        setWantsKeyboardFocus(true);
        addAndMakeVisible(tree);
        root.setLinesDrawnForSubItems(false);
        root.setOpen(true);
        regenerateTree();
        // Set after regenerateTree, which clears it, so a new view's first tree is not saved over
        // the shared states by the next filter.
        fresh = true;
    }
    ~ContainedComponent() override {
        // Detaches the member root before tree and root are destroyed.
        tree.setRootItem(nullptr);
    }
    // Used when the box goes while its view still holds this component. It drops the items, whose
    // icons point at the box's rows, and nulls both palette pointers, so headers notify no one
    // afterwards.
    void forgetPalette() {
        palette = nullptr;
        tree.setRootItem(nullptr);
        root.clearSubItems();
        root.palette = nullptr;
    }
    void paint(juce::Graphics &) override {}
    void resized() override { tree.setBounds(getLocalBounds()); }

    void regenerateTree() {
        // Items are rebuilt in catalogue order, one header with one grid per category. Open states
        // are restored and the view scrolls to the top.
        root.clearSubItems();
        if (palette && palette->categories)
            for (t_catinfo &c : *palette->categories) {
                auto cat = std::make_unique<Category>();
                cat->name = juce::String::fromUTF8(c.name->name);
                for (t_objectinfo *o : c.objects) cat->icons.push_back(std::make_unique<PaletteIcon>(o));
                auto *header = new ContainerItem(cat->name, palette, false);
                header->setDrawsInLeftMargin(false);
                header->setLinesDrawnForSubItems(false);
                root.addSubItem(header);
                header->addSubItem(new PaletteItem(std::move(cat), palette));
            }
        restoreCategoryDisclosureStates();
        tree.getViewport()->setViewPosition(0, 0);
        fresh = false;
    }
    // Overwrites the entries of the headers now shown and leaves other categories' entries as they
    // were.
    void saveCategoryDisclosureStates() {
        if (!s_disclosure) s_disclosure = new std::map<t_symbol *, bool>();
        for (int i = 0; i < root.getNumSubItems(); ++i) {
            auto *h = static_cast<ContainerItem *>(root.getSubItem(i));
            (*s_disclosure)[ip_sym(h->name.toRawUTF8())] = h->isOpen();
        }
    }
    // Headers with no stored entry keep the default openness.
    void restoreCategoryDisclosureStates() {
        if (!s_disclosure) return;
        for (int i = 0; i < root.getNumSubItems(); ++i) {
            auto *h = static_cast<ContainerItem *>(root.getSubItem(i));
            auto it = s_disclosure->find(ip_sym(h->name.toRawUTF8()));
            if (it != s_disclosure->end()) h->setOpen(it->second);
        }
    }
    // A linear search by untranslated name; null when no header matches.
    ContainerItem *header(t_symbol *name) {
        for (int i = 0; i < root.getNumSubItems(); ++i) {
            auto *h = static_cast<ContainerItem *>(root.getSubItem(i));
            if (h->name == juce::String::fromUTF8(name->name)) return h;
        }
        return nullptr;
    }
    void scrollToCategory(t_symbol *name) {
        if (ContainerItem *h = header(name))
            tree.getViewport()->setViewPosition(0, h->getItemPosition(false).getY());
    }
    void discloseAllSections() {
        for (int i = 0; i < root.getNumSubItems(); ++i) root.getSubItem(i)->setOpen(true);
    }
    void discloseOnlySection(t_symbol *name) {
        for (int i = 0; i < root.getNumSubItems(); ++i) {
            auto *h = static_cast<ContainerItem *>(root.getSubItem(i));
            h->setOpen(h->name == juce::String::fromUTF8(name->name));
        }
        scrollToCategory(name);
    }
    // Sums the icons under open headers only; closed categories count 0.
    long getItemCount() {
        long n = 0;
        for (int i = 0; i < root.getNumSubItems(); ++i) {
            auto *h = root.getSubItem(i);
            if (h->isOpen() && h->getNumSubItems() > 0)
                n += static_cast<long>(static_cast<PaletteItem *>(h->getSubItem(0))->category->icons.size());
        }
        return n;
    }
    // With a header selected, the tree takes the key first. If that moves the selection onto a
    // grid, the grid gets the same key with passOn false. So down from a header lands on the grid
    // and selects its first icon.
    bool keyPressed(const juce::KeyPress &key) override {
        juce::TreeViewItem *sel = tree.getSelectedItem(0);
        if (!sel) return tree.keyPressed(key);
        if (dynamic_cast<ContainerItem *>(sel)) {
            const bool handled = tree.keyPressed(key);
            if (auto *grid = dynamic_cast<PaletteItem *>(tree.getSelectedItem(0))) return paletteItemKeyPressed(*grid, key, false);
            return handled;
        }
        if (auto *grid = dynamic_cast<PaletteItem *>(sel)) return paletteItemKeyPressed(*grid, key, true);
        return tree.keyPressed(key);
    }
    // Only arrow keys reach the grid; others return false for the caller to handle. A move the
    // grid refuses goes to the tree when passOn is set.
    bool paletteItemKeyPressed(PaletteItem &grid, const juce::KeyPress &key, bool passOn) {
        const int code = key.getKeyCode();
        if (code != juce::KeyPress::upKey && code != juce::KeyPress::downKey && code != juce::KeyPress::leftKey &&
            code != juce::KeyPress::rightKey)
            return false;
        if (grid.moveSelection(key)) {
            tree.repaint();
            return true;
        }
        return passOn ? tree.keyPressed(key) : false;
    }

    t_iconpalette *palette;
    ContainerItem root;
    juce::TreeView tree;
    bool fresh = true;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ContainedComponent)
};

// Clears the icon selection of every grid but except, recursing through headers, so at most one
// grid in the tree has a selected icon.
void ContainerItem::updateSelection(PaletteItem *except) {
    for (int i = 0; i < getNumSubItems(); ++i) {
        juce::TreeViewItem *it = getSubItem(i);
        if (auto *grid = dynamic_cast<PaletteItem *>(it)) {
            if (grid != except && grid->selected != -1) {
                grid->selected = -1;
                grid->repaintItem();
            }
        } else if (auto *h = dynamic_cast<ContainerItem *>(it)) {
            h->updateSelection(except);
        }
    }
}

void ContainerItem::itemSelectionChanged(bool selected) {
    // Selecting a header clears all icon selections but leaves selectedname as it was.
    if (!selected || isroot || !getOwnerView()) return;
    if (auto *r = dynamic_cast<ContainerItem *>(getOwnerView()->getRootItem())) r->updateSelection(nullptr);
}

// Clears every other grid, then sets "selectedname" to the icon's action, or to the empty symbol
// when nothing is selected.
void PaletteItem::selectionChanged() {
    auto *tree = getOwnerView();
    if (!tree) return;
    if (auto *r = dynamic_cast<ContainerItem *>(tree->getRootItem())) r->updateSelection(this);
    repaintItem();
    t_symbol *name = selected >= 0 ? ip_sym(category->icons[static_cast<size_t>(selected)]->action.toRawUTF8()) : ip_sym("");
    object_attr_setsym(&palette->b.b_ob, ip_sym("selectedname"), name);
}

// Null when there is no holder or when the view has deleted the component.
ContainedComponent *ip_component(t_iconpalette *x) { return x->component ? x->component->getComponent() : nullptr; }

void *iconpalette_new(t_symbol *, long argc, t_atom *argv) {
    // Creation needs the dictionary argument; without it no box is made.
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_iconpalette *>(object_alloc(s_iconpalette_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 0x43, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->component = new juce::Component::SafePointer<ContainedComponent>();
    x->dragrole = ip_sym("object");
    x->xsize = 68;
    x->ysize = 54;
    x->selectedname = ip_sym("");
    x->fontname = ip_sym("");
    x->categories = new std::vector<t_catinfo>();
    // Runs after the defaults, so saved attributes override them.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void iconpalette_free(t_iconpalette *x) {
    // The view still owns the component, so it is only detached here, after its open states are
    // saved.
    if (ContainedComponent *c = ip_component(x)) {
        c->saveCategoryDisclosureStates();
        c->forgetPalette();
    }
    // Deleting the holder leaves the component itself alone.
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->b);
    // The rows are freed only after the tree has let go of the icons that point at them.
    if (x->categories) catinfo_free(*x->categories);
    delete x->categories;
    x->categories = nullptr;
}

t_kivo_err iconpalette_notify(t_iconpalette *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Registered for both view visibility messages.
void iconpalette_nothing(t_iconpalette *, t_object *) {}

// A filter that accepts every catalogue entry.
long ip_showall(void *, t_symbol *, t_symbol *, long, t_symbol *) { return 1; }

void iconpalette_performfilter(t_iconpalette *x, t_objdata_filterfn filter, void *data, long flags, long count,
                               t_object **queries);

void iconpalette_newpatcherview(t_iconpalette *x, t_object *view) {
    // A palette that no one filters (one a user placed in a patcher) shows
    // the whole catalogue.
    if (!x->filtered) iconpalette_performfilter(x, ip_showall, nullptr, 0, 0, nullptr);
    // Handed to the view, which owns it. The holder keeps only the newest view's component.
    auto *c = new ContainedComponent(x);
    c->setVisible(true);
    *x->component = c;
    object_method(view, ip_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
}

void iconpalette_freepatcherview(t_iconpalette *x, t_object *) {
    if (ContainedComponent *c = ip_component(x)) c->saveCategoryDisclosureStates();
    // A box being freed has let its holder go before its views hear of it.
    if (x->component) *x->component = nullptr;
}

void iconpalette_relayout(t_iconpalette *x) {
    if (ContainedComponent *c = ip_component(x)) {
        // Recomputes item heights, which depend on xsize and ysize.
        c->tree.getRootItem()->treeHasChanged();
        c->tree.repaint();
    }
    jbox_redraw(&x->b);
}

void iconpalette_params(t_iconpalette *x, t_symbol *, long argc, t_atom *argv) {
    float v[7];
    // At most 7 values are taken; extra atoms are ignored.
    const long n = std::min<long>(argc, 7);
    for (long i = 0; i < n; ++i) v[i] = static_cast<float>(atom_getfloat(argv + i));
    palette_setproportions(n, v);
    iconpalette_relayout(x);
}

void iconpalette_size(t_iconpalette *x, t_symbol *, long argc, t_atom *argv) {
    // Width first, then height; a value not given keeps the old size.
    if (argc > 0) x->xsize = atom_getlong(argv);
    if (argc > 1) x->ysize = atom_getlong(argv + 1);
    iconpalette_relayout(x);
}

t_kivo_err iconpalette_setxsize(t_iconpalette *x, void *, long argc, t_atom *argv) {
    if (argc > 0) x->xsize = atom_getlong(argv);
    iconpalette_relayout(x);
    return KIVO_ERR_NONE;
}

t_kivo_err iconpalette_setysize(t_iconpalette *x, void *, long argc, t_atom *argv) {
    if (argc > 0) x->ysize = atom_getlong(argv);
    iconpalette_relayout(x);
    return KIVO_ERR_NONE;
}

void iconpalette_getname(t_iconpalette *x, t_symbol **name) {
    if (name) *name = x->selectedname;
}

// The count is always written when a count pointer is given. The array is allocated with
// sysmem_newptr only when there are categories and names is non-null.
void iconpalette_getcategories(t_iconpalette *x, long *count, t_symbol ***names) {
    if (!count) return;
    const long n = static_cast<long>(x->categories->size());
    *count = n;
    if (!n || !names) return;
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(n * static_cast<long>(sizeof(t_symbol *))));
    for (long i = 0; i < n; ++i) (*names)[i] = (*x->categories)[static_cast<size_t>(i)].name;
}

void iconpalette_scrolltocategory(t_iconpalette *x, t_symbol *name) {
    if (ContainedComponent *c = ip_component(x); c && name) c->scrollToCategory(name);
}

// Order matters here. Build the new rows from the result and the old rows, free the result, save
// the open states (unless the tree is fresh), clear the tree, then swap in the new rows, free the
// old ones, and rebuild.
void iconpalette_performfilter(t_iconpalette *x, t_objdata_filterfn filter, void *data, long flags, long count,
                               t_object **queries) {
    x->filtered = 1;
    t_objdata_filterresult *r = objdata_performfilter(filter, data, flags, count, queries);
    std::vector<t_catinfo> fresh = catinfo_build(r, *x->categories);
    objdata_freefilterresult(r);
    ContainedComponent *c = ip_component(x);
    if (c && !c->fresh) c->saveCategoryDisclosureStates();
    // The tree's icons point at the rows: drop them before the rows go.
    if (c) c->root.clearSubItems();
    std::swap(fresh, *x->categories);
    catinfo_free(fresh);
    if (c) c->regenerateTree();
}

void iconpalette_disclosecategory(t_iconpalette *x, t_symbol *name) {
    ContainedComponent *c = ip_component(x);
    if (!c || !name) return;
    // The empty name opens every category; any other name opens only that one and scrolls to it.
    if (name == ip_sym("")) c->discloseAllSections();
    else c->discloseOnlySection(name);
}

long iconpalette_count(t_iconpalette *x) {
    ContainedComponent *c = ip_component(x);
    return c ? c->getItemCount() : 0;
}

// Forwarded to the box's listeners as a notification with the created object.
void iconpalette_dragobjectcreated(t_iconpalette *x, t_object *o) { object_notify(x, ip_sym("dragobjectcreated"), o); }

void iconpalette_iconaltclicked(t_iconpalette *x, t_symbol *s) { object_notify(x, ip_sym("iconaltclicked"), s); }

} // namespace

// Runs once. Methods marked AT_CANT are for direct C calls only; dragrole, xsize, ysize,
// selectedname, fontname and scrollpos are stored straight into the struct, and xsize and ysize
// relayout when set.
extern "C" void iconpalette_initclass(void) {
    if (s_iconpalette_class) return;
    t_class *c = class_new("iconpalette", as_method(iconpalette_new), as_method(iconpalette_free),
                           static_cast<long>(sizeof(t_iconpalette)), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(iconpalette_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_params), "params", AT_GIMME, 0);
    class_addmethod(c, as_method(iconpalette_size), "size", AT_GIMME, 0);
    class_addmethod(c, as_method(iconpalette_getname), "getname", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_getcategories), "getcategories", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_scrolltocategory), "scrolltocategory", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_performfilter), "performfilter", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_disclosecategory), "disclosecategory", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_count), "count", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_dragobjectcreated), "dragobjectcreated", AT_CANT, 0);
    class_addmethod(c, as_method(iconpalette_iconaltclicked), "iconaltclicked", AT_CANT, 0);
    class_addattr(c, attr_offset_new("dragrole", ip_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_iconpalette, dragrole))));
    class_addattr(c, attr_offset_new("xsize", ip_sym("long"), 0, nullptr, as_method(iconpalette_setxsize),
                                     static_cast<long>(offsetof(t_iconpalette, xsize))));
    class_addattr(c, attr_offset_new("ysize", ip_sym("long"), 0, nullptr, as_method(iconpalette_setysize),
                                     static_cast<long>(offsetof(t_iconpalette, ysize))));
    class_addattr(c, attr_offset_new("selectedname", ip_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_iconpalette, selectedname))));
    class_addattr(c, attr_offset_new("fontname", ip_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_iconpalette, fontname))));
    class_addattr(c, attr_offset_new("scrollpos", ip_sym("float64"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_iconpalette, scrollpos))));
    class_attr_addattr_parse(c, "patching_rect", "default", ip_sym("float64"), 0, "0 0 100 100");
    class_register(ip_sym("box"), c);
    s_iconpalette_class = c;
}

/* For tests: the grid of a palette's category in its live view (columns,
   rows, item height), and a click at a point of that grid. */
KIVO_INTERNAL bool iconpalette_probe_grid(t_object *box, long category, int *cols, int *rows, int *height);
// Each header is taken to have exactly one grid as its first child. False when there is no live
// view or the category is out of range.
bool iconpalette_probe_grid(t_object *box, long category, int *cols, int *rows, int *height) {
    ContainedComponent *c = ip_component(reinterpret_cast<t_iconpalette *>(box));
    if (!c || category < 0 || category >= c->root.getNumSubItems()) return false;
    auto *grid = static_cast<PaletteItem *>(c->root.getSubItem(static_cast<int>(category))->getSubItem(0));
    grid->getIconGrid(*cols, *rows);
    *height = grid->getItemHeight();
    return true;
}

/* For tests: the screen rectangle of a cell of a category's grid in the
   palette's live view, and the width of the grid items. */
KIVO_INTERNAL bool iconpalette_probe_cell(t_object *box, long category, long index, juce::Rectangle<int> *screen);
// Cell rectangles are computed in tree coordinates and shifted by the tree's screen position.
// False when the grid has no columns.
bool iconpalette_probe_cell(t_object *box, long category, long index, juce::Rectangle<int> *screen) {
    auto *x = reinterpret_cast<t_iconpalette *>(box);
    ContainedComponent *c = ip_component(x);
    if (!c || category < 0 || category >= c->root.getNumSubItems()) return false;
    auto *grid = static_cast<PaletteItem *>(c->root.getSubItem(static_cast<int>(category))->getSubItem(0));
    int cols = 0, rows = 0;
    grid->getIconGrid(cols, rows);
    if (cols <= 0) return false;
    const juce::Rectangle<int> item = grid->getItemPosition(true);
    const int xs = static_cast<int>(x->xsize), ys = static_cast<int>(x->ysize);
    *screen = juce::Rectangle<int>(item.getX() + static_cast<int>(index % cols) * xs,
                                   item.getY() + static_cast<int>(index / cols) * ys, xs, ys) +
              c->tree.getScreenPosition();
    return true;
}
KIVO_INTERNAL int iconpalette_probe_itemwidth(t_object *box);
int iconpalette_probe_itemwidth(t_object *box) {
    ContainedComponent *c = ip_component(reinterpret_cast<t_iconpalette *>(box));
    // -1 when there is no live view or no categories.
    if (!c || c->root.getNumSubItems() == 0) return -1;
    return c->root.getSubItem(0)->getSubItem(0)->getItemPosition(false).getWidth();
}
KIVO_INTERNAL juce::Component *iconpalette_probe_component(t_object *box);
juce::Component *iconpalette_probe_component(t_object *box) {
    return ip_component(reinterpret_cast<t_iconpalette *>(box));
}
