/*
 * The title, search field and autosave-snapshot controls.
 */
#include "patcherwindow/toolbartitle.h"

#include <cstring>
#include <string>

#include "kivo/attr.h"
#include "kivo/charset.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/registry.h"
#include "patcherwindow/patchertoolbaritem.h"

// The nobox object behind the title item; it attaches to the patcher of the active view to learn
// when the title changes.
struct t_toolbartitle {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *control;
    ToolbarTitleComponent *component; // owned by the item
    t_object *patcher;                // attached; forgotten when freed
};

struct t_toolbarsearchbar {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *control;
    ToolbarSearchBarComponent *component; // owned by the item
};

// The view is watched for its owner changing, and the snapshot owner for its autosave-snapshot
// state.
struct t_toolbarautosavesnapshot {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *control;
    ToolbarAutosavesnapshotComponent *component; // owned by the item
    t_object *view;                              // attached; forgotten when freed
    t_object *snapshotOwner;                     // attached; forgotten when freed
};

namespace {

// Converts any function pointer to the class system's `method` type by way of a plain
// function-pointer type.
template <class F> method tt_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

t_symbol *tt_sym(const char *s) { return gensym(s); }

t_object *tt_view(PatcherToolbarItemComponent *item) { return item ? item->getActivePatcherview() : nullptr; }

// A null data object gives null, which never equals a real attribute name, so callers' comparisons
// simply fail.
t_symbol *tt_data_name(t_object *data) {
    return data ? static_cast<t_symbol *>(object_method(data, tt_sym("getname"))) : nullptr;
}

// A missing or empty system font name falls back to Arial before the replacement; a name without
// "Regular" comes back unchanged.
juce::String system_font_name(const char *weight) {
    t_symbol *s = systemfontsym();
    juce::String name = juce::String::fromUTF8(s && s->name[0] ? s->name : "Arial");
    return name.replace("Regular", weight);
}

// The system font with "Regular" in its name replaced by `weight`, through
// Kivo's own font lookup (the UI library alone does not find the system
// font's faces by family). A name without "Regular" has no weight to
// replace: "Bold" then takes the family's bold face so that it still
// stands apart; any other weight is the plain face.
juce::Font weightedSystemFont(const char *weight, float height) {
    const juce::String name = system_font_name(weight);
    // Replacing "Regular" with "Regular" leaves the name as is, so this tests only whether the
    // system name has a weight word. Examples: "Foo Regular" with "Bold" becomes "Foo Bold" with
    // bold false (the weight is in the name); "Arial" with "Bold" stays "Arial" with bold true.
    const bool bold = !system_font_name("Regular").contains("Regular") && std::strcmp(weight, "Bold") == 0;
    t_jfont *f = jfont_create(name.toRawUTF8(), JGRAPHICS_FONT_SLANT_NORMAL,
                              bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL, height);
    // When the font cannot be created, a UI-library font is built by name with the same height and
    // weight.
    if (!f) return juce::Font(name, height, bold ? juce::Font::bold : juce::Font::plain);
    // The UI font holds the typeface by reference count, so it stays valid after the created font
    // is destroyed on the next line.
    juce::Font font = juce::Font(f->font.getTypefacePtr()).withHeight(height);
    jfont_destroy(f);
    return font;
}

} // namespace

// ---- the title

ToolbarTitleComponent::ToolbarTitleComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
    : ToolbarControlComponent(i, o, c) {}

// Title fonts are 16 px high, in the weight named by `weight`.
juce::Font ToolbarTitleComponent::titleFont(const char *weight) { return weightedSystemFont(weight, 16.0f); }

// Splits at the last space: everything up to and including it is drawn bold from x = 4, and the
// rest lighter, starting right where the bold text ends. Example: "My Patch" in width 200 with "My
// " 25 px wide gives a second run "Patch" at x 29, 171 wide. With no space the second part equals
// the title and is dropped, and it is also dropped when the bold part reaches within 5 px of the
// right edge.
std::vector<ToolbarTitleComponent::Run> ToolbarTitleComponent::layoutTitle(const juce::String &title, int width,
                                                                           int height) {
    std::vector<Run> runs;
    const int space = title.lastIndexOfChar(' ');
    const juce::String first = space >= 0 ? title.substring(0, space + 1) : title;
    const juce::Font bold = titleFont("Bold");
    runs.push_back({first, bold, {4, 0, std::max(0, width - 4), height}});
    const int r = static_cast<int>(bold.getStringWidthFloat(first)) + 4;
    if (r < width - 5) {
        const juce::String second = space >= 0 ? title.substring(space + 1) : title;
        if (second != title) runs.push_back({second, titleFont("Light"), {r, 0, width - r, height}});
    }
    return runs;
}

// Draws nothing without a view; the title uses the on colour while the view has focus and the off
// colour otherwise, each run cut with an ellipsis when too long.
void ToolbarTitleComponent::paint(juce::Graphics &g) {
    t_object *view = tt_view(item);
    if (!view) return;
    juce::Colour on, off;
    getEnabledColors(on, off);
    const bool focused = object_method(view, tt_sym("hasfocus")) != nullptr;
    t_symbol *title = object_attr_getsym(view, tt_sym("title"));
    g.setColour(focused ? on : off);
    for (const Run &run : layoutTitle(juce::String::fromUTF8(title ? title->name : ""), getWidth(), getHeight())) {
        g.setFont(run.font);
        g.drawText(run.text, run.area, juce::Justification::centredLeft, true);
    }
}

namespace {

t_class *s_title_class = nullptr;

// The patcher is attached later, in createcomponent, once there is a view to read it from.
void *title_new(PatcherToolbarItemComponent *item, t_jcontrol *control) {
    auto *x = static_cast<t_toolbartitle *>(object_alloc(s_title_class));
    if (!x) return nullptr;
    x->item = item;
    x->control = control;
    x->component = nullptr;
    x->patcher = nullptr;
    return x;
}

void title_free(t_toolbartitle *x) {
    if (x->patcher) object_detach_byptr(x, x->patcher);
}

// Detaches from any earlier patcher before attaching to the current view's, so the object is
// attached to at most one patcher even if a component is created again.
void title_createcomponent(t_toolbartitle *x, juce::Component **out) {
    x->component = new ToolbarTitleComponent(x->item, &x->ob, x->control);
    if (out) *out = x->component;
    t_object *view = tt_view(x->item);
    if (x->patcher) object_detach_byptr(x, x->patcher);
    x->patcher = view ? patcherview_get_patcher(view) : nullptr;
    if (x->patcher) object_attach_byptr_register(x, x->patcher, tt_sym("nobox"));
}

// Only the attached patcher's notifications count; its freeing clears the pointer so title_free
// does not detach from a dead object.
void title_notify(t_toolbartitle *x, t_symbol *, t_symbol *msg, t_object *sender, t_object *data) {
    if (!sender || sender != x->patcher) return;
    if (msg == tt_sym("free")) {
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
    } else if (msg == tt_sym("attr_modified") && tt_data_name(data) == tt_sym("title") && x->component) {
        x->component->repaint();
    }
}

} // namespace

// The static is set only after registering, and a second call returns at once.
void toolbartitle_initclass() {
    if (s_title_class) return;
    t_class *c = class_new("toolbartitle", tt_method(title_new), tt_method(title_free), sizeof(t_toolbartitle),
                           nullptr, AT_CANT, 0);
    class_addmethod(c, tt_method(title_createcomponent), "createcomponent", AT_CANT, 0);
    class_addmethod(c, tt_method(title_notify), "notify", AT_CANT, 0);
    class_register(tt_sym("nobox"), c);
    s_title_class = c;
}

// ---- the search field

juce::String toolbarsearchbar_request(const char *text) {
    // Room for the encoded text: 520 bytes with its terminator.
    constexpr size_t kEncodedRoom = 519;
    // Builds "#search/" followed by the URL-encoded text, capped at kEncodedRoom encoded bytes.
    // `piece` holds up to four encoded bytes of three characters each plus the terminator.
    std::string encoded;
    const char *p = text ? text : "";
    char piece[3 * 4 + 1];
    while (*p) {
        // One whole UTF-8 character at a time, so a cut never splits one.
        size_t n = 1;
        // Lead bytes 0xF0 and up start 4-byte characters, 0xE0 and up 3, 0xC0 and up 2; ASCII and
        // stray continuation bytes are taken one at a time.
        const auto lead = static_cast<unsigned char>(*p);
        if (lead >= 0xf0) n = 4;
        else if (lead >= 0xe0) n = 3;
        else if (lead >= 0xc0) n = 2;
        char one[5] = {0, 0, 0, 0, 0};
        size_t k = 0;
        // Stops at the terminator, so a character cut short at the end of the text is never read
        // past.
        while (k < n && p[k]) {
            one[k] = p[k];
            ++k;
        }
        charset_urlencode(one, piece);
        // Stops at the first character that would not fit, keeping a prefix: with 517 bytes used,
        // a 6-byte piece would make 523 > 519, so it and everything after are dropped.
        if (encoded.size() + std::strlen(piece) > kEncodedRoom) break;
        encoded += piece;
        p += k;
    }
    return juce::String("#search/") + juce::String::fromUTF8(encoded.c_str());
}

// The field's background is the off colour and its magnifying glass the toolbar background; the
// mouse listener covers the field's children, so pointer enter and exit over the field reach the
// base class, which passes them to the item.
ToolbarSearchBarComponent::ToolbarSearchBarComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
    : ToolbarControlComponent(i, o, c), searchField(std::make_unique<ClearableTextEditor>(true)) {
    juce::Colour on, off, background;
    getEnabledColors(on, off);
    getBackgroundColor(background);
    searchField->setBackgroundColour(off);
    searchField->setMagnifyingGlassColour(background);
    searchField->setHasClearButton(true);
    searchField->setHasMagnifyingGlass(true);
    searchField->getEditor().addListener(this);
    searchField->addClearableTextEditorListener(this);
    searchField->addMouseListener(this, true);
    addAndMakeVisible(*searchField);
}

// Removes the listeners added in the constructor before the field is destroyed with the members.
ToolbarSearchBarComponent::~ToolbarSearchBarComponent() {
    searchField->getEditor().removeListener(this);
    searchField->removeMouseListener(this);
}

// The off colour depends on enablement, so the field's background is set again before the usual
// repaint.
void ToolbarSearchBarComponent::enablementChanged() {
    juce::Colour on, off;
    getEnabledColors(on, off);
    searchField->setBackgroundColour(off);
    ToolbarControlComponent::enablementChanged();
}

// The field is 22 px high and centred vertically: a height of 30 puts it at y 4.
void ToolbarSearchBarComponent::resized() { searchField->setBounds(0, getHeight() / 2 - 11, getWidth(), 22); }

// Return always searches; typing searches only when a live search target exists.
void ToolbarSearchBarComponent::textEditorReturnKeyPressed(juce::TextEditor &) { performSearch(false); }

void ToolbarSearchBarComponent::textEditorTextChanged(juce::TextEditor &) { performSearch(true); }

// A live search needs the owner to report a target through wantslivesearch; otherwise only Return
// sends the text.
void ToolbarSearchBarComponent::performSearch(bool live) {
    if (live) {
        t_object *target = nullptr;
        method fn = nullptr;
        object_method(owner, tt_sym("wantslivesearch"), &target, &fn);
        if (!target) return;
    }
    const juce::String text = searchField->getEditor().getText();
    object_method(owner, tt_sym("performsearch"), const_cast<char *>(text.toRawUTF8()));
}

namespace {

t_class *s_searchbar_class = nullptr;

void *searchbar_new(PatcherToolbarItemComponent *item, t_jcontrol *control) {
    auto *x = static_cast<t_toolbarsearchbar *>(object_alloc(s_searchbar_class));
    if (!x) return nullptr;
    x->item = item;
    x->control = control;
    x->component = nullptr;
    return x;
}

void searchbar_free(t_toolbarsearchbar *) {}

void searchbar_createcomponent(t_toolbarsearchbar *x, juce::Component **out) {
    x->component = new ToolbarSearchBarComponent(x->item, &x->ob, x->control);
    if (out) *out = x->component;
}

// Clears both outputs first, so callers see null unless the view has an "owner" object; the
// function returned is that owner's performsearch method, which may be null.
void searchbar_wantslivesearch(t_toolbarsearchbar *x, t_object **target, method *fn) {
    if (target) *target = nullptr;
    if (fn) *fn = nullptr;
    t_object *view = tt_view(x->item);
    t_object *owner = view ? object_attr_getobj(view, tt_sym("owner")) : nullptr;
    if (!owner) return;
    if (target) *target = owner;
    if (fn) *fn = my_object_getmethod(owner, tt_sym("performsearch"));
}

using t_search_fn = void (*)(t_object *, const char *);

// Calls the view owner's performsearch directly with the text (null becomes ""); only without one
// does the search go to a new "unibrowser" object with the encoded request.
void searchbar_performsearch(t_toolbarsearchbar *x, const char *text) {
    t_object *target = nullptr;
    method fn = nullptr;
    searchbar_wantslivesearch(x, &target, &fn);
    if (target && fn) {
        reinterpret_cast<t_search_fn>(reinterpret_cast<void (*)()>(fn))(target, text ? text : "");
        return;
    }
    // The documentation window takes the search; without its class there
    // is nothing to show it in.
    if (!class_findbyname(tt_sym("nobox"), tt_sym("unibrowser"))) return;
    const juce::String request = toolbarsearchbar_request(text);
    object_new(tt_sym("nobox"), tt_sym("unibrowser"), gensym(request.toRawUTF8()));
}

} // namespace

// The static is set only after registering, and a second call returns at once.
void toolbarsearchbar_initclass() {
    if (s_searchbar_class) return;
    t_class *c = class_new("toolbarsearchbar", tt_method(searchbar_new), tt_method(searchbar_free),
                           sizeof(t_toolbarsearchbar), nullptr, AT_CANT, 0);
    class_addmethod(c, tt_method(searchbar_createcomponent), "createcomponent", AT_CANT, 0);
    class_addmethod(c, tt_method(searchbar_wantslivesearch), "wantslivesearch", AT_CANT, 0);
    class_addmethod(c, tt_method(searchbar_performsearch), "performsearch", AT_CANT, 0);
    class_register(tt_sym("nobox"), c);
    s_searchbar_class = c;
}

// ---- the autosave-snapshot check box

ToolbarAutosavesnapshotComponent::ToolbarAutosavesnapshotComponent(PatcherToolbarItemComponent *i, t_object *o,
                                                                   t_jcontrol *c)
    : ToolbarControlComponent(i, o, c), checkBox(std::make_unique<CheckBoxToggleButton>("Autosave Snapshot")) {
    // The box never takes keyboard focus, toggles as soon as the button is pressed, and is sized
    // to its white text in the light 14 px system font.
    checkBox->addListener(this);
    checkBox->setWantsKeyboardFocus(false);
    checkBox->setClickingTogglesState(true);
    checkBox->setTriggeredOnMouseDown(true);
    checkBox->setColour(juce::ToggleButton::textColourId, juce::Colours::white);
    checkBox->font = weightedSystemFont("Light", 14.0f);
    checkBox->changeWidthToFitText();
    addAndMakeVisible(*checkBox);
}

ToolbarAutosavesnapshotComponent::~ToolbarAutosavesnapshotComponent() { checkBox->removeListener(this); }

// Leaves a 2 px margin around the check box.
void ToolbarAutosavesnapshotComponent::resized() { checkBox->setBounds(getLocalBounds().reduced(2)); }

// Sends the new toggle state as 0 or 1 packed in a pointer to this object's own setstate, which
// passes it to the snapshot owner.
void ToolbarAutosavesnapshotComponent::buttonClicked(juce::Button *) {
    object_method(owner, tt_sym("setstate"), reinterpret_cast<void *>(static_cast<t_ptr_int>(checkBox->getToggleState())));
}

namespace {

t_class *s_snapshot_class = nullptr;

// A non-null result from the owner means on. The box is updated without notification, so
// buttonClicked does not fire and send the state straight back.
void snapshot_updatestate(t_toolbarautosavesnapshot *x) {
    if (!x->snapshotOwner || !x->component) return;
    const bool on = object_method(x->snapshotOwner, tt_sym("getautosavesnapshotstate")) != nullptr;
    x->component->getCheckBox().setToggleState(on, juce::dontSendNotification);
}

// Moves the attachment from the old owner to the view's current "owner" object, or to none for a
// null view, then syncs the box with the new owner's state.
void snapshot_updateowner(t_toolbarautosavesnapshot *x, t_object *view) {
    if (x->snapshotOwner) object_detach_byptr(x, x->snapshotOwner);
    x->snapshotOwner = view ? object_attr_getobj(view, tt_sym("owner")) : nullptr;
    if (!x->snapshotOwner) return;
    object_attach_byptr_register(x, x->snapshotOwner, tt_sym("nobox"));
    snapshot_updatestate(x);
}

void *snapshot_new(PatcherToolbarItemComponent *item, t_jcontrol *control) {
    auto *x = static_cast<t_toolbarautosavesnapshot *>(object_alloc(s_snapshot_class));
    if (!x) return nullptr;
    x->item = item;
    x->control = control;
    x->component = nullptr;
    x->view = nullptr;
    x->snapshotOwner = nullptr;
    return x;
}

// Detaches from whatever is still attached; notify clears the pointers of freed objects so neither
// is stale here.
void snapshot_free(t_toolbarautosavesnapshot *x) {
    if (x->snapshotOwner) object_detach_byptr(x, x->snapshotOwner);
    if (x->view) object_detach_byptr(x, x->view);
}

// Re-attaches to the active view, detaching from any earlier one, then follows that view's owner.
void snapshot_createcomponent(t_toolbarautosavesnapshot *x, juce::Component **out) {
    x->component = new ToolbarAutosavesnapshotComponent(x->item, &x->ob, x->control);
    if (out) *out = x->component;
    if (x->view) object_detach_byptr(x, x->view);
    x->view = tt_view(x->item);
    if (!x->view) return;
    object_attach_byptr_register(x, x->view, tt_sym("nobox"));
    snapshot_updateowner(x, x->view);
}

// Without a snapshot owner the click changes only the box.
void snapshot_setstate(t_toolbarautosavesnapshot *x, t_atom_long state) {
    if (x->snapshotOwner)
        object_method(x->snapshotOwner, tt_sym("setautosavesnapshotstate"), reinterpret_cast<void *>(static_cast<t_ptr_int>(state)));
}

// Notifications from the view re-follow its owner when the "owner" attribute changes, or drop both
// the owner and the view when it is freed; notifications from the owner refresh the box or forget
// the freed owner.
void snapshot_notify(t_toolbarautosavesnapshot *x, t_symbol *, t_symbol *msg, t_object *sender, t_object *data) {
    if (!sender) return;
    if (sender == x->view) {
        if (msg == tt_sym("free")) {
            snapshot_updateowner(x, nullptr);
            object_detach_byptr(x, x->view);
            x->view = nullptr;
        } else if (msg == tt_sym("attr_modified") && tt_data_name(data) == tt_sym("owner")) {
            snapshot_updateowner(x, x->view);
        }
    } else if (sender == x->snapshotOwner) {
        if (msg == tt_sym("free")) {
            object_detach_byptr(x, x->snapshotOwner);
            x->snapshotOwner = nullptr;
        } else if (msg == tt_sym("updateautosavesnapshotstate")) {
            snapshot_updatestate(x);
        }
    }
}

} // namespace

// setstate is registered as AT_LONG, so it takes an integer argument; the static guard makes a
// second call a no-op.
void toolbarautosavesnapshot_initclass() {
    if (s_snapshot_class) return;
    t_class *c = class_new("toolbarautosavesnapshot", tt_method(snapshot_new), tt_method(snapshot_free),
                           sizeof(t_toolbarautosavesnapshot), nullptr, AT_CANT, 0);
    class_addmethod(c, tt_method(snapshot_createcomponent), "createcomponent", AT_CANT, 0);
    class_addmethod(c, tt_method(snapshot_setstate), "setstate", AT_LONG, 0);
    class_addmethod(c, tt_method(snapshot_notify), "notify", AT_CANT, 0);
    class_register(tt_sym("nobox"), c);
    s_snapshot_class = c;
}
