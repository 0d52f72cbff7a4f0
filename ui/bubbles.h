/*
 * Speech bubbles: small floating components with a rounded body and an
 * optional arrow pointing at a target on the screen.
 *
 * - MyBubbleComponent: the shape. It places itself beside a target
 *   rectangle, or near a point inside an area, within the work area of the
 *   monitor there, and paints its body; subclasses paint the content.
 * - MyBubbleMessageComponent: a text in a bubble that fades in and out,
 *   may remove itself after a duration, may follow a component and may
 *   light an ActivityIndicator.
 * - PopupComponent / Popper: the message bubble that popup_new,
 *   popup_show and popup_free give to object classes.
 *
 * Invariants:
 * - All coordinates given to and computed by the placement are integer
 *   screen pixels; bubblePath, circlePath and contentArea are in the
 *   component's own coordinates once updatePathAndBounds returns.
 * - A message bubble deletes itself (after its duration, at the end of a
 *   fade-out, or when the component it follows goes away); hold it only
 *   through a juce::Component::SafePointer.
 * - The placement rules are pure static functions of the monitor's work
 *   area, so that they can be checked for any screen.
 *
 * Message bubble states (the fade timer is timer 0, the duration timer 1):
 *
 *   hidden --showAt/fadeIn--> fading in --timer 0 ends--> shown
 *   shown --deleteMe (fadeOutTime > 0)--> fading out --timer 0 ends--> deleted
 *   any --deleteMe (no fade-out, or hidden) / followed component gone--> deleted
 *
 * While fading, opacity != 1 and only the snapshot is painted.
 *
 * Includes: the UI library, ui/canvas_services.h, kivo/ (C).
 * Main thread only.
 */
#ifndef KIVO_UI_BUBBLES_H
#define KIVO_UI_BUBBLES_H

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/object.h"

class MyBubbleMessageComponent;

// The shape of a bubble: body, arrow and where it is on the screen.
class KIVO_INTERNAL MyBubbleComponent : public juce::Component {
public:
    // Where a circle around the arrow's tip joins the bubble; the bubble
    // only stores it for subclasses.
    enum CircleConnectionPlace { circleAtTip = 0, circleAtBody = 1 };

    // One placement: the arrow's tip, the body (content size plus margins,
    // without the extra height) and the side of the body the arrow leaves
    // from (0 top, 1 left, 2 bottom, 3 right). Screen pixels.
    struct Placement {
        juce::Point<int> tip;
        juce::Rectangle<int> body;
        int side = 0;
    };

    MyBubbleComponent();
    ~MyBubbleComponent() override;

    void setMargins(int horizontal, int vertical, int extra);
    void setMinimumWidth(int width);
    void setRound(double radius);
    void setShowBubble(bool show);
    void setShowArrow(bool show);
    // 1 prefers the right of a point, -1 forces the left, 0 decides by position.
    void setBias(int newBias);
    void setColours(juce::Colour top, juce::Colour bottom, juce::Colour outline);
    void setUseCircle(bool use, float radius, float spacing, CircleConnectionPlace place, bool blue);

    // Beside a target rectangle (screen pixels); clears the circle.
    void setPosition(juce::Rectangle<int> target);
    // With the arrow near the point (x, y) inside `area`.
    void setPosition(int x, int y, juce::Rectangle<int> area);
    // Centred over or under `area`, the tip at x.
    void setPositionUsingCenterMode(int x, int y, juce::Rectangle<int> area, int width, int height);
    // The space between the rectangle and each edge of the work area of the
    // monitor that holds the rectangle's centre.
    static void getAvailableSpace(int &left, int &right, int &above, int &below, juce::Rectangle<int> rectangle);
    // Builds the outline and the circle and takes their bounds (screen).
    void updatePathAndBounds(int tipX, int tipY, juce::Rectangle<int> body, int side);

    // ---- the placement rules, for a given monitor work area
    static Placement placeBesideTarget(juce::Rectangle<int> target, juce::Rectangle<int> monitor, int w, int h,
                                       int extraHeight, int arrowLength);
    static Placement placeAtPoint(int x, int y, juce::Rectangle<int> area, juce::Rectangle<int> monitor, int w,
                                  int h, int bias);
    static Placement placeCentred(int x, int y, juce::Rectangle<int> area, juce::Rectangle<int> monitor, int w,
                                  int h);
    // The work area of the monitor that holds the point; the whole
    // desktop when no monitor is known.
    static juce::Rectangle<int> monitorAreaFor(juce::Point<int> point);

    // Body width and height for the current content and margins.
    juce::Point<int> getBodySize();
    juce::Rectangle<int> getContentArea() const { return contentArea; }
    const juce::Path &getBubblePath() const { return bubblePath; }
    const juce::Path &getCirclePath() const { return circlePath; }
    int getArrowLength() const { return arrowLength; }
    void setArrowLength(int length) { arrowLength = length; }

    void paint(juce::Graphics &g) override;

    // Public: point placement centres the body over or under the area.
    bool centerMode = false;

protected:
    virtual juce::Point<int> getContentSize() = 0;
    // Draws the content; the origin is the content area's corner.
    virtual void paintContent(juce::Graphics &g, int width, int height) = 0;

    juce::Path bubblePath;
    juce::Rectangle<int> contentArea;
    float cornerRadius = 3.0f;
    int horizontalMargin = 16;
    int verticalMargin = 16;
    int arrowLength = 10;
    bool useCircle = false;
    float circleRadius = 0.0f;
    float boundsPadding = 3.0f;
    CircleConnectionPlace circlePlace = circleAtTip;
    int extraHeight = 0;
    int minimumWidth = 0;
    juce::Path circlePath;
    juce::Colour circleColour = juce::Colours::red.withAlpha(0.3f);
    bool showBubble = true;
    int bias = 0;
    bool showArrow = false;
    juce::Colour topColour, bottomColour, outlineColour;
    bool coloursSet = false;

private:
    // Without a compositing manager the window's transparent pixels show
    // black: the window is cut to what paint() covers instead.
    void shapeWindowToBubble();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyBubbleComponent)
};

// A small light in a message bubble's content, lit by each new text for
// 175 ms. Owned by its bubble.
class KIVO_INTERNAL ActivityIndicator : public juce::Timer {
public:
    ActivityIndicator(MyBubbleMessageComponent &owner, juce::Colour active, juce::Colour idle, bool ring);
    ~ActivityIndicator() override;

    void light();
    bool isLit() const { return lit; }
    // A 9 x 9 disc at x 4, centred on the content's middle.
    void paint(juce::Graphics &g, int contentHeight) const;
    void timerCallback() override;

private:
    MyBubbleMessageComponent &owner; // not owned: owns this
    juce::Colour activeColour, idleColour;
    bool lit = false;
    bool ringMode = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ActivityIndicator)
};

class KIVO_INTERNAL MyBubbleMessageComponent : public MyBubbleComponent,
                                 public juce::MultiTimer,
                                 public juce::ComponentListener {
public:
    MyBubbleMessageComponent();
    ~MyBubbleMessageComponent() override;

    void setFadeTimes(int fadeIn, int fadeOut);
    // 0: the bubble stays until removed.
    void setMessageDuration(int ms);
    void setUseActivityIndicator(bool on, juce::Colour active, juce::Colour idle, bool ring);

    // Lays the text out, places the bubble with its arrow near the point,
    // fades in and lights the indicator.
    void showAt(int x, int y, juce::Rectangle<int> area, const juce::String &text);
    // The same, beside a screen rectangle.
    void showAt(juce::Rectangle<int> area, const juce::String &text);
    // Beside the component, following it; shown only while the application
    // is in front and nothing covers the component's corners. The duration
    // timer starts here. The component is not owned.
    void showAt(juce::Component *component, const juce::String &text);
    void setText(const juce::String &text);
    // Fades out and deletes the bubble, or deletes it at once without a
    // fade-out time or when hidden. `this` may be gone on return.
    void deleteMe();

    const juce::String &getText() const { return text; }
    double getOpacity() const { return opacity; }
    bool isFading() const { return isTimerRunning(fadeTimerId); }
    bool isMouseOverBubble() const { return mouseIsOver; }
    ActivityIndicator *getActivityIndicator() const { return activityIndicator.get(); }
    juce::Component *getFollowedComponent() const { return followedComponent.getComponent(); }

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void paint(juce::Graphics &g) override;
    void timerCallback(int timerID) override;

    // Meters and the like of subclasses; the origin is the content corner.
    virtual void paintExtraContent(juce::Graphics &g);

    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted(juce::Component &component) override;
    void componentVisibilityChanged(juce::Component &component) override;
    void componentParentHierarchyChanged(juce::Component &component) override;

    // Public: users overwrite it directly.
    juce::Colour textColour;

    // The multi-timer's two timers.
    static constexpr int fadeTimerId = 0, durationTimerId = 1;

protected:
    juce::Point<int> getContentSize() override;
    void paintContent(juce::Graphics &g, int width, int height) override;

private:
    void layoutText();
    // Lays the text out, places the bubble with `place`, fades in.
    template <typename Place>
    void showPlaced(const juce::String &text, Place place);
    void fadeIn();
    void takeSnapshot();
    void stopFollowing();
    juce::Component *topWindowAt(juce::Point<int> point) const;
    void lightIndicator();
    // Deletes the bubble; `this` is gone on return.
    void deleteNow();

    juce::String text;
    juce::Font font;
    juce::TextLayout textLayout;
    juce::Colour layoutColour; // the text colour the layout was made with
    // The last texts laid out: a bubble that follows a drag shows a few
    // texts in turn, and laying one out costs more than the drag step.
    struct LaidOut {
        juce::String text;
        juce::Font font;
        juce::Colour colour;
        juce::TextLayout layout;
    };
    LaidOut laidOut[2];
    int nextLaidOut = 0;
    juce::Image snapshot;
    // Whether the screen blends a window with what lies below (a
    // compositing manager runs), asked when a fade takes its snapshot;
    // without it a partly transparent bubble would show darkened, so the
    // fade keeps its timing but paints the snapshot whole.
    bool screenBlends = true;
    int fadeInTime = 0, fadeOutTime = 0;
    int messageDuration = 0;
    bool mouseIsOver = false;
    juce::Component::SafePointer<juce::Component> followedComponent; // not owned; watched
    double opacity = 1.0;
    double targetOpacity = 0.0;
    int timerInterval = 33;
    juce::uint32 fadeEndTime = 0;
    bool deleteWhenFaded = false;
    std::unique_ptr<ActivityIndicator> activityIndicator; // owned

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyBubbleMessageComponent)
};

// The message bubble of popup_show: beside a box component, held by
// hovering, gone 250 ms after its 1,500 ms.
class KIVO_INTERNAL PopupComponent : public MyBubbleMessageComponent {
public:
    // `box` is not owned; the popup follows it once shown.
    explicit PopupComponent(juce::Component *box);
    ~PopupComponent() override;

    juce::Component *getBoxComponent() const { return boxComponent.getComponent(); }

private:
    juce::Component::SafePointer<juce::Component> boxComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PopupComponent)
};

// The handle of the popup_* functions: empty once its popup has gone.
using Popper = juce::Component::SafePointer<PopupComponent>;

#endif
