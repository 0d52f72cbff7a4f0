/*
 * The calendar popup ("calendarwindow") and the toolbar item that opens it
 * ("toolbarcalendar"). The popup is a small locked patcher in a popover
 * anchored to the top right of its owner view; it switches between the
 * month grid and the stream, answers the grid's day questions and reopens
 * the file of a chosen event.
 *
 * Life of a window: opened by calendarwindow_show -> showing (in
 * `s_windows` under its owner view, the owner's root view holds a click
 * screen for it) -> freed by a second show for the same view, a click
 * outside the popup, the owner view's "free" or a change of its "locked".
 * While freeing, `freeing` is set and further close requests are ignored.
 *
 * Main thread only.
 */
#include "patcher/jpatcher.h"
#include "patcherwindow/calendarviews.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/classhelp.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jgraphics.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/newobject.h"
#include "kivo/workspace.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "patcherwindow/toolbarcontrol.h"
#include "prefs/calendar.h"
#include "prefs/translation.h"
#include "runtime/datetime_internal.h"
#include "ui/jcolor_internal.h"

namespace {

using kivo::classhelp::as_method;

// Symbols returned by gensym are interned, so the `==` comparisons against cw_sym results in
// window_notify and window_calendarmenu compare pointers, not text.
t_symbol *cw_sym(const char *s) { return gensym(s); }

// One popup per owner view. The patcher in `window` holds every box below, so freeing it takes
// them all. The two switches are click screens that pick the view. The two buttons are svg toggles
// that only show which view is active. `freeing` makes close requests during teardown do nothing.
struct t_calendarwindow {
    t_object ob;
    t_object *window;    // the popup's patcher; owned
    t_object *view;      // its view; freed with the patcher
    t_object *ownerview; // attached
    t_object *grid, *stream;
    t_object *gridswitch, *streamswitch;
    t_object *gridlabel, *streamlabel;
    t_object *gridbutton, *streambutton;
    // Rebuilt by every calendarmenu call, so ids from an older menu stop resolving. Keys are
    // symbols of the decimal item id ("1", "2", ...).
    t_hashtab *menuitems; // item id -> event of the last day menu (borrowed)
    // Kept so menuresult can check that the chosen event still belongs to that day.
    long menudate[3];     // that menu's year, month and day
    char freeing;
};

t_class *s_window_class = nullptr;
// Owner view -> its open window. calendarwindow_show uses a hit to close instead of open, so each
// owner view has at most one window.
std::map<t_object *, t_calendarwindow *> s_windows;
// Changed only by window_clickscreen_mousedown. A new window reads it in make_boxes, so it opens
// in the last chosen view.
long s_viewtype = 0;
// Every toolbar picture, repainted when a popup opens or closes.
std::vector<juce::Component *> s_pictures;

// Toolbar pictures draw their marks in the "on" colour while their view has a window. Every open
// (open_window) and close (window_free) therefore repaints all of them.
void repaint_pictures() {
    for (juce::Component *c : s_pictures) c->repaint();
}

const t_jrgba kBrowserBackground{0.2, 0.2, 0.2, 1};
const t_jrgba kActivity{0.36, 0.5, 0.66, 1};
const t_jrgba kSuccess{0.42, 0.66, 0.34, 1};
const t_jrgba kParchment{0.92, 0.87, 0.72, 1};

void calendar_set_rect(t_object *box, double x, double y, double w, double h) {
    if (!box) return;
    t_rect r{x, y, w, h};
    jbox_set_patching_rect(box, &r);
}

void set_colour(t_object *box, const char *attr, t_jrgba c) {
    if (box) object_attr_setjrgba(box, cw_sym(attr), &c);
}

// Both the grid and the stream stay in the patcher and only the `hidden` attribute picks the
// visible one. For example, with s_viewtype 1 the grid is hidden, the stream shown, the stream
// button gets 1 and the grid button 0, and only the stream label turns parchment.
void apply_viewtype(t_calendarwindow *x) {
    if (x->grid) object_attr_setchar(x->grid, cw_sym("hidden"), s_viewtype ? 1 : 0);
    if (x->stream) object_attr_setchar(x->stream, cw_sym("hidden"), s_viewtype ? 0 : 1);
    if (x->gridbutton) object_method(x->gridbutton, cw_sym("int"), reinterpret_cast<void *>(s_viewtype == 0 ? 1L : 0L));
    if (x->streambutton)
        object_method(x->streambutton, cw_sym("int"), reinterpret_cast<void *>(s_viewtype == 1 ? 1L : 0L));
    const t_jrgba parchment = jcolor_named("parchment", kParchment), white{1, 1, 1, 1};
    set_colour(x->gridlabel, "textcolor", s_viewtype == 0 ? parchment : white);
    set_colour(x->streamlabel, "textcolor", s_viewtype == 1 ? parchment : white);
}

// Fixed geometry for the 240x270 popup. A 30-pixel header is split into two 120-wide switches,
// each covering its button and label. Grid and stream share the rect below it at 0,30,240,240.
void layout(t_calendarwindow *x) {
    calendar_set_rect(x->grid, 0, 30, 240, 240);
    calendar_set_rect(x->stream, 0, 30, 240, 240);
    calendar_set_rect(x->gridlabel, 22, 6, 98, 24);
    calendar_set_rect(x->streamlabel, 142, 6, 98, 24);
    calendar_set_rect(x->gridbutton, 7, 10, 12, 12);
    calendar_set_rect(x->streambutton, 127, 10, 12, 12);
    calendar_set_rect(x->gridswitch, 0, 0, 120, 30);
    calendar_set_rect(x->streamswitch, 120, 0, 120, 30);
}

// A box from its dictionary; the dictionary is freed here.
t_object *make_box(t_calendarwindow *x, t_dictionary *d) {
    if (!d) return nullptr;
    t_object *b = newobject_fromdictionary(x->window, d);
    object_free(d);
    return b;
}

// The text goes through "%s", so a '%' in it is not read as a format directive.
t_dictionary *box_dict(const char *text) { return dictionary_sprintf("%s", text); }

// Sends eight floats: opaque black (0 0 0 1) followed by the target colour. Used with "remap_on"
// and "remap_off" so each toggle state draws in its own colour.
void remap(t_object *button, const char *which, t_jrgba to) {
    if (!button) return;
    t_atom a[8];
    const double v[8] = {0, 0, 0, 1, to.red, to.green, to.blue, to.alpha};
    for (int i = 0; i < 8; ++i) atom_setfloat(a + i, v[i]);
    object_method_typed(button, cw_sym(which), 8, a, nullptr);
}

// Boxes are created off-screen at 1x1 and placed later by layout. The click screens get this
// window as `listener`, which routes their clicks to window_clickscreen_mousedown. The grid gets
// it as `model`, which routes its day questions to window_getdaystate and window_calendarmenu.
void make_boxes(t_calendarwindow *x) {
    for (t_object **screen : {&x->gridswitch, &x->streamswitch}) {
        *screen = make_box(x, box_dict("@kivoclass clickscreen @patching_rect -100 -100 1 1"));
        if (*screen) object_attr_setobj(*screen, cw_sym("listener"), &x->ob);
    }
    const char *font = systemfontname();
    // The font name and translated text are appended as values rather than formatted into the
    // string, like the title in open_window.
    for (auto [label, text] : {std::pair{&x->gridlabel, "Grid View"}, std::pair{&x->streamlabel, "Stream View"}}) {
        t_dictionary *d = box_dict("@kivoclass comment @patching_rect -100 -100 1 1 @fontsize 11 @textcolor 1 1 1 1");
        if (d) {
            dictionary_appendsym(d, cw_sym("fontname"), gensym(font));
            dictionary_appendstring(d, cw_sym("text"), str_tr(text));
        }
        *label = make_box(x, d);
    }
    x->gridbutton = make_box(x, box_dict("@kivoclass svgcolor @patching_rect -100 -100 1 1 @filename viewbygrid.svg "
                                         "@draggable 0 @togglemode 1"));
    x->streambutton = make_box(x, box_dict("@kivoclass svgcolor @patching_rect -100 -100 1 1 @filename "
                                           "viewbylist.svg @draggable 0 @togglemode 1"));
    for (t_object *b : {x->gridbutton, x->streambutton}) {
        remap(b, "remap_on", jcolor_named("parchment", kParchment));
        remap(b, "remap_off", {1, 1, 1, 1});
    }
    const t_jrgba bg = jcolor_named("browser_background", kBrowserBackground);
    const t_jrgba activity = jcolor_named("calendar_activity", kActivity);
    const t_jrgba success = jcolor_named("calendar_success", kSuccess);
    // Colours are formatted with %.2f, so each channel is rounded to two decimals; for example
    // 0.666 becomes 0.67.
    t_dictionary *gd = dictionary_sprintf("@kivoclass calendargrid @patching_rect -10 -10 100 100 @bgcolor %.2f %.2f "
                                          "%.2f %.2f @color %.2f %.2f %.2f %.2f @elementcolor %.2f %.2f %.2f %.2f",
                                          bg.red, bg.green, bg.blue, bg.alpha, activity.red, activity.green,
                                          activity.blue, activity.alpha, success.red, success.green, success.blue,
                                          success.alpha);
    if (gd) dictionary_appendsym(gd, cw_sym("fontname"), gensym(font));
    x->grid = make_box(x, gd);
    if (x->grid) object_attr_setobj(x->grid, cw_sym("model"), &x->ob);
    t_object *calendar = calendar_get();
    // Publishes the calendar in the `thing` of the symbol ##calhack##. Each window that builds its
    // boxes overwrites it.
    cw_sym("##calhack##")->thing = calendar;
    const t_jrgba stripe2 = jcolor_named("calendar_stripe2", {0.24, 0.24, 0.24, 1});
    x->stream = make_box(x, dictionary_sprintf("@kivoclass calendarstream @patching_rect -10 -10 100 100 @stripe1 "
                                               "%.2f %.2f %.2f %.2f @stripe2 %.2f %.2f %.2f %.2f",
                                               bg.red, bg.green, bg.blue, bg.alpha, stripe2.red, stripe2.green,
                                               stripe2.blue, stripe2.alpha));
    if (x->stream) object_attr_setobj(x->stream, cw_sym("calendar"), calendar);
    // Last, so that a freshly built window matches the run's current view type.
    apply_viewtype(x);
}

// Attaching subscribes this window to `to`'s notifications, which arrive at window_notify. If the
// plain attach fails, it registers the target in the "nobox" namespace and attaches that way.
void attach(t_calendarwindow *x, t_object *to) {
    if (to && object_attach_byptr(x, to) != KIVO_ERR_NONE) object_attach_byptr_register(x, to, cw_sym("nobox"));
}

// Click screens go on the outermost patcher view. If no root is returned, the view itself is used.
t_object *root_view(t_object *view) {
    t_object *root = nullptr;
    if (view) object_method(view, cw_sym("rootpatcherview"), &root);
    return root ? root : view;
}

// Every pointer starts null. window_free also runs after a partial open_window, and its null
// checks skip whatever was never made.
void *window_new(t_object *ownerview) {
    auto *x = static_cast<t_calendarwindow *>(object_alloc(s_window_class));
    if (!x) return nullptr;
    x->window = x->view = nullptr;
    x->ownerview = ownerview;
    x->grid = x->stream = x->gridswitch = x->streamswitch = nullptr;
    x->gridlabel = x->streamlabel = x->gridbutton = x->streambutton = nullptr;
    x->menuitems = hashtab_new(0);
    if (x->menuitems) hashtab_flags(x->menuitems, HASHTAB_FLAG_DATA | HASHTAB_FLAG_SILENT);
    x->freeing = 0;
    x->menudate[0] = x->menudate[1] = x->menudate[2] = 0;
    return x;
}

// `freeing` is set first so notifications raised while tearing down are ignored. The map entry is
// erased only if it still points at this window. Box pointers are cleared before the patcher is
// freed, because freeing the patcher frees the view and boxes too. The final repaint returns the
// toolbar marks to the "off" colour.
void window_free(t_calendarwindow *x) {
    x->freeing = 1;
    if (x->ownerview) {
        if (t_object *root = root_view(x->ownerview)) object_method(root, cw_sym("removeclickscreen"), x);
        object_detach_byptr(x, x->ownerview);
        auto it = s_windows.find(x->ownerview);
        if (it != s_windows.end() && it->second == x) s_windows.erase(it);
    }
    if (x->view) object_detach_byptr(x, x->view);
    t_object *p = x->window;
    x->window = x->view = nullptr;
    x->grid = x->stream = nullptr;
    if (p) object_free(p);
    if (x->menuitems) object_free(x->menuitems);
    x->menuitems = nullptr;
    repaint_pictures();
}

// Returns false on any failure and leaves what was built for window_free to undo. Order matters:
// the owner is attached, registered in s_windows and given a click screen only after the boxes
// exist. The popup's defrect is the owner's right edge minus 240, 35 below its top. For example,
// owner rect 100 50 800 600 gives defrect 660 85 240 270.
bool open_window(t_calendarwindow *x) {
    t_object *owner = x->ownerview;
    long ac = 0;
    t_atom *av = nullptr;
    t_rect o{};
    // If the owner's rect can't be read, `o` stays all zero.
    if (object_attr_getvalueof(owner, cw_sym("rect"), &ac, &av) == KIVO_ERR_NONE && ac >= 4) {
        o = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    }
    if (av) sysmem_freeptr(av);
    const t_jrgba bg = jcolor_named("browser_background", kBrowserBackground);
    // Built as a dictionary: a translated title of any length stays whole.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
                                         "@toolbarvisible 0 @noedit 1",
                                         o.x + o.width - 240, o.y + 35, 240.0, 270.0, bg.red, bg.green, bg.blue,
                                         bg.alpha);
    if (!d) return false;
    dictionary_appendsym(d, cw_sym("title"), gensym(str_tr("Palette")));
    x->window = jpatcher_new_lockedwindow(d);
    if (!x->window) return false;
    attach(x, x->window);

    t_dictionary *holder = dictionary_sprintf(
        "@followownerview 1 @bordercolor 0.85 0.85 0.85 1.0 @borderthickness 0 @bordercornersize 0 "
        "@candragbackground 0 @toolbaroffset 0 @animationtime 500 @animationgrowpos 2 @positioninsidetoolbar 1 "
        "@followedges 6 ");
    // The locked patcher already exists here. It stays in x->window and is freed by window_free
    // when calendarwindow_show frees the window.
    if (!holder) return false;
    dictionary_appendobject_flags(holder, cw_sym("ownerview"), owner, 1);
    t_atom hv[3];
    atom_setobj(hv, x->window);
    atom_setsym(hv + 1, cw_sym("jpopupholder"));
    atom_setobj(hv + 2, holder);
    // The popup view is made from the locked patcher, the "jpopupholder" class name and the holder
    // dictionary. The holder is freed right after the view is made.
    x->view = static_cast<t_object *>(object_new_typed(cw_sym("nobox"), cw_sym("patcherview"), 3, hv));
    object_free(holder);
    if (!x->view) return false;
    // Names this window as the view's owner.
    object_attr_setobj(x->view, cw_sym("owner"), &x->ob);
    make_boxes(x);
    patcherview_set_visible(x->view, 1);
    attach(x, x->view);
    layout(x);
    attach(x, owner);
    s_windows[owner] = x;
    t_atom sv;
    atom_setobj(&sv, &x->ob);
    // From now on, a click outside the popup reaches window_clickinscreen and closes it.
    if (t_object *root = root_view(owner)) object_method_typed(root, cw_sym("addclickscreen"), 1, &sv, nullptr);
    repaint_pictures();
    return true;
}

// ---- messages

t_kivo_err window_notify(t_calendarwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // Only notifications from the owner view act, and none while tearing down. object_free
    // re-enters window_free, which sets `freeing`.
    if (!sender || sender != x->ownerview || x->freeing) return KIVO_ERR_NONE;
    if (msg == cw_sym("free")) {
        // The owner is going away, so its window goes first and detaches from it.
        object_free(x);
    } else if (msg == cw_sym("attr_modified") && data &&
               object_method(static_cast<t_object *>(data), cw_sym("getname")) == cw_sym("locked")) {
        // Only a change of the owner's "locked" attribute closes the popup. Every other attribute
        // change is ignored.
        object_free(x);
    }
    return KIVO_ERR_NONE;
}

// The `freeing` check stops a click during teardown from freeing twice.
void window_clickinscreen(t_calendarwindow *x) {
    if (!x->freeing) object_free(x);
}

void window_getdaystate(t_calendarwindow *, t_atom_long year, t_atom_long month, t_atom_long day, t_atom_long *state) {
    // Forwards to the calendar and writes its state, 0, 1 or 2 as the grid expects, only when
    // `state` is non-null.
    if (state) *state = calendar_daystate(static_cast<long>(year), static_cast<long>(month), static_cast<long>(day));
}

struct KindHeader {
    const char *kind;
    const char *header;
    bool success;
};

// Returns null in *out when there is no date, no table or no event of a listed kind. The events
// are fetched twice: first to count, then to fill. A negative count becomes an empty list. Items
// follow the fixed kind order, each group headed once, and ids run from 1 across all groups. For
// example, one completed lesson and two documents give header, id 1 in the success colour, header,
// then ids 2 and 3 in white.
void window_calendarmenu(t_calendarwindow *x, t_atom_long *date, t_jpopupmenu **out) {
    if (out) *out = nullptr;
    if (x->menuitems) object_free(x->menuitems);
    x->menuitems = hashtab_new(0);
    if (x->menuitems) hashtab_flags(x->menuitems, HASHTAB_FLAG_DATA | HASHTAB_FLAG_SILENT);
    if (!date || !out || !x->menuitems) return;
    const long y = static_cast<long>(date[0]), m = static_cast<long>(date[1]), dd = static_cast<long>(date[2]);
    x->menudate[0] = y;
    x->menudate[1] = m;
    x->menudate[2] = dd;
    std::vector<t_datedevent *> events(static_cast<std::size_t>(std::max(0L, calendar_dayevents(y, m, dd, 0, nullptr))));
    // Trimmed to the number the second call actually wrote.
    events.resize(static_cast<std::size_t>(calendar_dayevents(y, m, dd, static_cast<long>(events.size()), events.data())));
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    t_jrgba header = jcolor_named("calendar_menu_header", {0.6, 0.6, 0.6, 1});
    jpopupmenu_setheadercolor(menu, &header);
    static const KindHeader kinds[] = {{"completed_lesson", "Completed Lessons", true},
                                       {"lesson", "Lessons", false},
                                       {"document", "Opened Documents", false},
                                       {"project", "Opened Projects", false},
                                       {"helpfile", "Opened Help Files", false}};
    t_jrgba success = jcolor_named("calendar_success", kSuccess), white{1, 1, 1, 1};
    int id = 1;
    for (const KindHeader &k : kinds) {
        bool headed = false;
        for (t_datedevent *e : events) {
            // Events of kinds missing from the table are left out of the menu.
            if (e->kind != cw_sym(k.kind)) continue;
            if (!headed) {
                jpopupmenu_addheader(menu, str_tr(k.header));
                headed = true;
            }
            const char *name = e->name ? string_getptr(e->name) : "";
            jpopupmenu_additem(menu, id, name ? name : "", k.success ? &success : &white, 0, 0, nullptr);
            // Stores the event pointer only. menuresult re-validates it before use.
            hashtab_store(x->menuitems, gensym(std::to_string(id).c_str()), reinterpret_cast<t_object *>(e));
            ++id;
        }
    }
    // `id` still at 1 means no item was added, so no empty menu is returned.
    if (id == 1) {
        jpopupmenu_destroy(menu);
        return;
    }
    *out = menu;
}

void window_menuresult(t_calendarwindow *x, t_atom_long id) {
    t_object *found = nullptr;
    // hashtab_lookup returns nonzero on a miss, so an unknown id does nothing.
    if (!x->menuitems || hashtab_lookup(x->menuitems, gensym(std::to_string(id).c_str()), &found) || !found) return;
    auto *e = reinterpret_cast<t_datedevent *>(found);
    // A recording while the menu was up may have replaced the event: only
    // one the day still holds is opened.
    const long n = calendar_dayevents(x->menudate[0], x->menudate[1], x->menudate[2], 0, nullptr);
    std::vector<t_datedevent *> events(static_cast<std::size_t>(std::max(0L, n)));
    events.resize(static_cast<std::size_t>(
        calendar_dayevents(x->menudate[0], x->menudate[1], x->menudate[2], static_cast<long>(events.size()), events.data())));
    // The event is compared by pointer with the day's current events, so it is read only while the
    // calendar still lists it.
    if (std::find(events.begin(), events.end(), e) == events.end()) return;
    // Events without a pathname are skipped.
    if (e->pathname) calendar_openevent(string_getptr(e->pathname), e->type);
}

// The view switches only when the other view's switch is clicked. A click on the current one, or
// on any other screen, changes nothing. Returns 1 on every path.
long window_clickscreen_mousedown(t_calendarwindow *x, t_object *screen, t_object *, t_pt, long) {
    if (screen && screen == x->gridswitch && s_viewtype == 1) s_viewtype = 0;
    else if (screen && screen == x->streamswitch && s_viewtype == 0) s_viewtype = 1;
    else return 1;
    apply_viewtype(x);
    return 1;
}

long window_clickscreen_mouseup(t_calendarwindow *, t_object *, t_object *, t_pt, long) { return 1; }

} // namespace

// ---- the toolbar item

struct t_toolbarcalendar {
    t_object ob;
    // Both pointers are borrowed from toolbar_new's arguments and passed to each component made.
    PatcherToolbarItemComponent *item;
    t_jcontrol *control;
};

// Registered in s_pictures for its whole lifetime. The destructor removes it, so repaint_pictures
// only reaches live components.
class ToolbarCalendarComponent final : public ToolbarControlComponent {
public:
    ToolbarCalendarComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
        : ToolbarControlComponent(i, o, c) {
        s_pictures.push_back(this);
    }
    ~ToolbarCalendarComponent() override {
        s_pictures.erase(std::remove(s_pictures.begin(), s_pictures.end(), this), s_pictures.end());
    }

    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    // Edit-mode clicks and Alt clicks are ignored. Otherwise "clicked" goes to the owner object,
    // which toggles the popup through toolbar_clicked.
    void mouseDown(const juce::MouseEvent &e) override {
        if (checkEditClick(e) || e.mods.isAltDown()) return;
        object_method(owner, cw_sym("clicked"));
        repaint();
    }

    // Draws the current month as a mini grid: one 2x3 mark per day at 3-pixel column and 4-pixel
    // row steps. Today takes a colour from calendar_todayisspecial: 1 gives lesson_step_circle, 2
    // gives calendar_success, anything else the disabled colour. The other days use "on" while
    // this item's view shows a calendar window, "off" otherwise.
    void paint(juce::Graphics &g) override {
        t_datetime now{};
        systime_secondstodate(systime_seconds(), &now);
        const long first = calendar_firstcolumn(now.year, now.month, sysdateformat_getfirstweekday());
        const long length = calendar_monthlength(now.year, now.month);
        juce::Colour on, off, disabled;
        getEnabledColors(on, off);
        getDisabledColor(disabled);
        t_object *view = item ? item->getActivePatcherview() : nullptr;
        const juce::Colour marks = view && calendarwindow_isshowing(view) ? on : off;
        juce::Colour todays = disabled;
        const long state = calendar_todayisspecial();
        if (state == 1) jcolor_getjucecolor(cw_sym("lesson_step_circle"), &todays);
        else if (state == 2) jcolor_getjucecolor(cw_sym("calendar_success"), &todays);
        // Seven columns span 3*6+2 = 20 pixels, so x0 puts their middle at the component's centre.
        // Rows start 9 pixels above its middle.
        const float x0 = static_cast<float>(getWidth()) / 2 - 10, y0 = static_cast<float>(getHeight()) / 2 - 9;
        long day = 1;
        for (int row = 0; row < 6 && day <= length; ++row)
            for (int col = 0; col < 7 && day <= length; ++col) {
                // Leading blank cells are skipped without advancing `day`. For example, with first
                // 3 and length 30, row 0 holds days 1-4 in columns 3-6 and day 30 falls in row 4,
                // column 6, so the remaining row is never reached.
                if (row == 0 && col < first) continue;
                g.setColour(day == now.day ? todays : marks);
                g.fillRect(x0 + col * 3.0f, y0 + row * 4.0f, 2.0f, 3.0f);
                ++day;
            }
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarCalendarComponent)
};

namespace {

t_class *s_toolbar_class = nullptr;

void *toolbar_new(PatcherToolbarItemComponent *item, t_jcontrol *control) {
    auto *x = static_cast<t_toolbarcalendar *>(object_alloc(s_toolbar_class));
    if (!x) return nullptr;
    x->item = item;
    x->control = control;
    return x;
}

// Nothing to release: `item` and `control` are borrowed.
void toolbar_free(t_toolbarcalendar *) {}

// A new component per call. This file never deletes it.
void toolbar_createcomponent(t_toolbarcalendar *x, juce::Component **out) {
    if (out) *out = new ToolbarCalendarComponent(x->item, &x->ob, x->control);
}

void toolbar_clicked(t_toolbarcalendar *x) {
    // Does nothing without an item or an active patcher view.
    if (t_object *view = x->item ? x->item->getActivePatcherview() : nullptr) calendarwindow_show(view);
}

} // namespace

// Toggles: a second call for the same view closes its window and returns 0. It also returns 0
// before the class is registered or when building fails.
long calendarwindow_show(t_object *ownerview) {
    if (!ownerview || !s_window_class) return 0;
    auto it = s_windows.find(ownerview);
    if (it != s_windows.end()) {
        // object_free runs window_free, which erases this map entry.
        object_free(it->second);
        return 0;
    }
    auto *x = static_cast<t_calendarwindow *>(window_new(ownerview));
    if (!x) return 0;
    if (!open_window(x)) {
        // window_free undoes whatever open_window managed to build.
        object_free(x);
        return 0;
    }
    return 1;
}

long calendarwindow_isshowing(t_object *ownerview) { return s_windows.count(ownerview) ? 1 : 0; }

t_object *calendarwindow_find(t_object *ownerview) {
    auto it = s_windows.find(ownerview);
    // Returns the window's embedded object, which calendarwindow_getpatcher casts back.
    return it == s_windows.end() ? nullptr : &it->second->ob;
}

long calendarwindow_viewtype(void) { return s_viewtype; }

t_object *calendarwindow_getpatcher(t_object *window) {
    // Expects a window from calendarwindow_find.
    return window ? reinterpret_cast<t_calendarwindow *>(window)->window : nullptr;
}

void calendar_openevent(const char *pathname, t_symbol *type) {
    if (!pathname || !*pathname) return;
    char name[KIVO_PATH_MAX];
    short path = 0;
    // Splits the full pathname into a path id and a file name, and stops when that fails.
    if (path_frompathname(pathname, &path, name) != 0) return;
    // The type symbol's first four characters, padded with spaces.
    char t[4] = {' ', ' ', ' ', ' '};
    // For example, "TEXT" gives T E X T, "js" gives j s and two spaces, and a null type gives four
    // spaces.
    if (type) for (int i = 0; i < 4 && type->name[i]; ++i) t[i] = type->name[i];
    recent_openfile(name, path, KIVO_FOURCC(t[0], t[1], t[2], t[3]));
}

void calendarwindow_initclass(void) {
    // Registers once. Later calls return at once, and a failed class_new leaves s_window_class
    // null so calendarwindow_show returns 0.
    if (!s_window_class) {
        t_class *c = class_new("calendarwindow", as_method(window_new), as_method(window_free),
                               static_cast<long>(sizeof(t_calendarwindow)), nullptr, AT_CANT, 0);
        if (!c) return;
        // AT_CANT methods are called only through object_method with C arguments: the grid for day
        // state and menus, click screens for mouse events, and attachment for notify.
        class_addmethod(c, as_method(window_notify), "notify", AT_CANT, 0);
        class_addmethod(c, as_method(window_clickinscreen), "clickinscreen", 0);
        class_addmethod(c, as_method(window_getdaystate), "getdaystate", AT_CANT, 0);
        class_addmethod(c, as_method(window_calendarmenu), "calendarmenu", AT_CANT, 0);
        class_addmethod(c, as_method(window_menuresult), "menuresult", AT_CANT, 0);
        class_addmethod(c, as_method(window_clickscreen_mousedown), "clickscreen_mousedown", AT_CANT, 0);
        class_addmethod(c, as_method(window_clickscreen_mouseup), "clickscreen_mouseup", AT_CANT, 0);
        class_register(cw_sym("box"), c);
        s_window_class = c;
    }
}

void toolbarcalendar_initclass(void) {
    // Registers once, in the "nobox" namespace, with a "createcomponent" method for the toolbar
    // and "clicked" from the component's mouseDown.
    if (s_toolbar_class) return;
    t_class *c = class_new("toolbarcalendar", as_method(toolbar_new), as_method(toolbar_free),
                           static_cast<long>(sizeof(t_toolbarcalendar)), nullptr, AT_CANT, 0);
    if (!c) return;
    class_addmethod(c, as_method(toolbar_createcomponent), "createcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(toolbar_clicked), "clicked", 0);
    class_register(cw_sym("nobox"), c);
    s_toolbar_class = c;
}
