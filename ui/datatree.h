/*
 * The data tree: a tree of client items ("jdatatreeitem") shown by a
 * "jdatatree" in a box of a patcher view, with C callbacks that supply each
 * item's text, colour, style and children and hear openness, clicks,
 * double clicks and selection.
 *
 * Ownership:
 * - An item object owns nothing. Its DataTreeItemComponent is made with it;
 *   the component of a sub-item is owned by its parent's component, the
 *   root's by the DataTreeComponent showing it, and a component that is in
 *   no tree by nobody until its item is freed, which then deletes it.
 * - A deleted item component frees its item (through "free_cb"); a freed
 *   item leaves its component dead (no item, so no callback names it) and
 *   the view drops dead rows at its next turn of the message loop, never
 *   inside a callback that may still be running on that row.
 * - The box that shows the tree owns the DataTreeComponent; the tree only
 *   points at it, and each forgets the other when it goes.
 *
 * Includes: the UI library, kivo/ (C). Main thread only.
 */
#ifndef KIVO_UI_DATATREE_H
#define KIVO_UI_DATATREE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/jgraphics.h"
#include "kivo/object.h"

class DataTreeComponent;
class DataTreeItemComponent;
struct t_jdatatree;

/* Readable by clients: name and data (the client's, never freed here). */
struct t_jdatatreeitem {
    t_object ob;
    t_symbol *name;
    void *data;
    DataTreeItemComponent *component; // see Ownership above; null once dead
};

using t_jdatatree_openclose_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, unsigned char open);
using t_jdatatree_click_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, long x, long y);
using t_jdatatree_select_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, unsigned char selected);
// A text answered is a sysmem_newptr block that the view frees after
// painting; a negative length means the text ends at its terminator.
using t_jdatatree_gettext_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, char **text, long *length);
// style: bold 1, italic 2, underlined 4; justification: left 1, right 2,
// centred 4.
using t_jdatatree_gettextstyle_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, int *style, int *justification);
using t_jdatatree_gettextcolor_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, t_jrgba *colour);
// Never called: being set means the client paints the rows itself.
using t_jdatatree_nodefaultpaint_fn = void (*)(t_jdatatree *, t_jdatatreeitem *);
using t_jdatatree_subitems_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, unsigned char *hasSubItems);

/* The callbacks a client sets before the tree is shown (each may be null);
   a view copies them when it is made. */
struct t_jdatatree_callbacks {
    t_jdatatree_openclose_fn onopenclose;
    t_jdatatree_click_fn onclick;
    t_jdatatree_click_fn ondblclick;
    t_jdatatree_select_fn onselect;
    t_jdatatree_gettext_fn ongettext;
    t_jdatatree_gettextstyle_fn ongettextstyle;
    t_jdatatree_gettextcolor_fn ongettextcolor;
    t_jdatatree_nodefaultpaint_fn nodefaultpaint;
    t_jdatatree_subitems_fn onsubitems;
};

/* Clients set owner and the callbacks; rootitem and component are the
   tree's own. */
struct t_jdatatree {
    t_object ob;
    t_object *owner;                // borrowed: the box that shows the tree
    t_jdatatreeitem *rootitem;      // borrowed; attached to hear its freeing
    DataTreeComponent *component;   // borrowed: owned by the owner's box view
    t_jdatatree_callbacks callbacks;
};

KIVO_INTERNAL void jdatatree_classes_init(void);
// Null when out of memory.
KIVO_INTERNAL t_jdatatreeitem *jdatatreeitem_new(t_symbol *name, void *data);
// Adds child as the last sub-item of parent; the parent's component then
// owns the child's. -1 when either is null or dead, or child already has a
// place.
KIVO_INTERNAL long jdatatreeitem_addsubitem(t_jdatatreeitem *parent, t_jdatatreeitem *child);
KIVO_INTERNAL t_jdatatree *jdatatree_new(void);
KIVO_INTERNAL void jdatatree_setrootitem(t_jdatatree *tree, t_jdatatreeitem *item);
// Makes a view of the tree in the owner's box of patcherview; the owner is
// asked for the items with "populatetree" (AT_CANT: t_jdatatreeitem *fn(owner,
// tree)). -1 when the tree has no owner or the view has no box for it.
KIVO_INTERNAL long jdatatree_patchervis(t_jdatatree *tree, t_object *patcherview);
// Lets go of the root item and of the view (which stays with its box).
KIVO_INTERNAL void jdatatree_forgetview(t_jdatatree *tree);

// The tree's view: a juce::TreeView whose rows are the items' components.
class KIVO_INTERNAL DataTreeComponent : public juce::TreeView, private juce::AsyncUpdater {
public:
    DataTreeComponent(t_jdatatree *tree, t_object *patcherview);
    ~DataTreeComponent() override;

    t_jdatatree *tree;      // null once the tree is freed
    t_object *patcherview;  // the view whose box owns this component
    t_jdatatree_callbacks callbacks{};

    // A row's item was freed: drop dead rows soon.
    void itemDied() { triggerAsyncUpdate(); }
    // Drops dead rows now (with their subtrees); tests call it directly.
    void pruneDeadItems();

private:
    void handleAsyncUpdate() override { pruneDeadItems(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataTreeComponent)
};

class KIVO_INTERNAL DataTreeItemComponent : public juce::TreeViewItem {
public:
    DataTreeItemComponent(t_jdatatreeitem *item, t_symbol *name, void *data);
    ~DataTreeItemComponent() override;

    t_jdatatreeitem *item; // null once dead
    t_symbol *name;
    void *data;
    bool dying = false;    // set while this component deletes itself

    bool mightContainSubItems() override;
    void itemOpennessChanged(bool isNowOpen) override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool isNowSelected) override;

private:
    DataTreeComponent *view() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataTreeItemComponent)
};

#endif
