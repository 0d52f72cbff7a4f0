/*
 * The toolbars of a patcher window frame: one PatcherToolbarComponent at
 * each edge, filled from a named toolbar definition of the interface file
 * ("kivointerface.json") through a PatcherToolbarItemFactory.
 *
 * The toolbar's name comes from the active view's "toolbarid". A toolbar
 * group of that name splits it into a bottom ("toolbar"), top
 * ("toptoolbar"), left ("lefttoolbar") and right ("righttoolbar")
 * definition; without a group the name is a plain definition that fills
 * the bottom toolbar only. Special names of a definition become built-in
 * items: "-" a separator (id -1), " " a spacer (-2), "--" a flexible spacer
 * (-3), ":" a small spacer of a quarter of the thickness (-4); a vertical
 * toolbar starts and ends with a margin item (id 1074) as long as it is
 * thick. Every other name is model item i (id i + 1).
 *
 * Invariants:
 *   - `factory` is null only between a toolbarChanged() and the init() that
 *     follows; the item components always belong to the current factory's
 *     fill;
 *   - `pin` exists exactly while the toolbar has at least one item;
 *   - the refresh timer runs only while the toolbar is visible, its window
 *     is active and the active view's patcher is not inside an undo
 *     transaction.
 *
 * The frame is reached only through PatcherToolbarFrame, below, which the
 * window frame implements: a toolbar needs nothing else of it.
 *
 * Auto-hiding and the pin (where an unpinned toolbar lies, when it slides
 * in and out, the pointer tracking and the pin itself) are filled in by the
 * frame's work, in patchertoolbar_autohide.cpp and the two factory hooks of
 * PatcherToolbarFrame; this file declares the fields and operations they
 * work on (`pinned`, `showing`, `lockCount`, `activationMargin`,
 * `mouseOverToolbar`, `pin`, `patcherListener`).
 *
 * Ownership: the frame owns its four toolbars; a toolbar owns its factory,
 * its items (through the UI library's toolbar), its pin and its listeners.
 *
 * Main thread only. May include: the UI library, kivo/, ui/, patcherview/
 * and the application layer.
 */
#ifndef KIVO_PATCHERWINDOW_PATCHERTOOLBAR_H
#define KIVO_PATCHERWINDOW_PATCHERTOOLBAR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>
#include <vector>

#include "kivo/jmenu.h"
#include "kivo/object.h"
#include "kivo/symbol.h"

class PatcherToolbarFrame;
class PatcherToolbarItemComponent;
class PatcherToolbarItemFactory;
class PatcherToolbarEditorMouseListener;

// The toolkit's built-in item ids, and ours.
enum {
    kToolbarSeparatorId = -1,       // "-": 0.1 x thickness, draws a bar
    kToolbarSpacerId = -2,          // " ": 0.5 x thickness, draws nothing
    kToolbarFlexibleSpacerId = -3,  // "--": takes the free room
    kToolbarSmallSpacerId = -4,     // ":": 0.25 x thickness, draws nothing
    kToolbarMarginId = 1074         // vertical toolbars' end margins
};

class KIVO_INTERNAL PatcherToolbarComponent : public juce::Toolbar, private juce::Timer {
public:
    // The edge a toolbar sits on; captions and popovers use the same
    // numbers for sides.
    enum Position { bottom = 0, top = 1, left = 2, right = 3 };

    // Kept by the frame.
    enum PatcherToolbarMode { toolbarModeHidden = 0, toolbarModeFixed = 1, toolbarModeDynamic = 2 };

    static constexpr int kThickness = 34;

    // `frame` is never null and outlives the toolbar. Fills the toolbar at
    // once from the frame's active view and takes the pinned state the
    // patcher asks for.
    PatcherToolbarComponent(PatcherToolbarFrame *frame, Position position);
    ~PatcherToolbarComponent() override;

    PatcherToolbarFrame *getFrame() const noexcept { return frame; }
    Position getPosition() const noexcept { return position; }
    bool isVerticalPosition() const noexcept { return position == left || position == right; }
    // The toolbar or toolbar group name of the current fill ("toolbarid").
    t_symbol *getToolbarName() const noexcept { return toolbarName; }
    // Thickness across the toolbar: height of a horizontal one, width of a
    // vertical one.
    int getThickness() const;
    // The factory of the current fill; null between fills. Owned.
    PatcherToolbarItemFactory *getFactory() const noexcept { return factory.get(); }

    // ---- filling and refreshing
    // Discards the factory and refills from the active view's "toolbarid"
    // (the empty symbol without a view).
    void toolbarChanged();
    // Fills the toolbar when it has no factory.
    void init();
    // Refreshes every item's enable and check state (and a showing
    // caption); nothing without a factory.
    void updateToolbar();
    // Starts the 333 ms refresh while the toolbar shows in an active window
    // outside an undo transaction; otherwise refreshes once (outside a
    // transaction), hides an auto-hiding toolbar and stops.
    void updateTimer();
    bool isRefreshTimerRunning() const { return isTimerRunning(); }

    // ---- pinned state
    bool isPinned() const noexcept { return pinned; }
    void setToolbarPinned(bool pinned, bool notify);
    void setAllToolbarsPinned(bool pinned);
    // "bottomtoolbarpinned" ... "righttoolbarpinned"; the empty symbol for
    // a position outside 0..3.
    t_symbol *getPinnedPatcherAttributeName() const;
    // The pinned state the patcher of the frame's view asks for: 1 pinned,
    // 2 unpinned, 0 as last saved; pinned without a view or patcher.
    bool getPatcherToolbarPinnedAttribute() const;
    // Pinned unless this position's bit is set in the patcher's
    // "toolbars_unpinned_last_save" (1 left, 2 top, 4 right, 8 bottom).
    bool getPatcherToolbarPinnedLastSave(t_object *patcher) const;

    // ---- showing (mode) and auto-hide; see patchertoolbar_autohide.cpp
    // Mode 0: false; mode 1: true; mode 2: `pinned`. Whether the toolbar
    // takes room in the frame.
    bool shouldToolbarBeShowing() const;
    bool isShowing() const noexcept { return showing; }
    void showDynamicToolbar(bool animate);
    void hideDynamicToolbar(bool animate);
    juce::Rectangle<int> getBoundsForDynamicLayout() const;
    // At once when `durationMs` < 1, else animated.
    void updateToolbarBounds(int durationMs);
    // lockCount += 1 when lock, -1 otherwise (a release at 0 is ignored).
    void lockDynamicToolbar(bool lock);
    int getLockCount() const noexcept { return lockCount; }
    int getActivationMargin() const noexcept { return activationMargin; }
    bool isMouseOverToolbar() const noexcept { return mouseOverToolbar; }
    // Kept by the frame's pointer listener; repaints when it changes.
    void setMouseOverToolbar(bool over);
    void positionPin();
    int findMidpointSpaceBetweenIcons() const;
    juce::Component *getPinComponent() const noexcept { return pin.get(); }

    // ---- items
    // The first item of this toolbar whose model item is named `command`;
    // null when none.
    PatcherToolbarItemComponent *getToolbarItemComponent(t_symbol *command) const;
    // The item components of the current fill, in order (not owned).
    std::vector<PatcherToolbarItemComponent *> getItemComponents() const;
    // Whether the window holding the toolbar is active (or the
    // application's active non-floating window, or floating).
    bool isWindowActive() const;
    // True only for the top toolbar while the frame shows tabs, its find
    // bar or its format palette.
    bool captionWouldBeOverTabs() const;
    // When the pointer last left one of this toolbar's items (ms, the
    // UI library's millisecond counter); captions read it.
    juce::int64 getLastCaptionExitTime() const noexcept { return lastCaptionExitTime; }
    void setLastCaptionExitTime(juce::int64 ms) noexcept { lastCaptionExitTime = ms; }

    // ---- edit menu
    // Items the edit menu may add: allowed for this kind of patcher but
    // excluded for this one. The model items are not owned.
    std::vector<t_jtoolbaritem *> getItemsToAdd() const;
    // Where the edit menu opens for a click at `screenPoint` (screen
    // coordinates).
    juce::Rectangle<int> getEditMenuPosition(juce::Point<int> screenPoint) const;
    // Shows the add/remove menu; `item` is the clicked item or null.
    void showEditMenu(juce::Point<int> screenPoint, PatcherToolbarItemComponent *item);
    // What showEditMenu offers, worked out but not shown; empty when there
    // is no menu. Ids: 5000 removes `removable`, k >= 1 adds
    // `addable[k - 1]`. `texts` holds the entries in order ("-" for the
    // separator).
    struct EditMenu {
        t_jtoolbaritem *removable = nullptr;
        std::vector<t_jtoolbaritem *> addable;
        juce::StringArray texts;
        bool empty() const { return !removable && addable.empty(); }
    };
    EditMenu buildEditMenu(PatcherToolbarItemComponent *item) const;
    // Does what the edit menu's result asks (0: nothing).
    void performEditMenuResult(const EditMenu &menu, int result);

    // ---- juce::Component / juce::Toolbar
    void mouseDown(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;
    void resized() override;
    void moved() override;

    // The item layout along the length: which items show and where, within
    // the length less 2 pixels. Public for the frame's pin placement.
    void layoutItems();

private:
    void timerCallback() override;
    void updatePin();

    PatcherToolbarFrame *frame;                        // never null; not owned
    t_symbol *toolbarName;
    Position position;
    std::unique_ptr<PatcherToolbarItemFactory> factory; // null between fills
    int activationMargin = 4;
    bool pinned = true;
    bool showing = true;
    int lockCount = 0;
    std::unique_ptr<juce::MouseListener> patcherListener; // from the frame; may be null
    bool windowWasActive = false;
    std::unique_ptr<juce::Component> pin;                 // from the frame; child
    bool mouseOverToolbar = false;
    std::unique_ptr<PatcherToolbarEditorMouseListener> editorListener;
    juce::int64 lastCaptionExitTime = 0;

    friend class PatcherToolbarItemFactory;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarComponent)
};

// What a toolbar needs of the window frame that holds it. The frame
// (PatcherFrameComponent) derives from it; tests use a small fake.
class KIVO_INTERNAL PatcherToolbarFrame {
public:
    virtual ~PatcherToolbarFrame() = default;

    // The frame as a component: the toolbars' parent, whose screen bounds
    // bound captions and whose pointer events the auto-hide watches.
    virtual juce::Component &getFrameComponent() = 0;
    // The active patcher view, or null.
    virtual t_object *getActivePatcherview() const = 0;
    // The toolbar at `position` (0..3), or null.
    virtual PatcherToolbarComponent *getPatcherToolbarComponent(int position) const = 0;
    virtual PatcherToolbarComponent::PatcherToolbarMode getToolbarMode() const = 0;
    // The frame is animating its window (a toolbar's room appearing or
    // going).
    virtual bool isWindowAnimating() const = 0;
    virtual void cancelCurrentWindowAnimation() = 0;
    // A toolbar's pinned state changed by the user: the frame gives it room
    // or takes it back.
    virtual void notifyToolbarPinChanged(PatcherToolbarComponent *toolbar) = 0;
    // The patcher area plus the room of pinned toolbars and consuming bars,
    // in the frame's coordinates.
    virtual juce::Rectangle<int> getBoundsForPatcherAndVisibleBars() const = 0;
    virtual int getHeightOfAllTopBars() const = 0;
    virtual int getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar() const = 0;
    virtual bool anyTopBarsHaveFocus() const = 0;
    virtual bool isFindVisible() const = 0;
    virtual bool isFormatPaletteVisible() const = 0;
    virtual bool hasTabComponent() const = 0;

    // The auto-hide pieces, made by the frame for each toolbar: the pin (a
    // child of the toolbar, shown while it has items) and the pointer
    // listener that registers itself on the frame in its constructor and
    // unregisters in its destructor. Null: none.
    virtual std::unique_ptr<juce::Component> createToolbarPin(PatcherToolbarComponent &) { return nullptr; }
    virtual std::unique_ptr<juce::MouseListener> createToolbarPatcherListener(PatcherToolbarComponent &) {
        return nullptr;
    }
};

// Builds a toolbar's items from its definition.
class KIVO_INTERNAL PatcherToolbarItemFactory : public juce::ToolbarItemFactory {
public:
    // Resolves the definition of `name` for `position` (a group's entry, or
    // the name itself at the bottom) and collects its items.
    PatcherToolbarItemFactory(PatcherToolbarComponent *toolbar, t_symbol *name, PatcherToolbarComponent::Position position);
    ~PatcherToolbarItemFactory() override = default;

    void getAllToolbarItemIds(juce::Array<int> &ids) override;
    void getDefaultItemSet(juce::Array<int> &ids) override;
    // Null for ids that name nothing; the caller owns the result.
    juce::ToolbarItemComponent *createItem(int itemId) override;

    // The enable and check refresh of every model item component.
    void updateToolbar();

    // The definition actually used, or null.
    t_symbol *getDefinitionName() const noexcept { return toolbarName; }
    const std::vector<t_jtoolbaritem *> &getItems() const noexcept { return items; }
    // The built-in id of a special name ("-", " ", "--", ":"), else 0.
    static int specialIdForName(t_symbol *name);

private:
    friend void appendToolbarItem(t_jtoolbaritem *item, void *factory);

    PatcherToolbarComponent *toolbar; // owns this factory
    t_symbol *toolbarName = nullptr;
    PatcherToolbarComponent::Position position;
    std::vector<t_jtoolbaritem *> items; // the model's; not owned

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarItemFactory)
};

// A popup-menu click (the control key, which is Super here, or the right
// button): the toolbar's edit menu takes it.
bool isToolbarPopupClick(const juce::MouseEvent &e);

// jtoolbar_funall's collector: appends `item` to the factory's items.
void appendToolbarItem(t_jtoolbaritem *item, void *factory);

// The end margin of a vertical toolbar: as long as the toolbar is thick,
// draws nothing.
class KIVO_INTERNAL PatcherToolbarMarginComponent : public juce::ToolbarItemComponent {
public:
    PatcherToolbarMarginComponent();
    bool getToolbarItemSizes(int toolbarThickness, bool isVertical, int &preferred, int &minimum, int &maximum) override;
    void paintButtonArea(juce::Graphics &, int, int, bool, bool) override {}
    void contentAreaChanged(const juce::Rectangle<int> &) override {}

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarMarginComponent)
};

// Opens the edit menu on a popup-menu click anywhere on the toolbar.
class KIVO_INTERNAL PatcherToolbarEditorMouseListener : public juce::MouseListener {
public:
    explicit PatcherToolbarEditorMouseListener(PatcherToolbarComponent *toolbar);
    ~PatcherToolbarEditorMouseListener() override;
    void mouseDown(const juce::MouseEvent &e) override;

private:
    PatcherToolbarComponent *toolbar; // owns this listener

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarEditorMouseListener)
};

#endif
