/*
 * Speech bubbles, message bubbles, their activity light, and the popup
 * bubbles of popup_new/popup_show/popup_free. See ui/bubbles.h for the
 * invariants and the message bubble's states.
 *
 * A bubble deletes itself from its own timer and listener callbacks; the
 * UI library allows a timer or a component listener to be deleted inside
 * its callback, and nothing here touches a member after deleteNow().
 */
#include "ui/bubbles.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/bubblepath.h"
#include "graphics/jdesktop_x11.h"
#include "kivo/dispatch.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatcher.h"
#include "kivo/symbol.h"
#include "ui/canvas_services.h"
#include "ui/ui_hooks.h"

namespace {

// The two ids of the class's multi-timer: fade steps and the display duration run independently,
// so stopping one never stops the other.
constexpr int kFadeTimer = MyBubbleMessageComponent::fadeTimerId;
constexpr int kDurationTimer = MyBubbleMessageComponent::durationTimerId;
// The indicator's width, and how far the text moves right for it.
constexpr int kIndicatorSpace = 11;
// Width given to createLayoutWithBalancedLineLengths in layoutText: longer text wraps onto more
// lines of balanced length instead of widening the bubble past this.
constexpr float kMaxTextWidth = 250.0f;
// The arrow's base along its side, and its width.
constexpr double kArrowProportion = 0.5;
constexpr double kArrowWidth = 6.0;
// Gap between the arrow's tip and the body beside a target.
constexpr int kTipGap = 6;

// Builds a 13-point bold font and switches its typeface only when ui_systemfontname returns a
// non-null, non-empty name; otherwise the library's default typeface stays.
juce::Font system_font() {
    const char *name = ui_systemfontname();
    juce::Font f(13.0f, juce::Font::bold);
    if (name && *name) f.setTypefaceName(name);
    return f;
}

} // namespace

// The front-most desktop window that would take a click at the screen
// point, leaving out `self`. The UI library's own search cannot be used:
// its windows refuse points that any later window's rectangle holds, and
// the bubble itself, which may lie over the target, would always be one.
juce::Component *MyBubbleMessageComponent::topWindowAt(juce::Point<int> point) const {
    juce::Desktop &desktop = juce::Desktop::getInstance();
    // Walks the desktop list from the last index down and returns the first match, so that
    // last-listed window is treated as the front-most; hidden windows and the bubble itself are
    // passed over.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *c = desktop.getComponent(i);
        if (!c || c == this || !c->isVisible()) continue;
        // The screen point is converted into each window's own coordinates, and both the bounds
        // test and hitTest must accept it, so a window whose hitTest refuses that pixel does not
        // count.
        const juce::Point<int> local = c->getLocalPoint(nullptr, point);
        if (c->getLocalBounds().contains(local) && c->hitTest(local.x, local.y)) return c;
    }
    // Returned when no other visible window holds the point; showAt then sees a mismatch with the
    // target's window and does not fade in.
    return nullptr;
}

// ---- MyBubbleComponent

MyBubbleComponent::MyBubbleComponent() {
    // Always on top; neither the bubble nor its children take clicks. It is not opaque because the
    // area outside the bubble path is left unpainted.
    setAlwaysOnTop(true);
    setInterceptsMouseClicks(false, false);
    setOpaque(false);
    // Default outline is the tooltip text colour at 40% alpha; setColours replaces it along with
    // the gradient.
    outlineColour = getLookAndFeel().findColour(juce::TooltipWindow::textColourId).withAlpha(0.4f);
}

MyBubbleComponent::~MyBubbleComponent() = default;

// Each margin is added once to the content size in getBodySize. extra is drawn below the body and
// counted in placement height, but kept out of contentArea.
void MyBubbleComponent::setMargins(int horizontal, int vertical, int extra) {
    horizontalMargin = horizontal;
    verticalMargin = vertical;
    extraHeight = extra;
}

void MyBubbleComponent::setMinimumWidth(int width) { minimumWidth = width; }
void MyBubbleComponent::setRound(double radius) { cornerRadius = static_cast<float>(radius); }
// The early return avoids re-rasterising the window shape when nothing changes; a hidden bubble
// leaves the mask clear, so shaping then passes no rectangles.
void MyBubbleComponent::setShowBubble(bool show) {
    if (showBubble == show) return;
    showBubble = show;
    shapeWindowToBubble();
}
// Takes effect only at the next updatePathAndBounds, unlike setShowBubble, which reshapes at once.
void MyBubbleComponent::setShowArrow(bool show) { showArrow = show; }
void MyBubbleComponent::setBias(int newBias) { bias = newBias; }

void MyBubbleComponent::setColours(juce::Colour top, juce::Colour bottom, juce::Colour outline) {
    topColour = top;
    bottomColour = bottom;
    outlineColour = outline;
    coloursSet = true;
}

// The circle is drawn around the arrow tip only when use is true and radius is non-zero; spacing
// becomes boundsPadding, which enlarges the window on every side. The colour is blue or red at 30%
// alpha.
void MyBubbleComponent::setUseCircle(bool use, float radius, float spacing, CircleConnectionPlace place, bool blue) {
    useCircle = use;
    circleRadius = radius;
    boundsPadding = spacing;
    circlePlace = place;
    circleColour = (blue ? juce::Colours::blue : juce::Colours::red).withAlpha(0.3f);
}

// Content plus margins, with the width raised to minimumWidth when that is larger; zero means no
// minimum. For example, content 100x20 with margins 12 and 8 gives 112x28, or 150x28 when
// minimumWidth is 150.
juce::Point<int> MyBubbleComponent::getBodySize() {
    const juce::Point<int> content = getContentSize();
    int w = content.x + horizontalMargin;
    if (minimumWidth != 0 && minimumWidth > w) w = minimumWidth;
    return {w, content.y + verticalMargin};
}

juce::Rectangle<int> MyBubbleComponent::monitorAreaFor(juce::Point<int> point) {
    const juce::Displays &displays = juce::Desktop::getInstance().getDisplays();
    // userArea leaves out areas reserved by the system, such as task bars. The display under the
    // point is preferred, then the primary display.
    if (const juce::Displays::Display *d = displays.getDisplayForPoint(point)) return d->userArea;
    if (const juce::Displays::Display *d = displays.getPrimaryDisplay()) return d->userArea;
    // No monitor known: nothing to keep the bubble inside.
    return {-(1 << 20), -(1 << 20), 1 << 21, 1 << 21};
}

namespace {

// Distance from each edge of r to the matching edge of m; a value is negative when r reaches past
// that edge.
void space_around(juce::Rectangle<int> r, juce::Rectangle<int> m, int &left, int &right, int &above, int &below) {
    left = r.getX() - m.getX();
    right = m.getRight() - r.getRight();
    above = r.getY() - m.getY();
    below = m.getBottom() - r.getBottom();
}

} // namespace

void MyBubbleComponent::getAvailableSpace(int &left, int &right, int &above, int &below,
                                          juce::Rectangle<int> rectangle) {
    space_around(rectangle, monitorAreaFor(rectangle.getCentre()), left, right, above, below);
}

// Puts the bubble on the side of the target with the most monitor room. The tip sits arrow pixels
// off the target's edge, and the body kTipGap further out. The side codes passed to bubble_path
// are 3 for left, 1 for right, 2 for above and 0 for below. Example: target (100,100,40,20) on
// monitor (0,0,1000,800) has 860 px on the right, the most, so with arrow 1 the tip is (141,110).
// A 120x30 body with no extra height goes at (147,95).
MyBubbleComponent::Placement MyBubbleComponent::placeBesideTarget(juce::Rectangle<int> t, juce::Rectangle<int> m,
                                                                  int w, int h, int extra, int arrow) {
    int left, right, above, below;
    space_around(t, m, left, right, above, below);
    const int placementHeight = h + extra;
    Placement p;
    // Strict comparisons: equal space all round puts the bubble below.
    if (left > right && left > above && left > below) {
        p.tip = {t.getX() - arrow, t.getY() + t.getHeight() / 2};
        // Centring uses h plus extra, so the body together with its extra drawn strip is centred
        // on the tip, not the body alone.
        p.body = {p.tip.x - kTipGap - w, p.tip.y - placementHeight / 2, w, h};
        p.side = 3;
    } else if (right > above && right > below) {
        p.tip = {t.getRight() + arrow, t.getY() + t.getHeight() / 2};
        p.body = {p.tip.x + kTipGap, p.tip.y - placementHeight / 2, w, h};
        p.side = 1;
    } else {
        const int tipX = t.getX() + t.getWidth() / 2;
        if (above > below) {
            p.tip = {tipX, t.getY() - arrow};
            p.body = {tipX - w / 2, p.tip.y - kTipGap - placementHeight, w, h};
            p.side = 2;
        } else {
            p.tip = {tipX, t.getBottom() + arrow};
            p.body = {tipX - w / 2, p.tip.y + kTipGap, w, h};
            p.side = 0;
        }
    }
    return p;
}

// Places the bubble beside a point inside area. It goes above area when the point is in area's
// upper half and the body fits under the monitor top, or when going below would cross the monitor
// bottom; otherwise it goes below. The tip sits 5 px from the point toward the body.
MyBubbleComponent::Placement MyBubbleComponent::placeAtPoint(int x, int y, juce::Rectangle<int> area,
                                                             juce::Rectangle<int> m, int w, int h, int bias) {
    Placement p;
    int bodyY, tipY;
    const bool upperHalf = area.getY() + area.getHeight() / 2 > y;
    if ((upperHalf && area.getY() - 8 - h > m.getY()) || y + h + 8 > m.getBottom()) {
        bodyY = area.getY() - 8 - h;
        tipY = y - 5;
    } else {
        bodyY = area.getBottom() + 8;
        tipY = y + 5;
    }
    // Right of the point when it fits within the monitor and bias is not -1, and the point is in
    // area's right half, or there is no room on the left, or bias is 1. Example: x 500, area x 400
    // wide 200, w 120, monitor right 1000 gives a body at x 515 and the tip at x 505.
    const bool rightHalf = x >= area.getX() + area.getWidth() / 2;
    const bool noRoomLeft = m.getX() + w + 15 >= x;
    if (x + w + 15 <= m.getRight() && bias != -1 && (rightHalf || noRoomLeft || bias == 1)) {
        p.body = {x + 15, bodyY, w, h};
        p.tip = {x + 5, tipY};
        p.side = 1;
    } else {
        p.body = {x - 15 - w, bodyY, w, h};
        p.tip = {x - 5, tipY};
        p.side = 3;
    }
    return p;
}

// Centres the body horizontally on area, below it unless that would cross the monitor bottom.
// Above, the tip is at area's top edge at x; below, the tip is the point itself.
MyBubbleComponent::Placement MyBubbleComponent::placeCentred(int x, int y, juce::Rectangle<int> area,
                                                             juce::Rectangle<int> m, int w, int h) {
    Placement p;
    const int bodyX = area.getX() + area.getWidth() / 2 - w / 2;
    if (area.getBottom() + h + 8 > m.getBottom()) {
        p.body = {bodyX, area.getY() - 8 - h, w, h};
        p.tip = {x, area.getY()};
        p.side = 2;
    } else {
        p.body = {bodyX, area.getBottom() + 8, w, h};
        p.tip = {x, y};
        p.side = 0;
    }
    return p;
}

void MyBubbleComponent::setPosition(juce::Rectangle<int> target) {
    // Placing beside a target rectangle always turns the tip circle off, even if setUseCircle
    // asked for it.
    useCircle = false;
    const juce::Point<int> size = getBodySize();
    const Placement p =
        placeBesideTarget(target, monitorAreaFor(target.getCentre()), size.x, size.y, extraHeight, arrowLength);
    updatePathAndBounds(p.tip.x, p.tip.y, p.body, p.side);
}

void MyBubbleComponent::setPosition(int x, int y, juce::Rectangle<int> area) {
    const juce::Point<int> size = getBodySize();
    // centerMode takes precedence over bias.
    if (centerMode) {
        setPositionUsingCenterMode(x, y, area, size.x, size.y);
        return;
    }
    const Placement p = placeAtPoint(x, y, area, monitorAreaFor({x, y}), size.x, size.y, bias);
    updatePathAndBounds(p.tip.x, p.tip.y, p.body, p.side);
}

void MyBubbleComponent::setPositionUsingCenterMode(int x, int y, juce::Rectangle<int> area, int width, int height) {
    const Placement p = placeCentred(x, y, area, monitorAreaFor({x, y}), width, height);
    updatePathAndBounds(p.tip.x, p.tip.y, p.body, p.side);
}

// Builds the paths in screen coordinates, sizes the window to hold them, then shifts everything
// into window-local coordinates. Example: a body at screen x 147 with its tip at x 141 and no
// padding gives a window starting near x 141, so contentArea moves to about x 6.
void MyBubbleComponent::updatePathAndBounds(int tipX, int tipY, juce::Rectangle<int> body, int side) {
    contentArea = body;
    bubblePath.clear();
    circlePath.clear();
    const bool circle = useCircle && circleRadius != 0.0f;
    if (circle)
        circlePath.addEllipse(static_cast<float>(tipX) - circleRadius, static_cast<float>(tipY) - circleRadius,
                              2 * circleRadius, 2 * circleRadius);

    // The drawn shape extends extraHeight below the body, but contentArea keeps the body height,
    // so the text never lays out into that strip.
    const juce::Rectangle<int> drawn = body.withHeight(body.getHeight() + extraHeight);
    if (showArrow)
        kivo::graphics::bubble_path(bubblePath, drawn.getX(), drawn.getY(), drawn.getWidth(), drawn.getHeight(),
                                    cornerRadius, tipX, tipY, side, kArrowProportion, kArrowWidth);
    else
        bubblePath.addRoundedRectangle(drawn.toFloat(), cornerRadius);

    juce::Rectangle<int> bounds = bubblePath.getBounds().getSmallestIntegerContainer();
    if (circle) bounds = bounds.getUnion(circlePath.getBounds().getSmallestIntegerContainer());
    const int pad = juce::roundToInt(boundsPadding);
    bounds = bounds.expanded(pad);
    // Guards against a negative size before setBounds.
    bounds.setSize(std::max(0, bounds.getWidth()), std::max(0, bounds.getHeight()));

    const auto shift = juce::AffineTransform::translation(static_cast<float>(-bounds.getX()),
                                                          static_cast<float>(-bounds.getY()));
    // Both paths take the same shift, so the circle stays centred on the moved tip.
    bubblePath.applyTransform(shift);
    circlePath.applyTransform(shift);
    contentArea = contentArea.translated(-bounds.getX(), -bounds.getY());
    setBounds(bounds);
    // Must follow setBounds, because the mask is sized from getWidth and getHeight.
    shapeWindowToBubble();
    repaint();
}

void MyBubbleComponent::shapeWindowToBubble() {
    juce::ComponentPeer *peer = getPeer();
    // Does nothing before the component has a window or while it is empty, and also when
    // kivo_x11_has_compositor reports true.
    if (!peer || getWidth() <= 0 || getHeight() <= 0 || kivo_x11_has_compositor()) return;
    // The body and its outline as painted, rasterised; a pixel is kept when
    // at least half covered, so that no dark fringe of blended pixels shows.
    juce::Image mask(juce::Image::SingleChannel, getWidth(), getHeight(), true);
    if (showBubble) {
        juce::Graphics g(mask);
        g.setColour(juce::Colours::white);
        g.fillPath(bubblePath);
        g.strokePath(bubblePath, juce::PathStrokeType(1.33f));
    }
    std::vector<int> rects;
    const juce::Image::BitmapData data(mask, juce::Image::BitmapData::readOnly);
    // Turns each mask row into runs of kept pixels, each one a 1-pixel-high rectangle stored as
    // four ints: x, y, width, 1. Example: a row whose pixels 5 to 20 are at 128 or more adds {5,
    // y, 16, 1}.
    for (int y = 0; y < data.height; ++y) {
        int x = 0;
        while (x < data.width) {
            while (x < data.width && data.getLinePointer(y)[x * data.pixelStride] < 128) ++x;
            const int start = x;
            while (x < data.width && data.getLinePointer(y)[x * data.pixelStride] >= 128) ++x;
            if (x > start) rects.insert(rects.end(), {start, y, x - start, 1});
        }
    }
    // The rectangle count is the int count divided by four.
    kivo_x11_shape_window(reinterpret_cast<unsigned long>(peer->getNativeHandle()), rects.data(),
                          static_cast<int>(rects.size() / 4));
}

void MyBubbleComponent::paint(juce::Graphics &g) {
    if (!showBubble) return;
    const juce::Rectangle<float> outline = bubblePath.getBounds();
    const float top = outline.getY(), height = outline.getHeight();
    // With no colours set, the default gradient puts its stops relative to the content: top, 45%,
    // 55% and bottom of the content height, each as a fraction of the path's height clamped to
    // 0..1. Example: path height 40, content at 5 with height 30 gives stops at 0.125, 0.4625,
    // 0.5375 and 0.875.
    juce::ColourGradient fill;
    if (coloursSet) {
        fill = juce::ColourGradient(topColour, 0.0f, top, bottomColour, 0.0f, top + height, false);
    } else {
        fill = juce::ColourGradient(juce::Colour(151, 151, 151), 0.0f, top, juce::Colour(18, 18, 18), 0.0f,
                                    top + height, false);
        // Skips the stops for an empty path, whose height would divide by zero.
        if (height > 0) {
            const float cy = static_cast<float>(contentArea.getY()) - top;
            const float ch = static_cast<float>(contentArea.getHeight());
            auto at = [&](float offset) { return juce::jlimit(0.0, 1.0, static_cast<double>(offset / height)); };
            fill.addColour(at(cy), juce::Colour(151, 151, 151));
            fill.addColour(at(cy + 0.45f * ch), juce::Colour(92, 92, 92));
            fill.addColour(at(cy + 0.55f * ch), juce::Colour(56, 56, 56));
            fill.addColour(at(cy + ch), juce::Colour(18, 18, 18));
        }
    }
    g.setGradientFill(fill);
    g.fillPath(bubblePath);
    g.setColour(outlineColour);
    g.strokePath(bubblePath, juce::PathStrokeType(1.33f));

    // The origin stays at the content corner for what subclasses paint after.
    g.setOrigin(contentArea.getPosition());
    // The saved state confines the clip to paintContent; the origin set just before is not undone.
    g.saveState();
    g.reduceClipRegion(0, 0, contentArea.getWidth(), contentArea.getHeight());
    paintContent(g, contentArea.getWidth(), contentArea.getHeight());
    g.restoreState();
}

// ---- ActivityIndicator

ActivityIndicator::ActivityIndicator(MyBubbleMessageComponent &o, juce::Colour active, juce::Colour idle, bool ring)
    : owner(o), activeColour(active), idleColour(idle), ringMode(ring) {}

// Stops the timer so no callback runs after the indicator is gone.
ActivityIndicator::~ActivityIndicator() { stopTimer(); }

// Lights the indicator for 175 ms. Calling it again restarts the timer, so steady updates keep it
// lit.
void ActivityIndicator::light() {
    lit = true;
    owner.repaint();
    startTimer(175);
}

void ActivityIndicator::timerCallback() {
    stopTimer();
    lit = false;
    owner.repaint();
}

void ActivityIndicator::paint(juce::Graphics &g, int contentHeight) const {
    // A 9 px disc 4 px from the left. Its top is contentHeight/2 in integer division minus 3.5;
    // height 20 gives a top of 6.5.
    const juce::Rectangle<float> disc(4.0f, static_cast<float>(contentHeight / 2) - 3.5f, 9.0f, 9.0f);
    // Ring mode ignores lit: an active-coloured fill with a 2.5 px idle-coloured ring.
    if (ringMode) {
        g.setColour(activeColour);
        g.fillEllipse(disc);
        g.setColour(idleColour);
        g.drawEllipse(disc, 2.5f);
    } else {
        g.setColour(lit ? activeColour : idleColour);
        g.fillEllipse(disc);
    }
}

// ---- MyBubbleMessageComponent

MyBubbleMessageComponent::MyBubbleMessageComponent() : font(system_font()) {
    textColour = kivo::ui::CanvasServices::defaultAssistanceTextColor();
}

// Both timers are stopped and the component listener is removed before members are destroyed, so
// no callback can reach a half-destroyed bubble.
MyBubbleMessageComponent::~MyBubbleMessageComponent() {
    stopTimer(kFadeTimer);
    stopTimer(kDurationTimer);
    stopFollowing();
    activityIndicator.reset();
}

void MyBubbleMessageComponent::setFadeTimes(int fadeInMs, int fadeOutMs) {
    fadeInTime = fadeInMs;
    fadeOutTime = fadeOutMs;
}

void MyBubbleMessageComponent::setMessageDuration(int ms) { messageDuration = ms; }

// An existing indicator is kept when turned on again, so the colours and ring flag of a later call
// are ignored; passing false destroys it.
void MyBubbleMessageComponent::setUseActivityIndicator(bool on, juce::Colour active, juce::Colour idle, bool ring) {
    if (on && !activityIndicator)
        activityIndicator = std::make_unique<ActivityIndicator>(*this, active, idle, ring);
    else if (!on)
        activityIndicator.reset();
}

// Keeps a two-slot cache keyed by text, font and colour, filled in turns through nextLaidOut (0,
// 1, 0, …); empty text never matches. layoutColour records the colour used, so paintContent can
// detect a changed textColour.
void MyBubbleMessageComponent::layoutText() {
    layoutColour = textColour;
    for (const LaidOut &l : laidOut)
        if (l.text == text && l.font == font && l.colour == textColour && !text.isEmpty()) {
            textLayout = l.layout;
            return;
        }
    juce::AttributedString s;
    s.setJustification(juce::Justification(33)); // left, centred vertically
    s.append(text, font, textColour);
    textLayout.createLayoutWithBalancedLineLengths(s, kMaxTextWidth);
    laidOut[nextLaidOut] = {text, font, textColour, textLayout};
    nextLaidOut = (nextLaidOut + 1) % 2;
}

juce::Point<int> MyBubbleMessageComponent::getContentSize() {
    // Rounded up so the body never clips the text: a 101.2x31.5 layout gives 102x32, or 113x32
    // with the indicator.
    const int w = static_cast<int>(std::ceil(textLayout.getWidth()));
    const int h = static_cast<int>(std::ceil(textLayout.getHeight()));
    return {w + (activityIndicator ? kIndicatorSpace : 0), h};
}

// Draws the indicator in the left kIndicatorSpace pixels, then centres the text layout in the
// remaining width at its natural size.
void MyBubbleMessageComponent::paintContent(juce::Graphics &g, int width, int height) {
    int x = 0;
    if (activityIndicator) {
        activityIndicator->paint(g, height);
        x = kIndicatorSpace;
    }
    // Users set textColour directly; the layout carries the colour.
    if (layoutColour != textColour) layoutText();
    const juce::Rectangle<float> area(static_cast<float>(x), 0.0f, static_cast<float>(width - x),
                                      static_cast<float>(height));
    textLayout.draw(g, area.withSizeKeepingCentre(textLayout.getWidth(), textLayout.getHeight()));
}

void MyBubbleMessageComponent::paintExtraContent(juce::Graphics &) {}

void MyBubbleMessageComponent::paint(juce::Graphics &g) {
    // While the opacity is below 1 and a snapshot exists, only the snapshot is drawn. Without a
    // compositor it is drawn at full opacity, so the fade is not visible.
    if (opacity != 1.0 && snapshot.isValid()) {
        g.setOpacity(screenBlends ? static_cast<float>(opacity) : 1.0f);
        g.drawImage(snapshot, getLocalBounds().toFloat());
        return;
    }
    MyBubbleComponent::paint(g);
    paintExtraContent(g);
}

// Captures the bubble at the scale of its display. The old snapshot is cleared and opacity is
// forced to 1 first, so the capture runs the full paint instead of drawing the previous picture.
// Opacity is restored afterwards.
void MyBubbleMessageComponent::takeSnapshot() {
    float scale = 1.0f;
    if (const juce::Displays::Display *d =
            juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
        scale = static_cast<float>(d->scale);
    // Painting the snapshot must not show the last one.
    snapshot = juce::Image();
    screenBlends = kivo_x11_has_compositor();
    const double was = opacity;
    opacity = 1.0;
    if (!getLocalBounds().isEmpty()) snapshot = createComponentSnapshot(getLocalBounds(), true, scale);
    opacity = was;
}

void MyBubbleMessageComponent::fadeIn() {
    // Already fully shown with no fade pending: nothing to do.
    if (isVisible() && opacity == 1.0 && targetOpacity == 1.0) return;
    snapshot = juce::Image();
    // A fade-in time below 1 ms shows the bubble at once and cancels any fade-out under way,
    // including its pending deletion.
    if (fadeInTime < 1) {
        opacity = targetOpacity = 1.0;
        deleteWhenFaded = false;
        stopTimer(kFadeTimer);
        setVisible(true);
        repaint();
        return;
    }
    takeSnapshot();
    opacity = 0.0;
    targetOpacity = 1.0;
    // fadeEndTime is an absolute millisecond-counter value; timerCallback steps opacity toward
    // targetOpacity until it is reached.
    fadeEndTime = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(fadeInTime);
    deleteWhenFaded = false;
    startTimer(kFadeTimer, timerInterval);
    setVisible(true);
}

void MyBubbleMessageComponent::lightIndicator() {
    if (activityIndicator) activityIndicator->light();
}

// Changes the text and its layout but keeps the current position and size; toFront(false) raises
// the bubble without taking focus.
void MyBubbleMessageComponent::setText(const juce::String &newText) {
    text = newText;
    layoutText();
    toFront(false);
    repaint();
    lightIndicator();
}

template <typename Place>
void MyBubbleMessageComponent::showPlaced(const juce::String &newText, Place place) {
    // Text, then layout, then placement, then fade: placement reads the size from the layout, and
    // fadeIn snapshots the placed bubble.
    text = newText;
    layoutText(); // the placement needs the text's size
    place();
    fadeIn();
    lightIndicator();
}

void MyBubbleMessageComponent::showAt(int x, int y, juce::Rectangle<int> area, const juce::String &newText) {
    showPlaced(newText, [&] { setPosition(x, y, area); });
}

void MyBubbleMessageComponent::showAt(juce::Rectangle<int> area, const juce::String &newText) {
    showPlaced(newText, [&] { setPosition(area); });
}

void MyBubbleMessageComponent::showAt(juce::Component *component, const juce::String &newText) {
    // The previous target is released before any return, so a null component leaves the bubble
    // updated but following nothing.
    stopFollowing();
    setText(newText);
    if (!component) return;
    const juce::Rectangle<int> target = component->getScreenBounds();
    setPosition(target);
    followedComponent = component;
    // From here on, moves, hiding and deletion of the target reach the listener callbacks below.
    component->addComponentListener(this);

    // When the application is not in the foreground, or the target is covered at any corner, the
    // bubble stays positioned and listening but is not faded in.
    if (!juce::Process::isForegroundProcess()) return;
    // Shown only where the user can see the target: the top-most window
    // at each corner must be the target's.
    const juce::Component *window = component->getTopLevelComponent();
    const juce::Point<int> corners[] = {target.getTopLeft(), target.getTopRight(), target.getBottomLeft(),
                                        target.getBottomRight()};
    for (const juce::Point<int> &corner : corners)
        if (topWindowAt(corner) != window) return;

    fadeIn();
    lightIndicator();
    // The duration timer is not started while the pointer is over the bubble; mouseExit starts it
    // instead.
    if (messageDuration >= 1 && !mouseIsOver) startTimer(kDurationTimer, messageDuration);
}

void MyBubbleMessageComponent::deleteMe() {
    // Fades out only when a fade-out time is set and the bubble is visible. A second call during
    // the fade-out returns, and an existing snapshot is reused.
    if (fadeOutTime > 0 && isVisible()) {
        if (targetOpacity == 0.0 && isTimerRunning(kFadeTimer)) return; // already fading out
        if (!snapshot.isValid()) takeSnapshot();
        targetOpacity = 0.0;
        fadeEndTime = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(fadeOutTime);
        deleteWhenFaded = true;
        startTimer(kFadeTimer, timerInterval);
        return;
    }
    deleteNow();
}

// Every caller here returns straight after this.
void MyBubbleMessageComponent::deleteNow() { delete this; }

void MyBubbleMessageComponent::timerCallback(int timerID) {
    // The message duration has run out: start the fade-out, or delete at once.
    if (timerID == kDurationTimer) {
        stopTimer(kDurationTimer);
        deleteMe();
        return;
    }
    // Each tick moves opacity by the remaining difference divided by the ticks left, giving a
    // linear fade. With timerInterval 20, opacity 0 and 100 ms left: 5 ticks, opacity 0.2; then 80
    // ms left: 4 ticks, 0.2 + 0.8/4 = 0.4.
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    if (now < fadeEndTime) {
        // At least one tick remains: the last partial interval must not
        // divide by zero.
        const double ticks = std::max(1.0, static_cast<double>(fadeEndTime - now) / timerInterval);
        opacity = juce::jlimit(0.0, 1.0, opacity + (targetOpacity - opacity) / ticks);
        repaint();
        return;
    }
    // At or after the end time, opacity snaps to the target.
    opacity = targetOpacity;
    stopTimer(kFadeTimer);
    if (deleteWhenFaded) {
        deleteNow();
        return;
    }
    // Faded in: a later fade-out takes a fresh picture of the current text.
    if (opacity == 1.0) snapshot = juce::Image();
    repaint();
}

// While the pointer is over the bubble the duration timer is paused; leaving restarts the full
// duration rather than the remainder.
void MyBubbleMessageComponent::mouseEnter(const juce::MouseEvent &) {
    mouseIsOver = true;
    if (messageDuration > 0) stopTimer(kDurationTimer);
}

void MyBubbleMessageComponent::mouseExit(const juce::MouseEvent &) {
    mouseIsOver = false;
    if (messageDuration > 0) startTimer(kDurationTimer, messageDuration);
}

void MyBubbleMessageComponent::stopFollowing() {
    // The listener is removed only when followedComponent still yields a component; either way the
    // reference is cleared.
    if (juce::Component *c = followedComponent.getComponent()) c->removeComponentListener(this);
    followedComponent = nullptr;
}

void MyBubbleMessageComponent::componentMovedOrResized(juce::Component &component, bool, bool) {
    // Keeps the bubble beside the target as it moves or resizes; placement is recomputed from
    // scratch.
    if (&component == followedComponent.getComponent()) setPosition(component.getScreenBounds());
}

// The target is going away: detach and delete the bubble without a fade.
void MyBubbleMessageComponent::componentBeingDeleted(juce::Component &component) {
    if (&component != followedComponent.getComponent()) return;
    stopFollowing();
    deleteNow();
}

void MyBubbleMessageComponent::componentVisibilityChanged(juce::Component &component) {
    // A hidden target removes the bubble at once, with no fade-out.
    if (&component != followedComponent.getComponent() || component.isVisible()) return;
    stopFollowing();
    deleteNow();
}

void MyBubbleMessageComponent::componentParentHierarchyChanged(juce::Component &component) {
    // Same when the target is no longer showing after its parents change.
    if (&component != followedComponent.getComponent() || component.isShowing()) return;
    stopFollowing();
    deleteNow();
}

// ---- PopupComponent

PopupComponent::PopupComponent(juce::Component *box) : boxComponent(box) {
    // Takes clicks on itself but not on children. Shows at once, fades out over 250 ms, closes
    // 1500 ms after showing, and has an arrow of length 1.
    setInterceptsMouseClicks(true, false);
    setUseActivityIndicator(true, juce::Colour(255, 230, 128), juce::Colour(153, 153, 153), false);
    setFadeTimes(0, 250);
    setMessageDuration(1500);
    setShowArrow(true);
    setArrowLength(1);
}

PopupComponent::~PopupComponent() = default;

// ---- the C functions

extern "C" {

// The handle starts with no component; popup_show creates one on first use.
KIVO_EXPORT void *popup_new(void) { return new Popper(); }

KIVO_EXPORT void popup_show(void *handle, t_object *box, t_object *view, const char *text) {
    // Components live on the UI library's message thread; without its loop
    // there are none to show.
    if (!handle || !box || !view || !juce::MessageManager::existsAndIsCurrentThread()) return;
    auto &popper = *static_cast<Popper *>(handle);
    // On first show the component is built from the view's canvas and the box's component; any
    // failed step returns without creating one.
    PopupComponent *popup = popper.getComponent();
    if (!popup) {
        t_symbol *ask = gensym("patchercomponent");
        if (!my_object_getmethod(view, ask)) return; // not a patcher view
        void *canvasComponent = nullptr;
        object_method(view, ask, &canvasComponent);
        kivo::ui::CanvasServices *canvas = kivo::ui::CanvasServices::of(canvasComponent);
        if (!canvas) return;
        juce::Component *boxComponent = canvas->boxComponentFromBoxForToolkit(box);
        if (!boxComponent) return;
        popup = new PopupComponent(boxComponent);
        // Stored in the Popper so later calls reuse the same bubble.
        popper = popup;
    }
    // Added as a temporary window that ignores key presses, and only once.
    if (!popup->isOnDesktop())
        popup->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    juce::Component *target = popup->getBoxComponent();
    if (!target) {
        // The box's component went away without telling us; start afresh
        // next time.
        delete popup;
        return;
    }
    // A null text is shown as an empty string. showAt decides whether the bubble actually appears.
    popup->showAt(target, juce::String::fromUTF8(text ? text : ""));
}

KIVO_EXPORT void popup_free(void *handle) {
    if (!handle) return;
    auto *popper = static_cast<Popper *>(handle);
    // The component and its Popper are always deleted together, component first.
    auto release = [popper] {
        delete popper->getComponent();
        delete popper;
    };
    // An object may be freed on another thread; its bubble is deleted
    // where it lives.
    juce::MessageManager *mm = juce::MessageManager::getInstanceWithoutCreating();
    // With no MessageManager at all, both are deleted on the calling thread.
    if (mm && !mm->isThisTheMessageThread())
        juce::MessageManager::callAsync(release);
    else
        release();
}

} // extern "C"
