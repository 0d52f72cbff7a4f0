/*
 * The snapshot window, its list box and the toolbar snapshot menu.
 *
 * Invariants:
 * - The window owns its patcher (and through it its view and list box);
 *   every other object it names (active view, snapshot object, drawer
 *   controller, application) is borrowed and attached, and a "free" from
 *   it clears the pointer before anything reads it again.
 * - The list box's "refobject" is the window's snapshot object or null;
 *   the window clears it before it forgets the object.
 * - A list box and its component know each other; whichever goes first
 *   clears the other's pointer.
 * - List rows: row 0 is the section header, row i + 1 snapshot i, and the
 *   last row "New..." while there is a snapshot object.
 * - Every edit of the snapshot object runs inside an EditScope.
 *
 * Main thread only.
 */
#include "patcher/jpatcher.h"
#include "patcherwindow/snapshotviews.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "files/filecache.h"
#include "kernel/attr_answers.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/dictionary.h"
#include "kivo/eventcontext.h"
#include "kivo/files.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jsvg_juce.h"
#include "kivo/kivolookandfeel.h"
#include "kivo/newobject.h"
#include "kivo/registry.h"
#include "patcherview/viewframe.h"
#include "patcherwindow/toolbarcontrol.h"
#include "prefs/translation.h"

namespace snapviews_detail {

// Short form of gensym, used for every message, attribute and class name in this file.
t_symbol *sv_sym(const char *s) { return gensym(s); }

// Casts any function to the class tables' `method` type through a plain function pointer; the
// caller must register it with the argument types it really takes, or the dispatch calls it
// wrongly.
template <class F> method sv_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

// Packs a long into a pointer-sized word through intptr_t so it can travel as an object_method
// argument; sv_long below undoes it for returned words.
void *sv_word(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
long sv_long(void *w) { return static_cast<long>(reinterpret_cast<intptr_t>(w)); }

// Whether a word message reaches a method of the object, those a snapshot
// list gives to the object itself included.
bool sv_has(t_object *o, const char *name) {
    // A message counts as present only when the lookup finds an entry that is not the non-method
    // marker and has a function, so asking an object that lacks the message never dispatches.
    t_messlist *m = o ? object_mess(o, sv_sym(name)) : nullptr;
    return m && m != &_mess_nonmethod && m->fun;
}

// Falls back when the object has no such method; for example snap_current asks with -1, so an
// object without "getcurrentsnapshot" reports no current snapshot.
long sv_asklong(t_object *o, const char *name, long fallback) {
    return sv_has(o, name) ? sv_long(object_method(o, sv_sym(name))) : fallback;
}

void sv_attach(t_object *x, t_object *o) {
    // When a plain attach fails, the object is registered in the "nobox" namespace and attached in
    // the same call; a null object does nothing.
    if (o && object_attach_byptr(x, o) != KIVO_ERR_NONE) object_attach_byptr_register(x, o, sv_sym("nobox"));
}

void sv_detach(t_object *x, t_object *o) {
    if (o) object_detach_byptr(x, o);
}

void sv_typed(t_object *o, const char *msg, std::vector<t_atom> args) {
    // The atoms are taken by value so callers can pass brace lists; a null object is skipped and
    // no return value is collected.
    if (o) object_method_typed(o, sv_sym(msg), static_cast<long>(args.size()), args.data(), nullptr);
}

t_atom sv_L(long v) {
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

t_atom sv_Y(t_symbol *s) {
    t_atom a;
    // A null symbol becomes the empty symbol, so a missing proposed name still yields a symbol
    // atom.
    atom_setsym(&a, s ? s : sv_sym(""));
    return a;
}

// An edit of the snapshot object from a snapshot view: undoable where the
// object's list allows it.
struct EditScope {
    // Opens a snapshot-view event context naming the object and closes it in the destructor, so
    // every return path ends it; copying is forbidden so each begin pairs with exactly one end.
    explicit EditScope(t_object *o) { eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_SNAPSHOTVIEW, nullptr, o); }
    ~EditScope() { eventcontext_end(); }
    EditScope(const EditScope &) = delete;
    EditScope &operator=(const EditScope &) = delete;
};

juce::Colour named_colour(const char *id, juce::Colour fallback) {
    t_jrgba on{}, off{};
    // Only the "on" shade of the named colour is used; the fallback applies whenever the lookup
    // reports an error.
    if (jcolor_getcolor(sv_sym(id), &on, &off) != KIVO_ERR_NONE) return fallback;
    return juce::Colour::fromFloatRGBA(static_cast<float>(on.red), static_cast<float>(on.green),
                                       static_cast<float>(on.blue), static_cast<float>(on.alpha));
}

// The interface file may lack some of these: the fallbacks are the dark
// inspector's own shades.
juce::Colour c_selectedrow() { return named_colour("inspector_selectedrow", juce::Colour(70, 90, 120)); }
juce::Colour c_oddrow() { return named_colour("inspector_background", juce::Colour(51, 51, 51)); }
juce::Colour c_evenrow() { return named_colour("refbar_stripe2", juce::Colour(60, 60, 60)); }
juce::Colour c_disabled() { return named_colour("toolbar_disabled_inactive", juce::Colour(110, 110, 110)); }
juce::Colour c_audio() { return named_colour("local_audiocolor", juce::Colour(255, 196, 0)); }
// The light shade of text, title and the current/file marker icons.
const juce::Colour kLight(229, 229, 229);

// Both the list's row height and the side of each square icon image.
constexpr int kRowHeight = 24;
// Menu value of "New..." in the toolbar menu; being negative it never meets a snapshot index,
// which starts at 0.
constexpr long kNewItemValue = -99;
// Caps the toolbar menu's snapshot items; menu_itemselected also rejects values at or above it.
constexpr long kMostMenuItems = 10000;

// Replacement context-menu popup set through set_contextmenu_popup; while null, jmenu_proxy_popup
// is used.
kivo::snapview::ProxyPopup s_popup = nullptr;
// Shared by every snapshot window: when no box is selected, whether the active view's own patcher
// is shown. Toggled by the "sidebarpatchersnapshots" command.
bool s_snapshotwindow_showpatchersnapshots = true;

// Set once by initclasses; s_window_class, set last, also guards against a second registration and
// lets as_window refuse objects before registration.
t_class *s_window_class = nullptr;
t_class *s_listview_class = nullptr;
t_class *s_menu_class = nullptr;

class snapshotlistviewComponent;
class ToolbarSnapshotMenuComponent;

} // namespace

// ---- records

struct t_snapshotlistview {
    t_jbox b;
    // Points to the newest component made for a view; the component clears it in its destructor
    // only while it still points to that component.
    snapviews_detail::snapshotlistviewComponent *component; // owned by the view; clears this when deleted
    // fontname and scrollpos are only stored as offset attributes; nothing here reads them.
    t_symbol *fontname;
    double scrollpos;
    t_object *refobject; // borrowed: the window keeps it current
    t_object *owner;     // borrowed: the snapshot window
    // All -1 when unused. rowtoedit: snapshot whose rename field is out; draggedrow: snapshot
    // being dragged; insertionindex: drop place 0..count; lastselectedrow: last selected snapshot,
    // kept across deselection and used when adding.
    long rowtoedit, draggedrow, insertionindex, lastselectedrow;
};

struct t_snapshotwindow {
    t_object ob;
    t_object *patcher;        // owned
    t_object *view;           // its view (the patcher owns it)
    t_snapshotlistview *list; // the list box (the patcher owns it)
    // A host means the window lives in a drawer of that host; without one it has a window of its
    // own.
    t_object *host;           // the drawer's window view, or null
    t_object *holder;         // what the host answered to "getholder"
    t_object *activeview;     // borrowed, attached
    t_object *application;    // borrowed, attached
    t_object *snapshotobject; // borrowed, attached
    t_object *controller;     // the drawer controller it belongs to (attached), or null
    void *sizer;              // owned ViewSizer, or null
    // Set between the active view's "startdrag" and "enddrag", so selection changes during a box
    // drag do not switch the shown object.
    char dragging;
    // Set once freeing has begun or been scheduled, so a second "free" notification does not free
    // the window again.
    char freeing;
};

struct t_toolbarsnapshotmenu {
    t_jbox b;
    snapviews_detail::ToolbarSnapshotMenuComponent *component; // owned by the view; clears this when deleted
    t_object *view;                          // attached while visible
    // The component's visibility while placed; default 1.
    char visible;
    t_object *snapshotobject; // attached
};

namespace snapviews_detail {

// ---- the snapshot object's answers

long snap_count(t_object *o) { return o ? std::max(0L, sv_asklong(o, "getnumsnapshots", 0)) : 0; }
// -1 when the object gives no current snapshot.
long snap_current(t_object *o) { return sv_asklong(o, "getcurrentsnapshot", -1); }

juce::String snap_name(t_object *o, long index) {
    // An empty string when the object has no name method or answers a null symbol.
    if (!sv_has(o, "getsnapshotname")) return {};
    auto *s = static_cast<t_symbol *>(object_method(o, sv_sym("getsnapshotname"), sv_word(index)));
    return s && s->name ? juce::String::fromUTF8(s->name) : juce::String();
}

long snap_embed(t_object *o, long index) {
    // 0, drawn as a file marker, when the object has no embed answer.
    return sv_has(o, "getembedsnapshot") ? sv_long(object_method(o, sv_sym("getembedsnapshot"), sv_word(index))) : 0;
}

t_symbol *snap_proposename(t_object *o, long index) {
    // The empty symbol when the object proposes nothing.
    if (!sv_has(o, "proposename")) return sv_sym("");
    auto *s = static_cast<t_symbol *>(object_method(o, sv_sym("proposename"), sv_word(index)));
    return s ? s : sv_sym("");
}

// Adds a snapshot named by the object's proposal, after `after`.
void snap_add(t_object *o, long after) {
    // `after` only feeds the name proposal; the index argument is the current count, so with 3
    // snapshots the message is "addsnapshot 3 NAME" and the snapshot is appended.
    if (!o) return;
    t_symbol *name = snap_proposename(o, after);
    EditScope scope(o);
    sv_typed(o, "addsnapshot", {sv_L(snap_count(o)), sv_Y(name)});
}

// ---- the icons

struct Icons {
    // currentValid, notCurrent and currentInvalid mark restore state; embedded and file markers
    // come in odd and even versions so the marker's inner fill matches the row stripe it sits on.
    juce::Image currentValid, notCurrent, currentInvalid, embeddedEven, embeddedOdd, fileEven, fileOdd;
};

// Draws a copy, so the loaded drawing keeps its colours; black parts take `fill` and white parts
// `background`. Size is the integer part of 24 / factor: 2.25 gives 10 px, 3 gives 8 px, centred 4
// px above the middle. Empty image when loading fails.
juce::Image make_icon(const char *file, juce::Colour fill, juce::Colour background, double factor) {
    juce::Drawable *d = nullptr;
    jsvg_load_drawable(sv_sym(file), &d);
    if (!d) return {};
    std::unique_ptr<juce::Drawable> copy = d->createCopy();
    copy->replaceColour(juce::Colours::black, fill);
    copy->replaceColour(juce::Colours::white, background);
    juce::Image image(juce::Image::ARGB, kRowHeight, kRowHeight, true);
    juce::Graphics g(image);
    const float size = static_cast<float>(static_cast<int>(kRowHeight / factor));
    const float cx = kRowHeight / 2.0f, cy = kRowHeight / 2.0f - 4.0f;
    copy->drawWithin(g, {cx - size / 2, cy - size / 2, size, size}, juce::RectanglePlacement::centred, 1.0f);
    return image;
}

Icons make_icons() {
    Icons i;
    // The drawings are looked up from the cache folder, as the file cache
    // keeps them.
    const short before = path_getdefault();
    if (const short cache = kivocache_getpath()) path_setdefault(cache, 0);
    i.currentValid = make_icon("cp_triangle_fill.svg", kLight, kLight, 2.25);
    i.notCurrent = make_icon("cp_triangle_fill.svg", c_disabled(), c_disabled(), 2.25);
    i.currentInvalid = make_icon("cp_triangle_fill.svg", c_audio(), c_audio(), 2.25);
    i.embeddedEven = make_icon("filledcircle.svg", kLight, c_evenrow(), 3);
    i.embeddedOdd = make_icon("filledcircle.svg", kLight, c_oddrow(), 3);
    i.fileEven = make_icon("circle.svg", kLight, c_evenrow(), 3);
    i.fileOdd = make_icon("circle.svg", kLight, c_oddrow(), 3);
    path_setdefault(before, 0);
    return i;
}

// ---- the list box's messages to its owner

void listview_tell(t_snapshotlistview *x, const char *ownerMessage);
void listview_refresh(t_snapshotlistview *x);

// The rename field: opens its editor as soon as it is placed in its row.
class SnapshotLabel : public juce::Label {
public:
    // Edits on double click only; the 54 px left border keeps the text clear of the markers, whose
    // click zones end at x 53.
    explicit SnapshotLabel(t_snapshotlistview *b) : box(b) {
        setEditable(false, true, false);
        setBorderSize(juce::BorderSize<int>(2, 54, 2, 2));
        setColour(juce::TextEditor::backgroundColourId,
                  named_colour("inspector_texteditor_background", juce::Colour(30, 30, 30)));
        setColour(juce::TextEditor::highlightColourId, named_colour("inspector_selection", juce::Colour(70, 110, 170)));
        setColour(juce::TextEditor::textColourId, kLight);
        setColour(juce::Label::textColourId, kLight);
    }

    void parentHierarchyChanged() override {
        juce::Label::parentHierarchyChanged();
        // `opened` makes the editor open once per label; the call is posted so the label is laid
        // out first, and the safe pointer drops it if the label is deleted before it runs.
        if (getParentComponent() && !isBeingEdited() && !opened) {
            opened = true;
            juce::Component::SafePointer<SnapshotLabel> self(this);
            juce::MessageManager::callAsync([self] {
                if (self && self->isShowing()) self->showEditor();
            });
        }
    }

    void resized() override { juce::Label::resized(); }

    // Called when the list box record goes, so a later posted callback does not write to it.
    void forgetBox() { box = nullptr; }

protected:
    // The text is read back once the editor has gone (on the refresh the
    // change of "rowtoedit" makes), never while it is being torn down.
    void editorAboutToBeHidden(juce::TextEditor *e) override {
        juce::Label::editorAboutToBeHidden(e);
        juce::Component::SafePointer<SnapshotLabel> self(this);
        juce::MessageManager::callAsync([self] {
            // Setting "rowtoedit" to -1 runs lv_rowtoedit_set, whose refresh reads the label text
            // and renames the snapshot.
            if (self && self->box) object_attr_setlong(&self->box->b.b_ob, sv_sym("rowtoedit"), -1);
        });
    }

private:
    t_snapshotlistview *box;
    bool opened = false;
};

class SnapshotListBox;

// Presents the list box as one section, the model itself, whose rows are the snapshots followed by
// "New...".
class SnapshotListBoxModel : public HierarchicalListBoxModel {
public:
    explicit SnapshotListBoxModel(t_snapshotlistview *b) : box(b), icons(make_icons()) {}

    t_snapshotlistview *box;
    // Set by SnapshotListBox's constructor.
    SnapshotListBox *list = nullptr;
    int labelRow = -1; // the snapshot whose rename label is out
    juce::Component::SafePointer<SnapshotLabel> label;
    Icons icons;
    // The label's text saved when the list deletes the label, for a refresh that commits the
    // rename afterwards.
    juce::String labelText;

    // Null after forgetBox or while no snapshot object is shown; then the section has no rows.
    t_object *ref() const { return box ? box->refobject : nullptr; }
    long count() const { return snap_count(ref()); }

    int getNumSections() override { return 1; }
    t_hlb_section getSectionAtIndex(int) override { return this; }
    bool sectionHeaderIsSelectable(t_hlb_section) override { return false; }
    bool isSectionOpen(t_hlb_section) override { return true; }
    void sectionSetOpen(t_hlb_section, bool) override {}
    bool sectionShowsAll(t_hlb_section) override { return true; }
    bool isSectionHeaderVisible(t_hlb_section) override { return true; }
    int getNumRowsForSection(t_hlb_section) override {
        if (!ref()) return 0;
        // Snapshots plus "New...", capped so adding the header row cannot overflow int; 3
        // snapshots give 4 section rows, list rows 0 to 4 with the header.
        return static_cast<int>(std::min<long>(count(), INT_MAX - 2) + 1);
    }
    juce::String getSectionHeaderName(t_hlb_section) override { return str_tr("Snapshots"); }
    int getSectionDefaultShowingItemCount(t_hlb_section) override { return 30; }
    bool getSectionHeaderShowItemCount(t_hlb_section) override { return false; }

    // `row` is the snapshot index, one less than the list row. Past the last snapshot it is
    // "New..."; otherwise the name goes into `detail`, the restore marker depends on being current
    // and on "snapshotvalid", and the second marker on the embed flag.
    void getSectionItem(t_hlb_section, int row, juce::Image &icon, juce::Image *secondIcon, juce::String &text,
                        juce::String &detail) override {
        t_object *o = ref();
        if (!o) return;
        if (row >= count()) {
            text = str_tr("New...");
            return;
        }
        text = {};
        detail = snap_name(o, row);
        // Striping follows the list row: snapshot 0 is list row 1 and takes the odd shade.
        const bool odd = (row + 1) % 2 == 1;
        if (row == snap_current(o)) icon = object_attr_getlong(o, sv_sym("snapshotvalid")) ? icons.currentValid : icons.currentInvalid;
        else icon = icons.notCurrent;
        if (secondIcon) {
            if (snap_embed(o, row)) *secondIcon = odd ? icons.embeddedOdd : icons.embeddedEven;
            else *secondIcon = odd ? icons.fileOdd : icons.fileEven;
        }
    }

    juce::Font getSectionItemFont(t_hlb_section, int) override {
        return juce::Font(13.0f, juce::Font::italic);
    }

    void sectionItemClicked(t_hlb_section, int row, const juce::MouseEvent &e) override;
    // Only on the name: two quick clicks on the markers restore or toggle
    // twice, as two single clicks would.
    void sectionItemDoubleClicked(t_hlb_section, int row, const juce::MouseEvent &e) override {
        // 53 is where the embed marker's click zone ends.
        if (box && row < count() && e.x > 53) listview_tell(box, "snapshotwindoweditsnapshot");
    }
    void selectedRowsChangedInSection(t_hlb_section, int row) override {
        // Deselection (-1) and "New..." leave the last value, so adding still places the proposal
        // after the last chosen snapshot.
        if (box && row >= 0 && row < count()) box->lastselectedrow = row;
    }

    // Paints the row, then the drop line: at the top of the row at insertionindex unless it is the
    // dragged row, or at the bottom of the last snapshot for an index of count or more; 3
    // snapshots and index 3 mark the bottom of snapshot 2.
    bool paintSectionRowItem(t_hlb_section section, int row, juce::Graphics &g, int width, int height,
                             bool selected) override {
        juce::Image icon, second;
        juce::String text, detail;
        getSectionItem(section, row, icon, &second, text, detail);
        g.setColour(getSectionItemBackgroundColour(section, row, selected));
        kivo_lookandfeel().paintRowItem(g, width, height, (row + 1) % 2 == 1, selected,
                                        getSectionItemFont(section, row), &icon, second.isValid() ? &second : nullptr,
                                        text, detail, false);
        // Where a dragged snapshot would land.
        if (box && box->draggedrow != -1 && box->insertionindex != -1) {
            g.setColour(juce::Colours::steelblue);
            const long n = count();
            if (row == box->insertionindex && row != box->draggedrow && row < n) g.fillRect(0, 0, width, 2);
            else if (box->insertionindex >= n && row == n - 1) g.fillRect(0, height - 2, width, 2);
        }
        return true;
    }

    bool paintSectionHeader(t_hlb_section, juce::Graphics &g, int width, int height, bool) override {
        // A vertical gradient from a slightly brighter odd shade to a slightly darker even shade,
        // with 1 px lines top and bottom and the title from x 26.
        const juce::Colour top = c_oddrow().brighter(0.1f), bottom = c_evenrow().darker(0.1f);
        g.setGradientFill(juce::ColourGradient(top, 0, 0, bottom, 0, static_cast<float>(height), false));
        g.fillRect(0, 0, width, height);
        g.setColour(c_oddrow());
        g.fillRect(0, 0, width, 1);
        g.fillRect(0, height - 1, width, 1);
        g.setColour(kLight);
        g.setFont(juce::Font(15.0f, juce::Font::bold));
        g.drawText(str_tr("Snapshots"), 26, 0, std::max(0, width - 26), height, juce::Justification::centredLeft, true);
        return true;
    }

    juce::Component *refreshComponentForSectionRow(t_hlb_section, int row, bool selected,
                                                   juce::Component *existing) override {
        // A rename field is wanted only on the selected snapshot row named by rowtoedit.
        const bool wanted = box && box->rowtoedit != -1 && row == box->rowtoedit && selected && row < count();
        if (wanted) {
            // The label already out is returned as is, so refreshes during typing keep its editor
            // open.
            if (existing && existing == label.getComponent()) return existing;
            delete existing;
            auto *l = new SnapshotLabel(box);
            l->setText(snap_name(ref(), row), juce::dontSendNotification);
            l->setFont(getSectionItemFont(nullptr, row));
            label = l;
            labelRow = row;
            return l;
        }
        // Any other existing component is deleted; when it is the label, its text is first kept in
        // labelText.
        if (existing && existing == label.getComponent()) {
            // The rename is over (or moved on): the list lets go of the label.
            labelText = label->getText();
            label = nullptr;
        }
        delete existing;
        return nullptr;
    }

    juce::Colour getSectionHeaderBackgroundColour(t_hlb_section, bool) override { return c_oddrow(); }
    juce::Colour getSectionHeaderTextColour(t_hlb_section, bool) override { return kLight; }
    juce::Colour getSectionItemBackgroundColour(t_hlb_section, int row, bool selected) override {
        if (selected) return c_selectedrow();
        return (row + 1) % 2 == 1 ? c_oddrow() : c_evenrow();
    }
    int getRowHeight() override { return kRowHeight; }

    void deleteKeyPressed(t_hlb_section, int row) override {
        // Only snapshot rows delete; the key on "New..." does nothing.
        if (box && row >= 0 && row < count()) listview_tell(box, "deleteselectedsnapshot");
    }
    void returnKeyPressed(t_hlb_section, int row) override {
        if (!box || row < 0 || !ref()) return;
        // Return on "New..." adds a snapshot; on a snapshot it restores it.
        if (row >= count()) listview_tell(box, "snapshotwindowaddsnapshot");
        else listview_tell(box, "doubleclicked");
    }
    bool getSelectionIsCircular() override { return false; }
    bool getTopIsSelectable() override { return false; }

    // Records the first dragged snapshot in draggedrow and describes a drag naming the list box;
    // an empty description starts no drag, leaving draggedrow set to that row.
    juce::String getSectionDragSourceDescription(t_hlb_section, const juce::SparseSet<int> &rows) override {
        if (!box || rows.isEmpty() || rows[0] < 0 || rows[0] >= count()) return {};
        box->draggedrow = rows[0];
        t_jdrag *drag = jdrag_new();
        if (!drag) return {};
        jdrag_addsource(drag, &box->b.b_ob, nullptr);
        const char *text = jdrag_tostring(drag);
        return text ? juce::String::fromUTF8(text) : juce::String();
    }
};

// List rows are section rows plus one: row 0 is the header, row i + 1 snapshot i.
class SnapshotListBox : public HierarchicalListBox {
public:
    explicit SnapshotListBox(SnapshotListBoxModel *m) : HierarchicalListBox("snapshots", m), model(m) {
        m->list = this;
    }

    HierarchicalListBoxModel *getModel() override { return model; }

    // The header, and "New..." while there is a snapshot object, cannot be
    // selected.
    bool rowCanBeSelected(int row) {
        // With 3 snapshots only rows 1 to 3 qualify; the header, row 0, and "New...", row 4, do
        // not.
        const long n = model->count();
        return row >= 1 && row <= n;
    }

    void selectNext() override {
        const int row = getSelectedRow();
        const long n = model->count();
        if (n <= 0) return;
        // From no selection or the header it moves to row 1; it stops on the last snapshot, row n.
        const int next = row < 1 ? 1 : static_cast<int>(std::min<long>(row + 1, n));
        selectRow(next);
    }
    void selectPrevious() override {
        const int row = getSelectedRow();
        // Stops at row 1 so the header is never reached.
        if (row <= 1) return;
        selectRow(row - 1);
    }

    long getSelectedSnapshot() {
        const int row = getSelectedRow();
        // The snapshot index of the selected row, or -1.
        return rowCanBeSelected(row) ? row - 1 : -1;
    }

    void fixSelection() {
        int row = getSelectedRow();
        const long n = model->count();
        // "New..." hands the selection back to the last snapshot (with 3 snapshots row 4 becomes
        // row 3, snapshot 2); a header or out-of-range selection is cleared.
        if (row >= 0 && !rowCanBeSelected(row)) {
            if (model->ref() && row == n + 1 && n > 0) {
                selectRow(static_cast<int>(n));
                row = static_cast<int>(n);
            } else {
                deselectAllRows();
                row = -1;
            }
        }
        // The model then records the snapshot index; -1 is ignored there.
        model->selectedRowsChangedInSection(model, row >= 1 ? row - 1 : -1);
    }

    void selectedRowsChanged(int lastRowSelected) override {
        // Unselectable rows are caught before the base class acts on them.
        if (lastRowSelected >= 0 && !rowCanBeSelected(lastRowSelected)) {
            fixSelection();
            return;
        }
        HierarchicalListBox::selectedRowsChanged(lastRowSelected);
    }

private:
    SnapshotListBoxModel *model;
};

class snapshotlistviewComponent : public juce::Component,
                                  public juce::DragAndDropContainer,
                                  public juce::DragAndDropTarget {
public:
    // Owns its model and list; the list keeps a raw pointer to the model.
    explicit snapshotlistviewComponent(t_snapshotlistview *b)
        : box(b), model(std::make_unique<SnapshotListBoxModel>(b)), list(std::make_unique<SnapshotListBox>(model.get())) {
        list->setColour(juce::ListBox::backgroundColourId, juce::Colour(0, 0, 0).withAlpha(0.0f));
        list->setRowHeight(kRowHeight);
        addAndMakeVisible(*list);
        // Listens to its children too, so drags and releases that start on the list's rows reach
        // mouseDrag and mouseUp.
        addMouseListener(this, true);
    }
    ~snapshotlistviewComponent() override {
        removeMouseListener(this);
        // The label's posted callbacks may outlive this component, so it forgets the record now.
        if (model->label) model->label->forgetBox();
        // A newer component may already be the record's, and is left in place.
        if (box && box->component == this) box->component = nullptr;
        list.reset();
    }

    // Called when the record is freed or replaced by a newer component, so neither the model nor
    // the label reaches it afterwards.
    void forgetBox() {
        box = nullptr;
        model->box = nullptr;
        if (model->label) model->label->forgetBox();
    }

    // Drops a pending rename so the next refresh does not give its text to a snapshot of another
    // object.
    void dropRename() { model->labelRow = -1; }

    SnapshotListBox &getList() { return *list; }
    SnapshotListBoxModel &getModel() { return *model; }

    void resized() override { list->setBounds(getLocalBounds()); }

    // Rows are moved on release, wherever the drag image went.
    void mouseDrag(const juce::MouseEvent &e) override {
        if (!box || box->draggedrow == -1) return;
        const juce::Point<int> p = e.getEventRelativeTo(list.get()).getPosition();
        // x is kept inside the list so a drag beside it still finds a row; the header takes list
        // index 0.
        const int at = list->getInsertionIndexForPosition(std::clamp(p.x, 0, std::max(0, list->getWidth() - 1)), p.y);
        const long n = model->count();
        // Clamped to 0..count, count meaning "append": with 3 snapshots, a position before
        // "New..." (4) becomes 3. -1 when no place was found.
        const long index = at < 0 ? -1 : std::clamp<long>(at - 1, 0, n);
        if (index != box->insertionindex) {
            box->insertionindex = index;
            list->repaint();
        }
    }

    void mouseUp(const juce::MouseEvent &) override {
        // The drag state is cleared before the move, so notifications from the move see no drag in
        // progress.
        if (!box || box->draggedrow == -1) return;
        const long from = box->draggedrow;
        long to = box->insertionindex;
        t_object *o = box->refobject;
        box->draggedrow = -1;
        box->insertionindex = -1;
        if (o && to >= 0) {
            // Moving snapshot 0 to index 3 of 3 sends "movesnapshot 0 2", its last place.
            if (to > from) --to; // the row leaves its place first
            if (to != from) {
                EditScope scope(o);
                sv_typed(o, "movesnapshot", {sv_L(from), sv_L(to)});
            }
        }
        // Refreshed even without a move, so the drop line disappears.
        if (box) listview_refresh(box);
    }

    // Its own rows' drags end here, so that nothing under the list takes
    // them.
    bool isInterestedInDragSource(const SourceDetails &details) override {
        return details.sourceComponent && isParentOf(details.sourceComponent.get());
    }
    // The move happens in mouseUp; accepting the drop here only keeps it from reaching others.
    void itemDropped(const SourceDetails &) override {}

    void refresh() {
        // A rename is committed once rowtoedit has gone back to -1 while a label row is still
        // recorded.
        if (box && box->rowtoedit == -1 && model->labelRow != -1) {
            // The rename field closed: its text names the snapshot.
            const int row = model->labelRow;
            // Cleared first so a refresh the rename itself triggers does not commit it again.
            model->labelRow = -1;
            // The text is read before updateContent, which may delete the label and keep its text
            // in labelText, and read again if the label survives.
            juce::String text = model->label ? model->label->getText() : model->labelText;
            list->updateContent();
            if (model->label) text = model->label->getText();
            t_object *o = box ? box->refobject : nullptr;
            // Only a snapshot still present and a changed text are renamed.
            if (o && row < model->count() && text != snap_name(o, row)) {
                EditScope scope(o);
                sv_typed(o, "setsnapshotname", {sv_L(row), sv_Y(gensym(text.toRawUTF8()))});
            }
        }
        list->updateContent();
        // After the rows change, a selection left on the header or "New..." is corrected.
        list->fixSelection();
        list->repaint();
    }

private:
    t_snapshotlistview *box;
    std::unique_ptr<SnapshotListBoxModel> model;
    std::unique_ptr<SnapshotListBox> list;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(snapshotlistviewComponent)
};

// Clicks on "New..." add a snapshot. On a snapshot row, x up to 41 (the restore marker) restores,
// 42 to 53 (the embed marker) flips the embed flag, and further right a popup click opens the
// context menu and a plain click closes any rename.
void SnapshotListBoxModel::sectionItemClicked(t_hlb_section, int row, const juce::MouseEvent &e) {
    t_object *o = ref();
    if (!box || !o) return;
    const long n = count();
    if (row >= n) {
        listview_tell(box, "snapshotwindowaddsnapshot");
        return;
    }
    const int x = e.x;
    if (x <= 41) {
        listview_tell(box, "doubleclicked");
    } else if (x <= 53) {
        // Not an edit: the embed flag is not undoable.
        sv_typed(o, "setembedsnapshot", {sv_L(row), sv_L(snap_embed(o, row) ? 0 : 1)});
        if (box) listview_refresh(box);
    } else if (e.mods.isPopupMenu()) {
        // The six labels are translated each time; the chosen index picks the case below, -1
        // meaning nothing chosen.
        static const char *texts[] = {"Restore Snapshot", "Snapshot", "Add Snapshot", "Rename Snapshot",
                                      "Delete Snapshot", "Show in Finder"};
        t_symbol *items[6];
        for (int i = 0; i < 6; ++i) items[i] = gensym_tr(texts[i]);
        // The menu needs the owner window's view; without an owner nothing is shown.
        t_object *target = box->owner ? kivo::snapview::window_view(box->owner) : nullptr;
        const juce::Point<int> at = e.getScreenPosition();
        const long chosen = target ? (s_popup ? s_popup : jmenu_proxy_popup)(6, items, target, at.x, at.y) : -1;
        switch (chosen) {
        case 0: listview_tell(box, "doubleclicked"); break;
        case 1: listview_tell(box, "snapshotwindowsnapshot"); break;
        case 2: listview_tell(box, "snapshotwindowaddsnapshot"); break;
        case 3: listview_tell(box, "snapshotwindoweditsnapshot"); break;
        case 4: listview_tell(box, "deleteselectedsnapshot"); break;
        case 5: {
            t_symbol *name = nullptr;
            short path = 0;
            // Skipped when the object cannot answer, answers non-zero, or gives no file name or
            // path.
            if (!sv_has(o, "getfileinfo") ||
                sv_long(object_method(o, sv_sym("getfileinfo"), sv_word(row), &name, &path)) != 0 || !name || !path)
                break;
            if (!class_findbyname(sv_sym("nobox"), sv_sym("workspace"))) break;
            // A temporary workspace object reveals the file and is freed at once.
            auto *w = static_cast<t_object *>(object_new(sv_sym("nobox"), sv_sym("workspace")));
            if (!w) break;
            // It takes the file name as text.
            object_method(w, sv_sym("revealinfinder"), sv_word(path), name->name);
            object_free(w);
            break;
        }
        default: break;
        }
    } else {
        // A plain click closes an open rename; setting -1 through the attribute also commits its
        // text.
        object_attr_setlong(&box->b.b_ob, sv_sym("rowtoedit"), -1);
        box->lastselectedrow = row;
    }
}

// ---- "snapshotlistview"

// The owner's messages for the list box's: its own names, the window's.
void listview_tell(t_snapshotlistview *x, const char *ownerMessage) {
    // Sends the list's request to its owner window as a typed message with a return atom, whose
    // value is not read, then repaints. Without an owner only the repaint happens.
    if (!x) return;
    if (x->owner) {
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(x->owner, sv_sym(ownerMessage), 0, nullptr, &rv);
    }
    if (x->component) x->component->repaint();
}

void listview_refresh(t_snapshotlistview *x) {
    // Does nothing while no component is placed.
    if (x && x->component) x->component->refresh();
}

// Each of these forwards one list box message to the window command of the same meaning.
void lv_doubleclicked(t_snapshotlistview *x) { listview_tell(x, "doubleclicked"); }
void lv_delete(t_snapshotlistview *x) { listview_tell(x, "deleteselectedsnapshot"); }
void lv_snapshot(t_snapshotlistview *x) { listview_tell(x, "snapshotwindowsnapshot"); }
void lv_add(t_snapshotlistview *x) { listview_tell(x, "snapshotwindowaddsnapshot"); }
void lv_rename(t_snapshotlistview *x) { listview_tell(x, "snapshotwindoweditsnapshot"); }

// A component is made for each view; the view is asked to contain it and, when it does not parent
// it, the component is deleted and the record is left unchanged.
void lv_newpatcherview(t_snapshotlistview *x, t_object *view) {
    auto *c = new snapshotlistviewComponent(x);
    c->setVisible(true);
    object_method(view, sv_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        delete c; // the view had no place for it
        return;
    }
    // The previous component stops using the record, which now names the new one.
    if (x->component && x->component != c) x->component->forgetBox();
    x->component = c;
    c->refresh();
}

void lv_nothing(t_snapshotlistview *, t_object *) {}

t_kivo_err lv_notify(t_snapshotlistview *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Requires a dictionary argument. Fields get their defaults before the saved attributes are
// applied, so saved values win.
void *lv_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_snapshotlistview *>(object_alloc(s_listview_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 0x43, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->component = nullptr;
    x->fontname = sv_sym("");
    x->scrollpos = 0;
    x->refobject = nullptr;
    x->owner = nullptr;
    x->rowtoedit = x->draggedrow = x->insertionindex = x->lastselectedrow = -1;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void lv_free(t_snapshotlistview *x) {
    // The view owns the component, which may outlive this record, so it is cut loose first.
    if (x->component) x->component->forgetBox();
    x->component = nullptr;
    jbox_free(&x->b);
}

t_kivo_err lv_refobject_get(t_snapshotlistview *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_obj(ac, av, x->refobject);
}
t_kivo_err lv_refobject_set(t_snapshotlistview *x, t_object *, long ac, t_atom *av) {
    // A missing or non-object argument clears the reference.
    t_object *o = ac >= 1 && av && atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    if (o != x->refobject) {
        // Rows of another object: an open rename or a drag would name the
        // wrong snapshot, so both are dropped.
        x->rowtoedit = x->draggedrow = x->insertionindex = x->lastselectedrow = -1;
        if (x->component) x->component->dropRename();
    }
    x->refobject = o;
    // Refreshed even for the same object, so setting it again re-reads the rows.
    listview_refresh(x);
    return KIVO_ERR_NONE;
}
t_kivo_err lv_owner_get(t_snapshotlistview *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_obj(ac, av, x->owner);
}
t_kivo_err lv_owner_set(t_snapshotlistview *x, t_object *, long ac, t_atom *av) {
    // A non-object argument clears the owner, after which list requests go nowhere.
    x->owner = ac >= 1 && av && atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    return KIVO_ERR_NONE;
}

long number_of(long ac, t_atom *av, long fallback) {
    // Accepts a long or a float, else the fallback. Values below -1 become -1 and large ones are
    // capped at LONG_MAX / 2, so -5 reads as -1 ("none").
    if (ac < 1 || !av || (atom_gettype(av) != AT_LONG && atom_gettype(av) != AT_FLOAT)) return fallback;
    const t_atom_long v = atom_getlong(av);
    return v < -1 ? -1 : v > LONG_MAX / 2 ? LONG_MAX / 2 : static_cast<long>(v);
}

t_kivo_err lv_selected_get(t_snapshotlistview *x, t_object *, long *ac, t_atom **av) {
    // -1 while no component is placed.
    const long sel = x->component ? x->component->getList().getSelectedSnapshot() : -1;
    return kivo::attr::answer_long(ac, av, sel);
}
t_kivo_err lv_selected_set(t_snapshotlistview *x, t_object *, long ac, t_atom *av) {
    const long index = number_of(ac, av, -1);
    if (!x->component) return KIVO_ERR_NONE;
    SnapshotListBox &list = x->component->getList();
    // A snapshot index maps to list row index + 1, so 2 selects row 3; anything out of range
    // clears the selection.
    if (index < 0 || index >= x->component->getModel().count()) list.deselectAllRows();
    else list.selectRow(static_cast<int>(index + 1));
    list.fixSelection();
    x->component->repaint();
    return KIVO_ERR_NONE;
}
t_kivo_err lv_rowtoedit_get(t_snapshotlistview *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, x->rowtoedit);
}
t_kivo_err lv_rowtoedit_set(t_snapshotlistview *x, t_object *, long ac, t_atom *av) {
    // The refresh either builds the rename field for the new row or, for -1, commits the previous
    // rename.
    x->rowtoedit = number_of(ac, av, -1);
    listview_refresh(x);
    return KIVO_ERR_NONE;
}

void add_attr(t_class *c, const char *name, const char *type, method get, method set, long flags = 0) {
    t_object *a = attribute_new(name, sv_sym(type), flags, get, set);
    // An attribute the class refuses is freed rather than left over.
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

void add_offset_attr(t_class *c, const char *name, const char *type, long offset) {
    // No getter or setter: the attribute reads and writes the record's field at `offset` directly.
    t_object *a = attr_offset_new(name, sv_sym(type), 0, nullptr, nullptr, offset);
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

// ---- "snapshotwindow"

t_snapshotwindow *as_window(t_object *o) {
    // The class name check makes the cast valid; before registration no object qualifies.
    return o && s_window_class && object_classname(o) == sv_sym("snapshotwindow") ? reinterpret_cast<t_snapshotwindow *>(o)
                                                                                 : nullptr;
}

t_object *list_object(t_snapshotwindow *x) { return x->list ? &x->list->b.b_ob : nullptr; }

long selected_snapshot(t_snapshotwindow *x) {
    // -1 while the window has no list box.
    return x->list ? object_attr_getlong(list_object(x), sv_sym("selectedsnapshot")) : -1;
}

// Keeps the list box the size of the view's canvas.
struct ViewSizer : juce::ComponentListener {
    // The window to resize for; the canvas is a safe pointer so the destructor only unregisters
    // from a canvas still alive.
    t_snapshotwindow *window;
    juce::Component::SafePointer<juce::Component> canvas;
    void componentMovedOrResized(juce::Component &c, bool, bool wasResized) override;
    ~ViewSizer() override {
        if (canvas) canvas->removeComponentListener(this);
    }
};

void size_list(t_snapshotwindow *x) {
    if (!x->view || !x->list) return;
    double w = 0, h = 0;
    juce::Component *canvas = nullptr;
    object_method(x->view, sv_sym("patchercomponent"), &canvas);
    // The canvas size is preferred; while there is none or it has no width yet, the view's "rect"
    // is used. Nothing happens for an empty size.
    if (canvas && canvas->getWidth() > 0) {
        w = canvas->getWidth();
        h = canvas->getHeight();
    } else {
        t_rect r{};
        object_attr_get_rect(x->view, sv_sym("rect"), &r);
        w = r.width;
        h = r.height;
    }
    if (w <= 0 || h <= 0) return;
    t_rect now{};
    object_attr_get_rect(list_object(x), sv_sym("patching_rect"), &now);
    // Nothing is set when the list already covers 0, 0, w, h, so a resize does not set an
    // unchanged rect.
    if (now.x == 0 && now.y == 0 && now.width == w && now.height == h) return;
    t_rect r{0, 0, w, h};
    object_attr_set_rect(list_object(x), sv_sym("patching_rect"), &r);
}

void ViewSizer::componentMovedOrResized(juce::Component &, bool, bool wasResized) {
    // Moves alone leave the list as it is.
    if (wasResized && window) size_list(window);
}

void set_title(t_snapshotwindow *x) {
    if (!x->patcher) return;
    std::string title;
    if (t_object *o = x->snapshotobject) {
        std::string name;
        // Patchers are called "patcher"; other objects by their help name (read into a 4096-byte
        // buffer, terminated at its end) or else their class name, all in the translated "%s
        // snapshots".
        if (object_classname(o) == sv_sym("jpatcher")) {
            name = str_tr("patcher");
        } else if (method m = zgetfn(o, sv_sym("helpname"))) {
            std::vector<char> text(4096, 0);
            reinterpret_cast<void (*)(t_object *, char *)>(reinterpret_cast<void (*)()>(m))(o, text.data());
            text.back() = 0;
            name = text.data();
        } else {
            name = object_classname(o) ? object_classname(o)->name : "";
        }
        // Sized for the whole name, however long.
        std::vector<char> buffer(name.size() + 512, 0);
        sprintf_tr(buffer.data(), buffer.size(), "%s snapshots", name.c_str());
        title = buffer.data();
    } else {
        title = str_tr("snapshots");
    }
    object_attr_setsym(x->patcher, sv_sym("title"), gensym(title.c_str()));
}

void set_snapshotobject(t_snapshotwindow *x, t_object *o) {
    // Attachment changes only with the object, but the list, title and listeners are updated every
    // time, so calling again with the same object re-reads everything.
    if (x->snapshotobject != o) {
        sv_detach(&x->ob, x->snapshotobject);
        x->snapshotobject = o;
        sv_attach(&x->ob, o);
    }
    if (x->list) object_attr_setobj(list_object(x), sv_sym("refobject"), o);
    set_title(x);
    // Listeners of the window are told to re-read the autosave state of the new object.
    object_notify(&x->ob, sv_sym("updateautosavesnapshotstate"), nullptr);
}

bool view_showing(t_object *view) {
    if (!view) return false;
    juce::Component *c = nullptr;
    object_method(view, sv_sym("patchercomponent"), &c);
    // The canvas's visibility decides when there is a canvas, the view's "visible" attribute
    // otherwise.
    return c ? c->isVisible() : object_attr_getlong(view, sv_sym("visible")) != 0;
}

void check_selection(t_snapshotwindow *x) {
    // Nothing changes while the window's view is hidden.
    if (!x->view || !view_showing(x->view)) return;
    t_object *candidate = nullptr;
    if (t_object *av = x->activeview) {
        long n = 0;
        t_atom *items = nullptr;
        object_attr_getvalueof(av, sv_sym("selectedboxes"), &n, &items);
        // Exactly one selected box whose object answers "snapshotsupported" is shown; with none
        // selected and the shared flag on, the active patcher if it answers "cansnapshot"; any
        // other case, two boxes for instance, shows nothing.
        if (n == 1 && atom_gettype(items) == AT_OBJ) {
            t_object *o = jbox_get_object(static_cast<t_object *>(atom_getobj(items)));
            if (o && sv_asklong(o, "snapshotsupported", 0)) candidate = o;
        } else if (n == 0 && s_snapshotwindow_showpatchersnapshots) {
            t_object *p = object_attr_getobj(av, sv_sym("patcher"));
            if (p && sv_has(p, "cansnapshot")) candidate = p;
        }
        // The attribute value array belongs to this caller and is freed here.
        if (items) sysmem_freeptr(items);
    }
    // An open rename on the object already shown is left alone instead of being refreshed away.
    if (candidate && candidate == x->snapshotobject && x->list && x->list->rowtoedit != -1) return;
    set_snapshotobject(x, candidate);
    size_list(x);
}

void set_activeview(t_snapshotwindow *x, t_object *view) {
    // Same view: nothing to do.
    if (view == x->activeview) return;
    sv_detach(&x->ob, x->activeview);
    x->activeview = view;
    // Drag state belonged to the previous view.
    x->dragging = 0;
    sv_attach(&x->ob, view);
    check_selection(x);
}

// What a window shows: a patcher view answers for itself.
t_object *window_assoc(t_object *w) {
    if (!w) return nullptr;
    // A patcher view is its own answer; other windows are asked "getassoc" when they have it.
    if (object_classname(w) == sv_sym("patcherview")) return w;
    return zgetfn(w, sv_sym("getassoc")) ? static_cast<t_object *>(object_method(w, sv_sym("getassoc"))) : nullptr;
}

t_object *host_tabview(t_snapshotwindow *x) {
    if (!x->host) return nullptr;
    t_object *tab = nullptr;
    // The host's current tab view when it names one, else the host itself.
    if (zgetfn(x->host, sv_sym("currenttabpatcherview"))) object_method(x->host, sv_sym("currenttabpatcherview"), &tab);
    return tab ? tab : x->host;
}

void follow_activewindow(t_snapshotwindow *x) {
    if (!x->application) return;
    t_object *w = object_attr_getobj(x->application, sv_sym("activewindow"));
    t_object *assoc = window_assoc(w);
    // Its own view, the view already followed, and no window at all are ignored.
    if (!w || assoc == x->view || assoc == x->activeview) return;
    if (x->host) {
        // A drawer follows only when its holder window or a window showing its host comes to
        // front, and then takes the host's current tab.
        if (w != x->holder && assoc != x->host) return;
        set_activeview(x, host_tabview(x));
    } else if (assoc && object_classname(assoc) == sv_sym("patcherview")) {
        // A window of its own follows the patcher window in front.
        set_activeview(x, assoc);
    }
}

t_object *make_view(t_snapshotwindow *x, bool withWindow) {
    if (!x->patcher || !class_findbyname(sv_sym("nobox"), sv_sym("patcherview"))) return nullptr;
    t_atom av[2];
    atom_setobj(av, x->patcher);
    // "jwind" asks for a window of its own; the empty symbol gives a view for a drawer.
    atom_setsym(av + 1, withWindow ? sv_sym("jwind") : sv_sym(""));
    // Null when the patcher view class is missing or creation fails.
    auto *view = static_cast<t_object *>(object_new_typed(sv_sym("nobox"), sv_sym("patcherview"), 2, av));
    return view;
}

// Takes the view as its own: sets itself as owner, listens for its "free", and replaces the canvas
// listener so list sizing follows the new canvas.
void adopt_view(t_snapshotwindow *x, t_object *view) {
    if (!view) return;
    if (x->view && x->view != view) sv_detach(&x->ob, x->view);
    x->view = view;
    object_attr_setobj(view, sv_sym("owner"), &x->ob);
    sv_attach(&x->ob, view);
    delete static_cast<ViewSizer *>(x->sizer);
    x->sizer = nullptr;
    juce::Component *canvas = nullptr;
    object_method(view, sv_sym("patchercomponent"), &canvas);
    if (canvas) {
        auto *s = new ViewSizer();
        s->window = x;
        s->canvas = canvas;
        canvas->addComponentListener(s);
        x->sizer = s;
    }
    size_list(x);
}

// Builds a view, with its own window when `flag` is non-zero, and adopts it.
t_object *sw_makepatcherview(t_snapshotwindow *x, long flag) {
    t_object *view = make_view(x, flag != 0);
    adopt_view(x, view);
    return view;
}

bool build(t_snapshotwindow *x, t_object *first) {
    // Default rectangle x 600, y 100, width 250, height 600, used for the window and the list box.
    const double r[4] = {600, 100, 250, 600};
    const juce::Colour bg = c_oddrow();
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
                                         "@noedit 1",
                                         r[0], r[1], r[2], r[3], bg.getFloatRed(), bg.getFloatGreen(),
                                         bg.getFloatBlue(), bg.getFloatAlpha());
    if (!d) return false;
    dictionary_appendsym(d, sv_sym("title"), gensym_tr("snapshots"));
    dictionary_appendsym(d, sv_sym("toolbarid"), sv_sym("snapshots"));
    x->patcher = jpatcher_new_lockedwindow(d);
    if (!x->patcher) return false;
    sv_attach(&x->ob, x->patcher);
    t_dictionary *box = dictionary_sprintf("@kivoclass snapshotlistview @patching_rect %.2f %.2f %.2f %.2f", r[0],
                                           r[1], r[2], r[3]);
    t_dictionary *wrap = dictionary_new();
    // The box dictionary becomes part of `wrap`; it is freed on its own only when there is no
    // wrap.
    if (box && wrap) {
        dictionary_appenddictionary(wrap, sv_sym("box"), &box->ob);
        t_object *b = newobject_fromdictionary(x->patcher, wrap);
        x->list = b && object_classname(b) == sv_sym("snapshotlistview") ? reinterpret_cast<t_snapshotlistview *>(b)
                                                                         : nullptr;
    } else if (box) {
        object_free(box);
    }
    if (wrap) object_free(wrap);
    // Every failure returns false and sw_new frees the half-built window.
    if (!x->list) return false;
    // The owner is set before the snapshot object, so list requests reach the window from the
    // first refresh.
    object_attr_setobj(list_object(x), sv_sym("owner"), &x->ob);
    set_snapshotobject(x, first);
    sv_attach(&x->ob, list_object(x));
    // A drawer gets a view without a window and asks the host to show it; otherwise the patcher's
    // own window opens and its first view is adopted.
    if (x->host) {
        adopt_view(x, make_view(x, false));
        if (zgetfn(x->host, sv_sym("getholder"))) object_method(x->host, sv_sym("getholder"), &x->holder);
        if (x->view) object_method(x->host, sv_sym("opendrawerwithpatcherview"), x->view);
    } else {
        object_method(x->patcher, sv_sym("vis"));
        adopt_view(x, jpatcher_get_firstview(x->patcher));
    }
    x->application = kivo_getobject();
    sv_attach(&x->ob, x->application);
    // A drawer follows the window it belongs to from the start, whichever
    // window is in front as it is made.
    if (x->host) set_activeview(x, host_tabview(x));
    follow_activewindow(x);
    return true;
}

void *sw_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_snapshotwindow *>(object_alloc(s_window_class));
    if (!x) return nullptr;
    // First argument: the object to show at once; second: the drawer's host. Non-object arguments
    // count as null.
    t_object *first = argc >= 1 && atom_gettype(argv) == AT_OBJ ? static_cast<t_object *>(atom_getobj(argv)) : nullptr;
    x->host = argc >= 2 && atom_gettype(argv + 1) == AT_OBJ ? static_cast<t_object *>(atom_getobj(argv + 1)) : nullptr;
    if (!build(x, first)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void sw_free(t_snapshotwindow *x) {
    // Marks freeing first so the patcher's "free" notification below does not schedule another
    // free.
    x->freeing = 1;
    delete static_cast<ViewSizer *>(x->sizer);
    x->sizer = nullptr;
    sv_detach(&x->ob, x->application);
    sv_detach(&x->ob, x->activeview);
    sv_detach(&x->ob, x->snapshotobject);
    sv_detach(&x->ob, x->controller);
    x->activeview = x->snapshotobject = x->application = x->controller = nullptr;
    if (x->list) {
        // The list box may outlive this step briefly; it no longer messages the window or shows
        // the object.
        x->list->owner = nullptr;
        x->list->refobject = nullptr;
        sv_detach(&x->ob, list_object(x));
    }
    if (x->view) sv_detach(&x->ob, x->view);
    // The patcher is freed last; its view and list go with it, so those pointers are cleared
    // first.
    if (t_object *p = x->patcher) {
        x->patcher = nullptr;
        x->view = nullptr;
        x->list = nullptr;
        sv_detach(&x->ob, p);
        object_free(p);
    }
}

std::map<t_object *, t_object *> &drawer_windows() {
    // One snapshot window per drawer controller. Allocated once and never freed, so it stays
    // usable at any time.
    static auto *m = new std::map<t_object *, t_object *>();
    return *m;
}

void free_deferred(void *target, t_symbol *, short, t_atom *) { object_free(target); }

// Clears each borrowed pointer on its "free" before anything reads it, and follows the front
// window, the view's size, the active view's selection and drags, and the shown object's list
// changes.
t_kivo_err sw_notify(t_snapshotwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    auto *o = static_cast<t_object *>(sender);
    if (!o) return KIVO_ERR_NONE;
    if (msg == sv_sym("free")) {
        if (o == x->patcher) {
            // The patcher went first (closing its window): the window goes too.
            x->patcher = nullptr;
            x->view = nullptr;
            x->list = nullptr;
            delete static_cast<ViewSizer *>(x->sizer);
            x->sizer = nullptr;
            if (!x->freeing) {
                x->freeing = 1;
                // Freed later, not inside the notification that is still delivering the patcher's
                // "free".
                defer_low(x, free_deferred, nullptr, 0, nullptr);
            }
        } else if (o == x->view) {
            x->view = nullptr;
            delete static_cast<ViewSizer *>(x->sizer);
            x->sizer = nullptr;
        } else if (x->list && o == list_object(x)) {
            x->list = nullptr;
        } else if (o == x->controller) {
            x->controller = nullptr;
            drawer_windows().erase(o);
            if (!x->freeing) {
                x->freeing = 1;
                // A drawer window goes with its controller, straight away.
                object_free(x);
            }
            return KIVO_ERR_NONE;
        }
        if (o == x->activeview) x->activeview = nullptr;
        if (o == x->snapshotobject) {
            x->snapshotobject = nullptr;
            if (x->list) object_attr_setobj(list_object(x), sv_sym("refobject"), nullptr);
            set_title(x);
        }
        if (o == x->application) x->application = nullptr;
        return KIVO_ERR_NONE;
    }
    // The changed attribute's name, for "attr_modified" only; null otherwise.
    t_symbol *name = msg == sv_sym("attr_modified") && data ? static_cast<t_symbol *>(object_method(data, sv_sym("getname")))
                                                            : nullptr;
    if (o == x->application && name == sv_sym("activewindow")) {
        follow_activewindow(x);
    } else if (o == x->view && name == sv_sym("rect")) {
        size_list(x);
    } else if (o == x->activeview) {
        if (name == sv_sym("selectedboxes") && !x->dragging) check_selection(x);
        else if (msg == sv_sym("startdrag")) x->dragging = 1;
        else if (msg == sv_sym("enddrag")) {
            x->dragging = 0;
            check_selection(x);
        }
    }
    // check_selection may replace the shown object, hence the second test before refreshing.
    if (o == x->snapshotobject) {
        if (name == sv_sym("snapshotvalid") || msg == sv_sym("snapshotlistchanged")) check_selection(x);
        if (x->snapshotobject && msg == sv_sym("snapshotlistchanged") && x->list) listview_refresh(x->list);
    }
    return KIVO_ERR_NONE;
}

// ---- commands

void answer(t_atom *rv, long v = 0) {
    // `rv` is null when a command is called directly.
    if (rv) atom_setlong(rv, v);
}

using Command = t_kivo_err (*)(t_snapshotwindow *, t_symbol *, long, t_atom *, t_atom *);
using Enabler = long (*)(t_snapshotwindow *, t_symbol *);

// Commands act only with both a shown object and a list box.
bool ready(t_snapshotwindow *x) { return x->snapshotobject && x->list; }

void set_check(t_symbol *command, long on) {
    if (t_jcommand *c = jcommand_lookup(command)) c->checked = on ? 1 : 0;
}

// The controller of the active view's patcher, or null.
t_jpatchercontroller *active_controller(t_snapshotwindow *x) {
    t_object *p = x->activeview ? object_attr_getobj(x->activeview, sv_sym("patcher")) : nullptr;
    return p ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p)) : nullptr;
}

t_kivo_err cmd_closesidebar(t_snapshotwindow *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    // Only drawer windows close a sidebar.
    if (!x->host) return KIVO_ERR_NONE;
    void *f = nullptr;
    object_method(x->host, sv_sym("getframecomponent"), &f);
    if (kivo::pv::ViewFrame *frame = kivo::pv::viewFrameOf(f)) frame->closeDrawer(false);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_nothing(t_snapshotwindow *, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_patchersnapshots(t_snapshotwindow *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    // The flag is shared, so every snapshot window follows it from its next selection check.
    s_snapshotwindow_showpatchersnapshots = !s_snapshotwindow_showpatchersnapshots;
    check_selection(x);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_restore(t_snapshotwindow *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Answers -1 until the command has acted, then 0.
    answer(rv, -1);
    const long sel = selected_snapshot(x);
    if (!ready(x) || sel < 0) return KIVO_ERR_NONE;
    answer(rv);
    sv_typed(x->snapshotobject, "restore", {sv_L(sel)});
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_snapshot(t_snapshotwindow *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv, -1);
    const long sel = selected_snapshot(x);
    if (!ready(x) || sel < 0) return KIVO_ERR_NONE;
    answer(rv);
    t_object *o = x->snapshotobject;
    {
        EditScope scope(o);
        sv_typed(o, "snapshot", {sv_L(sel)});
    }
    // Setting the current snapshot stays outside the edit; it is skipped when the edit changed the
    // shown object.
    if (x->snapshotobject == o && sv_has(o, "setcurrentsnapshot")) object_method(o, sv_sym("setcurrentsnapshot"), sv_word(sel));
    if (x->list) listview_refresh(x->list);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_add(t_snapshotwindow *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv, -1);
    if (!ready(x)) return KIVO_ERR_NONE;
    answer(rv);
    t_object *o = x->snapshotobject;
    // The new snapshot's name is proposed after the last selected snapshot.
    snap_add(o, x->list->lastselectedrow);
    if (x->list && x->snapshotobject == o)
        object_attr_setlong(list_object(x), sv_sym("selectedsnapshot"), snap_current(o));
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_edit(t_snapshotwindow *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv, -1);
    const long sel = selected_snapshot(x);
    if (!ready(x) || sel < 0) return KIVO_ERR_NONE;
    answer(rv);
    // Setting "rowtoedit" refreshes the list, which puts the rename field on that row.
    object_attr_setlong(list_object(x), sv_sym("rowtoedit"), sel);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_delete(t_snapshotwindow *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv, -1);
    const long sel = selected_snapshot(x);
    if (!ready(x) || sel < 0) return KIVO_ERR_NONE;
    answer(rv);
    EditScope scope(x->snapshotobject);
    sv_typed(x->snapshotobject, "deletesnapshot", {sv_L(sel)});
    return KIVO_ERR_NONE;
}

// "exportsnapshot" passes the selected index; the other commands pass their own name, with no
// arguments, when the object answers it.
t_kivo_err cmd_pass(t_snapshotwindow *x, t_symbol *s, long, t_atom *, t_atom *rv) {
    answer(rv, -1);
    if (!ready(x)) return KIVO_ERR_NONE;
    answer(rv);
    if (s == sv_sym("exportsnapshot")) {
        const long sel = selected_snapshot(x);
        if (sel >= 0 && sv_has(x->snapshotobject, "exportsnapshot")) sv_typed(x->snapshotobject, "exportsnapshot", {sv_L(sel)});
    } else if (sv_has(x->snapshotobject, s->name)) {
        sv_typed(x->snapshotobject, s->name, {});
    }
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_undo(t_snapshotwindow *x, t_symbol *s, long, t_atom *, t_atom *rv) {
    answer(rv);
    t_jpatchercontroller *c = active_controller(x);
    if (!c) return KIVO_ERR_NONE;
    // Acts on the active patcher's history, and then refreshes the list.
    if (s == sv_sym("undo")) jpatchercontroller_undo(c);
    else jpatchercontroller_redo(c);
    if (x->list) listview_refresh(x->list);
    return KIVO_ERR_NONE;
}

long en_always(t_snapshotwindow *, t_symbol *) { return 1; }
long en_title(t_snapshotwindow *x, t_symbol *s) {
    long focus = 0;
    // The check mark shows whether the window's view has focus; the command stays enabled.
    if (x->view && zgetfn(x->view, sv_sym("hasfocus"))) focus = sv_long(object_method(x->view, sv_sym("hasfocus")));
    set_check(s, focus);
    return 1;
}
long en_patchersnapshots(t_snapshotwindow *, t_symbol *s) {
    set_check(s, s_snapshotwindow_showpatchersnapshots);
    return 1;
}
long en_selected(t_snapshotwindow *x, t_symbol *) { return ready(x) && selected_snapshot(x) >= 0 ? 1 : 0; }
long en_add(t_snapshotwindow *x, t_symbol *) { return ready(x) && sv_asklong(x->snapshotobject, "cansnapshot", 0) ? 1 : 0; }
long en_exportall(t_snapshotwindow *x, t_symbol *) { return ready(x) && snap_count(x->snapshotobject) > 0 ? 1 : 0; }
long en_object(t_snapshotwindow *x, t_symbol *) { return ready(x) ? 1 : 0; }
// Enabled only when the next undo or redo entry is in the "snapshotlist" category, so this window
// never undoes other edits.
long en_undo(t_snapshotwindow *x, t_symbol *s) {
    t_jpatchercontroller *c = active_controller(x);
    if (!c) return 0;
    const bool undo = s == sv_sym("undo");
    if (!(undo ? jpatchercontroller_canundo(c) : jpatchercontroller_canredo(c))) return 0;
    t_symbol *category = undo ? jpatchercontroller_topundocategory(c) : jpatchercontroller_topredocategory(c);
    return category == sv_sym("snapshotlist") ? 1 : 0;
}

long sw_updatecommand(t_snapshotwindow *x, t_symbol *command, long *handled) {
    if (handled) *handled = 1;
    method m = nullptr;
    // Commands without an enabler report unhandled, leaving them to the caller.
    if (!command || object_getenabler(&x->ob, command, &m) != KIVO_ERR_NONE || !m) {
        if (handled) *handled = 0;
        return 0;
    }
    return object_commandenabled(&x->ob, command);
}

long sw_toolbarcommandvisible(t_snapshotwindow *x, t_symbol *command) {
    // The patcher-snapshots toggle shows only while a patcher is shown.
    if (command == sv_sym("sidebarpatchersnapshots"))
        return x->snapshotobject && object_classname(x->snapshotobject) == sv_sym("jpatcher") ? 1 : 0;
    return 1;
}

// The "autosave" flag of the shown object's snapshot list ("autosavesnapshot"
// where the object names it so).
t_symbol *autosave_attr(t_object *o) {
    // "autosavesnapshot" when the object has that attribute, else "autosave".
    return object_attr_get(o, sv_sym("autosavesnapshot")) ? sv_sym("autosavesnapshot") : sv_sym("autosave");
}

long sw_getautosave(t_snapshotwindow *x) {
    t_object *o = x->snapshotobject;
    // 0 with no object or no such attribute.
    return o && object_attr_get(o, autosave_attr(o)) ? (object_attr_getlong(o, autosave_attr(o)) ? 1 : 0) : 0;
}

void sw_setautosave(t_snapshotwindow *x, long state) {
    t_object *o = x->snapshotobject;
    if (!o) return;
    // For boxes with an active controller the change goes through the controller; patchers, or no
    // controller, set the attribute directly.
    if (t_jpatchercontroller *c = active_controller(x); c && object_classname(o) != sv_sym("jpatcher"))
        jpatchercontroller_autosavesnapshot(c, o, state ? 1 : 0);
    else
        object_attr_setlong(o, autosave_attr(o), state ? 1 : 0);
    object_notify(&x->ob, sv_sym("updateautosavesnapshotstate"), nullptr);
}

void sw_doubleclicked(t_snapshotwindow *x) {
    // Restores only when the restore command is enabled, i.e. a snapshot is selected.
    if (object_commandenabled(&x->ob, sv_sym("snapshotwindowrestore"))) cmd_restore(x, nullptr, 0, nullptr, nullptr);
}

void sw_deleteselected(t_snapshotwindow *x) { cmd_delete(x, nullptr, 0, nullptr, nullptr); }

// ---- "toolbarsnapshotmenu"

void menu_fill(t_toolbarsnapshotmenu *x);
void menu_itemselected(t_toolbarsnapshotmenu *x, double value);

// A menu strip for the toolbar: paints nothing itself, opens the menu on press and hands the
// chosen value to the record.
class ToolbarSnapshotMenuComponent : public juce::Component, public BasicMenu {
public:
    explicit ToolbarSnapshotMenuComponent(t_toolbarsnapshotmenu *b) : BasicMenu(this, &b->b.b_ob, nullptr), box(b) {
        fontHeight = 13.0f;
    }
    ~ToolbarSnapshotMenuComponent() override {
        if (box && box->component == this) box->component = nullptr;
    }
    void forgetBox() { box = nullptr; }
    void mouseDown(const juce::MouseEvent &e) override { mouseDownMenu(e); }
    void paint(juce::Graphics &) override {}
    void itemSelected() override {
        // Nothing happens once the record is gone.
        if (box) menu_itemselected(box, getSelectedValue());
    }

private:
    t_toolbarsnapshotmenu *box;
};

void menu_fill(t_toolbarsnapshotmenu *x) {
    t_object *o = x->snapshotobject;
    if (!o) return;
    // The object is asked to update its file snapshots before the names are read.
    if (sv_has(o, "updatefilesnapshots")) object_method(o, sv_sym("updatefilesnapshots"));
    ToolbarSnapshotMenuComponent *c = x->component;
    if (!c) return;
    c->clearMenu();
    // Item values are snapshot indices, at most kMostMenuItems of them, followed by "New..." with
    // kNewItemValue.
    const long n = std::min(snap_count(o), kMostMenuItems);
    for (long i = 0; i < n; ++i) c->addMenuItem(snap_name(o, i).toRawUTF8(), static_cast<double>(i));
    c->setSelectedItemByValue(static_cast<double>(snap_current(o)));
    c->addMenuItem(str_tr("New..."), static_cast<double>(kNewItemValue));
    c->repaint();
}

void menu_itemselected(t_toolbarsnapshotmenu *x, double value) {
    t_object *o = x->snapshotobject;
    // Values that are not finite are ignored; others are clamped into long range before
    // comparison, so 2.0 restores snapshot 2 and -99 adds one.
    if (!o || !std::isfinite(value)) return;
    const long v = value < -1e9 ? LONG_MIN : value > 1e9 ? LONG_MAX : static_cast<long>(value);
    if (v == kNewItemValue) {
        // The new snapshot's name is proposed after the current snapshot and the snapshot is
        // appended.
        t_symbol *name = snap_proposename(o, snap_current(o));
        EditScope scope(o);
        sv_typed(o, "addsnapshot", {sv_L(snap_count(o)), sv_Y(name)});
    } else if (v >= 0 && v < kMostMenuItems) {
        sv_typed(o, "restore", {sv_L(v)});
    }
}

void m_itemselected(t_toolbarsnapshotmenu *x, double value) { menu_itemselected(x, value); }

// Needs a dictionary argument; defaults are set before the saved attributes, and the menu starts
// visible.
void *menu_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_toolbarsnapshotmenu *>(object_alloc(s_menu_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 0x43, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->component = nullptr;
    x->view = nullptr;
    x->visible = 1;
    x->snapshotobject = nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void menu_free(t_toolbarsnapshotmenu *x) {
    // The view owns the component, so it is cut loose first.
    if (x->component) x->component->forgetBox();
    x->component = nullptr;
    sv_detach(&x->b.b_ob, x->view);
    sv_detach(&x->b.b_ob, x->snapshotobject);
    x->view = x->snapshotobject = nullptr;
    jbox_free(&x->b);
}

t_kivo_err menu_notify(t_toolbarsnapshotmenu *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (sender && sender == x->snapshotobject) {
        // A list change refills the items only while a component and a view are there.
        if (msg == sv_sym("snapshotlistchanged") && x->component && x->view) menu_fill(x);
        // Without a detach: the freed object is only forgotten.
        if (msg == sv_sym("free")) x->snapshotobject = nullptr;
        return KIVO_ERR_NONE;
    }
    if (sender && sender == x->view && msg == sv_sym("free")) {
        sv_detach(&x->b.b_ob, x->view);
        x->view = nullptr;
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

void menu_vis(t_toolbarsnapshotmenu *x, t_object *view) {
    // A null view or the current one changes nothing; the menu attaches to the new view to hear
    // its "free".
    if (!view || view == x->view) return;
    sv_detach(&x->b.b_ob, x->view);
    x->view = view;
    sv_attach(&x->b.b_ob, view);
}

void menu_invis(t_toolbarsnapshotmenu *x, t_object *view) {
    // Only the view it follows lets it go.
    if (!view || view != x->view) return;
    sv_detach(&x->b.b_ob, x->view);
    x->view = nullptr;
}

// Each view gets a component, deleted again when the view does not parent it; the newest one fills
// the record's menu.
void menu_newpatcherview(t_toolbarsnapshotmenu *x, t_object *view) {
    auto *c = new ToolbarSnapshotMenuComponent(x);
    c->setAlwaysOnTop(true);
    c->setVisible(x->visible != 0);
    object_method(view, sv_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        delete c;
        return;
    }
    if (x->component && x->component != c) x->component->forgetBox();
    x->component = c;
    menu_fill(x);
}

void menu_nothing(t_toolbarsnapshotmenu *, t_object *) {}

t_kivo_err menu_visible_get(t_toolbarsnapshotmenu *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, x->visible);
}
t_kivo_err menu_visible_set(t_toolbarsnapshotmenu *x, t_object *, long ac, t_atom *av) {
    // Without a number the menu is visible; the component follows only while a view is attached.
    x->visible = number_of(ac, av, 1) != 0 ? 1 : 0;
    if (x->component && x->view) x->component->setVisible(x->visible != 0);
    return KIVO_ERR_NONE;
}
t_kivo_err menu_object_get(t_toolbarsnapshotmenu *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_obj(ac, av, x->snapshotobject);
}
t_kivo_err menu_object_set(t_toolbarsnapshotmenu *x, t_object *, long ac, t_atom *av) {
    t_object *o = ac >= 1 && av && atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    // A null object clears the attachment; the items stay until the next fill.
    if (o != x->snapshotobject) {
        sv_detach(&x->b.b_ob, x->snapshotobject);
        x->snapshotobject = o;
        sv_attach(&x->b.b_ob, o);
    }
    if (o) menu_fill(x);
    return KIVO_ERR_NONE;
}

} // namespace

// ---- registration and the outside

namespace snapviews_detail {

void initclasses() {
    // Runs once; s_window_class is set last.
    if (s_window_class) return;
    t_class *c = class_new("snapshotlistview", sv_method(lv_new), sv_method(lv_free), sizeof(t_snapshotlistview),
                           nullptr, AT_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x43);
    class_addmethod(c, sv_method(lv_doubleclicked), "doubleclicked", 0);
    class_addmethod(c, sv_method(lv_delete), "deleteselectedsnapshot", 0);
    class_addmethod(c, sv_method(lv_snapshot), "snapshotselected", 0);
    class_addmethod(c, sv_method(lv_add), "addsnapshot", 0);
    class_addmethod(c, sv_method(lv_rename), "renameselectedsnapshot", 0);
    class_addmethod(c, sv_method(lv_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, sv_method(lv_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, sv_method(lv_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, sv_method(lv_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, sv_method(lv_notify), "notify", AT_CANT, 0);
    // Box classes get a default patching rectangle.
    class_attr_addattr_parse(c, "patching_rect", "default", sv_sym("float64"), 0, "0 0 100 100");
    add_offset_attr(c, "fontname", "symbol", static_cast<long>(offsetof(t_snapshotlistview, fontname)));
    add_offset_attr(c, "scrollpos", "float64", static_cast<long>(offsetof(t_snapshotlistview, scrollpos)));
    add_attr(c, "owner", "object", sv_method(lv_owner_get), sv_method(lv_owner_set));
    add_attr(c, "refobject", "object", sv_method(lv_refobject_get), sv_method(lv_refobject_set));
    add_attr(c, "selectedsnapshot", "long", sv_method(lv_selected_get), sv_method(lv_selected_set));
    add_attr(c, "rowtoedit", "long", sv_method(lv_rowtoedit_get), sv_method(lv_rowtoedit_set));
    add_offset_attr(c, "draggedrow", "long", static_cast<long>(offsetof(t_snapshotlistview, draggedrow)));
    add_offset_attr(c, "insertionindex", "long", static_cast<long>(offsetof(t_snapshotlistview, insertionindex)));
    add_offset_attr(c, "lastselectedrow", "long", static_cast<long>(offsetof(t_snapshotlistview, lastselectedrow)));
    class_register(sv_sym("box"), c);
    s_listview_class = c;

    c = class_new("toolbarsnapshotmenu", sv_method(menu_new), sv_method(menu_free), sizeof(t_toolbarsnapshotmenu),
                  nullptr, AT_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x43);
    class_addmethod(c, sv_method(menu_notify), "notify", AT_CANT, 0);
    class_addmethod(c, sv_method(menu_vis), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, sv_method(menu_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, sv_method(menu_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, sv_method(menu_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, sv_method(m_itemselected), "itemselected", AT_FLOAT, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", sv_sym("float64"), 0, "0. 0. 200. 200.");
    add_attr(c, "visible", "char", sv_method(menu_visible_get), sv_method(menu_visible_set));
    add_attr(c, "snapshotobject", "object", sv_method(menu_object_get), sv_method(menu_object_set));
    class_register(sv_sym("box"), c);
    s_menu_class = c;

    c = class_new("snapshotwindow", sv_method(sw_new), sv_method(sw_free), sizeof(t_snapshotwindow), nullptr,
                  AT_GIMME, 0);
    class_addmethod(c, sv_method(sw_notify), "notify", AT_CANT, 0);
    class_addmethod(c, sv_method(sw_makepatcherview), "makepatcherview", AT_CANT, 0);
    class_addmethod(c, sv_method(sw_getautosave), "getautosavesnapshotstate", AT_CANT, 0);
    class_addmethod(c, sv_method(sw_setautosave), "setautosavesnapshotstate", AT_CANT, 0);
    class_addmethod(c, sv_method(sw_toolbarcommandvisible), "toolbarcommandvisible", AT_CANT, 0);
    class_addmethod(c, sv_method(sw_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, sv_method(sw_doubleclicked), "doubleclicked", 0);
    class_addmethod(c, sv_method(sw_deleteselected), "deleteselectedsnapshot", 0);
    struct Entry {
        const char *name;
        Command fn;
        Enabler enabler;
    };
    // Each command name gets its action and its enabler; cmd_nothing rows exist only for their
    // enablers' check marks or enablement.
    static const Entry commands[] = {
        {"closesidebar", cmd_closesidebar, en_always},
        {"titleenabler", cmd_nothing, en_title},
        {"sidebarpatchersnapshots", cmd_patchersnapshots, en_patchersnapshots},
        {"snapshotwindowrestore", cmd_restore, en_selected},
        {"snapshotwindowsnapshot", cmd_snapshot, en_selected},
        {"snapshotwindowaddsnapshot", cmd_add, en_add},
        {"snapshotwindoweditsnapshot", cmd_edit, en_selected},
        {"snapshotwindowdeletesnapshot", cmd_delete, en_selected},
        {"exportallsnapshots", cmd_pass, en_exportall},
        {"exportsnapshot", cmd_pass, en_selected},
        {"importsnapshots", cmd_pass, en_object},
        {"autosavesnapshotenabler", cmd_nothing, en_object},
        {"undo", cmd_undo, en_undo},
        {"redo", cmd_undo, en_undo},
    };
    for (const Entry &e : commands) class_addcommand(c, sv_method(e.fn), sv_method(e.enabler), nullptr, sv_sym(e.name));
    class_register(sv_sym("nobox"), c);
    s_window_class = c;
}

t_object *window_new(t_object *first, t_object *host) {
    // Classes are made on first use; both arguments travel as object atoms, null ones included.
    initclasses();
    t_atom av[2];
    atom_setobj(av, first);
    atom_setobj(av + 1, host);
    return static_cast<t_object *>(object_new_typed(sv_sym("nobox"), sv_sym("snapshotwindow"), 2, av));
}

void showindrawer(t_object *controller, t_object *host) {
    if (!controller || !host) return;
    auto &windows = drawer_windows();
    // An existing drawer window for the controller is shown again and follows the host's current
    // tab.
    if (auto it = windows.find(controller); it != windows.end()) {
        auto *x = as_window(it->second);
        if (x && x->view) object_method(x->host, sv_sym("opendrawerwithpatcherview"), x->view);
        if (x) {
            set_activeview(x, host_tabview(x));
            check_selection(x);
        }
        return;
    }
    // Otherwise a new drawer window is made for the host, attached to the controller and
    // remembered under it.
    t_object *w = window_new(nullptr, host);
    auto *x = as_window(w);
    if (!x) return;
    x->controller = controller;
    sv_attach(w, controller);
    windows[controller] = w;
    check_selection(x);
}

} // namespace snapviews_detail

// The public entry points forward to the shared implementations.
void snapshotviews_initclasses(void) { snapviews_detail::initclasses(); }

t_object *snapshotwindow_new(t_object *first, t_object *host) { return snapviews_detail::window_new(first, host); }

void snapshotwindow_showindrawer(t_object *controller, t_object *host) {
    snapviews_detail::showindrawer(controller, host);
}

namespace kivo::snapview {


// Each accessor answers null for anything that is not a snapshot window.
t_object *window_listbox(t_object *window) {
    t_snapshotwindow *x = snapviews_detail::as_window(window);
    return x ? snapviews_detail::list_object(x) : nullptr;
}
t_object *window_view(t_object *window) {
    t_snapshotwindow *x = snapviews_detail::as_window(window);
    return x ? x->view : nullptr;
}
t_object *window_patcher(t_object *window) {
    t_snapshotwindow *x = snapviews_detail::as_window(window);
    return x ? x->patcher : nullptr;
}
t_object *window_snapshotobject(t_object *window) {
    t_snapshotwindow *x = snapviews_detail::as_window(window);
    return x ? x->snapshotobject : nullptr;
}
t_object *window_activeview(t_object *window) {
    t_snapshotwindow *x = snapviews_detail::as_window(window);
    return x ? x->activeview : nullptr;
}
HierarchicalListBox *listbox_component(t_object *listview) {
    // Null unless `listview` is a list box record with a placed component.
    auto *x = listview && object_classname(listview) == snapviews_detail::sv_sym("snapshotlistview")
                  ? reinterpret_cast<t_snapshotlistview *>(listview)
                  : nullptr;
    return x && x->component ? &x->component->getList() : nullptr;
}
juce::Component *listview_component(t_object *listview) {
    auto *x = listview && object_classname(listview) == snapviews_detail::sv_sym("snapshotlistview")
                  ? reinterpret_cast<t_snapshotlistview *>(listview)
                  : nullptr;
    return x ? x->component : nullptr;
}
t_object *drawer_window(t_object *controller) {
    // The drawer window made for the controller, or null.
    auto it = snapviews_detail::drawer_windows().find(controller);
    return it == snapviews_detail::drawer_windows().end() ? nullptr : it->second;
}
void set_contextmenu_popup(ProxyPopup popup) { snapviews_detail::s_popup = popup; }
// The toolbar menu's labels with their values and the selected index; empty and -1 while no
// component is placed.
std::vector<std::pair<juce::String, double>> toolbarmenu_items(t_object *menu, long *selected) {
    std::vector<std::pair<juce::String, double>> out;
    auto *x = menu && object_classname(menu) == snapviews_detail::sv_sym("toolbarsnapshotmenu")
                  ? reinterpret_cast<t_toolbarsnapshotmenu *>(menu)
                  : nullptr;
    if (selected) *selected = -1;
    if (!x || !x->component) return out;
    for (const MenuItem &m : x->component->getMenuItems()) out.emplace_back(m.label, m.value);
    if (selected) *selected = x->component->getSelectedIndex();
    return out;
}
bool showpatchersnapshots() { return snapviews_detail::s_snapshotwindow_showpatchersnapshots; }

} // namespace kivo::snapview
