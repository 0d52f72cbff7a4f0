/*
 * The circular box menu.
 *
 * Item ids carry the item's number in their upper half: a plain command is
 * (number << 16), a listed item (number << 16) | index | 0x40000000. So a
 * number must stay below 0x4000 and an index below 0x10000; items that do
 * not fit are left out rather than given an id that decodes to another.
 *
 * The numbers live in the opening (`numbers`), not in the interface's
 * items: those are keyed by their own numbers in the menu registries.
 *
 * The popup's copies of its submenus use the submenus' looks, so the
 * submenus are freed only after the popup.
 */
#include "patcherview/postcircularmenu.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "kivo/jmenu.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/menu_keyfeeder.h"

namespace {

// Marks ids of listed items, those made from a command's enumeration; highlighted() tracks only
// items carrying it.
constexpr int kListedBit = 0x40000000;
constexpr long kNumberLimit = 0x4000;
constexpr long kIndexLimit = 0x10000;
constexpr int kReservedId = 0x4734a34f; // no item of ours carries it; ignored when highlighted
// Box menu items whose own id is 0 and that list items get numbers from 100 up, in menu order;
// inlet menu commands are all numbered from 500, one each.
constexpr long kBoxMenuFirstNumber = 100;
constexpr long kInletMenuFirstNumber = 500;

using kivo::classhelp::S;

bool isEmpty(t_symbol *s) { return !s || !s->name[0]; }

// Keeps the upper half and clears the listed bit, which lands on 0x4000 there. Example: 0x40690003
// gives 0x4069, then 0x69, number 105.
long numberOf(int id) { return ((static_cast<unsigned>(id) >> 16) & 0xffff) & ~0x4000L; }

bool getColour(const char *name, t_jrgba *out) { return jcolor_getcolor(S(name), out, nullptr) == 0; }

// The JUCE menu inside the popup handle itself, so edits to it change the popup.
juce::PopupMenu &jucemenu(t_jpopupmenu *p) { return p->menu; }

// The text of the item with that id, searched in submenus too when asked.
bool itemText(t_jpopupmenu *popup, int id, bool submenus, juce::String &text) {
    // Id 0 is what a dismissed popup returns, never an item.
    if (!popup || id == 0) return false;
    // With submenus true the iterator descends into them; the first match wins.
    for (juce::PopupMenu::MenuItemIterator it(jucemenu(popup), submenus); it.next();) {
        const auto &item = it.getItem();
        if (item.itemID == id && !item.isSectionHeader && !item.isSeparator) {
            text = item.text;
            return true;
        }
    }
    return false;
}

// Choosable items and submenus; headers and separators alone show nothing.
bool hasChoosableItems(t_jpopupmenu *popup) {
    // Top level only; a submenu entry counts as choosable.
    for (juce::PopupMenu::MenuItemIterator it(jucemenu(popup)); it.next();) {
        const auto &item = it.getItem();
        if (!item.isSectionHeader && !item.isSeparator) return true;
    }
    return false;
}

} // namespace

PostCircularMenu::PostCircularMenu(t_object *b, t_object *v, t_jmenu *m) : box(b), view(v), menu(m) {}

PostCircularMenu::~PostCircularMenu() {
    // Closes any tracking still open with the view's handler before the menu goes.
    endTracking(nullptr);
    jpopupmenu_destroy(popup);
    for (t_jpopupmenu *s : submenus) jpopupmenu_destroy(s);
    if (itemData) object_free(itemData);
    // The entry is for the view's handlers while the menu is built and
    // used; left behind it would point at a box that may be freed.
    if (storedMenuEntry) object_obex_chuck(view, S("menu"));
}

void PostCircularMenu::paintLogoCircle(juce::Graphics &g, float diameter, bool mouseOver, bool pressed) {
    const float d = diameter;
    juce::Colour fill, outline;
    jcolor_getjucecolor(S("patcher_circle_fill"), &fill);
    jcolor_getjucecolor(S("patcher_circle_outline"), &outline);
    g.setColour(fill);
    g.fillEllipse(0, 0, d, d);
    juce::Path triangle;
    // A right-pointing triangle at fixed fractions of the diameter: d = 20 gives (7, 5), (15, 10),
    // (7, 15).
    triangle.addTriangle(0.35f * d, 0.25f * d, 0.75f * d, 0.5f * d, 0.35f * d, 0.75f * d);
    g.setColour(mouseOver || pressed ? outline.darker(0.7f) : outline);
    g.fillPath(triangle);
}

bool PostCircularMenu::isPointOverButton(BoxComponent *box, const juce::MouseEvent &e) {
    if (!box || !box->patcherComponent) return false;
    PatcherComponent *canvas = box->patcherComponent;
    double px = 0, py = 0;
    const juce::MouseEvent r = e.getEventRelativeTo(box);
    // The mouse goes to box coordinates, then to canvas coordinates, the space the box's bounds
    // are in.
    canvas->componentPositionToCanvas(box, r.x, r.y, px, py);
    double x = 0, y = 0, w = 0, h = 0;
    box->getBoundsCanvasRelative(x, y, w, h);
    const double m = BoxComponent::getMargin();
    // The bounds hold the margin on both sides: a box under 8 units high
    // is too thin for a button, though its bounds are not.
    if (h < 8 || h - 2 * m < 8) return false;
    // The button is a strip 6 units wide at the inner left edge, inset vertically by a tenth of
    // the full height. Example: y 0, h 40, margin 2 covers x + 2 to x + 8 and y 6 to 34.
    return px >= x + m && px < x + m + 6 && py >= y + m + 0.1 * h && py < y + m + (h - 2 * m) - 0.1 * h;
}

void PostCircularMenu::show(BoxComponent *boxComponent, PatcherComponent *canvas) {
    JUCE_ASSERT_MESSAGE_THREAD
    if (!boxComponent || !canvas || !canvas->getView() || !boxComponent->box) return;
    // On the stack, so the destructor frees the popup, submenus, listing data and the view's
    // "menu" entry on every return path.
    PostCircularMenu x(boxComponent->box, canvas->getView(), kivo::view::menu_lookup(S("modifymenu")));

    // The box leaves text editing and becomes the view's only selected box before the menu is
    // built.
    if (boxComponent->isEditing()) boxComponent->endEdit();
    t_atom a;
    atom_setobj(&a, x.box);
    object_attr_setvalueof(x.view, S("selectedboxes"), 1, &a);

    if (x.menu) x.buildBoxPopup();
    // No popup when there is no menu, creation failed, or nothing is choosable.
    if (!x.popup) return;

    double bx = 0, by = 0, bw = 0, bh = 0;
    boxComponent->getBoundsCanvasRelative(bx, by, bw, bh);
    int sx = 0, sy = 0;
    canvas->canvasToScreen(bx, by, sx, sy);
    // The callback points at x only while the popup is open; it is cleared at once afterwards so
    // no later highlight reaches x.
    jpopupmenu_setitemcallback(highlightCallback, &x);
    // Opens 100 pixels above the box's top left corner on screen.
    const int chosen = jpopupmenu_popup(x.popup, t_pt{static_cast<double>(sx), static_cast<double>(sy - 100)}, 0);
    jpopupmenu_setitemcallback(nullptr, nullptr);
    // Closes tracking from the last highlighted item before the chosen command runs.
    x.endTracking(nullptr);
    if (chosen) x.resultAction(chosen, true);
}

int PostCircularMenu::showWithItems(BoxComponent *boxComponent, PatcherComponent *canvas,
                                    const std::vector<std::pair<std::string, bool>> &extra) {
    JUCE_ASSERT_MESSAGE_THREAD
    if (!boxComponent || !canvas || !canvas->getView() || !boxComponent->box) return 0;
    PostCircularMenu x(boxComponent->box, canvas->getView(), kivo::view::menu_lookup(S("modifymenu")));

    if (boxComponent->isEditing()) boxComponent->endEdit();
    t_atom a;
    atom_setobj(&a, x.box);
    object_attr_setvalueof(x.view, S("selectedboxes"), 1, &a);

    if (x.menu) x.buildBoxPopup();
    if (!extra.empty()) {
        // Extra items can show even when the box has no action menu: an empty popup is made for
        // them.
        if (!x.popup && (x.popup = jpopupmenu_create())) jpopupmenu_setstandardstyle(x.popup, 1, 0, 0);
        if (!x.popup) return 0;
        // In front of the action menu's items, in the same menu and look.
        juce::PopupMenu actions = jucemenu(x.popup);
        juce::PopupMenu &m = jucemenu(x.popup);
        m.clear();
        // Extra entries are numbered from 1 by position, separators included, so the caller maps
        // an id back to its entry: "A", "---", "B" get 1 and 3.
        int id = 0;
        for (const auto &[text, ticked] : extra) {
            ++id;
            if (text == "---") m.addSeparator();
            else m.addItem(id, juce::String::fromUTF8(text.c_str()), true, ticked);
        }
        // A separator only when action items follow.
        if (actions.getNumItems() > 0) m.addSeparator();
        for (juce::PopupMenu::MenuItemIterator it(actions); it.next();) m.addItem(juce::PopupMenu::Item(it.getItem()));
    }
    if (!x.popup) return 0;

    // At the mouse, not above the box.
    const juce::Point<int> at = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    jpopupmenu_setitemcallback(highlightCallback, &x);
    const int chosen = jpopupmenu_popup(x.popup, t_pt{static_cast<double>(at.x), static_cast<double>(at.y)}, 0);
    jpopupmenu_setitemcallback(nullptr, nullptr);
    x.endTracking(nullptr);
    // Ids below 0x10000 are left to the caller through the return value; the rest are run here as
    // action items.
    if (chosen >= 0x10000) x.resultAction(chosen, true);
    return chosen;
}

// The two long arguments are not used.
void PostCircularMenu::showInletMenu(BoxComponent *boxComponent, t_object *view, long, long) {
    JUCE_ASSERT_MESSAGE_THREAD
    if (!boxComponent || !boxComponent->box || !view) return;
    PostCircularMenu x(boxComponent->box, view, kivo::view::menu_lookup(S("boxinletmenu")));
    if (!x.menu) return;
    x.buildInletPopup();
    if (!x.popup) return;
    // resultAction then searches the top level only, as buildInletPopup adds no submenus.
    const int chosen = jpopupmenu_popup_abovebox(x.popup, x.box, x.view, 0, 0);
    if (chosen) x.resultAction(chosen, false);
}

// Kept in submenus so the destructor frees it after the popup.
t_jpopupmenu *PostCircularMenu::newSubmenu() {
    t_jpopupmenu *p = jpopupmenu_create();
    if (!p) return nullptr;
    jpopupmenu_setstandardstyle(p, 1, 0, 0);
    submenus.push_back(p);
    return p;
}

void PostCircularMenu::buildBoxPopup() {
    popup = jpopupmenu_create();
    if (!popup) return;
    jpopupmenu_setstandardstyle(popup, 1, 0, 0);
    t_jrgba colour;
    if (getColour("patcher_circle_fill", &colour)) jpopupmenu_setheadercolor(popup, &colour);

    // Boxes that name themselves in menus write a symbol.
    t_symbol *classname = nullptr;
    // Only boxes answering getmenuclassname are asked; otherwise the class name of the box's
    // object, or of the box itself, heads the menu.
    if (zgetfn(box, S("getmenuclassname"))) object_method(box, S("getmenuclassname"), &classname);
    if (isEmpty(classname)) {
        t_object *o = jbox_get_object(box);
        classname = object_classname(o ? o : box);
    }
    jpopupmenu_addheader(popup, classname ? classname->name : "");

    // The box is stored under "menu" in the view's entries, not to be freed with them, so the
    // view's handlers find it while the menu is built and used; storedMenuEntry says whether the
    // store took, so removal happens only then.
    storedMenuEntry = object_obex_storeflags(view, S("menu"), box, HASHTAB_FLAG_NOFREE) == KIVO_ERR_NONE;
    // Collects, by command name, the data objects listings return; resultAction hands the right
    // one to the command.
    itemData = hashtab_new(0);

    long n = kBoxMenuFirstNumber;
    const long count = menu->items ? static_cast<long>(linklist_getsize(menu->items)) : 0;
    for (long i = 0; i < count; ++i) {
        auto *it = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
        if (!it) continue;
        if (it->kind == JMENUITEM_SEPARATOR) {
            jpopupmenu_addseperator(popup);
            continue;
        }
        t_jcommand *c = it->command;
        if (!c) {
            cpost("item without a command index %d\n", static_cast<int>(it->index));
            continue;
        }
        const bool plain = isEmpty(c->enummsg);
        long number = it->id;
        // Only listing items whose id is 0 take automatic numbers; plain items keep their id as it
        // is.
        if (number == 0 && !plain && (c->flags & (0x2000 | JCOMMAND_FLAG_SUBMENU))) number = n++;
        // Numbers outside 0 to 0x3fff are skipped: shifted left 16 they would reach the listed bit
        // or beyond and decode to another item.
        if (number < 0 || number >= kNumberLimit) {
            cpost("item number %ld does not fit an item id\n", number);
            continue;
        }
        // Recorded so highlighted() and resultAction() can find the item from an id's number.
        numbers.emplace_back(number, it);
        const int base = static_cast<int>(number << 16);

        if (plain) {
            t_hashtab *store = object_obex_get(view);
            // The view's "getname" entry is removed before this item's enable and check queries,
            // so only a name written during them replaces the label.
            if (store) hashtab_delete(store, S("getname"));
            const long enabled = kivo::view::command_getenable(c, view);
            long checked = 0;
            kivo::view::menuitem_getcheck(it, &checked);
            if (c->flags & JCOMMAND_FLAG_HEADER) {
                jpopupmenu_addheader(popup, c->label ? c->label->name : "");
                continue;
            }
            t_symbol *name = nullptr;
            object_obex_lookupsym(view, S("getname"), &name);
            t_symbol *text = isEmpty(name) ? c->label : name;
            // An enable result of 0 passes 1 in that argument; checked passes 1 or 0.
            jpopupmenu_additem(popup, base, text ? text->name : "", nullptr, checked ? 1 : 0, enabled == 0 ? 1 : 0,
                               nullptr);
        } else if (c->flags & 0x2000) {
            // For commands with this flag the view's handler for enummsg fills the popup itself,
            // given the box and the base id with the listed bit set.
            object_method(view, c->enummsg, box, reinterpret_cast<void *>(static_cast<t_ptr_int>(base | kListedBit)),
                          popup);
        } else if (c->flags & JCOMMAND_FLAG_SUBMENU) {
            t_jpopupmenu *sub = newSubmenu();
            if (!sub) continue;
            addListedItems(sub, c, number, false);
            jpopupmenu_addsubmenu(popup, c->label ? c->label->name : "", sub, 0);
        } else {
            addListedItems(popup, c, number, false);
        }
    }

    // A popup with nothing choosable is dropped so callers open nothing.
    if (!hasChoosableItems(popup)) {
        jpopupmenu_destroy(popup);
        popup = nullptr;
    }
}

void PostCircularMenu::buildInletPopup() {
    popup = jpopupmenu_create();
    if (!popup) return;
    jpopupmenu_setstandardstyle(popup, 1, 0, 0);
    itemData = hashtab_new(0);
    // Inlet numbers count from 500 per command, ignoring items' own ids; the loop stops before the
    // limit so every id fits.
    long k = kInletMenuFirstNumber;
    const long count = menu->items ? static_cast<long>(linklist_getsize(menu->items)) : 0;
    for (long i = 0; i < count && k < kNumberLimit; ++i) {
        auto *it = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
        if (!it || it->kind == JMENUITEM_SEPARATOR) continue;
        if (!it->command) {
            cpost("item without a command index %d\n", static_cast<int>(it->index));
            continue;
        }
        numbers.emplace_back(k, it);
        // Always headed, so each command's section shows even when its list is empty.
        addListedItems(popup, it->command, k, true);
        ++k;
    }
}

long PostCircularMenu::addListedItems(t_jpopupmenu *into, t_jcommand *c, long number, bool alwaysHeader) {
    long count = 0, keep = 0;
    t_symbol **names = nullptr;
    t_jsurface **icons = nullptr;
    t_object *data = nullptr;
    // The view's handler for the command's enummsg fills the count, the names, optional icons per
    // name, a data object and keep; enummsg itself goes first.
    object_method(view, c->enummsg, c->enummsg, box, &count, &names, &icons, &data, &keep);

    char colourName[512];
    std::snprintf(colourName, sizeof colourName, "%s_header", c->name ? c->name->name : "");
    bool headed = false;
    // The header is added at most once, just before the first real item, so a list of only
    // separators or null names stays unheaded unless alwaysHeader.
    auto head = [&] {
        if (headed) return;
        headed = true;
        jpopupmenu_addheader(into, c->label ? c->label->name : "");
        t_jrgba colour;
        if (getColour(colourName, &colour)) jpopupmenu_setheadercolor(into, &colour);
    };
    if (alwaysHeader) head();

    long added = 0;
    // Each id is base | index: number 105, index 3 gives 0x40690003.
    const int base = static_cast<int>(number << 16) | kListedBit;
    // Indexes from 0x10000 up would spill into the number half, so the list stops there.
    for (long i = 0; names && i < count && i < kIndexLimit; ++i) {
        t_symbol *s = names[i];
        if (!s) continue;
        if (!std::strcmp(s->name, "-")) {
            jpopupmenu_addseperator(into);
            continue;
        }
        head();
        // A leading "!" ticks the item and is dropped from its text.
        const bool checked = s->name[0] == '!';
        jpopupmenu_additem(into, base | static_cast<int>(i), checked ? s->name + 1 : s->name, nullptr, checked ? 1 : 0,
                           0, icons ? icons[i] : nullptr);
        ++added;
    }
    // A non-zero keep leaves the arrays to the handler; otherwise they are freed here.
    if (!keep) {
        if (names) sysmem_freeptr(names);
        if (icons) sysmem_freeptr(icons);
    }
    if (data && itemData && c->name) hashtab_store(itemData, c->name, data);
    return added;
}

t_jmenuitem *PostCircularMenu::itemForNumber(long number) const {
    // The first pair recorded with that number wins.
    for (const auto &[n, it] : numbers)
        if (n == number) return it;
    return nullptr;
}

void PostCircularMenu::highlightCallback(void *self, const char *text, int itemid, int isactive, int isticked,
                                         int isseparator, void *itemcomponent) {
    if (self)
        static_cast<PostCircularMenu *>(self)->highlighted(text, itemid, isactive, isticked, isseparator,
                                                           itemcomponent);
}

void PostCircularMenu::highlighted(const char *text, int id, int active, int ticked, int separator,
                                   void *component) {
    // Only listed items are tracked: the command's name, box, text, index from the low half,
    // active, ticked and item component go to the view's enumitemtrack handler; anything else
    // closes tracking.
    if (!separator && id != 0 && id != kReservedId && text && (id & kListedBit)) {
        t_jmenuitem *it = itemForNumber(numberOf(id));
        if (it && it->command) {
            object_method(view, S("enumitemtrack"), it->command->name, box, const_cast<char *>(text),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(id & 0xffff)),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(active)),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(ticked)), component);
            // Remembered so endTracking can send the closing call.
            trackedItemId = id;
            trackedCommand = it->command;
            return;
        }
    }
    endTracking(component);
}

void PostCircularMenu::endTracking(void *component) {
    // Nothing happens without open tracking; the state is cleared before notifying, so a nested
    // call sends nothing again.
    if (!trackedItemId || !trackedCommand) return;
    t_jcommand *c = trackedCommand;
    trackedItemId = 0;
    trackedCommand = nullptr;
    // Null text and flags tell the handler tracking ended.
    object_method(view, S("enumitemtrack"), c->name, box, nullptr, nullptr, nullptr, nullptr, component);
}

void PostCircularMenu::resultAction(int id, bool submenusAllowed) {
    const long n = numberOf(id);
    t_jmenuitem *it = itemForNumber(n);
    if (!it || !it->command) {
        cpost("no menu item found %d %d\n", static_cast<int>(n), id & 0xffff);
        return;
    }
    t_jcommand *c = it->command;
    juce::String text;
    t_symbol *textsym = S("");
    // Falls back to an empty symbol when no item text is found; the inlet menu searches the top
    // level only.
    if (itemText(popup, id, submenusAllowed, text)) textsym = gensym(text.toRawUTF8());
    t_object *data = nullptr;
    if (itemData && c->name) hashtab_lookup(itemData, c->name, &data);

    t_atom av[4];
    // Arguments: the listing index (0 for plain items), the item text, the box, and the listing's
    // data object or null.
    atom_setlong(av, id & 0xffff);
    atom_setsym(av + 1, textsym);
    atom_setobj(av + 2, box);
    atom_setobj(av + 3, data);
    // Commands aimed at "kivo" go to the object bound to that symbol; all others go to the view.
    t_object *receiver = c->target == S("kivo") ? S("kivo")->thing : view;
    // The command may close the view; nothing of it is touched afterwards.
    if (storedMenuEntry) object_obex_chuck(view, S("menu"));
    // Cleared so the destructor does not remove the entry again.
    storedMenuEntry = false;
    if (receiver && c->name) object_method_typed(receiver, c->name, 4, av, nullptr);
}

// ---- probes for tests

namespace {

BoxComponent *menuProbeBox(t_object *view, t_object *box) {
    PatcherComponent *pc = view ? reinterpret_cast<t_patcherview *>(view)->component : nullptr;
    return pc && box ? pc->boxComponentFromBox(box) : nullptr;
}

using MenuKeyFeeder = kivo::pv::MenuKeyFeeder;

long runWithKeys(const char *keys, const std::function<void()> &f) {
    // The default key is escape, so a probed menu closes instead of blocking.
    MenuKeyFeeder feeder(keys ? keys : "e");
    f();
    return feeder.sawMenu ? 1 : 0;
}

} // namespace

namespace {

// Reports each modal popup to the caller once it has painted, then types
// the keys into it (as MenuKeyFeeder does).
class MenuWatch : public juce::Timer {
public:
    MenuWatch(std::string k, void (*f)(void *, const int *), void *a) : keys(std::move(k)), shown(f), arg(a) {
        // Checks every 60 ms.
        startTimer(60);
    }
    ~MenuWatch() override { stopTimer(); }
    long seen = 0;

private:
    void timerCallback() override {
        juce::Component *m = juce::Component::getCurrentlyModalComponent();
        // Reset when no modal component shows, so one shown again later counts as new.
        if (!m || !m->isShowing() || !m->getPeer()) {
            current = nullptr;
            return;
        }
        if (m != current) {
            // Its first paint comes before the next tick.
            current = m;
            reported = false;
            return;
        }
        if (!reported) {
            reported = true;
            ++seen;
            const juce::Rectangle<int> b = m->getScreenBounds();
            const int bounds[4] = {b.getX(), b.getY(), b.getWidth(), b.getHeight()};
            if (shown) shown(arg, bounds);
            return;
        }
        // After the report, one key per tick; the key position is not reset, so keys run on across
        // popups.
        if (next >= keys.size()) return;
        int code = 0;
        switch (keys[next++]) {
        case 'd': code = juce::KeyPress::downKey; break;
        case 'u': code = juce::KeyPress::upKey; break;
        case 'r': code = juce::KeyPress::returnKey; break;
        case 'e': code = juce::KeyPress::escapeKey; break;
        // Any other character uses up a tick and sends nothing.
        default: return;
        }
        m->keyPressed(juce::KeyPress(code));
    }
    std::string keys;
    void (*shown)(void *, const int *);
    void *arg;
    juce::Component *current = nullptr;
    bool reported = false;
    size_t next = 0;
};

std::unique_ptr<MenuWatch> s_menuWatch;

} // namespace

long pvprobe_menu_watch(const char *keys, void (*shown)(void *arg, const int *bounds), void *arg) {
    // Any earlier watch stops; null keys only stop it.
    s_menuWatch.reset();
    if (keys) s_menuWatch = std::make_unique<MenuWatch>(keys, shown, arg);
    return 0;
}

// -1 when no watch is running.
long pvprobe_menu_watch_seen(void) { return s_menuWatch ? s_menuWatch->seen : -1; }

long pvprobe_menu_open(void) {
    juce::Component *m = juce::Component::getCurrentlyModalComponent();
    return m && m->isShowing() ? 1 : 0;
}

long pcmprobe_paint_logo(double diameter, long over, long pressed, int size, uint32_t *argb) {
    // argb must hold size * size pixels, filled row by row.
    if (size <= 0 || !argb) return -1;
    juce::Image image(juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g(image);
        PostCircularMenu::paintLogoCircle(g, static_cast<float>(diameter), over != 0, pressed != 0);
    }
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) argb[y * size + x] = image.getPixelAt(x, y).getARGB();
    return 0;
}

long pcmprobe_over_button(t_object *view, t_object *box, double cx, double cy) {
    BoxComponent *bc = menuProbeBox(view, box);
    if (!bc) return -1;
    int x = 0, y = 0;
    // The canvas point becomes box coordinates, wrapped in a made-up event so the same test as for
    // real mice runs.
    bc->patcherComponent->canvasToComponentPosition(bc, cx, cy, x, y);
    const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
    const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, bc, bc, juce::Time(), p,
                             juce::Time(), 1, false);
    return PostCircularMenu::isPointOverButton(bc, e) ? 1 : 0;
}

long pcmprobe_show(t_object *view, t_object *box, const char *keys) {
    BoxComponent *bc = menuProbeBox(view, box);
    if (!bc) return -1;
    return runWithKeys(keys, [&] { PostCircularMenu::show(bc, bc->patcherComponent); });
}

long pcmprobe_show_inlet_menu(t_object *view, t_object *box, const char *keys) {
    BoxComponent *bc = menuProbeBox(view, box);
    if (!bc) return -1;
    return runWithKeys(keys, [&] { PostCircularMenu::showInletMenu(bc, view, 0, 0); });
}

long pcmprobe_describe(t_jpopupmenu *popup, char *buf, long size) {
    if (!popup || !buf || size <= 0) return -1;
    std::string out;
    // Lines are "-" for separators, "# text" for headers, "> text" for submenus followed by their
    // items two spaces deeper, otherwise the hex id and text with " [x]" if ticked and "
    // (disabled)"; e.g. "40690003 Foo [x]".
    std::function<void(const juce::PopupMenu &, const std::string &)> walk = [&](const juce::PopupMenu &m,
                                                                                const std::string &indent) {
        for (juce::PopupMenu::MenuItemIterator it(m); it.next();) {
            const auto &item = it.getItem();
            out += indent;
            if (item.isSeparator) out += "-";
            else if (item.isSectionHeader) out += "# " + item.text.toStdString();
            else if (item.subMenu) out += "> " + item.text.toStdString();
            else {
                char id[32];
                std::snprintf(id, sizeof id, "%x ", item.itemID);
                out += id + item.text.toStdString();
                if (item.isTicked) out += " [x]";
                if (!item.isEnabled) out += " (disabled)";
            }
            out += "\n";
            if (item.subMenu) walk(*item.subMenu, indent + "  ");
        }
    };
    walk(jucemenu(popup), "");
    // Cut to size - 1 bytes; the full length is returned so callers can tell it was cut.
    std::snprintf(buf, static_cast<size_t>(size), "%s", out.c_str());
    return static_cast<long>(out.size());
}

long pcmprobe_header_colour(t_jpopupmenu *popup, uint32_t *argb) {
    // Read from the popup's look and feel; -1 without one.
    if (!popup || !argb || !popup->lookAndFeel) return -1;
    *argb = popup->lookAndFeel->findColour(juce::PopupMenu::headerTextColourId).getARGB();
    return 0;
}
