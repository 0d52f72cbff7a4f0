/*
 * The patcher holder: the nobox window class "jpatcherholder", which shows
 * a patcher view as a picker in an always-on-top rounded window, and the
 * click screen laid over the view's canvas, which asks a handler object
 * what each click, double click, hover and key on a box should do.
 *
 * A view made with this window class ("patcherview" with the arguments
 * patcher, "jpatcherholder", target, handler) creates the holder with
 * (view, target, handler). The handler is asked with typed messages and
 * answers with the returned atom (AT_GIMMEBACK methods); pointers it
 * fills ("holderoptions", "resizelimits") travel as object atoms. Without
 * a handler every answer is the integer 0.
 *
 * States: made (hidden, on the desktop) --"vis"--> shown, modal, with the
 * keyboard focus --handler answers 1 / click elsewhere / focus lost /
 * "invis"--> hidden off the desktop --"vis"--> shown again ... --> freed.
 *
 * Ownership: the object owns its JPatcherHolderComponent; the component
 * owns its click screen (a child of the view's canvas), its constrainer
 * and nothing else: the canvas is the view's and is only borrowed as the
 * window's content. The holder never outlives the view it shows: the view
 * frees its window, and a holder made by hand drops its window when the
 * view goes. Target and handler freed while the holder lives are
 * forgotten.
 *
 * May include: the UI library, kivo/, patcherview/ and below. Main thread.
 */
#ifndef KIVO_PATCHERWINDOW_PATCHERHOLDER_H
#define KIVO_PATCHERWINDOW_PATCHERHOLDER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <cstdint>
#include <memory>

#include "kivo/export.h"
#include "kivo/object.h"
#include "kivo/symbol.h"
#include "patcherview/zoom.h"

class BoxComponent;
class PatcherClickScreen;
class JPatcherHolderComponent;

// A resizable window with rounded corners filled in a colour of the
// subclass's choosing; not on the desktop until its owner puts it there.
class KIVO_INTERNAL RoundedResizableWindow : public juce::ResizableWindow {
public:
    explicit RoundedResizableWindow(const juce::String &name);

    void paint(juce::Graphics &g) override;
    void resized() override;
    virtual juce::Colour getBackgroundColor() = 0;

    // The resize corner, when the window is resizable with one (else null).
    juce::ResizableCornerComponent *getResizeCorner() const;
};

// The numbered green pill drawn on the middle of a box's top edge while
// that box is the tracking box and the handler counts something for it.
class KIVO_INTERNAL PrototypeButtonComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    // box: the box component it sits on (listened to, not owned); screen:
    // the click screen told of a click.
    PrototypeButtonComponent(BoxComponent *box, PatcherClickScreen *screen, long count);
    ~PrototypeButtonComponent() override;

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void componentMovedOrResized(juce::Component &, bool, bool) override;
    void componentBeingDeleted(juce::Component &c) override;

    long getCount() const { return count; }
    BoxComponent *getBoxComponent() const;

private:
    juce::Component::SafePointer<juce::Component> boxComponent;
    PatcherClickScreen *clickScreen;
    long count;
    juce::Colour colour{juce::Colour::fromRGB(102, 124, 46)};
    int textWidth = 0, textHeight = 0;
    bool hover = false, pressed = false;
    juce::DropShadowEffect shadow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PrototypeButtonComponent)
};

// Laid over the view's canvas as its top child: takes every click and key
// and asks the handler what each should do.
class KIVO_INTERNAL PatcherClickScreen : public juce::Component, public juce::ComponentListener {
public:
    // canvas: the view's canvas component (listened to, not owned).
    PatcherClickScreen(t_object *target, JPatcherHolderComponent *holder, t_object *handler, t_object *view,
                       juce::Component *canvas);
    ~PatcherClickScreen() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void resized() override {}
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted(juce::Component &c) override;

    // The box component under a point of this screen, or null.
    BoxComponent *getBoxUnderMouse(juce::Point<int> localPoint);
    void setTrackingBox(t_object *box);
    void prototypeButtonClickedFor(BoxComponent *box);
    void deletePrototypeButton();
    // Forgets the tracking, the hovered box and the button (as "vis" does).
    void clearTracking();
    // Drops any pointer to an object that is being freed.
    void forget(t_object *o);
    // The outline rectangle of the tracking box in this screen's pixels
    // (empty when there is none on the canvas).
    juce::Rectangle<int> getTrackingOutline() const;
    // The component that shows a box on the covered canvas, or null.
    juce::Component *getBoxComponentFor(t_object *box) const;

    t_object *target, *handler, *view;
    JPatcherHolderComponent *holder;
    t_object *trackingBox = nullptr;
    t_symbol *trackCaption = nullptr;
    juce::Component::SafePointer<juce::Component> pressedBox; // a BoxComponent
    juce::Component::SafePointer<juce::Component> hoveredBox; // a BoxComponent
    juce::Component::SafePointer<juce::Component> patcherComponent;
    std::unique_ptr<PrototypeButtonComponent> prototypeButton;
    uint32_t lastKeyTime = 0;
    bool hasKeyTime = false;
    juce::Point<int> lastMousePosition{-1000000, -1000000};
    juce::ComponentDragger dragger;
    bool draggingWindow = false;

private:
    // The handler's answer to (T, V, box); integer 0 without a handler.
    t_atom ask(const char *message, t_object *box, const t_atom *extra = nullptr);
    void closeByAnswer(bool toView);
    void giveHolderFocus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherClickScreen)
};

class KIVO_INTERNAL JPatcherHolderComponent : public RoundedResizableWindow {
public:
    JPatcherHolderComponent(t_object *view, t_object *target, t_object *handler);
    ~JPatcherHolderComponent() override;

    bool keyPressed(const juce::KeyPress &key) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType) override;
    void inputAttemptWhenModal() override;
    int getDesktopWindowStyleFlags() const override;
    juce::Colour getBackgroundColor() override;

    // The content rectangle (screen pixels, doubles) in and out.
    void setrect(const t_rect &r);
    t_rect getrect();
    void vis();
    // Hides the view and the window and takes it off the desktop.
    void invis();
    // The view is gone: its canvas with it; nothing of it is touched again.
    void forgetView();
    void forget(t_object *o);

    PatcherClickScreen *getClickScreen() const { return clickScreen.get(); }
    juce::ComponentBoundsConstrainer *getHolderConstrainer() const { return constrainer.get(); }

    t_object *view, *target, *handler;
    bool closing = false;

private:
    std::unique_ptr<PatcherClickScreen> clickScreen;
    std::unique_ptr<juce::ComponentBoundsConstrainer> constrainer;
    bool inInvis = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JPatcherHolderComponent)
};

// The component of a "jpatcherholder" object; null for anything else.
KIVO_INTERNAL JPatcherHolderComponent *jpatcherholder_component(t_object *holder);

extern "C" KIVO_INTERNAL void jpatcherholder_initclass(void);

#endif
