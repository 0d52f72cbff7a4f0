/*
 * The play circle: a small round play/pause control with a progress ring,
 * shown at the left of audio result rows and, wrapped in the "playcircle"
 * box, placed and driven by messages.
 *
 * Box progress, states: stopped --int 1--> running (100 ms ticks adding
 * 1/150) --ring full or int 0--> stopped. A start after a full ring begins
 * at 0; a start after an early stop continues.
 *
 * Threads: the tick runs on the scheduler's thread and touches only the
 * atomic progress and the update qelem; the component is touched on the
 * main thread only ("int" from another thread is deferred to it).
 */
#include "browser/resultviews.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kivo/jboxmess.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/kivo.h"

namespace {

// Turns a C string into a symbol with gensym. Other code compares these symbols by pointer, so
// equal text gives an equal pointer.
t_symbol *pc_sym(const char *s) { return gensym(s); }
// Casts any function to the class system's `method` type by way of a plain function pointer. This
// lets handlers with different signatures be registered and handed to clock_new and qelem_new.
template <class F> method pc_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

// Gives the colour of the progress arc and the icon. It is the first colour jcolor_getcolor
// reports for "toolbar_enabled_off", with each channel clamped to 0..1. When the lookup fails, a
// light grey (200, 200, 200) is used instead.
juce::Colour toolbar_colour() {
    t_jrgba on{}, off{};
    if (jcolor_getcolor(pc_sym("toolbar_enabled_off"), &on, &off) != KIVO_ERR_NONE)
        return juce::Colour(200, 200, 200);
    auto f = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
    return juce::Colour::fromFloatRGBA(f(on.red), f(on.green), f(on.blue), f(on.alpha));
}

} // namespace

// ---- the component

PlayCircleComponent::PlayCircleComponent(t_object *o) : owner(o) {}

// Repaints only when the state really changes. State 1 draws the pause bars; any other value draws
// the play triangle.
void PlayCircleComponent::setState(int s) {
    if (s == state) return;
    state = s;
    repaint();
}

// As in setState, an unchanged progress causes no repaint.
void PlayCircleComponent::setProgress(double p) {
    if (p == progress) return;
    progress = p;
    repaint();
}

// Unlike the two setters, this always repaints, even when the state and progress are already 0.
void PlayCircleComponent::reset() {
    state = 0;
    progress = 0;
    repaint();
}

void PlayCircleComponent::initializePreview() {
    setState(0);
    setProgress(0);
}

// The click toggles the state first, so the message sent matches the new icon. A switch to 1 sends
// the owner "resume" with the component ID as a symbol and the component itself; a switch to 0
// sends "pause". Without an owner only the icon changes.
void PlayCircleComponent::mouseDown(const juce::MouseEvent &) {
    setState(state ? 0 : 1);
    if (!owner) return;
    if (state == 1)
        object_method(owner, pc_sym("resume"), gensym(getComponentID().toRawUTF8()), static_cast<juce::Component *>(this));
    else
        object_method(owner, pc_sym("pause"));
}

void PlayCircleComponent::mouseUp(const juce::MouseEvent &) { repaint(); }

// Inner box for the icons, inset 1.5 px like the ring. For a 22 x 22 box: x = 6.16 + 1.5 = 7.66, y
// = 5.5 + 1.5 = 7, width = 19 - 12.32 = 6.68, height = 19 - 11 = 8. Very small sizes clamp width
// and height at 0.
juce::Rectangle<float> PlayCircleComponent::buttonRect(float W, float H) {
    const float w = W - 3, h = H - 3;
    return {0.28f * W + 1.5f, 0.25f * H + 1.5f, std::max(0.0f, w - 0.56f * W), std::max(0.0f, h - 0.5f * H)};
}

juce::Path PlayCircleComponent::getPlayButtonPath() const {
    const auto r = buttonRect(static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    juce::Path p;
    // A right-pointing triangle whose left edge starts a tenth of the way into the box and whose
    // tip sits at the middle of the right edge.
    p.addTriangle(r.getX() + 0.1f * r.getWidth(), r.getY(), r.getRight(), r.getY() + r.getHeight() / 2,
                  r.getX() + 0.1f * r.getWidth(), r.getBottom());
    return p;
}

juce::Path PlayCircleComponent::getPauseButtonPath() const {
    const auto r = buttonRect(static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    juce::Path p;
    p.addRectangle(r.getX(), r.getY(), 0.4f * r.getWidth(), r.getHeight());
    // The second of two bars, each 40% of the box width, leaving a 20% gap between them.
    p.addRectangle(r.getX() + 0.6f * r.getWidth(), r.getY(), 0.4f * r.getWidth(), r.getHeight());
    return p;
}

void PlayCircleComponent::paint(juce::Graphics &g) {
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // The 3 px stroke is centred on the path, so an inset of 1.5 px keeps the ring inside the
    // bounds. At 22 x 22 the centre is (11, 11) and both radii are 9.5.
    const float w = W - 3, h = H - 3, cx = w / 2 + 1.5f, cy = h / 2 + 1.5f;
    const juce::PathStrokeType stroke(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    juce::Path ring;
    ring.addCentredArc(cx, cy, w / 2, h / 2, 0, 0, juce::MathConstants<float>::twoPi, true);
    g.setColour(juce::Colour(160, 160, 160));
    g.strokePath(ring, stroke);
    const juce::Colour c = toolbar_colour();
    juce::Path arc;
    // JUCE measures arcs clockwise from twelve o'clock, so a progress of 0.25 colours the
    // top-right quarter. At 0, and at 1 or more, the whole ring takes the toolbar colour over the
    // grey track.
    if (progress > 0 && progress < 1)
        arc.addCentredArc(cx, cy, w / 2, h / 2, 0, 0, static_cast<float>(progress) * juce::MathConstants<float>::twoPi,
                          true);
    else
        arc = ring;
    g.setColour(c);
    g.strokePath(arc, stroke);
    // The icon shows the action a click will take: pause while playing, play otherwise.
    g.fillPath(state == 1 ? getPauseButtonPath() : getPlayButtonPath());
}

// ---- the "playcircle" box

namespace {

// Per-box state of the "playcircle" box. The progress is shared between the tick on the scheduler
// thread and the qelem function on the main thread, hence it is atomic.
struct t_playcircle {
    t_jbox b;
    juce::Component::SafePointer<PlayCircleComponent> *component; // owned holder, or null
    // The view this box is attached to. It is cleared on that view's invis or its "free" notice,
    // so free never detaches from a dead view.
    t_object *view;
    t_clock *clock;
    t_qelem *update;
    std::atomic<double> *progress; // owned; written by the tick
};

t_class *s_playcircle_class = nullptr;

// Answers null before any view has given the box a component and after the view has freed it.
// Callers then skip the icon while the clock and progress keep working.
PlayCircleComponent *pc_component(t_playcircle *x) { return x->component ? x->component->getComponent() : nullptr; }

// Cancels the pending tick but keeps the progress, so the next start continues where the ring
// stopped.
void playcircle_stop(t_playcircle *x) {
    if (PlayCircleComponent *c = pc_component(x)) c->setState(0);
    clock_unset(x->clock);
}

void playcircle_start(t_playcircle *x) {
    if (PlayCircleComponent *c = pc_component(x)) c->setState(1);
    // A full ring starts over at 0; an early stop resumes from its value. The first tick follows
    // 100 ms later.
    if (x->progress->load() >= 1) x->progress->store(0);
    clock_fdelay(x->clock, 100);
}

void playcircle_tick(t_playcircle *x) {
    // Each tick adds 1/150, so the ring fills in about 150 ticks, or some 15 seconds.
    const double p = x->progress->load() + 0.006666666666666667;
    x->progress->store(p);
    // The component may be touched on the main thread only, so the tick merely sets the qelem,
    // whose function reads the atomic there.
    qelem_set(x->update);
    // Stops rescheduling once the ring is full; resetting the icon is left to playcircle_qfn.
    if (p < 1) clock_fdelay(x->clock, 100);
}

void playcircle_qfn(t_playcircle *x) {
    const double p = x->progress->load();
    if (PlayCircleComponent *c = pc_component(x)) c->setProgress(p);
    if (p >= 1) playcircle_stop(x);
}

// The deferred half of playcircle_int: the value arrives as the single atom, and a missing atom
// counts as 0 and stops.
void playcircle_int_main(t_playcircle *x, t_symbol *, short argc, t_atom *argv) {
    if (argc >= 1 && atom_getlong(argv) != 0)
        playcircle_start(x);
    else
        playcircle_stop(x);
}

void playcircle_int(t_playcircle *x, t_atom_long n) {
    if (systhread_ismainthread()) {
        if (n)
            playcircle_start(x);
        else
            playcircle_stop(x);
        return;
    }
    t_atom a;
    atom_setlong(&a, n);
    // Off the main thread, the value is copied into an atom and handed to defer, which runs
    // playcircle_int_main on the main thread.
    defer(x, reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(playcircle_int_main)), nullptr, 1, &a);
}

void playcircle_vis(t_playcircle *x, t_object *view) {
    if (!view) return;
    // Attaching lets the box receive the view's notices, such as "free". When plain attaching
    // fails, the view is registered in the "nobox" namespace and attached in one step.
    if (object_attach_byptr(x, view) != KIVO_ERR_NONE) object_attach_byptr_register(x, view, pc_sym("nobox"));
    x->view = view;
}

void playcircle_invis(t_playcircle *x, t_object *view) {
    if (view) object_detach_byptr(x, view);
    // Only the remembered view is forgotten; an invis from any other view leaves it in place.
    if (view == x->view) x->view = nullptr;
}

void playcircle_newpatcherview(t_playcircle *x, t_object *view) {
    auto *c = new PlayCircleComponent(&x->b.b_ob);
    c->setVisible(true);
    object_method(view, pc_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    // A view that did not take the component leaves it without a parent. It is deleted here
    // because nothing else owns it.
    if (!c->getParentComponent()) {
        delete c;
        return;
    }
    // One holder per box, made on first use and repointed to each newer component, so messages
    // drive only the latest view's circle.
    if (!x->component) x->component = new juce::Component::SafePointer<PlayCircleComponent>();
    *x->component = c;
    c->setState(0);
    c->setProgress(0);
}

void playcircle_freepatcherview(t_playcircle *x, t_object *) {
    // The view owns and deletes the component, so only the holder is cleared here.
    if (x->component) *x->component = nullptr;
}

t_kivo_err playcircle_notify(t_playcircle *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == pc_sym("free") && sender && sender == x->view) x->view = nullptr;
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

void *playcircle_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_playcircle *>(object_alloc(s_playcircle_class));
    if (!x) return nullptr;
    // The fields are nulled before jbox_new, so that object_free after a failure runs
    // playcircle_free over nulls and the fresh progress.
    x->component = nullptr;
    x->view = nullptr;
    x->clock = nullptr;
    x->update = nullptr;
    x->progress = new std::atomic<double>(0);
    if (jbox_new(&x->b, 0, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // The clock and the qelem both pass the box to their functions, which therefore take a
    // t_playcircle pointer.
    x->clock = clock_new(x, pc_method(playcircle_tick));
    x->update = qelem_new(x, pc_method(playcircle_qfn));
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void playcircle_free(t_playcircle *x) {
    // Detaches first, then cancels the clock before freeing it so no tick can run afterwards.
    // jbox_free runs only when jbox_new set b_patcher. Only the holder is deleted, not the
    // component the view owns.
    if (x->view) object_detach_byptr(x, x->view);
    x->view = nullptr;
    if (x->clock) {
        clock_unset(x->clock);
        object_free(x->clock);
    }
    if (x->update) qelem_free(x->update);
    if (x->b.b_patcher) jbox_free(&x->b);
    delete x->component;
    delete x->progress;
}

} // namespace

extern "C" void playcircle_initclass(void) {
    // Idempotent: only the first call builds and registers the class.
    if (s_playcircle_class) return;
    t_class *c = class_new("playcircle", pc_method(playcircle_new), pc_method(playcircle_free),
                           static_cast<long>(sizeof(t_playcircle)), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // AT_CANT methods take raw C arguments and are reached through object_method, not through
    // typed messages.
    class_addmethod(c, pc_method(playcircle_notify), "notify", AT_CANT, 0);
    class_addmethod(c, pc_method(playcircle_vis), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, pc_method(playcircle_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, pc_method(playcircle_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, pc_method(playcircle_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, pc_method(playcircle_int), "int", AT_LONG, 0);
    // A new box defaults to 22 x 22 at the origin.
    class_attr_addattr_parse(c, "patching_rect", "default", pc_sym("float64"), 0, "0. 0. 22. 22.");
    class_register(pc_sym("box"), c);
    s_playcircle_class = c;
}
