/*
 * The drag list ("draglist", name space "nobox"): a list whose rows belong
 * to another object, its owner. The owner says how many rows there are,
 * paints them and hears every mouse action, selection, tooltip question,
 * drag and drop; with the photo flag the list also has a grid of square
 * pictures, one of the two visible at a time.
 *
 * Invariants:
 * - The view that shows the components owns them (its box component holds
 *   them); the drag list keeps only safe pointers, so a message after the
 *   view went does nothing.
 * - The owner outlives the components: it is the box that the view shows,
 *   and the box's component deletes them before the box goes.
 * - Rows are numbered 0 … n − 1 in order; the root is −1. A count the
 *   owner answers outside 0 … kDragListMaxItems leaves the rows as they
 *   were.
 * - Everything that asks or tells goes to the owner; an owner without a
 *   method gets no call and its silence counts as 0.
 *
 * May include: the UI library, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_DRAGLIST_H
#define KIVO_PATCHERVIEW_DRAGLIST_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "ui/leak_detector.h"

#include "kivo/jgraphics.h"
#include "kivo/object.h"

class PlaylistComponent;
class PlaylistRootItem;
class DoubleHolderComponent;
class PhotoGridComponent;

// The most rows or photos an owner's "getnumitems" may ask for; a larger
// (or negative) answer changes nothing.
constexpr long kDragListMaxItems = 100000;

// The drag list. Other modules may read every field.
struct t_draglist {
    t_object ob;
    t_object *owner; // borrowed: the object whose rows these are
    t_object *view;  // borrowed: the view it was last shown in, or null
    char hasphotos;  // the creation flag: a photo grid beside the list
    juce::Component::SafePointer<PlaylistComponent> listcomponent; // the view's
    juce::Component::SafePointer<DoubleHolderComponent> holder;    // the view's, with photos
    juce::Component::SafePointer<PhotoGridComponent> photogrid;    // the view's, with photos
    double itemheight; // 30 until "size"
};

// Holds the list and the photo grid, both filling it, one visible.
class KIVO_INTERNAL DoubleHolderComponent : public juce::Component {
public:
    // Takes both components; neither is made visible here.
    DoubleHolderComponent(juce::Component *first, juce::Component *second);
    ~DoubleHolderComponent() override;
    void resized() override;

private:
    std::unique_ptr<juce::Component> first, second;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DoubleHolderComponent)
};

// One row of the list (or, with index −1, its hidden root).
class KIVO_INTERNAL PlaylistItem : public juce::TreeViewItem {
public:
    PlaylistItem(PlaylistComponent &list, t_object *owner, t_object *view, int index);
    ~PlaylistItem() override;

    bool mightContainSubItems() override { return false; }
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    std::unique_ptr<juce::Component> createItemComponent() override;
    void itemClicked(const juce::MouseEvent &e) override;
    virtual void itemDrag(const juce::MouseEvent &e);
    virtual void itemMouseDown(const juce::MouseEvent &e);
    virtual void itemMouseUp(const juce::MouseEvent &e);
    virtual void itemMouseEnter(const juce::MouseEvent &e);
    virtual void itemMouseMove(const juce::MouseEvent &e);
    virtual void itemMouseExit(const juce::MouseEvent &e);
    virtual bool wantsMouseClick(const juce::MouseEvent &e);
    virtual bool wantsMouseDrag(const juce::MouseEvent &e);
    virtual bool wantsMouseMove(const juce::MouseEvent &) { return true; }
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::String getTooltip() override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int insertIndex) override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &details) override;
    void itemDropped(const juce::DragAndDropTarget::SourceDetails &details, int insertIndex) override;

    int getIndex() const { return index; }
    double getLastPaintedWidth() const { return paintedWidth; }

protected:
    // Tells the owner of a mouse action: index, position relative to the
    // row, the width last painted and the modifiers.
    void tellOwner(const char *message, const juce::MouseEvent &e);
    // Asks it the same way; true when it answers non-zero.
    bool askOwner(const char *message, const juce::MouseEvent &e);
    // The on-item flag and index a drop at insertIndex reports.
    void dropPlace(int insertIndex, long &onItem, long &at) const;

    PlaylistComponent &list;
    t_object *owner; // borrowed
    t_object *view;  // borrowed
    int index;
    double paintedWidth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlaylistItem)
};

class KIVO_INTERNAL PlaylistRootItem : public PlaylistItem {
public:
    PlaylistRootItem(PlaylistComponent &list, t_object *owner, t_object *view);
    bool mightContainSubItems() override { return true; }
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlaylistRootItem)
};

// Remembers where the last mouse release inside the list happened.
class KIVO_INTERNAL PlaylistComponentMouseListener : public juce::MouseListener {
public:
    explicit PlaylistComponentMouseListener(PlaylistComponent &l) : list(l) {}
    void mouseUp(const juce::MouseEvent &e) override;
    int lastUpX = 0, lastUpY = 0; // relative to the list

private:
    PlaylistComponent &list;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlaylistComponentMouseListener)
};

// The single-column list: a tree view of one level whose rows the owner
// paints, over lines one row height apart.
class KIVO_INTERNAL PlaylistComponent : public juce::Component {
public:
    // view, draglist, owner: borrowed. The tree is made on first show.
    PlaylistComponent(t_object *view, t_draglist *draglist, t_object *owner);
    ~PlaylistComponent() override;

    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &) override { return false; }
    void resized() override;
    void visibilityChanged() override;

    // Removes every row, asks the owner how many there are and adds them.
    // A count outside 0 … kDragListMaxItems leaves the rows as they were.
    void rebuild();
    void setRowHeight(double h);
    double getRowHeight() const { return rowHeight; }
    void setBackgroundColour(const t_jrgba &c);
    // The insertion index a drop between rows at index reports.
    long correctedInsertIndex(int index) const;

    juce::TreeView *getTreeView() const { return tree.get(); }
    PlaylistRootItem *getRootItem() const { return root.get(); }
    PlaylistItem *getRow(int index) const;
    int getNumRows() const;
    t_object *getView() const { return view; }
    t_object *getOwner() const { return owner; }
    const t_jrgba &getBackgroundColour() const { return bgcolor; }
    const t_jrgba &getLineColour() const { return linecolor; }
    PlaylistComponentMouseListener &getMouseListener() { return *listener; }
    void forgetDragList() { draglist = nullptr; }

private:
    void makeTree();

    std::unique_ptr<juce::TreeView> tree; // made on first show
    t_object *view;                       // borrowed
    t_draglist *draglist;                 // borrowed; read only while made (it may go first)
    t_object *owner;                      // borrowed
    std::unique_ptr<PlaylistRootItem> root;
    t_jrgba bgcolor{1, 1, 1, 1};
    t_jrgba linecolor{0.85, 0.85, 0.85, 1};
    double rowHeight = 30;
    std::unique_ptr<PlaylistComponentMouseListener> listener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlaylistComponent)
};

class PhotoGridContentComponent;

// One square picture of the grid.
class KIVO_INTERNAL PhotoComponent : public juce::Component, public juce::TooltipClient {
public:
    // name: the file name ("" and path 0 for a photo the owner paints).
    PhotoComponent(PhotoGridContentComponent &content, t_object *owner, int index, const char *name, short path);
    ~PhotoComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    juce::String getTooltip() override { return filename; }

    int getIndex() const { return index; }
    bool isPressed() const { return pressed; }
    bool hasPicture() const { return surface != nullptr || image.isValid(); }

private:
    // False when the owner's answer deleted this photo.
    bool tellOwner(const char *message, const juce::MouseEvent &e);
    void paintPhoto(juce::Graphics &g, bool withSelection);

    PhotoGridContentComponent &content;
    t_jsurface *surface = nullptr; // owned until converted
    t_object *owner;               // borrowed
    int index;
    bool pressed = false, dragStarted = false;
    juce::String filename;
    short path;
    juce::Image image; // the picture scaled to the photo, once painted
    long pictureWidth = 0, pictureHeight = 0;
    double paintedWidth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhotoComponent)
};

// The photos, laid out in square cells.
class KIVO_INTERNAL PhotoGridContentComponent : public juce::Component {
public:
    PhotoGridContentComponent(t_object *owner, t_object *view);
    ~PhotoGridContentComponent() override;

    void paint(juce::Graphics &g) override;
    void resized() override;

    // Lays the photos out for a viewport width.
    void layout(int width);
    void clear();
    void add(std::unique_ptr<PhotoComponent> photo);
    void select(int index);

    int getNumColumns() const { return columns; }
    int getSelectedIndex() const { return selected; }
    int getNumPhotos() const { return static_cast<int>(photos.size()); }
    PhotoComponent *getPhoto(int i) const { return photos[static_cast<size_t>(i)].get(); }
    t_object *getOwner() const { return owner; }
    t_object *getView() const { return view; }

private:
    t_object *owner; // borrowed
    t_object *view;  // borrowed
    int columns = 2;
    std::vector<std::unique_ptr<PhotoComponent>> photos; // in index order
    int selected = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhotoGridContentComponent)
};

// The scrolling grid of photos.
class KIVO_INTERNAL PhotoGridComponent : public juce::Viewport {
public:
    PhotoGridComponent(t_object *owner, t_object *view);
    ~PhotoGridComponent() override;

    // The viewport's own press handling (drag to scroll) is not wanted: the
    // photos take the presses.
    void mouseDown(const juce::MouseEvent &) override {}
    void resized() override;

    // Removes the photos and asks the owner for them again.
    void rebuild();
    PhotoGridContentComponent *getContent() const { return content; }

private:
    PhotoGridContentComponent *content; // the viewport's
    t_object *owner;                    // borrowed
    t_object *view;                     // borrowed

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhotoGridComponent)
};

// The grid's layout for a viewport width: columns, cell size and content
// height for n photos.
struct PhotoGridLayout {
    int columns;
    double cell;
    int height;
};
KIVO_INTERNAL PhotoGridLayout photogrid_layout(int width, int count);

// The owner's row count, or -1 when its answer is out of range.
KIVO_INTERNAL long draglist_ownercount(t_object *owner);

// Registers the "draglist" class (start-up's built-in classes).
extern "C" KIVO_INTERNAL void draglist_initclass(void);

#endif
