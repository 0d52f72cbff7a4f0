/*
 * The data tree's classes ("jdatatree", "jdatatreeitem") and its view.
 *
 * Invariants:
 * - item->component and component->item point at each other, or both are
 *   null (a dead row, or an item whose component is being deleted).
 * - A DataTreeComponent's root item is owned by it: replacing or clearing
 *   the root deletes the old one, and the component deletes its root when
 *   it goes.
 * - Every live DataTreeComponent is in s_views, so that freeing a tree can
 *   reach the views of it that its box still shows.
 *
 * Main thread only.
 */
#include "ui/datatree.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "ui/ui_hooks.h"

namespace {

template <class F> method dtree_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

t_class *s_jdatatree_class = nullptr;
t_class *s_jdatatreeitem_class = nullptr;
std::vector<DataTreeComponent *> s_views;

t_symbol *dtree_nobox() { return gensym("nobox"); }

constexpr int kDtreeRowHeight = 20;
const juce::Colour kDtreeHoneydew(240, 255, 240);
const juce::Colour kDtreePowderBlue(176, 224, 230);

bool dtree_isdead(juce::TreeViewItem *i) { return static_cast<DataTreeItemComponent *>(i)->item == nullptr; }

void dtree_prune(juce::TreeViewItem *parent) {
    for (int i = parent->getNumSubItems(); --i >= 0;) {
        juce::TreeViewItem *child = parent->getSubItem(i);
        if (!child) continue;
        if (dtree_isdead(child)) parent->removeSubItem(i, true);
        else dtree_prune(child);
    }
}

// Makes root (or nothing) the view's root item, deleting the one it had.
void dtree_setviewroot(DataTreeComponent *view, DataTreeItemComponent *root) {
    juce::TreeViewItem *old = view->getRootItem();
    if (old == root) return;
    view->setRootItem(root);
    delete old;
}

// ---- jdatatreeitem

void *jdatatreeitem_alloc() { return object_alloc(s_jdatatreeitem_class); }

void jdatatreeitem_free(t_jdatatreeitem *x) {
    DataTreeItemComponent *c = x->component;
    x->component = nullptr;
    if (!c || c->dying) return;
    c->item = nullptr;
    if (auto *view = dynamic_cast<DataTreeComponent *>(c->getOwnerView())) {
        // A callback of this very row may be running: the row goes later.
        view->itemDied();
        return;
    }
    if (juce::TreeViewItem *parent = c->getParentItem()) {
        parent->removeSubItem(c->getIndexInParent(), true);
        return;
    }
    delete c; // in no tree: nobody else would
}

void jdatatreeitem_free_cb(t_jdatatreeitem *x) {
    post("freeing jdatatreeitem (callback from Component)");
    object_free(x);
}

// ---- jdatatree

void *jdatatree_alloc() { return object_alloc(s_jdatatree_class); }

void jdatatree_detachroot(t_jdatatree *x) {
    if (x->rootitem) object_detach_byptr(x, x->rootitem);
    x->rootitem = nullptr;
}

void jdatatree_free(t_jdatatree *x) {
    jdatatree_detachroot(x);
    for (DataTreeComponent *v : s_views)
        if (v->tree == x) {
            v->tree = nullptr;
            v->callbacks = t_jdatatree_callbacks{};
        }
    x->component = nullptr;
}

t_kivo_err jdatatree_notify(t_jdatatree *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg == gensym("free") && sender && sender == x->rootitem) x->rootitem = nullptr;
    return 0;
}

} // namespace

// ---- DataTreeComponent

DataTreeComponent::DataTreeComponent(t_jdatatree *t, t_object *pv) : juce::TreeView(juce::String()), tree(t), patcherview(pv) {
    // Rows paint their own stripes and selection over a white ground.
    setColour(backgroundColourId, juce::Colours::white);
    setColour(oddItemsColourId, juce::Colours::transparentBlack);
    setColour(evenItemsColourId, juce::Colours::transparentBlack);
    setColour(selectedItemBackgroundColourId, juce::Colours::transparentBlack);
    setColour(linesColourId, juce::Colours::grey);
    s_views.push_back(this);
}

DataTreeComponent::~DataTreeComponent() {
    cancelPendingUpdate();
    s_views.erase(std::remove(s_views.begin(), s_views.end(), this), s_views.end());
    if (tree && tree->component == this) tree->component = nullptr;
    dtree_setviewroot(this, nullptr);
}

void DataTreeComponent::pruneDeadItems() {
    juce::TreeViewItem *root = getRootItem();
    if (!root) return;
    if (dtree_isdead(root)) {
        dtree_setviewroot(this, nullptr);
        return;
    }
    dtree_prune(root);
}

// ---- DataTreeItemComponent

DataTreeItemComponent::DataTreeItemComponent(t_jdatatreeitem *i, t_symbol *n, void *d) : item(i), name(n), data(d) {
    setLinesDrawnForSubItems(true);
}

DataTreeItemComponent::~DataTreeItemComponent() {
    dying = true;
    if (t_jdatatreeitem *i = item) {
        item = nullptr;
        i->component = nullptr;
        object_method(i, gensym("free_cb"));
    }
    // The sub-items go with the base class, each freeing its own item.
}

DataTreeComponent *DataTreeItemComponent::view() const {
    return dynamic_cast<DataTreeComponent *>(getOwnerView());
}

bool DataTreeItemComponent::mightContainSubItems() {
    DataTreeComponent *v = view();
    if (v && v->tree && item && v->callbacks.onsubitems) {
        unsigned char has = 0;
        v->callbacks.onsubitems(v->tree, item, &has);
        return has != 0;
    }
    return getNumSubItems() > 0;
}

void DataTreeItemComponent::itemOpennessChanged(bool isNowOpen) {
    DataTreeComponent *v = view();
    if (v && v->tree && item && v->callbacks.onopenclose) v->callbacks.onopenclose(v->tree, item, isNowOpen ? 1 : 0);
}

void DataTreeItemComponent::itemClicked(const juce::MouseEvent &e) {
    DataTreeComponent *v = view();
    if (v && v->tree && item && v->callbacks.onclick) v->callbacks.onclick(v->tree, item, e.x, e.y);
}

void DataTreeItemComponent::itemDoubleClicked(const juce::MouseEvent &e) {
    DataTreeComponent *v = view();
    if (v && v->tree && item && v->callbacks.ondblclick) v->callbacks.ondblclick(v->tree, item, e.x, e.y);
}

void DataTreeItemComponent::itemSelectionChanged(bool isNowSelected) {
    DataTreeComponent *v = view();
    if (v && v->tree && item && v->callbacks.onselect) v->callbacks.onselect(v->tree, item, isNowSelected ? 1 : 0);
}

void DataTreeItemComponent::paintItem(juce::Graphics &g, int width, int) {
    DataTreeComponent *v = view();
    if (!v || v->callbacks.nodefaultpaint) return;
    t_jrgba colour{0, 0, 0, 1};
    int style = 0, justification = 1;
    char *text = nullptr;
    long length = 0;
    // A dead row or a freed tree asks nothing: it shows the name it had.
    if (v->tree && item) {
        if (v->callbacks.ongettextcolor) v->callbacks.ongettextcolor(v->tree, item, &colour);
        if (v->callbacks.ongettextstyle) v->callbacks.ongettextstyle(v->tree, item, &style, &justification);
        if (v->callbacks.ongettext) v->callbacks.ongettext(v->tree, item, &text, &length);
    }
    const juce::Font font(juce::String::fromUTF8(ui_systemfontname()), 14.0f, style & 7);
    juce::String shown;
    if (text) shown = length >= 0 ? juce::String::fromUTF8(text, static_cast<int>(std::min<long>(length, 1 << 20)))
                                  : juce::String::fromUTF8(text);
    else if (name) shown = juce::String::fromUTF8(name->name);
    const juce::Rectangle<int> row(0, 0, width, kDtreeRowHeight);
    if (getRowNumberInTree() % 2 != 0) {
        g.setColour(kDtreeHoneydew.withAlpha(0.5f));
        g.fillRect(row);
    }
    if (isSelected()) {
        g.setColour(kDtreePowderBlue.withAlpha(0.5f));
        g.fillRect(row);
    }
    g.setColour(juce::Colour::fromFloatRGBA(static_cast<float>(colour.red), static_cast<float>(colour.green),
                                            static_cast<float>(colour.blue), static_cast<float>(colour.alpha)));
    g.setFont(font);
    // Rows are taller than the text: centred in the row whatever side it
    // keeps to.
    g.drawText(shown, row, juce::Justification((justification & 7) | juce::Justification::verticallyCentred), true);
    if (text) sysmem_freeptr(text);
}

// ---- the C interface

void jdatatree_classes_init(void) {
    if (s_jdatatree_class) return;
    t_class *c = class_new("jdatatreeitem", dtree_method(jdatatreeitem_alloc), dtree_method(jdatatreeitem_free),
                           sizeof(t_jdatatreeitem), nullptr, 0, 0);
    class_addmethod(c, dtree_method(jdatatreeitem_free_cb), "free_cb", AT_CANT, 0);
    class_register(dtree_nobox(), c);
    s_jdatatreeitem_class = c;
    c = class_new("jdatatree", dtree_method(jdatatree_alloc), dtree_method(jdatatree_free), sizeof(t_jdatatree), nullptr, 0, 0);
    class_addmethod(c, dtree_method(jdatatree_notify), "notify", AT_CANT, 0);
    class_register(dtree_nobox(), c);
    s_jdatatree_class = c;
}

t_jdatatreeitem *jdatatreeitem_new(t_symbol *name, void *data) {
    jdatatree_classes_init();
    auto *x = static_cast<t_jdatatreeitem *>(object_alloc(s_jdatatreeitem_class));
    if (!x) return nullptr;
    x->name = name;
    x->data = data;
    x->component = new (std::nothrow) DataTreeItemComponent(x, name, data);
    if (!x->component) {
        object_free(x);
        return nullptr;
    }
    return x;
}

long jdatatreeitem_addsubitem(t_jdatatreeitem *parent, t_jdatatreeitem *child) {
    if (!parent || !child || parent == child || !parent->component || !child->component) return -1;
    DataTreeItemComponent *c = child->component;
    if (c->getParentItem() || c->getOwnerView()) return -1;
    // A parent placed under its own child would own itself.
    for (juce::TreeViewItem *p = parent->component; p; p = p->getParentItem())
        if (p == c) return -1;
    parent->component->addSubItem(c);
    return 0;
}

t_jdatatree *jdatatree_new(void) {
    jdatatree_classes_init();
    auto *x = static_cast<t_jdatatree *>(object_alloc(s_jdatatree_class));
    if (!x) return nullptr;
    x->owner = nullptr;
    x->rootitem = nullptr;
    x->component = nullptr;
    x->callbacks = t_jdatatree_callbacks{};
    return x;
}

void jdatatree_setrootitem(t_jdatatree *tree, t_jdatatreeitem *item) {
    if (!tree || !tree->component) return;
    DataTreeItemComponent *c = item ? item->component : nullptr;
    // A row of another tree, or a sub-item of this one, cannot be a root
    // too: nothing changes.
    if (c && (c->getParentItem() || (c->getOwnerView() && c->getOwnerView() != tree->component))) return;
    if (tree->rootitem && tree->rootitem != item) jdatatree_detachroot(tree);
    if (!c) {
        dtree_setviewroot(tree->component, nullptr);
        return;
    }
    dtree_setviewroot(tree->component, c);
    if (tree->rootitem != item) {
        tree->rootitem = item;
        object_attach_byptr_register(tree, item, dtree_nobox());
    }
}

long jdatatree_patchervis(t_jdatatree *tree, t_object *patcherview) {
    if (!tree || !tree->owner || !patcherview) return -1;
    auto *view = new DataTreeComponent(tree, patcherview);
    object_method(patcherview, gensym("setcontainedcomponent"), tree->owner, static_cast<juce::Component *>(view));
    juce::Component *placed = nullptr;
    object_method(patcherview, gensym("getcontainedcomponent"), tree->owner, &placed);
    if (placed != view) {
        delete view; // no box of the owner in that view took it
        return -1;
    }
    tree->component = view;
    view->callbacks = tree->callbacks;
    auto populate = reinterpret_cast<t_jdatatreeitem *(*)(t_object *, t_jdatatree *)>(
        zgetfn(tree->owner, gensym("populatetree")));
    jdatatree_setrootitem(tree, populate ? populate(tree->owner, tree) : nullptr);
    return 0;
}

void jdatatree_forgetview(t_jdatatree *tree) {
    if (!tree) return;
    jdatatree_detachroot(tree);
    tree->component = nullptr;
}
