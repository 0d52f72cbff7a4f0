/*
 * The result views of the file browser: the "results" list, the
 * "photogrid" grid and the "playcircle" preview control.
 * The views own no data; they ask a controller object, by messages named
 * from a prefix ("results_count", "filtertab_getitem" ...), for rows,
 * texts, colours, previews, drags and menus, and tell it of clicks and
 * selection (the result-view protocol).
 *
 * Ownership: a patcher view owns the components it shows; the boxes keep
 * safe pointers to them. Preview components handed to a row by the
 * controller stay the controller's.
 *
 * May include: the UI library, kivo/, any lower layer. Main thread unless
 * a function says otherwise.
 */
#ifndef KIVO_BROWSER_RESULTVIEWS_H
#define KIVO_BROWSER_RESULTVIEWS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "kivo/jgraphics.h"
#include "kivo/object.h"

// A component that a controller hands to a list row to stand for the row's
// item (the play circle of audio results).
class KIVO_INTERNAL PreviewComponent : public juce::Component {
public:
    // Back to the idle look: the row shows another item now.
    virtual void initializePreview() {}
};

// The circular play/pause control with a progress ring. Its component ID is
// the file name of the item it stands for.
class KIVO_INTERNAL PlayCircleComponent : public PreviewComponent {
public:
    explicit PlayCircleComponent(t_object *owner); // owner: borrowed, hears "resume" and "pause"

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void initializePreview() override;

    void setState(int s);
    void setProgress(double p);
    void reset();
    int getState() const { return state; }
    double getProgress() const { return progress; }
    // The button's rectangle for a W × H circle (pause bars or triangle).
    static juce::Rectangle<float> buttonRect(float width, float height);
    juce::Path getPlayButtonPath() const;
    juce::Path getPauseButtonPath() const;

private:
    t_object *owner; // borrowed
    int state = 0;   // 0 idle, 1 playing
    double progress = 0;
    JUCE_DECLARE_NON_COPYABLE(PlayCircleComponent)
};

// ---- the results list

// The list component a "results" box would hand to a view, made without
// one (the caller owns it); null for any other object.
KIVO_INTERNAL juce::Component *results_newcomponent(t_object *box);
// The list inside a component of results_newcomponent or of a view.
KIVO_INTERNAL juce::ListBox *results_getlist(juce::Component *component);
// The list of the component the box's view shows, or null.
KIVO_INTERNAL juce::ListBox *results_boxlist(t_object *box);
// Paints one row as the list does (preview width pw) into g.
KIVO_INTERNAL void results_paintrow(juce::Component *component, int row, juce::Graphics &g, int previewWidth,
                                    int width, int height, bool selected);
// A mouse press on a row, as the row takes it: x within the row, clicks,
// popup-menu click, modifiers of the UI library.
KIVO_INTERNAL void results_press(juce::Component *component, int row, int x, int clicks,
                                 juce::ModifierKeys mods);

// ---- the photo grid

// Columns, tile size and content height of the grid for a viewport width,
// an "itemsize" and a number of tiles.
struct PhotoGridGeometry {
    int columns;
    int tile;
    int contentHeight;
};
KIVO_INTERNAL PhotoGridGeometry photogrid_geometry(int width, long itemsize, int count);

// Where a sw × sh picture goes in a w × h tile: the source band taken and
// the rectangle it is drawn into (whole pixels).
struct PhotoPlacement {
    int srcX, srcY, srcW, srcH;
    int dstW, dstH;
};
KIVO_INTERNAL PhotoPlacement photogrid_placement(int sw, int sh, int w, int h, bool fit, bool centred);

// The grid component a "photogrid" box would hand to a view, made without
// one (the caller owns it); null for any other object.
KIVO_INTERNAL juce::Component *photogrid_newcomponent(t_object *box, t_object *view);
// Runs the box's fill to its end (what its queue does one result a pass).
KIVO_INTERNAL void photogrid_fillnow(t_object *box);
// Tiles of a grid component, and one tile's state.
KIVO_INTERNAL int photogrid_tilecount(juce::Component *grid);
KIVO_INTERNAL juce::Component *photogrid_tile(juce::Component *grid, int index);
KIVO_INTERNAL bool photogrid_tileplaceholder(juce::Component *grid, int index);
// The tile cache: entries kept, and the most it keeps.
KIVO_INTERNAL size_t photogrid_cachesize(void);
KIVO_INTERNAL size_t photogrid_cachelimit(void);
KIVO_INTERNAL void photogrid_setcachelimit(size_t entries);
KIVO_INTERNAL void photogrid_cacheclear(void);

extern "C" {
KIVO_INTERNAL void results_initclass(void);
KIVO_INTERNAL void photogrid_initclass(void);
KIVO_INTERNAL void playcircle_initclass(void);
}

#endif
