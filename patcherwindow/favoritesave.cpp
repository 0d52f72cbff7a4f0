/*
 * The favourite-save strip and its owner (see favoritesave.h for the
 * states). The owner's messages are the strip's whole protocol with it:
 * "gettext", "getcmd", "getcount", "favoritesavereturnkey",
 * "favoritesavefocuslost", "editclicked" and "cleanup".
 */
#include "patcherwindow/favoritesave.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/menucmds_internal.h"
#include "boxes/jbox_internal.h"
#include "kivo/class.h"
#include "kivo/datetime.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/jmenu.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "patcherwindow/patcherframecomponent.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "prefs/translation.h"
#include "ui/findcomponent.h"
#include "ui/ui_hooks.h"

namespace {

t_class *s_favoritesave_class = nullptr;
long s_serial = 1;
uint32_t s_lastfinished = 0;

// Fade length in milliseconds; fade() also starts a timer of the same length, so timerCallback
// ends the fade once the animation is done.
constexpr int kFadeMs = 400;
// How long "Snippet saved!" stays before the strip fades, unless the mouse is over it then.
constexpr int kSavedMs = 3000;
constexpr int kCancelledMs = 1000;
// After a strip finishes, favoritesave_new refuses any new request for this many milliseconds.
constexpr uint32_t kRefuseMs = 1000;

t_symbol *fsym(const char *s) { return gensym(s); }

template <class F> method fs_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

juce::Font fs_font(int style) {
    const char *name = ui_systemfontname();
    // A null system font name becomes an empty family name, at 14 points.
    return juce::Font(juce::String::fromUTF8(name ? name : ""), 14.0f, style);
}

juce::String fs_tr(const char *text) { return juce::String::fromUTF8(str_tr(text)); }

juce::Colour fs_colour(const char *name, juce::Colour fallback) {
    // c starts as the fallback, so the fallback is what comes back unless the lookup writes c.
    juce::Colour c = fallback;
    jcolor_getjucecolor(fsym(name), &c);
    return c;
}

// ---- the owner's messages

void fs_gettext(t_favoritesave *x, char **out) {
    // The name comes from sysmem_newptr and belongs to the caller; activate frees it with
    // sysmem_freeptr after copying it into the field.
    if (out) *out = favoritesave_suggestname(x);
}

void fs_getcmd(t_favoritesave *x, t_symbol **out) {
    if (out) *out = x->cmd;
}

void fs_getcount(t_favoritesave *x, long *out) {
    if (out) *out = x->count;
}

void fs_editclicked(t_favoritesave *x) {
    // Only a save that stored an identifier (snippetid 0 or above) leads to the browser.
    if (x->snippetid < 0) return;
    kivo_showbrowserwindow(fsym("snippet"), fsym("showunibrowser"), 0, nullptr);
}

// Losing focus stores nothing; the component decides separately whether this cancels.
void fs_focuslost(t_favoritesave *, const char *) {}

void fs_returnkey(t_favoritesave *x, const char *text) {
    // Saving belongs to the view: one that can save answers
    // "savesnippetwithname" with the new snippet's identifier; otherwise
    // nothing is stored and the identifier stays -1.
    if (x->view && text && zgetfn(x->view, fsym("savesnippetwithname"))) {
        long id = -1;
        object_method(x->view, fsym("savesnippetwithname"), const_cast<char *>(text), &id);
        if (id >= 0) x->snippetid = id;
    }
    // The serial rises after every return key, saved or not, so the next suggested name differs.
    ++s_serial;
}

// The component clears its owner pointer before sending "cleanup", so the freed object is not
// reached again.
void fs_cleanup(t_favoritesave *x) {
    if (x->cmd) jmenu_command_setstate(x->cmd, 0);
    object_free(x);
}

void fs_notify(t_favoritesave *, t_symbol *, t_symbol *, void *, void *) { post("favoritesave_notify"); }

// Making the class by name yields nothing; only favoritesave_new, through object_alloc, makes one.
void *fs_new_by_name() { return nullptr; }

// Only the copied atom is owned; the view is not freed here.
void fs_free(t_favoritesave *x) {
    if (x->boxes) sysmem_freeptr(x->boxes);
    x->boxes = nullptr;
}

} // namespace

void favoritesave_initclass(void) {
    if (s_favoritesave_class) return;
    t_class *c = class_new("favoritesave", fs_method(fs_new_by_name), fs_method(fs_free), sizeof(t_favoritesave),
                           nullptr, 0);
    if (!c) return;
    class_addmethod(c, fs_method(fs_gettext), "gettext", AT_CANT, 0);
    class_addmethod(c, fs_method(fs_getcmd), "getcmd", AT_CANT, 0);
    class_addmethod(c, fs_method(fs_getcount), "getcount", AT_CANT, 0);
    class_addmethod(c, fs_method(fs_editclicked), "editclicked", 0);
    class_addmethod(c, fs_method(fs_focuslost), "favoritesavefocuslost", AT_CANT, 0);
    class_addmethod(c, fs_method(fs_returnkey), "favoritesavereturnkey", AT_CANT, 0);
    class_addmethod(c, fs_method(fs_cleanup), "cleanup", 0);
    class_addmethod(c, fs_method(fs_notify), "notify", AT_CANT, 0);
    class_register(fsym("nobox"), c);
    s_favoritesave_class = c;
}

t_favoritesave *favoritesave_new(t_object *view, PatcherFrameComponent *frame, t_symbol *cmd, long count,
                                 t_atom *boxes) {
    // Example: a strip finished at 5000 ms and a request comes at 5600 ms; 600 is below 1000, so
    // the request gets null.
    if (!view) return nullptr;
    if (s_lastfinished != 0 && systime_ms() - s_lastfinished < kRefuseMs) return nullptr;
    favoritesave_initclass();
    auto *x = s_favoritesave_class ? static_cast<t_favoritesave *>(object_alloc(s_favoritesave_class)) : nullptr;
    if (!x) return nullptr;
    x->view = view;
    x->cmd = cmd;
    x->count = count;
    x->boxes = nullptr;
    x->snippetid = -1;
    // Only the first atom names anything (the suggested name's class); the
    // count need not say how many atoms the caller's array holds.
    if (count > 0 && boxes) {
        // One atom is copied, the only one favoritesave_suggestname reads.
        x->boxes = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(sizeof(t_atom))));
        if (x->boxes) *x->boxes = *boxes;
    }
    if (frame) frame->showFavoriteSave(&x->ob);
    return x;
}

char *favoritesave_suggestname(t_favoritesave *x) {
    // Null unless a first atom was kept and holds an object.
    if (!x || !x->boxes || x->count < 1 || atom_gettype(x->boxes) != AT_OBJ) return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(x->boxes));
    if (!o) return nullptr;
    // For a box, the object inside it names the snippet.
    if (jbox_cast(o))
        if (t_object *inner = jbox_get_object(o)) o = inner;
    t_symbol *cls = object_classname(o);
    const char *name = cls ? cls->name : "";
    // Sized for this call: a class name may be of any length.
    const int n = std::snprintf(nullptr, 0, "snippet-%s%.3ld", name, s_serial);
    if (n < 0) return nullptr;
    auto *out = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n) + 1));
    if (out) std::snprintf(out, static_cast<size_t>(n) + 1, "snippet-%s%.3ld", name, s_serial);
    return out;
}

long favoritesave_serial(void) { return s_serial; }
void favoritesave_setserial(long serial) { s_serial = serial; }
uint32_t favoritesave_lastfinished(void) { return s_lastfinished; }
void favoritesave_setlastfinished(uint32_t ms) { s_lastfinished = ms; }

// ---- FavoriteSaveComponent

FavoriteSaveComponent::FavoriteSaveComponent(PatcherFrameComponent &f) : frame(f) {
    nameField = std::make_unique<ClearableTextEditor>(false);
    nameField->setBackgroundColour(juce::Colours::white);
    nameField->setHasClearButton(true);
    nameField->setHasMagnifyingGlass(false);
    // The find bar's margins: the text sits in the middle of a short field.
    nameField->setMargins(5, 1);
    nameField->getEditor().addListener(this);
    addAndMakeVisible(*nameField);

    browserButton = std::make_unique<UnderlinedButton>(fs_tr("View in Browser"));
    browserButton->setFont(fs_font(juce::Font::bold), false, juce::Justification::centredLeft);
    browserButton->changeWidthToFitText();
    browserButton->setColour(juce::HyperlinkButton::textColourId, fs_colour("favicolor", juce::Colours::white));
    browserButton->addListener(this);
    addChildComponent(*browserButton);

    // Listening to children too means mouseEnter and mouseExit also fire while the pointer is over
    // the field or the button.
    addMouseListener(this, true);
}

FavoriteSaveComponent::~FavoriteSaveComponent() {
    // The timer is stopped first so timerCallback cannot run while the component is being torn
    // down.
    stopTimer();
    removeMouseListener(this);
    if (listening) frame.removeComponentListener(this);
    nameField->getEditor().removeListener(this);
    browserButton->removeListener(this);
    if (t_object *o = owner) {
        owner = nullptr;
        object_method(o, fsym("cleanup"));
    }
}

juce::Button &FavoriteSaveComponent::getBrowserButton() { return *browserButton; }
juce::Component &FavoriteSaveComponent::getNameField() { return *nameField; }
juce::TextEditor &FavoriteSaveComponent::getNameEditor() { return nameField->getEditor(); }

void FavoriteSaveComponent::setOwner(t_object *o) {
    // A request that replaces one still shown ends the earlier one, which
    // would otherwise never hear its "cleanup".
    if (t_object *old = owner; old && old != o) {
        owner = nullptr;
        stopTimer();
        fading = false;
        object_method(old, fsym("cleanup"));
    }
    owner = o;
    // Without an owner, or one that does not answer "getcount", the count stays 1, so no browser
    // button appears after a save.
    count = 1;
    if (owner) object_method(owner, fsym("getcount"), &count);
}

void FavoriteSaveComponent::activate(bool on) {
    // Starting an edit: the owner's suggested name fills the field, every flag from the last edit
    // is reset, the strip is placed by the toolbar and shown at full opacity, and the field takes
    // keyboard focus with the name selected.
    if (on) {
        char *text = nullptr;
        if (owner) object_method(owner, fsym("gettext"), &text);
        nameField->getEditor().setText(juce::String::fromUTF8(text ? text : ""), false);
        if (text) sysmem_freeptr(text);
        stopTimer();
        fading = false;
        setAlpha(1.0f);
        layout();
        frame.addAndMakeVisible(this);
        toFront(false);
        nameField->setVisible(true);
        browserButton->setVisible(false);
        finished = returnPressed = cancelled = fadeOnExit = false;
        active = true;
        resized();
        repaint();
        nameField->getEditor().selectAll();
        nameField->getEditor().grabKeyboardFocus();
        // The frame listener is added once; listening guards against a second registration.
        if (!listening) frame.addComponentListener(this);
        listening = true;
        return;
    }
    // Finishing: cancelled must already be set by the caller, since it picks the delay (1000 or
    // 3000 ms) and hides the browser button.
    if (listening) frame.removeComponentListener(this);
    listening = false;
    active = false;
    nameField->setVisible(false);
    startTimer(cancelled ? kCancelledMs : kSavedMs);
    finished = true;
    if (count > 1 && !cancelled) {
        browserButton->setVisible(true);
        resized();
    }
    repaint();
    // Start of the refusal window checked by favoritesave_new.
    s_lastfinished = systime_ms();
    // 0 means "never".
    if (s_lastfinished == 0) s_lastfinished = 1;
}

void FavoriteSaveComponent::layout() {
    // Without an owner or a toolbar item for its command the strip keeps its old bounds.
    if (!owner) return;
    t_symbol *cmd = nullptr;
    object_method(owner, fsym("getcmd"), &cmd);
    PatcherToolbarItemComponent *item = cmd ? frame.getToolbarItemForCommand(cmd) : nullptr;
    if (!item) return;
    // Beside the button, level with it: its right edge and its bottom, in
    // the frame's coordinates.
    const auto r = frame.getLocalArea(item, item->getLocalBounds());
    int x = r.getRight();
    // Example: frame 600 wide, strip 300, button right edge at 400; 700 passes 600, so x becomes
    // 300 and the strip ends at the frame's edge.
    if (x + stripWidth > frame.getWidth()) x = frame.getWidth() - stripWidth;
    // bottom minus height is the button's top, so the strip lies exactly level with the button.
    setBounds(x, r.getBottom() - r.getHeight(), stripWidth, r.getHeight());
}

void FavoriteSaveComponent::resized() {
    const int w = getWidth(), h = getHeight();
    labelX = 18;
    // Example: w 300 gives x0 99, so the field is 183 wide (300 - 18 - 99) with 6 pixels above and
    // below; the button starts 50 further right at the same width.
    const int x0 = static_cast<int>(0.33 * w);
    if (nameField->isVisible()) nameField->setBounds(x0, 6, (w - 18) - x0, h - 12);
    if (browserButton->isVisible()) browserButton->setBounds(x0 + 50, 6, (w - 18) - x0, h - 12);
}

juce::String FavoriteSaveComponent::getPhaseText() const {
    if (!finished) return fs_tr("Save Snippet");
    return cancelled ? fs_tr("Save cancelled") : fs_tr("Snippet saved!");
}

void FavoriteSaveComponent::paint(juce::Graphics &g) {
    g.fillAll(fs_colour("patcher_io_connected_outside", juce::Colour(0xff4a4a4a)));
    g.setColour(juce::Colours::white);
    g.setFont(fs_font(juce::Font::plain));
    // The phase text is drawn in a box 100 pixels wide starting at labelX, clipped when longer.
    g.drawText(getPhaseText(), labelX, 0, 100, getHeight(), juce::Justification::centredLeft, true);
}

// ---- ending an edit

void FavoriteSaveComponent::textEditorReturnKeyPressed(juce::TextEditor &editor) {
    // Once finished, further key events on the field are ignored.
    if (!active) return;
    const juce::String text = editor.getText();
    // Set before the owner saves, so a focus loss the save itself causes is not taken as a cancel.
    returnPressed = true;
    if (owner) object_method(owner, fsym("favoritesavereturnkey"), const_cast<char *>(text.toRawUTF8()));
    activate(false);
}

// Escape ends the edit the same way a focus loss does: a cancel.
void FavoriteSaveComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { focusLost(); }

void FavoriteSaveComponent::textEditorFocusLost(juce::TextEditor &) { focusLost(); }

void FavoriteSaveComponent::focusLost() {
    if (!active) return;
    const juce::String text = nameField->getEditor().getText();
    if (owner) object_method(owner, fsym("favoritesavefocuslost"), const_cast<char *>(text.toRawUTF8()));
    // The owner hears the text either way; the strip cancels only when no return key came first
    // and no cancel is already under way.
    if (!returnPressed && !cancelled) {
        cancelled = true;
        activate(false);
    }
}

void FavoriteSaveComponent::buttonClicked(juce::Button *) {
    if (owner) object_method(owner, fsym("editclicked"));
    // Clicking the button fades the strip at once rather than waiting for the timer.
    fade();
}

// ---- fading

void FavoriteSaveComponent::timerCallback() {
    stopTimer();
    // A running timer during a fade means the fade has run its full length.
    if (fading) {
        finishFade();
        return;
    }
    // With the pointer over the strip the fade is put off until mouseExit sees fadeOnExit.
    if (!isMouseOver(true)) {
        fade();
        return;
    }
    fadeOnExit = true;
}

void FavoriteSaveComponent::mouseEnter(const juce::MouseEvent &) { mouseInside = true; }

void FavoriteSaveComponent::mouseExit(const juce::MouseEvent &e) {
    // Moving onto the field or the button is not leaving the strip.
    if (getLocalBounds().contains(e.getEventRelativeTo(this).getPosition())) return;
    mouseInside = false;
    if (fadeOnExit && !fading) fade();
}

void FavoriteSaveComponent::fade() {
    // A second call during a fade would restart the animation and its timer; it is ignored.
    if (fading) return;
    fading = true;
    fadeOnExit = false;
    stopTimer();
    // Alpha only: the strip neither moves nor shrinks while it goes.
    juce::Desktop::getInstance().getAnimator().animateComponent(this, getBounds(), 0.0f, kFadeMs, false, 1.0, 1.0);
    startTimer(kFadeMs);
}

void FavoriteSaveComponent::finishFade() {
    // The animation is cancelled in case the timer fires first, then alpha is reset so the strip
    // is opaque when shown again.
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
    fading = false;
    setVisible(false);
    setAlpha(1.0f);
    // Taken out of the frame, which activate added it to, before the owner is told to clean up.
    if (auto *parent = getParentComponent()) parent->removeChildComponent(this);
    if (t_object *o = owner) {
        owner = nullptr;
        object_method(o, fsym("cleanup"));
    }
}

void FavoriteSaveComponent::componentMovedOrResized(juce::Component &, bool, bool) {
    // While editing, the strip follows the toolbar button when the frame moves or resizes.
    if (active) layout();
}
