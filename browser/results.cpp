/*
 * The "results" box: a scrolling single-column list whose rows belong to a
 * controller object (see resultviews.h for the protocol's shape).
 *
 * Invariants:
 * - The controller is fixed at creation (the object bound to
 *   "controllername" then); the box never owns it.
 * - The list component exists only between "newpatcherview" and the view's
 *   deletion of it; the box holds a safe pointer, so a message after the
 *   view went does nothing.
 * - Selectors are made "<prefix>_<name>" the first time a model needs a
 *   name and cached for that model's life: a later "prefix" reaches only
 *   names not asked for yet.
 * - Selection lives in the list only; "refresh" clears it.
 *
 * Main thread only.
 */
#include "browser/resultviews.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/attr_answers.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jboxmess.h"
#include "kivo/kivo.h"
#include "ui/characterheightfont.h"

namespace {

t_symbol *rs_sym(const char *s) { return gensym(s); }
// Converts a handler of any signature to the generic method type that class_new, class_addmethod
// and the attribute constructors take, going through a plain function pointer first.
template <class F> method rs_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }
// Packs an integer, such as a row index, into a pointer-sized word so it can travel as a pointer
// argument of object_method; row 3 travels as the pointer value 3.
void *rs_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// Clamps each channel to 0..1 before conversion, so a controller colour with red 1.4 paints as
// full red instead of being passed out of range.
juce::Colour rs_colour(const t_jrgba &c) {
    auto f = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
    return juce::Colour::fromFloatRGBA(f(c.red), f(c.green), f(c.blue), f(c.alpha));
}

class ResultsComponent;

// Instance data of the box; b comes first because results_of reinterprets the object pointer as
// t_results, and the handlers pass &x->b.b_ob back out as the box object.
struct t_results {
    t_jbox b;
    juce::Component::SafePointer<ResultsComponent> *component; // owned holder, or null
    t_object *controller;                                        // borrowed, or null
    t_symbol *controllername;
    t_symbol *prefix;
    t_symbol *kind;
    t_atom_long selected; // the declared slot; the accessors use the list
    // Nonzero allows several selected rows; read when a component is built and pushed to a live
    // list by results_multiselect_set.
    char multiselect;
};

// Set once by results_initclass; while it is null, results_of rejects every object.
t_class *s_results_class = nullptr;

// The list model: asks the controller for everything.
class Results : public juce::ListBoxModel {
public:
    Results(t_object *c, t_results *b) : controller(c), box(b) {}

    // Builds "<prefix>_<name>" once per name and returns the cached symbol afterwards; with prefix
    // "search" the name "count" becomes search_count. A null or empty prefix falls back to
    // "results".
    t_symbol *makeSelector(const char *name) {
        auto it = cache.find(name);
        if (it != cache.end()) return it->second;
        const char *prefix = box->prefix && *box->prefix->name ? box->prefix->name : "results";
        t_symbol *s = gensym((std::string(prefix) + "_" + name).c_str());
        cache.emplace(name, s);
        return s;
    }

    // Sends the name's selector with an out long, adding the row as a word when row is
    // nonnegative; a controller that leaves n untouched, or no controller at all, gives 0.
    long askCount(const char *name, long row) {
        long n = 0;
        if (!controller) return 0;
        if (row < 0)
            object_method(controller, makeSelector(name), &n);
        else
            object_method(controller, makeSelector(name), rs_word(row), &n);
        return n;
    }

    // Clamps the controller's count to 0..10000000 so a negative or huge answer stays in range
    // when narrowed to int.
    int getNumRows() override {
        const long n = askCount("count", -1);
        return static_cast<int>(std::clamp<long>(n, 0, 10000000));
    }

    // Rows drawn by the list itself have no preview, so previewWidth is 0 and the text starts at
    // the plain inset.
    void paintListBoxItem(int row, juce::Graphics &g, int w, int h, bool selected) override {
        paintListBoxItemInternal(row, g, 0, w, h, selected);
    }

    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;

    void listBoxItemClicked(int row, const juce::MouseEvent &e) override { itemClicked(row, e.x); }

    // Only a click in the leftmost 14 pixels, where the submenu arrows sit, counts; if the row
    // reports submenu entries the box is sent "popup", which reaches ResultsComponent::pop with
    // the itemsubmenupopup selector.
    void itemClicked(int row, int x) {
        if (x > 14 || !controller) return;
        if (askCount("itemsubmenucount", row) != 0)
            object_method(&box->b.b_ob, rs_sym("popup"), makeSelector("itemsubmenupopup"), rs_word(row));
    }

    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &) override {
        if (controller) object_method(controller, makeSelector("itemdblclick"), rs_word(row));
    }

    // last is -1 when the selection became empty; that case sends nothing, so the controller hears
    // only of rows that end up selected.
    void selectedRowsChanged(int last) override {
        if (controller && last != -1) object_method(controller, makeSelector("itemselected"), rs_word(last));
    }

    // Asks getdrag for each selected row and adds every non-null source to one drag; the jdrag is
    // created only when a first source appears, and with none an empty var comes back, which
    // mouseDrag takes as nothing to drag.
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override {
        if (!controller) return {};
        t_jdrag *drag = nullptr;
        for (int i = 0; i < rows.size(); ++i) {
            t_object *source = nullptr;
            object_method(controller, makeSelector("getdrag"), rs_word(rows[i]), &source);
            if (!source) continue;
            if (!drag) drag = jdrag_new();
            jdrag_addsource(drag, source, nullptr);
        }
        if (!drag) return {};
        return juce::String::fromUTF8(jdrag_tostring(drag));
    }

    // Defaults are transparent background and frame with opaque black text, kept when there is no
    // controller or it fills nothing in; previewWidth shifts the text right past a row's preview
    // square.
    void paintListBoxItemInternal(int row, juce::Graphics &g, int previewWidth, int w, int h, bool selected) {
        t_jrgba bg{0, 0, 0, 0}, frame{0, 0, 0, 0}, text{0, 0, 0, 1};
        char *label = nullptr;
        char mustfree = 0;
        if (controller) {
            object_method(controller, makeSelector("itemcolors"), rs_word(row), rs_word(selected), &bg, &frame, &text);
            object_method(controller, makeSelector("getitem"), rs_word(row), rs_word(selected), &label, nullptr,
                          nullptr, &mustfree);
        }
        const juce::String s = label ? juce::String::fromUTF8(label) : juce::String();
        // The label is copied into s first, and freed only when getitem set mustfree.
        if (label && mustfree) sysmem_freeptr(label);
        g.setColour(rs_colour(bg));
        g.fillRect(0, 0, w, h);
        // A frame whose alpha is zero is skipped entirely.
        if (frame.alpha > 0) {
            g.setColour(rs_colour(frame));
            g.drawRect(juce::Rectangle<float>(0, 0, static_cast<float>(w), static_cast<float>(h)), 2.0f);
        }
        g.setColour(rs_colour(text));
        int inset = 5;
        // Rows with a submenu get two small triangles at x 7..13, the zone itemClicked tests, and
        // push text to inset 20; for h 22, m is 11, so the triangles span y 5..9 and 13..17.
        if (askCount("itemsubmenucount", row) != 0) {
            const float m = h * 0.5f;
            juce::Path p;
            p.addTriangle(10, m - 6, 7, m - 2, 13, m - 2);
            p.addTriangle(10, m + 6, 7, m + 2, 13, m + 2);
            g.fillPath(p);
            inset = 20;
        }
        t_symbol *fontname = jbox_get_fontname(&box->b.b_ob);
        // A font size of zero or less falls back to 11.
        const double fontsize = jbox_get_fontsize(&box->b.b_ob);
        g.setFont(kivo::ui::CharacterHeightFont(fontname ? juce::String::fromUTF8(fontname->name) : juce::String(),
                                                static_cast<float>(fontsize > 0 ? fontsize : 11), juce::Font::plain));
        // Text starts at inset plus preview width; a 20-pixel preview on a row with a submenu puts
        // text at x 40.
        g.drawText(s, inset + previewWidth, 0, w - inset - previewWidth, h, juce::Justification::centredLeft, true);
    }

    // Menu ids are 1-based (index i shows as id i+1) because showMenu returns 0 on dismissal; the
    // chosen id goes to the contextmenu selector unchanged, so the first item arrives as 1.
    void contextualMenu(int row) {
        if (!controller) return;
        long count = 0;
        t_symbol **items = nullptr;
        object_method(controller, makeSelector("getcontextmenu"), rs_word(row), &count, &items);
        if (count <= 0 || !items) return;
        juce::PopupMenu menu;
        // The look-and-feel object lives until this function returns, after showMenu has come
        // back.
        std::unique_ptr<JPopupMenuLookAndFeel> lf(jpopupmenu_setstandardstyle_forjucemenu(menu, 1, nullptr, 0));
        for (long i = 0; i < count; ++i)
            menu.addItem(static_cast<int>(i + 1), juce::String::fromUTF8(items[i] ? items[i]->name : ""), true, false);
        // The menu opens at the current mouse position, given as a 1x1 target area.
        const auto at = juce::Desktop::getMousePosition();
        const int chosen =
            menu.showMenu(juce::PopupMenu::Options().withTargetScreenArea(juce::Rectangle<int>(at.x, at.y, 1, 1)));
        if (chosen > 0) object_method(controller, makeSelector("contextmenu"), rs_word(row), rs_word(chosen));
    }

    t_object *getController() const { return controller; }
    t_results *getBox() const { return box; }

private:
    t_object *controller; // borrowed
    t_results *box;       // borrowed
    std::map<std::string, t_symbol *> cache;
};

// Owns the model and the list; the list holds a raw pointer to the model, which is why the
// destructor drops the list first.
class ResultsComponent : public juce::Component {
public:
    ResultsComponent(t_object *c, t_results *b) : controller(c), box(b) {
        model = std::make_unique<Results>(c, b);
        list = std::make_unique<juce::ListBox>("results", model.get());
        // Row height 22 also sizes previews, which rows make height minus 2, so 20 pixels square.
        list->setRowHeight(22);
        list->setMultipleSelectionEnabled(b->multiselect != 0);
        // Transparent background and outline leave all row colour to the controller's itemcolors
        // answer.
        list->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list->setColour(juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
        addAndMakeVisible(*list);
    }
    ~ResultsComponent() override {
        list.reset(); // the list before the model it reads
        model.reset();
    }

    void resized() override { list->setBounds(getLocalBounds()); }

    // Selection by the modifier keys, as a press; row -1 deselects all.
    void setSelected(int row, juce::ModifierKeys mods) {
        if (row < 0) {
            list->deselectAllRows();
            return;
        }
        list->selectRowsBasedOnModifierKeys(row, mods, false);
    }

    // Clears the selection before updateContent so old row indices don't carry over into new
    // content, then scrolls back to the top and repaints.
    void updateList() {
        list->deselectAllRows();
        list->updateContent();
        list->scrollToEnsureRowIsOnscreen(0);
        list->getViewport()->setViewPosition(0, 0);
        list->repaint();
    }

    // Shows the row's submenu: its selector with the row's screen rectangle.
    void pop(t_symbol *selector, int row) {
        if (!controller || !selector) return;
        // getRowPosition gives list-local coordinates; localAreaToGlobal turns them into screen
        // coordinates, and the controller receives them as four doubles x, y, width, height with
        // the row.
        juce::Rectangle<int> r = list->getRowPosition(row, false);
        r = list->localAreaToGlobal(r);
        double rect[4] = {static_cast<double>(r.getX()), static_cast<double>(r.getY()),
                          static_cast<double>(r.getWidth()), static_cast<double>(r.getHeight())};
        object_method(controller, selector, rs_word(row), rect);
    }

    juce::ListBox *getList() const { return list.get(); }
    Results *getModel() const { return model.get(); }

private:
    std::unique_ptr<Results> model;
    std::unique_ptr<juce::ListBox> list;
    t_object *controller; // borrowed
    t_results *box;       // borrowed
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ResultsComponent)
};

// Custom row used by the list: it paints through the model, hosts an optional controller-owned
// preview square at the left, and routes mouse input to the model and the owning ResultsComponent.
class ResultsRowComponent : public juce::Component {
public:
    ResultsRowComponent(ResultsComponent &o, Results &m, juce::Component *p, int r)
        : owner(o), model(m), preview(p) {
        if (preview) addAndMakeVisible(preview);
        setRow(r);
    }
    ~ResultsRowComponent() override {
        // The preview stays its controller's: taken out, never deleted.
        if (preview && preview->getParentComponent() == this) removeChildComponent(preview);
    }

    // The list reuses rows for other indices as it scrolls, so each assignment asks rowfilename
    // again, sets it as the preview's component ID (empty when the name is null) and asks a
    // PreviewComponent to initialize.
    void setRow(int r) {
        row = r;
        if (!preview || !model.getController()) return;
        char *name = nullptr;
        object_method(model.getController(), model.makeSelector("rowfilename"), rs_word(row), &name);
        preview->setComponentID(juce::String::fromUTF8(name ? name : ""));
        if (auto *pc = dynamic_cast<PreviewComponent *>(preview.getComponent())) pc->initializePreview();
    }
    // Repaints only when the state actually changes.
    void setSelectedState(bool s) {
        if (selected != s) {
            selected = s;
            repaint();
        }
    }

    // Hovering a row sends displayinfo with its index.
    void mouseEnter(const juce::MouseEvent &) override {
        if (model.getController()) object_method(model.getController(), model.makeSelector("displayinfo"), rs_word(row));
    }
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override { press(e.x, e.getNumberOfClicks(), e.mods); }
    // Two or more clicks send itemdblclick and stop; otherwise a popup-menu click opens the
    // context menu and leaves the selection alone; otherwise the submenu zone is checked and then
    // the selection follows the modifiers.
    void press(int x, int clicks, juce::ModifierKeys mods) {
        if (clicks >= 2) {
            if (model.getController())
                object_method(model.getController(), model.makeSelector("itemdblclick"), rs_word(row));
            return;
        }
        if (mods.isPopupMenu()) {
            model.contextualMenu(row);
            return;
        }
        model.itemClicked(row, x);
        owner.setSelected(row, mods);
    }
    // A drag starts at most once per press, since dragStarted stays set until mouseUp; it carries
    // every selected row, not just this one, and nothing starts with no selection or no drag
    // source.
    void mouseDrag(const juce::MouseEvent &e) override {
        if (dragStarted) return;
        juce::ListBox *list = owner.getList();
        if (list->getNumSelectedRows() == 0) return;
        const juce::var description = model.getDragSourceDescription(list->getSelectedRows());
        if (description.toString().isEmpty()) return;
        dragStarted = true;
        if (auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this))
            container->startDragging(description, this, juce::ScaledImage(), true, nullptr, &e.source);
    }
    void mouseUp(const juce::MouseEvent &) override { dragStarted = false; }
    void paint(juce::Graphics &g) override {
        // Skips painting a reused row whose index fell outside a shrunk count.
        if (row < 0 || row >= model.getNumRows()) return;
        model.paintListBoxItemInternal(row, g, preview ? preview->getWidth() : 0, getWidth(), getHeight(), selected);
    }
    void resized() override {
        // The preview is a square of the row height minus 2 with a 1-pixel margin; a 22-pixel row
        // gives a 20x20 preview at 1,1.
        const int side = std::max(0, getHeight() - 2);
        if (preview) preview->setBounds(1, 1, side, side);
    }

    int getRow() const { return row; }

private:
    ResultsComponent &owner;
    Results &model;
    juce::Component::SafePointer<juce::Component> preview; // the controller's, or null
    int row = -1;
    bool selected = false, dragStarted = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ResultsRowComponent)
};

// An existing ResultsRowComponent is retargeted in place; anything else is deleted, since the list
// hands it over for replacement. A new row needs a live ResultsComponent as owner, so without one
// this returns null and the list paints the row through paintListBoxItem.
juce::Component *Results::refreshComponentForRow(int row, bool selected, juce::Component *existing) {
    if (auto *r = dynamic_cast<ResultsRowComponent *>(existing)) {
        r->setRow(row);
        r->setSelectedState(selected);
        return r;
    }
    delete existing;
    auto *holder = box->component ? box->component->getComponent() : nullptr;
    if (!holder) return nullptr;
    juce::Component *preview = nullptr;
    // previewcomponent is asked only for rows inside the current count; the component it returns
    // is hosted by the row but stays the controller's.
    if (controller && row >= 0 && row < getNumRows())
        object_method(controller, makeSelector("previewcomponent"), rs_word(row), &preview);
    auto *r = new ResultsRowComponent(*holder, *this, preview, row);
    r->setSelectedState(selected);
    return r;
}

// Null when no component was made yet or the SafePointer has seen its component deleted.
ResultsComponent *results_component(t_results *x) { return x->component ? x->component->getComponent() : nullptr; }

// Accepts only objects whose class name is "results", and nothing before the class is registered.
t_results *results_of(t_object *o) {
    return o && s_results_class && object_classname(o) == rs_sym("results") ? reinterpret_cast<t_results *>(o)
                                                                            : nullptr;
}

// ---- messages

ResultsComponent *make_component(t_results *x) {
    // One SafePointer holder serves the box's whole life and is retargeted at each new component;
    // an earlier component is not deleted here.
    auto *c = new ResultsComponent(x->controller, x);
    if (!x->component) x->component = new juce::Component::SafePointer<ResultsComponent>();
    *x->component = c;
    return c;
}

// The view is offered the component; if it adopts it by giving it a parent, the list loads its
// rows, otherwise the component is deleted here and the SafePointer reads null afterwards.
void results_newpatcherview(t_results *x, t_object *view) {
    ResultsComponent *c = make_component(x);
    c->setVisible(true);
    object_method(view, rs_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) { // the view had no place for it
        delete c;
        return;
    }
    c->getList()->updateContent();
}

void results_freepatcherview(t_results *x, t_object *) {
    // Only forgets the component; the view deletes it.
    if (x->component) *x->component = nullptr;
}

// patcherview_vis and patcherview_invis need no work.
void results_nothing(t_results *, t_object *) {}

void results_refresh(t_results *x) {
    if (ResultsComponent *c = results_component(x)) c->updateList();
    // Subscribers hear results_refreshed whether or not a list is shown.
    object_notify(x, rs_sym("results_refreshed"), nullptr);
}

void results_repaintrow(t_results *x, long row) {
    if (ResultsComponent *c = results_component(x)) c->getList()->repaintRow(static_cast<int>(row));
}

void results_popup(t_results *x, t_symbol *selector, long row) {
    if (ResultsComponent *c = results_component(x)) c->pop(selector, static_cast<int>(row));
}

t_kivo_err results_notify(t_results *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Reads the selection from the live list, not from the selected slot; with no component the answer
// is an empty list.
t_kivo_err results_selected_get(t_results *x, t_object *, long *ac, t_atom **av) {
    std::vector<t_atom> rows;
    if (ResultsComponent *c = results_component(x)) {
        const juce::SparseSet<int> set = c->getList()->getSelectedRows();
        for (int i = 0; i < set.size(); ++i) {
            t_atom a;
            atom_setlong(&a, set[i]);
            rows.push_back(a);
        }
    }
    return kivo::attr::answer_atoms(ac, av, rows.data(), static_cast<long>(rows.size()));
}

// Values below 0 or at 10000000 and above, the same cap as getNumRows, are dropped and duplicates
// merge in the set; sendNotification makes selectedRowsChanged run, so the controller hears
// itemselected. Without a component nothing changes.
t_kivo_err results_selected_set(t_results *x, t_object *, long ac, t_atom *av) {
    ResultsComponent *c = results_component(x);
    if (!c) return KIVO_ERR_NONE;
    juce::SparseSet<int> set;
    for (long i = 0; i < ac && av; ++i) {
        const t_atom_long v = atom_getlong(av + i);
        if (v >= 0 && v < 10000000) set.addRange({static_cast<int>(v), static_cast<int>(v) + 1});
    }
    c->getList()->setSelectedRows(set, juce::sendNotification);
    return KIVO_ERR_NONE;
}

t_kivo_err results_multiselect_set(t_results *x, t_object *, long ac, t_atom *av) {
    // Stores the flag as 0 or 1 even without a component, so a component built later picks it up
    // in its constructor.
    if (ac >= 1 && av) x->multiselect = atom_getlong(av) != 0 ? 1 : 0;
    if (ResultsComponent *c = results_component(x)) c->getList()->setMultipleSelectionEnabled(x->multiselect != 0);
    return KIVO_ERR_NONE;
}

// Fields get defaults before jbox_new and attribute processing, so attributes missing from the
// dictionary keep them; without a dictionary no object is made.
void *results_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_results *>(object_alloc(s_results_class));
    if (!x) return nullptr;
    x->component = nullptr;
    x->controller = nullptr;
    x->controllername = nullptr;
    x->prefix = rs_sym("results");
    x->kind = rs_sym("");
    x->multiselect = 0;
    // A failed jbox_new frees the half-made object and returns null.
    if (jbox_new(&x->b, 67, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    attr_dictionary_process(x, d);
    // The controller is looked up once, after attributes are processed: whatever object the symbol
    // is bound to at that moment, and a later controllername change does not rebind it.
    if (x->controllername && *x->controllername->name)
        x->controller = static_cast<t_object *>(x->controllername->thing);
    jbox_ready(&x->b);
    return x;
}

void results_free(t_results *x) {
    // jbox_free runs only for a box placed in a patcher; deleting the holder leaves any component
    // alone, since the view owns it.
    if (x->b.b_patcher) jbox_free(&x->b);
    delete x->component;
    x->component = nullptr;
}

} // namespace

// Builds a component for a results box, or returns null for any other object.
juce::Component *results_newcomponent(t_object *box) {
    t_results *x = results_of(box);
    return x ? make_component(x) : nullptr;
}

juce::ListBox *results_getlist(juce::Component *component) {
    auto *c = dynamic_cast<ResultsComponent *>(component);
    return c ? c->getList() : nullptr;
}

juce::ListBox *results_boxlist(t_object *box) {
    t_results *x = results_of(box);
    ResultsComponent *c = x ? results_component(x) : nullptr;
    return c ? c->getList() : nullptr;
}

// Lets outside code paint a row with this box's colours, label and submenu arrows; components of
// other types are ignored.
void results_paintrow(juce::Component *component, int row, juce::Graphics &g, int previewWidth, int width,
                      int height, bool selected) {
    if (auto *c = dynamic_cast<ResultsComponent *>(component))
        c->getModel()->paintListBoxItemInternal(row, g, previewWidth, width, height, selected);
}

// Same order as ResultsRowComponent::press, for callers that route mouse input themselves.
void results_press(juce::Component *component, int row, int x, int clicks, juce::ModifierKeys mods) {
    auto *c = dynamic_cast<ResultsComponent *>(component);
    if (!c) return;
    if (clicks >= 2) {
        if (c->getModel()->getController())
            object_method(c->getModel()->getController(), c->getModel()->makeSelector("itemdblclick"), rs_word(row));
        return;
    }
    if (mods.isPopupMenu()) {
        c->getModel()->contextualMenu(row);
        return;
    }
    c->getModel()->itemClicked(row, x);
    c->setSelected(row, mods);
}

extern "C" void results_initclass(void) {
    // A second call returns at once, keeping the first registration.
    if (s_results_class) return;
    t_class *c = class_new("results", rs_method(results_new), rs_method(results_free),
                           static_cast<long>(sizeof(t_results)), nullptr, AT_GIMME, 0);
    if (!c) return;
    // CLASS_FLAG_NEWDICTIONARY gives results_new the dictionary argument it requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_FONTATTR);
    class_addmethod(c, rs_method(results_notify), "notify", AT_CANT, 0);
    class_addmethod(c, rs_method(results_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, rs_method(results_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, rs_method(results_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, rs_method(results_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, rs_method(results_refresh), "refresh", 0);
    class_addmethod(c, rs_method(results_repaintrow), "repaintrow", AT_CANT, 0);
    class_addmethod(c, rs_method(results_popup), "popup", AT_CANT, 0);
    class_addattr(c, attr_offset_new("prefix", rs_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_results, prefix))));
    class_addattr(c, attr_offset_new("kind", rs_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_results, kind))));
    class_addattr(c, attr_offset_new("controllername", rs_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_results, controllername))));
    // An array attribute of up to 100000 longs whose getter and setter work on the live list; the
    // struct slot serves only as its declared offset.
    class_addattr(c, attr_offset_array_new("selected", rs_sym("long"), 100000, 0, rs_method(results_selected_get),
                                           rs_method(results_selected_set), 0,
                                           static_cast<long>(offsetof(t_results, selected))));
    // Only a setter is given, so reads come from the stored multiselect byte.
    class_addattr(c, attr_offset_new("multiselect", rs_sym("char"), 0, nullptr, rs_method(results_multiselect_set),
                                     static_cast<long>(offsetof(t_results, multiselect))));
    class_attr_addattr_parse(c, "patching_rect", "default", rs_sym("float64"), 0, "0 0 100 100");
    class_register(rs_sym("box"), c);
    // Set last, so results_of finds no class until registration has finished.
    s_results_class = c;
}
