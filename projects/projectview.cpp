/*
 * The "projectview" box and its component: a model's categories as header
 * rows and its items as rows under them, in a juce::TreeView.
 *
 * The view knows nothing of projects: every name, flag, menu and drop is
 * asked of the model object through the browser messages, by selector.
 * Messages a model does not answer are skipped silently (the sample model
 * answers no selection messages and has no "sortmode").
 *
 * Invariants:
 * - Rows are rebuilt from the model on every rebuild: no row outlives one,
 *   and no row keeps a pointer into the model beyond its category reference
 *   and item index.
 * - The patcher view owns the component; the box keeps a safe pointer to
 *   the newest one. Whichever of box and component goes first tells the
 *   other (the component forgets the box, the safe pointer clears itself).
 * - A box made without a model owns the sample model it makes, and frees
 *   it with itself; a model handed over with "model" is borrowed.
 * - Menus' label arrays are the model's allocation (sysmem_newptr); the
 *   view frees them once the popup has been used.
 *
 * Main thread only.
 */
#include "projects/projectview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/charset.h"
#include "kivo/dispatch.h"
#include "kivo/files.h"
#include "kivo/jaccess.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "kivo/sysmem.h"

// A named namespace: these file-local names would clash with a neighbour's
// anonymous ones when sources are compiled together.
namespace kivo_projectview_detail {

using kivo::obex::as_method;

// Interns a C string as a symbol; every selector and attribute name in this file goes through it.
t_symbol *S(const char *s) { return gensym(s); }
// Packs a long into a pointer-sized argument so it can travel through object_method's void*
// parameters; ask_long unpacks it the same way.
void *L(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

class ProjectViewComponent;
using ViewRef = juce::Component::SafePointer<ProjectViewComponent>;

// The box's instance. The box is reached both as a t_object and through b.b_ob, so the t_jbox
// stays the first member.
struct t_projectview {
    t_jbox b;
    // Only pv_size reads this. A component clears it in its destructor only if it still points at
    // that component's own root, so a newer component's root is kept.
    juce::TreeViewItem *root;  // the newest component's hidden root (the component's), or null
    ViewRef *component;        // owned holder; the view owns the component
    t_object *model;           // answers the browser messages; borrowed unless ownedmodel
    t_symbol *dragrole;        // the dragged item's kind, set when a drag starts
    t_symbol *name;            // the dragged item's name ("getname", "setname")
    t_object *attachedview;    // the patcher view attached to while visible, or null
    t_object *ownedmodel;      // the sample model this box made and frees, or null
};

// Set once by initclass and null before that. Boxes are recognised by class name (see pv), not by
// this pointer.
t_class *s_projectview_class = nullptr;
// The open/close button's width at the left of a header row.
constexpr int kButton = 25;
// One row height for every project view ("size").
double s_rowheight = 24.0;

// ---- asking the model

bool answers(t_object *model, const char *sel) { return model && zgetfn(model, S(sel)); }

// Sends sel only if the model has a method under that name. Otherwise it returns null, so an
// unanswered message reads as 0, null or false to every caller. That is why callers set their
// out-parameters to null before asking.
template <typename... A> void *ask(t_object *model, const char *sel, A... args) {
    if (!answers(model, sel)) return nullptr;
    return object_method(model, S(sel), args...);
}

// The answer unpacked back into a long. For example, an unanswered "getnumcategories" gives 0, and
// the tree is then built with no headers.
long ask_long(t_object *model, const char *sel) {
    return static_cast<long>(reinterpret_cast<t_ptr_int>(ask(model, sel)));
}

// 0 when there is no model or the attribute is absent. In regenerateTree 0 keeps the model's
// order, 1 sorts A to Z, and any other value sorts Z to A.
long sortmode_of(t_object *model) {
    if (!model || !object_attr_get(model, S("sortmode"))) return 0;
    return static_cast<long>(object_attr_getlong(model, S("sortmode")));
}

// Name and kind point into the model's storage. Flags stay 0 when the model does not answer.
struct ItemInfo {
    const char *name = nullptr;
    const char *kind = nullptr;
    long flags = 0;
};

// The model is asked afresh on each call. Painting, name() and sorting all see the model's current
// state rather than a cached copy.
ItemInfo item_info(t_object *model, void *cat, long index) {
    ItemInfo i;
    const char *name = nullptr, *kind = nullptr;
    ask(model, "getitemincategory", cat, L(index), &name, &kind, &i.flags);
    i.name = name;
    i.kind = kind;
    return i;
}

// The item flag bits as paintItem reads them. A row with none set is drawn with the " (implicit)"
// suffix, faded and in italics.
enum : long {
    FLAG_TOPLEVEL = 1,
    FLAG_EXPLICIT = 2,
    FLAG_LOCAL = 4,
    FLAG_MISSING = 8,
    FLAG_LOCALCHANGED = 16,
    FLAG_MARKED = 32
};

// The "on" colour of a named interface colour, or the fallback when the lookup fails.
juce::Colour ui_colour(const char *name, juce::Colour fallback) {
    t_jrgba on{}, off{};
    if (jcolor_getcolor(S(name), &on, &off) != KIVO_ERR_NONE) return fallback;
    return juce_color_from_jrgba(on);
}

// Uses Arial when the system font name is null or empty.
juce::Font system_font(float size, int style) {
    const char *name = systemfontname();
    return juce::Font(juce::String::fromUTF8(name && *name ? name : "Arial"), size, style);
}

// The header rows' fill: lighter at the top, darker at the bottom.
juce::ColourGradient header_gradient(float h) {
    // Both stops come from interface colours, so the header tracks colour-scheme changes on every
    // paint.
    const juce::Colour top = ui_colour("refbar_stripe2", juce::Colour(0xff3d3d3d)).brighter(0.1f);
    const juce::Colour bottom = ui_colour("inspector_background", juce::Colour(0xff2e2e2e)).darker(0.1f);
    return juce::ColourGradient(top, 0, 0, bottom, 0, h, false);
}

// ---- rows

class ProjectRow : public juce::TreeViewItem {
public:
    // Every row holds the same four references. setModel clears model on existing rows, so any
    // later ask from such a row is a no-op.
    ProjectRow(ProjectViewComponent *o, t_object *m, void *c, long i) : owner(o), model(m), cat(c), index(i) {}
    ProjectViewComponent *owner;
    t_object *model;
    void *cat;   // the model's category reference; null for the root
    long index;  // the item's index in the model's list; 0 for a header

protected:
    // Returns true for any popup-modifier click, whether or not a menu was shown, so the caller
    // does not also send a plain click.
    bool contextClick(const juce::MouseEvent &e);
    juce::var dragDescription(long askIndex);
    // Rebuilds a t_jdrag from the text that dragDescription produced. An empty description gives
    // null, so the row refuses the drop.
    static t_jdrag *dragFrom(const juce::DragAndDropTarget::SourceDetails &d) {
        const juce::String text = d.description.toString();
        return text.isEmpty() ? nullptr : jdrag_fromstring(text.toRawUTF8());
    }
    // The dropped paths as symbols; conform: to the canonical Unicode form.
    static std::vector<t_atom> pathAtoms(const juce::StringArray &files, bool conform);
};

// A leaf row for one item. The model's index is kept even when sorting puts the row elsewhere, so
// every message names the model's own index.
class ProjectItem final : public ProjectRow {
public:
    using ProjectRow::ProjectRow;
    bool mightContainSubItems() override { return false; }
    int getItemWidth() const override { return -1; }
    // Follows the shared "size" value, rounded half away from zero: 24.4 gives 24 and 24.5 gives
    // 25.
    int getItemHeight() const override { return static_cast<int>(std::lround(s_rowheight)); }
    void paintItem(juce::Graphics &g, int w, int h) override;
    void itemClicked(const juce::MouseEvent &e) override {
        // A plain click is forwarded with a trailing 0. A context click was already consumed by
        // contextClick.
        if (!contextClick(e)) ask(model, "categoryitemclicked", cat, L(index), L(0));
    }
    void itemDoubleClicked(const juce::MouseEvent &) override {
        ask(model, "categoryitemdoubleclicked", cat, L(index));
    }
    // Deselection sends a null category and index 0, so the model can clear its own record of the
    // selection.
    void itemSelectionChanged(bool on) override {
        if (on)
            ask(model, "categoryitemselected", cat, L(index));
        else
            ask(model, "categoryitemselected", static_cast<void *>(nullptr), L(0));
    }
    juce::String getTooltip() override {
        const char *text = nullptr;
        ask(model, "getitempathname", cat, L(index), &text);
        return text ? juce::String::fromUTF8(text) : juce::String();
    }
    juce::var getDragSourceDescription() override { return dragDescription(index); }
    // The raw paths are passed unconformed. Any non-null answer counts as accepting the files.
    bool isInterestedInFileDrag(const juce::StringArray &files) override {
        std::vector<t_atom> av = pathAtoms(files, false);
        return ask(model, "candropfiles", cat, L(index), L(static_cast<long>(av.size())), av.data()) != nullptr;
    }
    void filesDropped(const juce::StringArray &files, int) override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &d) override {
        t_jdrag *drag = dragFrom(d);
        // Accepted only when the description decodes and the model answers "item_acceptsdrag" with
        // non-null.
        return drag && ask(model, "item_acceptsdrag", cat, L(index), drag);
    }
    void itemDropped(const juce::DragAndDropTarget::SourceDetails &d, int) override;
    // Asks the model afresh; null when the model does not answer.
    const char *name() const { return item_info(model, cat, index).name; }

private:
    JUCE_DECLARE_NON_COPYABLE(ProjectItem)
};

// A category header, or, with isRoot, the hidden root. The hidden root has a null category and is
// never shown.
class ProjectCategoryHeaderItem final : public ProjectRow {
public:
    ProjectCategoryHeaderItem(ProjectViewComponent *o, t_object *m, void *c, bool isRoot)
        : ProjectRow(o, m, c, 0), root(isRoot ? 1 : 0) {
        setLinesDrawnForSubItems(false);
    }
    bool mightContainSubItems() override { return true; }
    // Opening or closing a header is not reported to the model.
    void itemOpennessChanged(bool) override {}
    int getItemWidth() const override { return -1; }
    // A fixed 24 pixels, not affected by "size".
    int getItemHeight() const override { return 24; }
    void paintItem(juce::Graphics &g, int w, int h) override {
        g.setGradientFill(header_gradient(static_cast<float>(h)));
        g.fillRect(0, 0, w, h);
        const char *text = nullptr;
        ask(model, "getcategoryheadername", cat, &text);
        if (!text) return;
        g.setColour(juce::Colours::white);
        g.setFont(system_font(15.0f, juce::Font::bold));
        // The open/close button takes the first 25 pixels of the row.
        g.drawText(juce::String::fromUTF8(text), kButton + 4, 0, w - kButton - 4, h - 1,
                   juce::Justification::centredLeft, true);
    }
    // Paints over the tree's default button. When open, the triangle points down; when closed, it
    // points right. Both are centred on c, half the area's height: at height 24, c is 12 and the
    // open triangle spans y 8 to 16.
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour, bool) override {
        const float x0 = area.getX(), y0 = area.getY(), c = area.getHeight() / 2;
        g.setGradientFill(header_gradient(area.getHeight()));
        g.fillRect(area);
        juce::Path p;
        if (isOpen())
            p.addTriangle(x0 + 9, y0 + c - 4, x0 + 13.5f, y0 + c + 4, x0 + 18, y0 + c - 4);
        else
            p.addTriangle(x0 + 10, y0 + c - 4.5f, x0 + 17, y0 + c, x0 + 10, y0 + c + 4.5f);
        g.setColour(juce::Colours::white);
        g.fillPath(p);
    }
    void itemClicked(const juce::MouseEvent &e) override {
        // Headers send no message on deselection, unlike items.
        if (!contextClick(e)) ask(model, "headeritemclicked", cat, L(0));
    }
    void itemSelectionChanged(bool on) override {
        if (on) ask(model, "headeritemselected", cat);
    }
    // A header drags its category's first item.
    juce::var getDragSourceDescription() override { return dragDescription(0); }
    // Headers conform dropped paths to the canonical Unicode form, unlike items. Index -1 marks
    // the hidden root (the empty area below the rows) and 0 marks a category header.
    bool isInterestedInFileDrag(const juce::StringArray &files) override {
        std::vector<t_atom> av = pathAtoms(files, true);
        return ask(model, "candropfiles", cat, L(root ? -1 : 0), L(static_cast<long>(av.size())), av.data()) !=
               nullptr;
    }
    void filesDropped(const juce::StringArray &files, int) override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &d) override {
        t_jdrag *drag = dragFrom(d);
        // Uses the same index rule as isInterestedInFileDrag: -1 for the root, 0 for a header.
        return drag && ask(model, "item_acceptsdrag", cat, L(root ? -1 : 0), drag);
    }
    void itemDropped(const juce::DragAndDropTarget::SourceDetails &d, int insertIndex) override;
    // 1 only for the hidden root made by the component.
    unsigned char root;

private:
    JUCE_DECLARE_NON_COPYABLE(ProjectCategoryHeaderItem)
};

// ---- the component

class ProjectViewComponent final : public juce::Component, public juce::DragAndDropContainer {
public:
    // show() builds the TreeView and installs the root, which is then opened so headers appear at
    // top level. The first build follows at once.
    ProjectViewComponent(t_projectview *b, t_object *view, t_object *m)
        : root(std::make_unique<ProjectCategoryHeaderItem>(this, m, nullptr, true)), box(b), patcherview(view),
          model(m) {
        setWantsKeyboardFocus(false);
        show();
        root->setOpen(true);
        regenerateTree();
    }
    // The root is detached before the tree is destroyed, because this component owns the root and
    // the tree must not outlive its hold on it. box->root is cleared only while it still names
    // this component's root.
    ~ProjectViewComponent() override {
        if (tree) tree->setRootItem(nullptr);
        tree.reset();
        if (box && box->root == root.get()) box->root = nullptr;
    }

    // With no headers and a height of at least 21 pixels, a large "+" is drawn as an empty-view
    // hint.
    void paint(juce::Graphics &g) override {
        g.fillAll(ui_colour("inspector_background", juce::Colour(0xff2e2e2e)));
        if (root->getNumSubItems() > 0 || getHeight() < 21) return;
        g.setColour(ui_colour("toolbar_enabled_off", juce::Colour(0xff595959)));
        g.setFont(system_font(96.0f, juce::Font::bold));
        g.drawText("+", 4, 0, getWidth() - 4, getHeight(), juce::Justification::centred, false);
    }
    // Only the listed delete keys are handled. The category and index are copied, the row is
    // deselected (which tells the model), and then "deleteitem" is sent. The key is still reported
    // as unused.
    bool keyPressed(const juce::KeyPress &key) override {
        const int code = key.getKeyCode();
        if (code != juce::KeyPress::backspaceKey && code != juce::KeyPress::deleteKey && code != 127 && code != 0xF728)
            return false;
        if (auto *item = dynamic_cast<ProjectItem *>(selectedRow())) {
            void *cat = item->cat;
            const long index = item->index;
            item->setSelected(false, true);
            ask(model, "deleteitem", cat, L(index));
        }
        return false;
    }
    // The tree always fills the whole component.
    void resized() override {
        if (tree) tree->setBounds(getLocalBounds());
    }

    // Leaving the window, a dragged item becomes its file for the desktop.
    bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails &, juce::StringArray &files,
                                              bool &canMoveFiles) override {
        // Works only for a drag started from a row, since dragCat is set in dragDescription. The
        // path must start with '/' and name an existing file. The file is offered as a copy, never
        // a move.
        if (!dragCat) return false;
        const char *text = nullptr;
        ask(model, "getitempathname", dragCat, L(dragIndex), &text);
        if (!text || text[0] != '/' || !juce::File(juce::String::fromUTF8(text)).existsAsFile()) return false;
        files.add(juce::String::fromUTF8(text));
        canMoveFiles = false;
        return true;
    }

    void regenerateTree();
    // The box is going away (and a model it owned with it): nothing is
    // asked of either again.
    void forgetBox() {
        // Clearing box first makes later rebuilds skip the box's model check. Passing a null model
        // means nothing is asked of the old model again.
        box = nullptr;
        setModel(nullptr);
    }
    // A model handed over after the component was made. The old rows are
    // dropped silently: the old model may be half freed (a project frees
    // its window, and so this view, while it is being freed itself).
    void setModel(t_object *m) {
        // Every row's model is cleared before the selection and rows are dropped. Deselection
        // callbacks (itemSelectionChanged with false) and row teardown then ask nothing of the old
        // model.
        for (int h = 0; h < root->getNumSubItems(); ++h) {
            auto *header = static_cast<ProjectRow *>(root->getSubItem(h));
            header->model = nullptr;
            for (int r = 0; r < header->getNumSubItems(); ++r)
                static_cast<ProjectRow *>(header->getSubItem(r))->model = nullptr;
        }
        root->model = nullptr;
        if (tree) tree->clearSelectedItems();
        root->clearSubItems();
        // No rows are added here; the new model's rows appear on the next regenerateTree.
        model = m;
        root->model = m;
        repaint();
    }
    // Multi-select is off, so the first selected item is the only one.
    juce::TreeViewItem *selectedRow() const { return tree ? tree->getSelectedItem(0) : nullptr; }
    juce::TreeView *treeView() const { return tree.get(); }
    juce::TreeViewItem *rootRow() const { return root.get(); }
    t_projectview *owningBox() const { return box; }
    t_object *view() const { return patcherview; }

    // Finds the header whose category matches, then the row carrying that model index. A null
    // category, a negative index or no match leaves the selection unchanged.
    void restoreSelection(void *cat, long index) {
        if (!cat || index < 0) return;
        for (int h = 0; h < root->getNumSubItems(); ++h) {
            auto *header = static_cast<ProjectRow *>(root->getSubItem(h));
            if (header->cat != cat) continue;
            for (int r = 0; r < header->getNumSubItems(); ++r) {
                auto *row = static_cast<ProjectRow *>(header->getSubItem(r));
                if (row->index == index) {
                    row->setSelected(true, true);
                    return;
                }
            }
        }
    }

    // Stays set after a drag ends; only the next drag start replaces it.
    void *dragCat = nullptr;  // the row a drag started from (for the desktop)
    long dragIndex = 0;

private:
    // Builds the tree only once; a later call just shows it again. Zero indent and a hidden root
    // put the headers flush at top level. The transparent background lets this component's own
    // paint show through.
    void show() {
        if (tree) {
            tree->setVisible(true);
            return;
        }
        tree = std::make_unique<juce::TreeView>("");
        addAndMakeVisible(*tree);
        tree->setIndentSize(0);
        tree->setOpenCloseButtonsVisible(true);
        tree->setDefaultOpenness(true);
        tree->setRootItem(root.get());
        tree->setRootItemVisible(false);
        tree->setMultiSelectEnabled(false);
        tree->setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
        tree->setColour(juce::TreeView::dragAndDropIndicatorColourId, juce::Colours::steelblue);
        resized();
    }

    std::unique_ptr<ProjectCategoryHeaderItem> root;
    std::unique_ptr<juce::TreeView> tree;
    t_projectview *box;
    t_object *patcherview;
    t_object *model;
    JUCE_DECLARE_NON_COPYABLE(ProjectViewComponent)
};

// The model is synced from the box first, in case it was changed through the box. The selected
// item is cached in the model before clearing, because clearSubItems deletes the selected row. The
// model is asked to restore the selection after the rebuild.
void ProjectViewComponent::regenerateTree() {
    if (!tree) return;
    if (box && box->model != model) setModel(box->model);
    bool cached = false;
    if (auto *sel = dynamic_cast<ProjectItem *>(selectedRow())) {
        ask(model, "regenerate_cacheselection", sel->cat, L(sel->index));
        cached = true;
    }
    root->clearSubItems();
    const long ncats = ask_long(model, "getnumcategories");
    // The names of one category, fetched once per rebuild for sorting.
    std::vector<std::pair<juce::String, ProjectItem *>> sorted;
    for (long c = 0; c < ncats; ++c) {
        // Re-read for each category, so a sort-mode change mid-build applies from the next
        // category on.
        const long mode = sortmode_of(model);
        void *cat = ask(model, "getcategoryreference", L(c));
        const long count = static_cast<long>(reinterpret_cast<t_ptr_int>(ask(model, "getnumitemsforcategory", cat)));
        // A category with no items gets no header at all.
        if (count <= 0) continue;
        auto *header = new ProjectCategoryHeaderItem(this, model, cat, false);
        root->addSubItem(header);
        // Mode 0 adds rows in the model's order, with no name lookups.
        if (mode == 0) {
            for (long i = 0; i < count; ++i) header->addSubItem(new ProjectItem(this, model, cat, i));
            continue;
        }
        // Binary insertion, a name equal to one placed going after it, so
        // that equal names keep the model's order.
        sorted.clear();
        for (long i = 0; i < count; ++i) {
            const char *n = item_info(model, cat, i).name;
            juce::String name = juce::String::fromUTF8(n ? n : "");
            // For example, in mode 1 with names "b", "A", "a": "b" gives [b]; "A" sorts before "b"
            // giving [A, b]; "a" equals "A" ignoring case, and upper_bound puts it after, giving
            // [A, a, b].
            auto at = std::upper_bound(sorted.begin(), sorted.end(), name,
                                       [mode](const juce::String &a, const std::pair<juce::String, ProjectItem *> &b) {
                                           const int r = a.compareIgnoreCase(b.first);
                                           return mode == 1 ? r < 0 : r > 0;
                                       });
            sorted.insert(at, {std::move(name), new ProjectItem(this, model, cat, i)});
        }
        // The header takes ownership of each row as it is added. Display order is the sorted
        // order, while each row keeps its model index.
        for (auto &entry : sorted) header->addSubItem(entry.second);
    }
    if (cached) ask(model, "regenerate_restoreselection");
    // Tells the TreeView to lay out the new rows.
    root->treeHasChanged();
    repaint();
}

// ---- row behaviour

bool ProjectRow::contextClick(const juce::MouseEvent &e) {
    // Asks for the header menu or the item menu as fits. The label array comes from the model.
    if (!e.mods.isPopupMenu() && !e.mods.isCtrlDown()) return false;
    const bool header = dynamic_cast<ProjectCategoryHeaderItem *>(this) != nullptr;
    long count = 0;
    t_symbol **labels = nullptr;
    if (header)
        ask(model, "getheadercontextualmenu", cat, &count, &labels);
    else
        ask(model, "getcontextualmenu", cat, L(index), &count, &labels);
    // The menu is shown only with at least one label and an attached patcher view.
    t_object *view = owner ? owner->view() : nullptr;
    if (count > 0 && labels && view) {
        const juce::Rectangle<int> pos = getItemPosition(true);
        double sx = 0, sy = 0;
        // The row's place in the tree plus the click, in the box's canvas.
        juce::Point<int> inBox = owner->getLocalPoint(owner->treeView(), pos.getPosition()) + e.getPosition();
        t_rect r{};
        if (owner->owningBox()) jbox_get_rect_for_view(&owner->owningBox()->b.b_ob, view, &r);
        patcherview_canvas_to_screen(view, r.x + inBox.x, r.y + inBox.y, &sx, &sy);
        // A negative choice means the menu was dismissed, and no result is sent.
        const long choice = jmenu_proxy_popup(count, labels, view, static_cast<long>(sx), static_cast<long>(sy));
        if (choice >= 0) {
            if (header)
                ask(model, "headercontextualmenuresult", cat, L(choice));
            else
                ask(model, "contextualmenuresult", cat, L(index), L(choice));
        }
    }
    // The labels are freed whenever the model set them, even if no menu was shown.
    if (labels) sysmem_freeptr(labels);
    return true;
}

// The box itself is the drag source. Its "dragrole" and name are set here, so a drop target can
// read them back through the "dragrole" attribute and "getname". The start row is recorded for
// dragging out to the desktop. The description is empty when there is no box or the model does not
// answer.
juce::var ProjectRow::dragDescription(long askIndex) {
    t_projectview *box = owner ? owner->owningBox() : nullptr;
    t_jdrag *drag = jdrag_new();
    if (!box || !drag) return {};
    t_symbol *name = nullptr, *kind = nullptr;
    if (!ask(model, "getdragdescription", cat, L(askIndex), &name, &kind)) return {};
    object_attr_setsym(&box->b.b_ob, S("dragrole"), kind ? kind : S(""));
    object_method(&box->b.b_ob, S("setname"), name ? name : S(""));
    jdrag_addsource(drag, &box->b.b_ob, nullptr);
    owner->dragCat = cat;
    owner->dragIndex = askIndex;
    const char *text = jdrag_tostring(drag);
    return text ? juce::var(juce::String::fromUTF8(text)) : juce::var();
}

// Makes one symbol atom per file. When conforming, the conformed copy is interned and then freed.
// A failed conversion keeps the raw path.
std::vector<t_atom> ProjectRow::pathAtoms(const juce::StringArray &files, bool conform) {
    std::vector<t_atom> av(static_cast<size_t>(files.size()));
    for (int i = 0; i < files.size(); ++i) {
        const std::string path = files[i].toStdString();
        t_symbol *s = S(path.c_str());
        if (conform) {
            char *out = nullptr;
            long bytes = 0;
            if (kivostring_conform(path.c_str(), static_cast<long>(path.size()), &out, &bytes) == 0 && out) {
                s = S(out);
                sysmem_freeptr(out);
            }
        }
        atom_setsym(&av[static_cast<size_t>(i)], s);
    }
    return av;
}

void ProjectItem::filesDropped(const juce::StringArray &files, int) {
    // The owner is copied first because the rebuild deletes this row. The tree is rebuilt only
    // when the model answers "dropfiles" with non-null.
    std::vector<t_atom> av = pathAtoms(files, false);
    ProjectViewComponent *o = owner;
    if (ask(model, "dropfiles", cat, L(index), L(static_cast<long>(av.size())), av.data()) && o)
        o->regenerateTree(); // this row is gone from here on
}

void ProjectItem::itemDropped(const juce::DragAndDropTarget::SourceDetails &d, int) {
    // Owner, model, category and index are copied into locals because a successful drop rebuilds
    // the tree and deletes this row. Everything after that point uses only the copies.
    t_jdrag *drag = dragFrom(d);
    if (!drag) return;
    ProjectViewComponent *o = owner;
    t_object *m = model;
    void *c = cat;
    const long i = index;
    bool hadSelection = false;
    // Any selected item is cached in the model and deselected before the drop, so the rebuild does
    // not leave a pointer to a deleted row selected. The model restores the selection afterwards.
    if (auto *sel = o ? dynamic_cast<ProjectItem *>(o->selectedRow()) : nullptr) {
        ask(m, "regenerate_cacheselection", sel->cat, L(sel->index));
        sel->setSelected(false, true);
        hadSelection = true;
    }
    if (ask(m, "item_dragdrop", c, L(i), drag) && o) o->regenerateTree();
    if (hadSelection) ask(m, "regenerate_restoreselection");
}

void ProjectCategoryHeaderItem::filesDropped(const juce::StringArray &files, int) {
    std::vector<t_atom> av = pathAtoms(files, true);
    ProjectViewComponent *o = owner;
    if (ask(model, "dropfiles", cat, L(root ? -1 : 0), L(static_cast<long>(av.size())), av.data()) && o)
        o->regenerateTree();
}

void ProjectCategoryHeaderItem::itemDropped(const juce::DragAndDropTarget::SourceDetails &d, int insertIndex) {
    t_jdrag *drag = dragFrom(d);
    if (!drag) return;
    ProjectViewComponent *o = owner;
    // The hidden root sends -1, as in isInterestedInDragSource. A category header passes on the
    // insert position reported by the TreeView.
    if (ask(model, "item_dragdrop", cat, L(root ? -1 : insertIndex), drag) && o) o->regenerateTree();
}

// Nothing is drawn, not even the background, when the model gives no name. The icon follows the
// item's kind, with "file" used when the kind is null or empty.
void ProjectItem::paintItem(juce::Graphics &g, int w, int h) {
    const ItemInfo info = item_info(model, cat, index);
    if (!info.name) return;
    t_jsurface *surface = filekind_nametoicon(S(info.kind && *info.kind ? info.kind : "file"));
    juce::Colour fill = ui_colour("inspector_background", juce::Colour(0xff2e2e2e));
    // Selection wins over the stripe; odd positions under the header get the stripe colour.
    if (isSelected())
        fill = ui_colour("inspector_selectedrow", juce::Colour(0xff4a6da7));
    else if (getIndexInParent() % 2 == 1)
        fill = ui_colour("refbar_stripe2", juce::Colour(0xff3d3d3d));
    g.setColour(fill);
    g.fillRect(0, 0, w, h);
    if (info.flags & FLAG_MARKED) {
        g.setColour(juce::Colours::darkred);
        g.drawRect(0, 0, w, h, 2);
    }
    if (surface) {
        const juce::Image icon = jgraphics_image_from_surface(surface);
        if (icon.isValid()) g.drawImageAt(icon, 12, 4);
    }
    juce::Colour text = juce::Colour(233, 233, 233);
    // Both colour flags can be set; the local-changed colour is applied last and wins.
    if (info.flags & FLAG_MISSING) text = ui_colour("kivowindow_errortext", juce::Colour(0xffe05050));
    if (info.flags & FLAG_LOCALCHANGED) text = ui_colour("kivowindow_warningtext", juce::Colour(0xffe0b050));
    juce::String name = juce::String::fromUTF8(info.name);
    // Items without the explicit flag get the " (implicit)" suffix and 70% of the text's alpha.
    if (!(info.flags & FLAG_EXPLICIT)) {
        name << " (implicit)";
        text = text.withMultipliedAlpha(0.7f);
    }
    // For example, flags 3 (top-level and explicit, without local) give bold italic text with no
    // suffix.
    int style = juce::Font::plain;
    if (info.flags & FLAG_TOPLEVEL) style |= juce::Font::bold;
    if (!(info.flags & FLAG_LOCAL)) style |= juce::Font::italic;
    g.setColour(text);
    g.setFont(system_font(13.0f, style));
    g.drawText(name, 32, 0, w - 32, h, juce::Justification::centredLeft, true);
}

// ---- the box

ProjectViewComponent *box_component(t_projectview *x) {
    // Null when the box never got a component, or once the view has deleted it, because the
    // SafePointer clears itself.
    return x && x->component ? x->component->getComponent() : nullptr;
}

void pv_redraw(t_projectview *x) { jbox_redraw(&x->b); }

// Forgets a patcher view that is being freed, so pv_detach never detaches from a freed object.
// Everything else goes on to the jbox handler.
t_kivo_err pv_notify(t_projectview *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    // A view freed without hiding first: forget it, never detach from it.
    if (sender && sender == x->attachedview && msg == S("free")) x->attachedview = nullptr;
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Detaches only when attached, and always clears the record.
void pv_detach(t_projectview *x) {
    if (x->attachedview) object_detach_byptr(x, x->attachedview);
    x->attachedview = nullptr;
}

// Re-showing the attached view does nothing. Otherwise the old view is detached and the new one
// attached, falling back to registering under "nobox" if attaching fails. The view is recorded
// either way.
void pv_patcherview_vis(t_projectview *x, t_object *view) {
    if (!view || view == x->attachedview) return;
    pv_detach(x);
    if (object_attach_byptr(x, view) != KIVO_ERR_NONE) object_attach_byptr_register(x, view, S("nobox"));
    x->attachedview = view;
}

// Only the view currently attached is detached.
void pv_patcherview_invis(t_projectview *x, t_object *view) {
    if (view && view == x->attachedview) pv_detach(x);
}

// Makes one component per patcher view and hands it to that view. If the view gives it no parent,
// it is deleted here. The holder is made once and repointed at the newest component, along with
// that component's root.
void pv_newpatcherview(t_projectview *x, t_object *view) {
    if (!view) return;
    object_method(view, S("getcomponent"));
    auto *c = new ProjectViewComponent(x, view, x->model);
    c->setVisible(true);
    object_method(view, S("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) { // the view had no place for it
        delete c;
        return;
    }
    if (!x->component) x->component = new ViewRef();
    *x->component = c;
    x->root = c->rootRow();
}

// The view deletes its component itself, and the SafePointer then clears.
void pv_nothing(t_projectview *, t_object *) {}

// The row height is shared by every project view. Only this box's newest tree is told to lay out
// again.
void pv_size(t_projectview *x, double h) {
    s_rowheight = h;
    if (juce::TreeViewItem *root = x->root) root->treeHasChanged();
    pv_redraw(x);
}

// Rebuilds this box's newest component, if any, then redraws the box.
void pv_refresh(t_projectview *x) {
    if (ProjectViewComponent *c = box_component(x)) c->regenerateTree();
    pv_redraw(x);
}

// Gives the name set by the last drag start or "setname".
void pv_getname(t_projectview *x, t_symbol **out) {
    if (out) *out = x->name;
}

void pv_setname(t_projectview *x, t_symbol *s) { x->name = s ? s : S(""); }

// Leaves both outputs untouched when nothing is selected or a header is selected.
void pv_getselection(t_projectview *x, void **cat, long *index) {
    ProjectViewComponent *c = box_component(x);
    auto *row = c ? dynamic_cast<ProjectItem *>(c->selectedRow()) : nullptr;
    if (!row || !row->cat) return;
    if (cat) *cat = row->cat;
    if (index) *index = row->index;
}

void pv_restoreselection(t_projectview *x, void *cat, long index) {
    if (ProjectViewComponent *c = box_component(x)) c->restoreSelection(cat, index);
}

void pv_deselect(t_projectview *x) {
    ProjectViewComponent *c = box_component(x);
    if (juce::TreeViewItem *row = c ? c->selectedRow() : nullptr) row->setSelected(false, true);
}

// Takes either an object atom or a long holding the pointer; any other type gives -1. The
// component switches to the new model before any owned sample model is freed, so the view never
// asks a freed model. Setting the owned model again keeps it.
t_kivo_err pv_setmodel(t_projectview *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    t_object *m = nullptr;
    if (atom_gettype(av) == AT_OBJ)
        m = static_cast<t_object *>(atom_getobj(av));
    else if (atom_gettype(av) == AT_LONG)
        m = reinterpret_cast<t_object *>(static_cast<t_ptr_int>(atom_getlong(av)));
    else
        return -1;
    x->model = m;
    if (ProjectViewComponent *c = box_component(x)) c->setModel(m);
    if (x->ownedmodel && m != x->ownedmodel) {
        object_free(x->ownedmodel);
        x->ownedmodel = nullptr;
    }
    return KIVO_ERR_NONE;
}

// Allocates one atom when the caller supplies none; the caller owns that atom.
t_kivo_err pv_getmodel(t_projectview *x, void *, long *ac, t_atom **av) {
    if (!ac || !av) return -1;
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return -1;
    }
    *ac = 1;
    atom_setobj(*av, x->model);
    return KIVO_ERR_NONE;
}

t_object *fakedata_new_for(t_object *owner);

// A dictionary argument is required. The model field is cleared before the dictionary is applied,
// so a "model" entry set during attr_dictionary_process survives. A sample model owned by the box
// is made only when no model came with it.
void *pv_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_projectview *>(object_alloc(s_projectview_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 0x43, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->model = nullptr;
    x->attachedview = nullptr;
    attr_dictionary_process(x, d);
    x->name = S("");
    if (!x->model) {
        x->ownedmodel = fakedata_new_for(&x->b.b_ob);
        x->model = x->ownedmodel;
    }
    x->dragrole = S("");
    jbox_ready(&x->b);
    return x;
}

// Detaches first, then tells the component to drop the box and model. Only the SafePointer holder
// is deleted, because the view owns the component. The owned sample model is freed last, after
// nothing refers to it.
void pv_free(t_projectview *x) {
    pv_detach(x);
    if (ProjectViewComponent *c = box_component(x)) c->forgetBox();
    delete x->component;
    x->component = nullptr;
    x->root = nullptr;
    jbox_free(&x->b);
    // The sample model is the box's own (a project handed over is not).
    if (x->ownedmodel) object_free(x->ownedmodel);
    x->ownedmodel = nullptr;
}

// The sample model (projects/pv_fakedata.cpp), owned by the box it is made for.
t_object *fakedata_new_for(t_object *owner) {
    // Made with the box as its owner argument, in the "nobox" namespace.
    return static_cast<t_object *>(object_new(S("nobox"), S("pv_fakedata"), owner));
}

// Runs once; later calls return early. Messages registered with AT_CANT are not sent from a
// patcher. "model" uses the getter and setter above, so setting it always goes through
// pv_setmodel.
void initclass() {
    if (s_projectview_class) return;
    t_class *c = class_new("projectview", as_method(pv_new), as_method(pv_free),
                           static_cast<long>(sizeof(t_projectview)),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(pv_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(pv_patcherview_vis), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(pv_patcherview_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(pv_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(pv_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(pv_size), "size", AT_FLOAT, 0);
    class_addmethod(c, as_method(pv_refresh), "refresh", 0);
    class_addmethod(c, as_method(pv_getname), "getname", AT_CANT, 0);
    class_addmethod(c, as_method(pv_setname), "setname", AT_CANT, 0);
    class_addmethod(c, as_method(pv_getselection), "getselection", AT_CANT, 0);
    class_addmethod(c, as_method(pv_restoreselection), "restoreselection", AT_CANT, 0);
    class_addmethod(c, as_method(pv_deselect), "deselect", AT_CANT, 0);
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_projectview, dragrole))));
    t_object *model = attr_offset_new("model", S("object"), 0, as_method(pv_getmodel), as_method(pv_setmodel),
                                      static_cast<long>(offsetof(t_projectview, model)));
    // If the class does not take the attribute, the attribute object is freed here.
    if (model && class_addattr(c, model) != KIVO_ERR_NONE) object_free(model);
    class_attr_addattr_parse(c, "model", "invisible", S("long"), 0, "1");
    // New boxes default to 200 by 200.
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), c);
    s_projectview_class = c;
}

} // namespace kivo_projectview_detail

// The C entry point that registers the class.
extern "C" void projectview_initclass(void) { kivo_projectview_detail::initclass(); }

namespace kivo::projectview {

using namespace kivo_projectview_detail;

namespace {
// Null for a null box or any box of another class, so every function below accepts any box.
t_projectview *pv(t_object *box) {
    return box && object_classname(box) == S("projectview") ? reinterpret_cast<t_projectview *>(box) : nullptr;
}
// Indents two spaces per level and lists each header before its items. For example, a header
// "Code" with one item "a.js" gives "Code\n  a.js\n".
void describe_rows(juce::TreeViewItem *parent, int level, std::string &out) {
    for (int i = 0; parent && i < parent->getNumSubItems(); ++i) {
        auto *row = static_cast<ProjectRow *>(parent->getSubItem(i));
        out.append(static_cast<size_t>(level) * 2, ' ');
        if (dynamic_cast<ProjectCategoryHeaderItem *>(row)) {
            const char *text = nullptr;
            ask(row->model, "getcategoryheadername", row->cat, &text);
            out += std::string(text ? text : "") + "\n";
            describe_rows(row, level + 1, out);
        } else {
            const char *n = item_info(row->model, row->cat, row->index).name;
            out += std::string(n ? n : "") + "\n";
        }
    }
}
// A negative row gives the header itself. An out-of-range header or row gives null.
juce::TreeViewItem *row_at(t_object *box, int header, int row) {
    ProjectViewComponent *c = box_component(pv(box));
    juce::TreeViewItem *root = c ? c->rootRow() : nullptr;
    juce::TreeViewItem *h = root && header >= 0 && header < root->getNumSubItems() ? root->getSubItem(header) : nullptr;
    if (!h || row < 0) return h;
    return row < h->getNumSubItems() ? h->getSubItem(row) : nullptr;
}
} // namespace

std::string describe(t_object *box) {
    ProjectViewComponent *c = box_component(pv(box));
    std::string out;
    if (c) describe_rows(c->rootRow(), 0, out);
    return out;
}

juce::Component *component(t_object *box) { return box_component(pv(box)); }

void rebuild(t_object *box) {
    if (ProjectViewComponent *c = box_component(pv(box))) c->regenerateTree();
}

// Only items can be selected this way, never headers.
bool select_row(t_object *box, int header, int row) {
    juce::TreeViewItem *r = row_at(box, header, row);
    if (!r || row < 0) return false;
    r->setSelected(true, true);
    return true;
}

std::string selected_name(t_object *box) {
    ProjectViewComponent *c = box_component(pv(box));
    auto *row = c ? dynamic_cast<ProjectItem *>(c->selectedRow()) : nullptr;
    // Empty when nothing is selected, a header is selected, or the model gives no name.
    const char *n = row ? row->name() : nullptr;
    return n ? n : "";
}

// Getting the description also sets the box's "dragrole", its name and the component's drag start
// row, just as a real drag does.
std::string drag_description(t_object *box, int header, int row) {
    juce::TreeViewItem *r = row_at(box, header, row);
    return r ? r->getDragSourceDescription().toString().toStdString() : std::string();
}

double row_height() { return s_rowheight; }

} // namespace kivo::projectview
