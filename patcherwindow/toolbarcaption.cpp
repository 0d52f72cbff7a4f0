/*
 * Caption bubbles and the nobox class "caption" that lets a box show one
 * beside a part of itself.
 */
#include "patcherwindow/toolbarcaption.h"

#include "kivo/attr.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcherview/patcherview_hooks.h"

// ---- the container

ToolbarCaptionContainer::~ToolbarCaptionContainer() = default;

// Resetting the `unique_ptr` deletes the bubble, and its destructor stops its timer and hides it.
void ToolbarCaptionContainer::hideCaption() { caption.reset(); }

// Move-assigning deletes any bubble still held before taking the new one, so the container holds
// at most one.
void ToolbarCaptionContainer::setCaption(std::unique_ptr<ToolbarCaptionComponent> c) { caption = std::move(c); }

// ---- the bubble

juce::Font ToolbarCaptionComponent::captionFont() {
    t_symbol *name = systemfontsym();
    // Uses the system font when its symbol is present and non-empty, and Arial otherwise, at 12 pt
    // bold.
    return juce::Font(juce::String::fromUTF8(name && name->name[0] ? name->name : "Arial"), 12.0f, juce::Font::bold);
}

// Side 0 is centred above the anchor, 1 centred below, 2 to the right and 3 to the left, both
// vertically centred. Any other side goes below, aligned to the anchor's left edge. For w=40 and
// anchor (100, 50, 20, 20), side 0 gives x=90 and y=50-kHeight.
juce::Rectangle<int> ToolbarCaptionComponent::placeFor(int w, juce::Rectangle<int> a, int side) {
    switch (side) {
    case 0: return {a.getX() + a.getWidth() / 2 - w / 2, a.getY() - kHeight, w, kHeight};
    case 1: return {a.getX() + a.getWidth() / 2 - w / 2, a.getBottom(), w, kHeight};
    case 2: return {a.getRight(), a.getY() + (a.getHeight() - kHeight) / 2, w, kHeight};
    case 3: return {a.getX() - w, a.getY() + (a.getHeight() - kHeight) / 2, w, kHeight};
    default: return {a.getX(), a.getBottom(), w, kHeight};
    }
}

ToolbarCaptionComponent::ToolbarCaptionComponent(ToolbarCaptionContainer *c, const juce::String &t,
                                                 juce::Rectangle<int> anchorRect, int s, juce::Rectangle<int> bounds,
                                                 juce::Colour text_, juce::Colour background, bool tabs)
    : container(c), text(t), font(captionFont()), anchor(anchorRect), side(s), textColour(text_),
      backgroundColour(background), overTabs(tabs) {
    // Starts hidden and never takes clicks or focus, so it cannot steal input from the window
    // under the pointer.
    setAlwaysOnTop(true);
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    setVisible(false);
    // Adds 7 pixels of padding on each side of the text, matching the 7-pixel inset in `paint`.
    const int w = font.getStringWidth(text) + 14;
    juce::Rectangle<int> r = placeFor(w, anchor, side);
    // Kept inside the bounds; the left and top edges win when it is wider
    // or taller than they are.
    r.setX(std::max(bounds.getX(), std::min(r.getX(), bounds.getRight() - w)));
    r.setY(std::max(bounds.getY(), std::min(r.getY(), bounds.getBottom() - kHeight)));
    setBounds(r);
}

ToolbarCaptionComponent::~ToolbarCaptionComponent() {
    stopTimer();
    setVisible(false);
}

void ToolbarCaptionComponent::putOnDesktop() {
    setVisible(true);
    // Joins the desktop only once, and only when a display can be used. Otherwise it just stays
    // visible and off-desktop.
    if (isOnDesktop() || !kivo::view::display_usable()) return;
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                 juce::ComponentPeer::windowIgnoresKeyPresses);
}

void ToolbarCaptionComponent::show(bool immediately) {
    // When shown immediately it appears at once and is checked every 250 ms. Otherwise the first
    // timer tick, after 500 ms, puts it on the desktop and switches to 250 ms.
    if (immediately) {
        putOnDesktop();
        startTimer(250);
    } else {
        startTimer(500);
    }
}

void ToolbarCaptionComponent::timerCallback() {
    if (!isVisible()) {
        putOnDesktop();
        startTimer(250);
        return;
    }
    // The anchor is compared with the desktop mouse position, so it must be in screen coordinates.
    // The bubble stays while the pointer is over it.
    if (anchor.contains(juce::Desktop::getMousePosition())) return;
    stopTimer();
    // After this call the object no longer exists, so nothing may follow it in this method.
    if (container) container->hideCaption(); // deletes this
    else delete this;
}

void ToolbarCaptionComponent::paint(juce::Graphics &g) {
    g.fillAll(backgroundColour);
    g.setColour(textColour);
    g.setFont(font);
    g.drawText(text, juce::Rectangle<int>(7, 0, getWidth() - 7, getHeight()), juce::Justification::centredLeft, false);
    // Over tabs, white 1-pixel lines at the left and right edges set the bubble apart.
    if (overTabs) {
        g.setColour(juce::Colours::white);
        g.fillRect(0, 0, 1, getHeight());
        g.fillRect(getWidth() - 1, 0, 1, getHeight());
    }
}

void ToolbarCaptionComponent::setText(const juce::String &t) {
    if (t == text) return;
    text = t;
    const int w = font.getStringWidth(text) + 14;
    juce::Rectangle<int> r = getBounds();
    // Resizes about the edge that touches the anchor. Side 2 keeps the left edge, side 3 keeps the
    // right edge, and the others keep the centre. The bounds clamp from construction is not
    // reapplied.
    switch (side) {
    case 2: r.setWidth(w); break;
    case 3: r = r.withLeft(r.getRight() - w); break;
    default: r = r.withSizeKeepingCentre(w, r.getHeight()); break;
    }
    setBounds(r);
    repaint();
}

// ---- the "caption" class

namespace {

struct t_caption {
    t_object ob;
    // A borrowed pointer that is cleared whenever the container drops the bubble, so it never
    // outlives it.
    ToolbarCaptionComponent *caption; // the bubble last shown; owned by container
    ToolbarCaptionContainer *container; // owned
};

t_class *s_caption_class = nullptr;

void *caption_new() {
    auto *x = static_cast<t_caption *>(object_alloc(s_caption_class));
    if (!x) return nullptr;
    x->caption = nullptr;
    x->container = new ToolbarCaptionContainer();
    return x;
}

void caption_free(t_caption *x) {
    // Deleting the container deletes the bubble it holds.
    delete x->container; // hides a bubble still shown
    x->container = nullptr;
    x->caption = nullptr;
}

juce::Colour caption_colour(t_jrgba *c, const char *fallbackName) {
    // A given colour is used as-is. A null one falls back to the named colour, or to black if the
    // lookup does not set it.
    if (c)
        return juce::Colour::fromFloatRGBA(static_cast<float>(c->red), static_cast<float>(c->green),
                                           static_cast<float>(c->blue), static_cast<float>(c->alpha));
    juce::Colour out = juce::Colours::black;
    jcolor_getjucecolor(gensym(fallbackName), &out);
    return out;
}

// Called directly (object_method_direct_getmethod): the anchor is four
// doubles, which a word message cannot carry.
void caption_show(t_caption *x, t_object *owner, double ax, double ay, double aw, double ah, const char *text,
                  t_jrgba *textcolor, t_jrgba *bgcolor, long side, long overtabs) {
    if (!x->container) return;
    // A bubble still shown goes first: two bubbles for one object would
    // overlap.
    x->container->hideCaption();
    x->caption = nullptr;
    // Without a usable window rectangle, these very wide bounds leave the bubble unclamped.
    juce::Rectangle<int> bounds(-100000, -100000, 200000, 200000);
    if (owner) {
        t_rect wr{0, 0, 0, 0};
        long ac = 0;
        t_atom *av = nullptr;
        // The owner's window rectangle bounds the bubble only if it yields at least four atoms
        // with a positive size. The atom array is freed whatever the outcome.
        if (object_attr_getvalueof(owner, gensym("windowrect"), &ac, &av) == 0 && ac >= 4 && av) {
            wr = t_rect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
            if (wr.width > 0 && wr.height > 0)
                bounds = juce::Rectangle<double>(wr.x, wr.y, wr.width, wr.height).toNearestInt();
        }
        if (av) sysmem_freeptr(av);
    }
    // Out-of-range sides fall back to 1, below the anchor.
    if (side < 0 || side > 3) side = 1;
    const juce::Rectangle<int> anchor = juce::Rectangle<double>(ax, ay, aw, ah).toNearestInt();
    auto *c = new ToolbarCaptionComponent(x->container, juce::String::fromUTF8(text ? text : ""), anchor,
                                          static_cast<int>(side), bounds,
                                          caption_colour(textcolor, "toolbar_enabled_off"),
                                          caption_colour(bgcolor, "toolbar_background_active"), overtabs != 0);
    // The container now owns the bubble, and `x->caption` only borrows it.
    x->container->setCaption(std::unique_ptr<ToolbarCaptionComponent>(c));
    x->caption = c;
    // Waits 500 ms before appearing, so a pointer that merely passes over the anchor shows
    // nothing.
    c->show(false);
}

void caption_hide(t_caption *x) {
    if (x->container) x->container->hideCaption();
    x->caption = nullptr;
}

template <class F> method caption_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

} // namespace

void caption_initclass() {
    // Idempotent. "show" and "hide" are registered `AT_CANT`, so they are called directly rather
    // than by typed messages.
    if (s_caption_class) return;
    s_caption_class = class_new("caption", caption_method(caption_new), caption_method(caption_free), sizeof(t_caption),
                                nullptr, 0);
    class_addmethod(s_caption_class, caption_method(caption_show), "show", AT_CANT, 0);
    class_addmethod(s_caption_class, caption_method(caption_hide), "hide", AT_CANT, 0);
    class_register(gensym("nobox"), s_caption_class);
}
