/*
 * The code box ("codebox"): a box that holds a piece of code, saved in its
 * box dictionary as "code", and shows it in every patcher view in a code
 * editor framed by a bar with a compile button (ui/codebox.h). Compiling
 * is the host's: the box passes "compile" on to its "compiletarget", and
 * the host answers with "seterror", "clearerrors" and "highlight_range".
 *
 * Invariants:
 * - `views` lists one entry per view that shows the box, oldest first; the
 *   first entry whose component is alive is "the first view". The views
 *   own the components: an entry holds a safe pointer, so a component a
 *   view deleted without telling the box reads as gone, never as freed
 *   memory.
 * - `code` is null or an owned NUL-terminated UTF-8 text; it changes only
 *   by "setcode", "updatecode" (so "jsave") and the removal of a view.
 * - `errors` owns its dictionaries; every view's editor shows each of them.
 *
 * Main thread only.
 */
#include "objects/codebox_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kernel/classhelp.h"
#include "kivo/kivo.h"
#include "kivo/stringobj.h"
#include "prefs/styles.h"
#include "prefs/translation.h"
#include "ui/codebox.h"

namespace {

using kivo::classhelp::as_method;

constexpr long kCodeBoxFlags = JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH; // 67

t_symbol *cb_sym(const char *s) { return gensym(s); }

struct CodeBoxView {
    t_object *view;
    juce::Component::SafePointer<CodeBoxComponent> component;
};

// The state shared by every view. Code, errors and attributes are kept here once, but each view's
// editor holds its own document: codebox_newpatcherview and codebox_setcode fill those documents
// from code, and codebox_updatecode reads the first view's document back into it.
struct t_codebox {
    t_jbox b;
    t_symbol *syntax;
    int32_t margin;
    long insidebar;
    std::vector<CodeBoxView> *views; // owned; components borrowed from the views
    char *code;                      // owned (sysmem), or null
    t_object *compiletarget;         // borrowed, or null
    t_linklist *errors;              // owned, with its dictionaries
    char dirty;
    // In codebox_notify, a set drawermode keeps a locked view's editor writable and makes the box
    // take its size from the view's rect.
    char drawermode;
    t_jrgba textcolor;
    t_jrgba bgcolor;
};

// This is set only once registration has succeeded, so it also serves as the guard in
// codebox_initclass.
t_class *g_codebox_class = nullptr;

// Each double channel is narrowed to float. Nothing is clamped here, so out-of-range values reach
// juce unchanged.
juce::Colour cb_colour(const t_jrgba &c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// Entries whose component a view deleted are dropped first.
std::vector<CodeBoxView> &cb_views(t_codebox *x) {
    // This list is handed out once the box has dropped its own list in codebox_free, so callers
    // loop over nothing instead of dereferencing null.
    static std::vector<CodeBoxView> none;
    if (!x->views) return none;
    auto &v = *x->views;
    // A SafePointer reads null once its component is deleted, so every entry left has a live
    // component. This is why loops over the result dereference components without checking them.
    v.erase(std::remove_if(v.begin(), v.end(), [](const CodeBoxView &e) { return e.component == nullptr; }),
            v.end());
    return v;
}

// Returns the oldest live view. codebox_updatecode reads this view's editor, and paste,
// highlight_range and the colour attributes fall back on it.
CodeBoxComponent *cb_first(t_codebox *x) {
    auto &v = cb_views(x);
    return v.empty() ? nullptr : v.front().component.getComponent();
}

// A linear search by view pointer. It returns null when the view has no entry or its component is
// gone.
CodeBoxComponent *cb_component(t_codebox *x, t_object *view) {
    for (auto &e : cb_views(x))
        if (e.view == view) return e.component.getComponent();
    return nullptr;
}

// Copies text into a new sysmem block of strlen + 1 bytes, so "ab" takes 3 bytes ending in NUL,
// and a null text gives a 1-byte empty string. The old block is freed only after the copy exists,
// so a text that points into the old block is still copied correctly.
void cb_setcode(t_codebox *x, const char *text) {
    const size_t n = text ? std::strlen(text) : 0;
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n + 1)));
    if (!copy) return; // the old text is kept
    if (n) std::memcpy(copy, text, n);
    copy[n] = 0;
    if (x->code) sysmem_freeptr(x->code);
    x->code = copy;
}

// A null view counts as unlocked, and any non-zero "locked" char counts as locked.
bool cb_locked(t_object *view) { return view && object_attr_getchar(view, cb_sym("locked")) != 0; }

// With no live view the stored code stays as it was, so jsave still writes the last text the box
// knew.
void codebox_updatecode(t_codebox *x) {
    CodeBoxComponent *c = cb_first(x);
    if (!c) return;
    cb_setcode(x, c->getTextEditor().document.getAllContent().toRawUTF8());
}

// Hands the dictionary to the editor's annotation layer, while the errors list keeps ownership of
// it.
void codebox_add_error(CodeBoxComponent *c, t_dictionary *d) {
    annotation_component_add_annotation_to_editor(c->getTextEditor().annotationComponent.get(), d);
}

// Builds the component for one view, offers it to the view and, if the view takes it, fills it
// with the stored code and errors. Attaching to the view makes its attribute changes arrive in
// codebox_notify, which finds the view through cb_component.
void codebox_newpatcherview(t_codebox *x, t_object *view) {
    if (!x->views || !view) return;
    // A second "newpatcherview" for one view replaces its component.
    if (cb_component(x, view)) {
        auto &v = cb_views(x);
        v.erase(std::remove_if(v.begin(), v.end(), [view](const CodeBoxView &e) { return e.view == view; }), v.end());
    } else {
        // The view is attached only when it is first seen, because in the replacement branch it is
        // already attached.
        object_attach_byptr(x, view);
    }
    auto *c = new CodeBoxComponent(&x->b.b_ob);
    const bool locked = cb_locked(view);
    c->getEditor().setReadOnly(locked && !x->drawermode);
    // The entry is added before the hand-off. If the view later deletes the component, the
    // SafePointer goes null and the next cb_views call drops the entry.
    x->views->push_back({view, c});
    c->setVisible(true);
    c->margin = x->margin;
    c->resized();
    c->insidebar = x->insidebar != 0;
    c->getEditor().setReadOnly(x->insidebar ? true : locked);
    // A zoom factor of 0, a negative one or exactly 1 leaves the new component at its own scale.
    const double zoom = object_attr_getfloat(view, cb_sym("zoomfactor"));
    if (zoom > 0 && zoom != 1.0) c->zoomTo(static_cast<float>(zoom));
    object_method(view, cb_sym("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        // The view had no place for it: nobody else owns it.
        delete c;
        // Prunes the entry pushed above, whose SafePointer the delete has just nulled.
        cb_views(x);
        object_detach_byptr(x, view);
        return;
    }
    // When code is null, the editor keeps whatever text a new component starts with.
    if (x->code) {
        juce::CodeDocument &doc = c->getTextEditor().document;
        doc.replaceAllContent(codeeditor_string_fromutf8(x->code, std::strlen(x->code)));
        // What the view opens with is not an edit: undoing it would empty
        // the box, and the next save would lose the code.
        doc.clearUndoHistory();
    }
    // Errors that were set before this view existed are replayed, so its editor shows the same
    // list as the others.
    if (x->errors)
        for (t_atom_long i = 0, n = linklist_getsize(x->errors); i < n; ++i)
            codebox_add_error(c, static_cast<t_dictionary *>(linklist_getindex(x->errors, i)));
}

// Once the entry is gone, code is refreshed from the view that is now first. When the last view
// goes, the stored text stays as it was.
void codebox_freepatcherview(t_codebox *x, t_object *view) {
    if (!x->views) return; // the box is being freed
    // The view may have dropped the box's component from its tables
    // already (it is deleting it), so the entry goes whatever it answers.
    auto &v = cb_views(x);
    v.erase(std::remove_if(v.begin(), v.end(), [view](const CodeBoxView &e) { return e.view == view; }), v.end());
    object_detach_byptr(x, view);
    codebox_updatecode(x);
}

// Accepts the vis and invis messages and does nothing with them.
void codebox_nothing(t_codebox *, t_object *) {}

// Passes a wheel event to the editor of the view it came from, with the event's position made
// relative to that editor. An unknown view, a null event or a zero delta on both axes is dropped.
void codebox_mousewheeldirect(t_codebox *x, t_object *view, const juce::MouseEvent *e, double dx, double dy) {
    CodeBoxComponent *c = cb_component(x, view);
    if (!c || !e || (dx == 0 && dy == 0)) return;
    juce::MouseWheelDetails w{};
    w.deltaX = static_cast<float>(dx);
    w.deltaY = static_cast<float>(dy);
    JedCodeEditorComponent &editor = c->getEditor();
    editor.mouseWheelMove(e->getEventRelativeTo(&editor), w);
}

// Claims unlocked mouse input only inside the middle band: 16 units clear of the top and bottom,
// and margin clear of each side. With a 200 by 200 rect and margin 4, a point counts when y is in
// [16, 184) and x is in (4, 196). If the rect cannot be read, the answer is 0.
long codebox_wantsunlockedinteraction(t_codebox *x, t_object *view, t_pt pt, long) {
    t_rect r{};
    if (jbox_get_rect_for_view(&x->b.b_ob, view, &r) != 0) return 0;
    return pt.y >= 16 && pt.y < r.height - 16 && pt.x > x->margin && pt.x < r.width - x->margin;
}

long codebox_continuousfocus(t_codebox *) { return 1; }

// Unlike codebox_newpatcherview, a factor of exactly 1 is applied here, so zooming back to 1 takes
// effect. A factor of 0 or below is ignored.
void codebox_notifyzoom(t_codebox *x, t_object *view) {
    CodeBoxComponent *c = cb_component(x, view);
    const double z = object_attr_getfloat(view, cb_sym("zoomfactor"));
    if (c && z > 0) c->zoomTo(static_cast<float>(z));
}

// Writes 1 only when the view's editor has a non-empty selection, and 0 for an unknown view. A
// null out pointer is left alone.
void codebox_cancopy_forview(t_codebox *x, t_object *view, long *out) {
    if (!out) return;
    CodeBoxComponent *c = cb_component(x, view);
    *out = c && !c->getEditor().getHighlightedRegion().isEmpty() ? 1 : 0;
}

void codebox_copy_forview(t_codebox *x, t_object *view) {
    if (CodeBoxComponent *c = cb_component(x, view)) c->getEditor().copyToClipboard();
}

void codebox_selectall_forview(t_codebox *x, t_object *view) {
    if (CodeBoxComponent *c = cb_component(x, view)) c->getEditor().selectAll();
}

// The editor named must be one of this box's: anything else pastes into
// the first view's editor.
void codebox_paste(t_codebox *x, t_symbol *, long ac, t_atom *av) {
    JedCodeEditorComponent *target = nullptr;
    // The atom is only compared by address with each editor and never dereferenced. With no views
    // at all, nothing is pasted.
    if (ac > 0 && atom_gettype(av) == AT_OBJ)
        for (auto &e : cb_views(x))
            if (static_cast<void *>(&e.component->getEditor()) == atom_getobj(av)) target = &e.component->getEditor();
    if (!target)
        if (CodeBoxComponent *c = cb_first(x)) target = &c->getEditor();
    if (target) target->handlePaste();
}

// Pulls the first view's text into code before saving, so edits made there are written. A null
// code writes no "code" key, and codebox_new then starts the box empty.
void codebox_jsave(t_codebox *x, t_dictionary *d) {
    codebox_updatecode(x);
    if (d && x->code) dictionary_appendstring(d, cb_sym("code"), x->code);
}

// Without a compiletarget the message does nothing.
void codebox_compile(t_codebox *x) {
    if (x->compiletarget) object_method(x->compiletarget, cb_sym("compile"));
}

// Accepts only an object of class "string", and a null string pointer is taken as empty text.
void codebox_setcode(t_codebox *x, t_object *s) {
    if (!s || !object_classname_compare(s, cb_sym("string"))) return;
    const char *text = string_getptr(reinterpret_cast<t_string *>(s));
    cb_setcode(x, text ? text : "");
    // cb_setcode keeps the old text when the copy fails, and that old text is then what reaches
    // the editors. Only a null code leaves them untouched.
    if (!x->code) return;
    const juce::String content = codeeditor_string_fromutf8(x->code, std::strlen(x->code));
    for (auto &e : cb_views(x)) {
        juce::CodeDocument &doc = e.component->getTextEditor().document;
        // A transaction on each side makes the replacement a single undo step of its own, apart
        // from any typing before or after it. Unlike a view's opening text, this replacement stays
        // undoable.
        doc.newTransaction();
        doc.replaceAllContent(content);
        doc.newTransaction();
    }
}

// Freeing the list also frees the dictionaries the editors were showing, which is why every view's
// annotations are cleared first.
void codebox_clearerrors(t_codebox *x, t_symbol *, long, t_atom *) {
    for (auto &e : cb_views(x)) e.component->getTextEditor().annotationComponent->clearAnnotations();
    if (x->errors) object_free(x->errors);
    x->errors = linklist_new();
}

// The host's dictionary is cloned, so the host may free its own copy. The clone is shown in each
// live view and kept in errors for views that open later.
void codebox_seterror(t_codebox *x, t_symbol *, long ac, t_atom *av) {
    if (ac < 1 || atom_gettype(av) != AT_OBJ) return;
    auto *d = static_cast<t_object *>(atom_getobj(av));
    if (!d || !object_classname_compare(d, cb_sym("dictionary"))) return;
    t_dictionary *clone = dictionary_clone(reinterpret_cast<t_dictionary *>(d));
    if (!clone) return;
    for (auto &e : cb_views(x)) codebox_add_error(e.component.getComponent(), clone);
    if (!x->errors) x->errors = linklist_new();
    if (x->errors)
        linklist_append(x->errors, clone);
    else
        object_free(clone);
}

// Needs exactly four numeric atoms and acts on the first view only. For example, (-3, 2, 9, 7)
// reaches the editor as (0, 2, 9, 7), and any value above INT_MAX arrives as INT_MAX.
void codebox_highlight_range(t_codebox *x, t_symbol *, long ac, t_atom *av) {
    CodeBoxComponent *c = cb_first(x);
    if (ac != 4 || !c) return;
    for (long i = 0; i < 4; ++i)
        if (atom_gettype(av + i) != AT_LONG && atom_gettype(av + i) != AT_FLOAT) return;
    // Lines and indices past the text land at its end (the document clips
    // positions); anything beyond int is clipped first.
    auto n = [&](long i) {
        // Float atoms are read through atom_getlong, so they arrive as whole numbers before the
        // clamp.
        const t_atom_long v = atom_getlong(av + i);
        return static_cast<int>(std::clamp<t_atom_long>(v, 0, INT_MAX));
    };
    c->getEditor().addHighlightRange(n(0), n(1), n(2), n(3));
}

void codebox_repaint(t_codebox *x) {
    for (auto &e : cb_views(x)) e.component->repaint();
}

// Removes highlight ranges in every live view, not only in the first view that highlight_range
// marks.
void codebox_clear_highlights(t_codebox *x) {
    for (auto &e : cb_views(x)) e.component->getEditor().clearHighlightRanges();
}

// Splits attribute changes by sender: the box's own colour changes go to the first view's
// component, and a change on an attached view goes to that view's component. Every notification,
// handled or not, is then passed on to jbox_notify.
t_kivo_err codebox_notify(t_codebox *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == cb_sym("attr_modified") && data) {
        t_symbol *name = attr_getname(static_cast<t_attr *>(data));
        auto *from = static_cast<t_object *>(sender);
        if (from == &x->b.b_ob) {
            if (name == cb_sym("textcolor")) {
                if (CodeBoxComponent *c = cb_first(x))
                    c->getEditor().setColour(juce::CodeEditorComponent::defaultTextColourId, cb_colour(x->textcolor));
            } else if (name == cb_sym("bgcolor")) {
                if (CodeBoxComponent *c = cb_first(x)) {
                    c->barColour = cb_colour(x->bgcolor);
                    c->repaint();
                }
            }
        } else if (CodeBoxComponent *c = cb_component(x, from)) {
            if (name == cb_sym("zoomfactor")) {
                // This is sent as a message rather than called, so it runs through the class's
                // registered "notifyzoom" method.
                object_method(x, cb_sym("notifyzoom"), from);
            } else if (name == cb_sym("locked")) {
                c->getEditor().setReadOnly(cb_locked(from) && !x->drawermode);
            } else if (name == cb_sym("rect") && x->drawermode) {
                // In drawer mode the box follows the view, taking the view's width and height and
                // placing itself at 0, 0.
                double vr[4] = {0, 0, 0, 0};
                object_attr_getdouble_array(from, cb_sym("rect"), 4, vr);
                t_rect r{0, 0, vr[2], vr[3]};
                jbox_set_rect_for_view(&x->b.b_ob, from, &r);
            }
        }
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Values beyond int32 are clamped to its ends. An unchanged value returns early and skips the
// relayout that resized gives each live component.
t_kivo_err codebox_margin_set(t_codebox *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return 0;
    const t_atom_long v = std::clamp<t_atom_long>(atom_getlong(av), INT32_MIN, INT32_MAX);
    if (v == x->margin) return 0;
    x->margin = static_cast<int32_t>(v);
    for (auto &e : cb_views(x)) {
        e.component->margin = x->margin;
        e.component->resized();
    }
    return 0;
}

// Any non-zero value is stored as 1 and handed to the components as a bool. Views opened later
// copy it in codebox_newpatcherview.
t_kivo_err codebox_insidebar_set(t_codebox *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return 0;
    const long v = atom_getlong(av) != 0 ? 1 : 0;
    if (v == (x->insidebar != 0)) return 0;
    x->insidebar = v;
    for (auto &e : cb_views(x)) e.component->insidebar = v != 0;
    return 0;
}

// Without the box dictionary no object is made. The code and the bgcolor default are set before
// attr_dictionary_process, so saved attributes override the default.
void *codebox_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_codebox *>(object_alloc(g_codebox_class));
    if (!x) return nullptr;
    // If jbox_new fails, the half-built object is freed here before returning null.
    if (jbox_new(&x->b, kCodeBoxFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // Makes the box itself its first inlet.
    x->b.b_firstin = &x->b.b_ob;
    x->syntax = cb_sym(".js");
    x->margin = 4;
    x->insidebar = 0;
    x->code = nullptr;
    const char *code = nullptr;
    if (dictionary_getstring(d, cb_sym("code"), &code) == 0 && code) cb_setcode(x, code);
    x->compiletarget = nullptr;
    x->views = new std::vector<CodeBoxView>();
    x->bgcolor = {0.49019607843137, 0.49803921568627, 0.51764705882353, 1.};
    attr_dictionary_process(x, d);
    x->dirty = 0;
    jbox_ready(&x->b);
    // errors starts as an empty list, so seterror and codebox_newpatcherview have a list to use.
    x->errors = linklist_new();
    return x;
}

void codebox_free(t_codebox *x) {
    if (x->code) sysmem_freeptr(x->code);
    x->code = nullptr;
    // The views delete the components; only the list goes.
    delete x->views;
    // From here on a null views is what codebox_freepatcherview and cb_views test, so a
    // "freepatcherview" that arrives during jbox_free leaves the list alone.
    x->views = nullptr;
    jbox_free(&x->b);
    if (x->errors) object_free(x->errors);
    x->errors = nullptr;
}

// Registers a plain offset attribute with an optional setter. If the class refuses the attribute,
// it is freed here.
void cb_attr(t_class *c, const char *name, const char *type, size_t offset, method set = nullptr) {
    t_object *a = attr_offset_new(name, cb_sym(type), 0, nullptr, set, static_cast<long>(offset));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

// Builds a colour attribute of four float64 values, set through jgraphics_attr_setrgba. It is then
// marked to repaint, to save and to act as a style attribute, with a translated label under the
// "Color" category.
void cb_colour_attr(t_class *c, const char *name, size_t offset, const char *label, const char *preview) {
    t_object *a = attr_offset_array_new(name, cb_sym("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                        static_cast<long>(offset));
    if (!a) return;
    if (class_addattr(c, a) != KIVO_ERR_NONE) {
        object_free(a);
        return;
    }
    class_attr_addattr_parse(c, name, "paint", cb_sym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "preview", cb_sym("symbol"), 0, preview);
    class_attr_addattr_parse(c, name, "style", cb_sym("symbol"), 0, "rgba");
    class_attr_addattr_format(c, name, "label", cb_sym("symbol"), 0, "s", gensym_tr(label));
    class_attr_addattr_parse(c, name, "save", cb_sym("long"), 0, "1");
    class_attr_addattr_format(c, name, "category", cb_sym("symbol"), 0, "s", gensym_tr("Color"));
    class_attr_addattr_parse(c, name, "styleattr", cb_sym("long"), 0, "1");
}

} // namespace

// Registers the class once. g_codebox_class is set only at the end, so a failed attempt leaves it
// null and a later call tries again.
void codebox_initclass(void) {
    if (g_codebox_class) return;
    t_class *c = class_new("codebox", as_method(codebox_new), as_method(codebox_free),
                           static_cast<long>(sizeof(t_codebox)), nullptr, AT_GIMME, 0);
    if (!c) return;
    // codebox_new returns null without a dictionary argument, and it relies on this flag to
    // receive one.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_FONTATTR);

    class_addmethod(c, as_method(codebox_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_mousewheeldirect), "mousewheeldirect", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_wantsunlockedinteraction), "wantsunlockedinteraction", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_continuousfocus), "unlockedinteraction_continuousfocus", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_notifyzoom), "notifyzoom", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_cancopy_forview), "cancopy_forview", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_copy_forview), "copy_forview", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_selectall_forview), "selectall_forview", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_paste), "paste", AT_GIMME, 0);
    class_addmethod(c, as_method(codebox_updatecode), "updatecode", 0);
    class_addmethod(c, as_method(codebox_jsave), "jsave", AT_CANT, 0);
    class_addmethod(c, as_method(codebox_compile), "compile", 0);
    class_addmethod(c, as_method(codebox_setcode), "setcode", AT_OBJ, 0);
    class_addmethod(c, as_method(codebox_clearerrors), "clearerrors", AT_GIMME, 0);
    class_addmethod(c, as_method(codebox_seterror), "seterror", AT_GIMME, 0);
    class_addmethod(c, as_method(codebox_highlight_range), "highlight_range", AT_GIMME, 0);
    class_addmethod(c, as_method(codebox_repaint), "repaint", 0);
    class_addmethod(c, as_method(codebox_clear_highlights), "clear_highlights", 0);

    // A new box defaults to 200 by 200.
    class_attr_addattr_parse(c, "patching_rect", "default", cb_sym("float64"), 0, "0. 0. 200. 200.");
    cb_attr(c, "syntax", "symbol", offsetof(t_codebox, syntax));
    cb_attr(c, "margin", "int32", offsetof(t_codebox, margin), as_method(codebox_margin_set));
    cb_attr(c, "insidebar", "long", offsetof(t_codebox, insidebar), as_method(codebox_insidebar_set));
    cb_attr(c, "dirty", "char", offsetof(t_codebox, dirty));
    cb_attr(c, "drawermode", "char", offsetof(t_codebox, drawermode));
    class_attr_addattr_parse(c, "drawermode", "invisible", cb_sym("long"), 0, "1");
    // The host that compiles the code sets itself here; never saved.
    cb_attr(c, "compiletarget", "object", offsetof(t_codebox, compiletarget));
    class_attr_addattr_parse(c, "compiletarget", "invisible", cb_sym("long"), 0, "1");
    cb_colour_attr(c, "textcolor", offsetof(t_codebox, textcolor), "Text Color", "text_letter");
    cb_colour_attr(c, "bgcolor", offsetof(t_codebox, bgcolor), "Background Color", "rect_fill");
    // The default repeats the values codebox_new writes into bgcolor, so a new box and an
    // attribute reset agree.
    class_attr_addattr_parse(c, "bgcolor", "default", cb_sym("float64"), 0,
                             "0.49019607843137 0.49803921568627 0.51764705882353 1.");
    class_attr_stylemap(c, "bgcolor", "clearcolor");
    // The class is registered in the "box" namespace.
    class_register(cb_sym("box"), c);
    g_codebox_class = c;
}
