/*
 * The component of an "svgcolor" box: an SVG drawing shown as a button
 * whose colours are replaced by the box's remap lists according to the
 * button's state (always, mouse over, pressed, on, off). It can toggle,
 * pulse, start a drag of its box, and tells the box's clients about the
 * mouse.
 *
 * Invariants:
 * - The box outlives the component: the view that shows the component
 *   deletes it before the box goes. The component holds the box as a
 *   borrowed pointer and reads the lists through the box's "getremap".
 * - The drawing belongs to the SVG cache; the remapper is owned, exists
 *   exactly when a drawing was loaded, and points at the current drawing.
 * - Opacity stays within [0.5, 1] while pulsing and is 1 otherwise.
 *
 * May include: the UI library, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_SVGBUTTONCOMPONENT_H
#define KIVO_PATCHERVIEW_SVGBUTTONCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ui/leak_detector.h"

#include "kivo/jgraphics.h"
#include "kivo/object.h"

class DrawableRemapper;

// The five remap lists of an "svgcolor" box, by index.
enum SvgRemapList { SVGREMAP_GLOBAL = 0, SVGREMAP_MOUSEOVER, SVGREMAP_MOUSEDOWN, SVGREMAP_ON, SVGREMAP_OFF };
constexpr int kSvgRemapLists = 5;
constexpr int kSvgRemapEntries = 8;

class KIVO_INTERNAL SvgButtonComponent : public juce::Component, private juce::Timer {
public:
    // box: the "svgcolor" box (borrowed); view: the patcher view showing
    // it, or null; filename: the drawing to load (may name nothing).
    SvgButtonComponent(t_object *box, t_object *view, t_symbol *filename);
    ~SvgButtonComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

    // Starts (opacity 1, swinging to 0.5 and back every half second) or
    // stops pulsing.
    void pulsate(bool on);
    // Loads the named drawing; a name that finds none keeps the current one.
    void setFilename(t_symbol *name);
    // Maps the global list and the list the state chooses into the remapper.
    void getAndApplyRemaps();
    void applyRemap(long count, const t_jrgba *from, const t_jrgba *to);
    void remap(const t_jrgba &from, const t_jrgba &to);
    // The drag text for this button's box; empty unless the box is
    // "draggable".
    juce::String getDragSourceDescription();

    // Which state list paints on top of the global one (SvgRemapList).
    int chosenList();

    void setToggleMode(bool on) { toggleMode = on; }
    bool getToggleMode() const { return toggleMode; }
    void setOnOff(int v) { onOff = v; }
    int getOnOff() const { return onOff; }
    void setKeepProportions(bool on) { keepProportions = on; }
    bool getKeepProportions() const { return keepProportions; }
    bool isPressed() const { return pressed; }
    bool isOver() const { return over; }
    bool isDragging() const { return dragging; }
    bool isPulsing() const { return isTimerRunning(); }
    float getOpacity() const { return opacity; }
    bool hasDrawing() const { return drawable != nullptr; }
    t_object *getBox() const { return box; }
    t_object *getView() const { return view; }

    void timerCallback() override;

private:
    long listCount(int index, t_jrgba *from = nullptr, t_jrgba *to = nullptr);
    void passToBoxListener(const juce::MouseEvent &e, bool enter);

    t_object *box;                  // borrowed
    t_object *view;                 // borrowed, or null
    t_symbol *filename;
    juce::Drawable *drawable = nullptr;        // the SVG cache's
    std::unique_ptr<DrawableRemapper> remapper; // made with the first drawing
    bool pressed = false, over = false, toggleMode = false, dragging = false;
    int onOff = 0;
    bool keepProportions = true;
    float opacity = 1.0f, opacityStep = 0.05f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SvgButtonComponent)
};

// Registers the "svgcolor" box class (start-up's built-in classes).
extern "C" KIVO_INTERNAL void svgcolor_initclass(void);

#endif
