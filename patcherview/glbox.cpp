/*
 * "jglbox": see glbox.h.
 *
 * One component at a time: "newpatcherview" makes it (a second one, with
 * one still there, is reported and replaces it), "freepatcherview" forgets
 * it, and its deletion by the box component clears the record's pointer.
 */
#include "patcherview/glbox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "patcherview/boxcomponent.h"
#include "ui/leak_detector.h"

namespace {

// Declared ahead so that the record can point at its component.
class GLBoxComponent;

struct t_jglbox {
    t_object ob;
    void *obex;
    // jglbox_new refuses to make an object without a non-null box.
    t_object *box;             // the owning box; never null
    GLBoxComponent *component; // null while there is none; owned by the box component
};

t_class *s_jglbox_class = nullptr;

t_symbol *gl_sym(const char *s) { return gensym(s); }

// Sends only when the box's class has the method; boxes without it are silently skipped.
void gl_tell_box(t_jglbox *x, const char *what, t_object *view) {
    if (x->box && object_getmethod(x->box, gl_sym(what))) object_method(x->box, gl_sym(what), view);
}

// An opaque black child that the view places inside the box's component. It watches the view's
// component and its parents and tells the box whenever the box's screen rectangle may have
// changed, once at once and once more from a queue element. Mouse events on it are passed on to
// the box component.
class GLBoxComponent : public juce::Component, public juce::ComponentMovementWatcher {
public:
    GLBoxComponent(t_jglbox *owner, t_object *v, juce::Component *watched, BoxComponent *boxComp)
        : juce::ComponentMovementWatcher(watched), jglbox(owner), view(v), boxComponent(boxComp) {
        setOpaque(true);
        setBounds(0, 0, 100, 100);
        setVisible(false);
        // The queue element calls moveLater with this component as its argument.
        moveQelem = qelem_new(this, reinterpret_cast<method>(reinterpret_cast<void (*)()>(&GLBoxComponent::moveLater)));
    }

    ~GLBoxComponent() override {
        if (moveQelem) qelem_free(moveQelem);
        moveQelem = nullptr;
        // Clears the record only if it still points here, since a replacement may already be
        // recorded.
        if (jglbox && jglbox->component == this) jglbox->component = nullptr;
    }

    // Cancels any pending deferred notice and cuts the link to the record. After this the
    // component sends nothing to the box, yet it lives on until the box component deletes it.
    void detach() {
        if (moveQelem) qelem_unset(moveQelem);
        jglbox = nullptr;
    }

    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::black); }

    // ---- mouse: to the box component, unless it came from there
    void mouseMove(const juce::MouseEvent &e) override { forward(e, &BoxComponent::mouseMove); }
    void mouseEnter(const juce::MouseEvent &e) override { forward(e, &BoxComponent::mouseEnter); }
    void mouseExit(const juce::MouseEvent &e) override { forward(e, &BoxComponent::mouseExit); }
    void mouseDown(const juce::MouseEvent &e) override { forward(e, &BoxComponent::mouseDown); }
    void mouseDrag(const juce::MouseEvent &e) override { forward(e, &BoxComponent::mouseDrag); }
    void mouseUp(const juce::MouseEvent &e) override { forward(e, &BoxComponent::mouseUp); }
    void mouseDoubleClick(const juce::MouseEvent &e) override { forward(e, &BoxComponent::mouseDoubleClick); }

    // ---- the watched component and its parents
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override {
        // The box is told now, and again from the queue once the current event is over.
        if (jglbox) {
            gl_tell_box(jglbox, "boxscreenrectchanged", view);
            if (moveQelem) qelem_set(moveQelem);
        }
        // Passing the move to the base handler keeps ComponentMovementWatcher's own handling of
        // it.
        juce::ComponentMovementWatcher::componentMovedOrResized(c, moved, resized);
    }
    void componentMovedOrResized(bool, bool) override {
        if (jglbox) gl_tell_box(jglbox, "boxscreenrectchanged", view);
    }
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {
        juce::Component *watched = getComponent();
        // Only a watched component that stops showing is reported; becoming visible again sends
        // nothing.
        if (jglbox && watched && !watched->isShowing()) gl_tell_box(jglbox, "patcherview_invis", view);
    }
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    // Null after detach, which silences every notice to the box.
    t_jglbox *jglbox;
    t_object *view;
    BoxComponent *boxComponent;

private:
    // Checks again that the record still points here, so a deferred call after detach or
    // replacement does nothing.
    static void moveLater(GLBoxComponent *self) {
        if (self->jglbox && self->jglbox->component == self) gl_tell_box(self->jglbox, "boxscreenrectchanged", self->view);
    }

    void forward(const juce::MouseEvent &e, void (BoxComponent::*handler)(const juce::MouseEvent &)) {
        // Events that started on the box component are not sent back to it, which keeps forwarded
        // events from looping; the rest are converted to its coordinates.
        if (!boxComponent || e.originalComponent == boxComponent) return;
        (boxComponent->*handler)(e.getEventRelativeTo(boxComponent));
    }

    t_qelem *moveQelem = nullptr;

    JUCE_DECLARE_NON_COPYABLE(GLBoxComponent)
    JUCE_LEAK_DETECTOR(GLBoxComponent)
};

// Only detaches the component; deleting it is left to the box component that holds it.
void gl_forget(t_jglbox *x) {
    if (x->component) x->component->detach();
    x->component = nullptr;
}

void *jglbox_new(t_symbol *, long argc, t_atom *argv) {
    // The first argument must be a non-null object atom, the box; otherwise no object is made.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_OBJ || !atom_getobj(argv)) return nullptr;
    auto *x = static_cast<t_jglbox *>(object_alloc(s_jglbox_class));
    if (!x) return nullptr;
    x->box = static_cast<t_object *>(atom_getobj(argv));
    x->component = nullptr;
    // The attachment lets the box's notifications reach jglbox_notify.
    object_attach_byptr(x, x->box);
    return x;
}

void jglbox_free(t_jglbox *x) {
    object_detach_byptr(x, x->box);
    gl_forget(x);
}

void jglbox_newpatcherview(t_jglbox *x, t_object *view) {
    if (!view) return;
    juce::Component *watched = nullptr;
    object_method(view, gl_sym("getcomponent"), &watched);
    BoxComponent *boxComponent = nullptr;
    object_method(view, gl_sym("boxcomponent"), x->box, &boxComponent);
    // A second component while one is still recorded is reported as an error; the old one is
    // detached and replaced.
    if (x->component) {
        error("ERROR GLBoxComponent should be NULL");
        gl_forget(x);
    }
    auto *c = new GLBoxComponent(x, view, watched, boxComponent);
    x->component = c;
    // The box component takes it; without one nothing would delete it.
    if (boxComponent) {
        object_method(view, gl_sym("setcontainedcomponent"), x->box, static_cast<juce::Component *>(c));
    } else {
        x->component = nullptr;
        c->detach();
        delete c;
        return;
    }
    // Stays hidden until "setvisible" turns it on.
    c->setVisible(false);
}

void jglbox_freepatcherview(t_jglbox *x, t_object *) { gl_forget(x); }

void jglbox_nothing(t_jglbox *) {}

void jglbox_nativewindow(t_jglbox *x, void **out) {
    // Leaves *out untouched when there is no component.
    if (out && x->component) *out = static_cast<juce::Component *>(x->component);
}

void jglbox_setvisible(t_jglbox *x, long flag) {
    if (x->component) x->component->setVisible(flag != 0);
}

void jglbox_setrect(t_jglbox *x, double rx, double ry, double rw, double rh) {
    // The doubles are truncated toward zero, so 10.7 becomes 10.
    if (x->component)
        x->component->setBounds(static_cast<int>(rx), static_cast<int>(ry), static_cast<int>(rw), static_cast<int>(rh));
}

// Accepts every notification from the attached box and ignores it.
t_kivo_err jglbox_notify(t_jglbox *, t_symbol *, t_symbol *, void *, void *) { return KIVO_ERR_NONE; }

template <typename F> method gl_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

} // namespace

extern "C" {

void jglbox_initclass(void) {
    // A second call does nothing once the class exists.
    if (s_jglbox_class) return;
    t_class *c = class_new("jglbox", gl_method(jglbox_new), gl_method(jglbox_free), sizeof(t_jglbox), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jglbox, obex)));
    class_addmethod(c, gl_method(jglbox_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, gl_method(jglbox_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, gl_method(jglbox_nothing), "patcherview_notify_locked", AT_CANT, 0);
    class_addmethod(c, gl_method(jglbox_nativewindow), "nativewindow", AT_CANT, 0);
    class_addmethod(c, gl_method(jglbox_setvisible), "setvisible", AT_LONG, 0);
    class_addmethod(c, gl_method(jglbox_setrect), "setrect", AT_CANT, 0);
    class_addmethod(c, gl_method(jglbox_notify), "notify", AT_CANT, 0);
    // Registered in the "nobox" namespace. Only "setvisible" takes a typed long; the other
    // messages are AT_CANT.
    class_register(gl_sym("nobox"), c);
    s_jglbox_class = c;
}

void *jglbox_component(t_object *jglbox) {
    // The class check makes this give null for any object that is not a jglbox, as well as for a
    // jglbox that has no component.
    if (!jglbox || object_class(jglbox) != s_jglbox_class) return nullptr;
    return static_cast<juce::Component *>(reinterpret_cast<t_jglbox *>(jglbox)->component);
}

} // extern "C"
