/*
 * The context menus of a box.
 *
 * Locked view ("boxcontextmenu", through the boxes' hook table): the items
 * of the box's parameter host first, then the class's "locked_contextmenu"
 * items; a chosen host item goes back to the host, a class item to the
 * class. No items: no menu, answer 0.
 *
 * Unlocked view (a context click on a box, from the canvas's release): the
 * parameter host's items, the items the object offers through its
 * "contextmenu" (a subpatcher's "Open Original", "New View of"), then the
 * box's action menu ("modifymenu", PostCircularMenu). Item ids below
 * kExtraLimit are the first two groups; the action menu's ids start at
 * 100 << 16.
 *
 * Main thread only; the popups are modal, and whatever a chosen item does
 * may free the box or the view, so nothing is touched after it.
 */
#include "patcherview/box_contextmenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jgraphics.h"
#include "kivo/parameters.h"
#include "kivo/sysmem.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/postcircularmenu.h"

namespace {

constexpr long kMaxItems = 256;
constexpr int kExtraLimit = 0x10000;

using LockedMenuFn = void (*)(t_object *, long *, t_symbol **);
using ObjectMenuFn = long (*)(t_object *, long *, long *, t_atom **);

t_symbol *bcmSym(const char *s) { return gensym(s); }

// The parameter host's items (at most kMaxItems) into items and marks.
long hostItems(t_object *box, t_symbol **items, char *marks) {
    if (!box || object_attr_getlong(box, bcmSym("parameter_enable")) == 0) return 0;
    long count = 0;
    void *extra[kMaxItems] = {};
    object_parameter_getcontextmenuitems(box, &count, items, extra, marks);
    return count < 0 ? 0 : (count > kMaxItems ? kMaxItems : count);
}

// The object that answers "contextmenu" for the box: the box itself (a
// subpatcher view box) or the object in it (a patcher in an object box).
t_object *contextMenuOwner(t_object *box) {
    if (!box) return nullptr;
    if (zgetfn(box, bcmSym("contextmenu"))) return box;
    t_object *o = jbox_get_object(box);
    return o && o != box && zgetfn(o, bcmSym("contextmenu")) ? o : nullptr;
}

bool colourOf(t_object *box, const char *name, t_jrgba &out) {
    return object_parameter_color_get(box, bcmSym(name), &out) == KIVO_ERR_NONE;
}

} // namespace

long box_locked_contextmenu(t_object *box, t_object *view) {
    if (!box) return 0;
    t_symbol *items[kMaxItems] = {};
    char marks[kMaxItems] = {};
    const long hosts = hostItems(box, items, marks);
    auto classMenu = reinterpret_cast<LockedMenuFn>(zgetfn(box, bcmSym("locked_contextmenu")));
    long own = 0;
    if (classMenu) {
        classMenu(box, &own, items + hosts);
        if (own < 0) own = 0;
        if (own > kMaxItems - hosts) own = kMaxItems - hosts;
    }
    const long total = hosts + own;
    if (total == 0) return 0;

    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return total;
    jpopupmenu_setstandardstyle(menu, 1, 0, 10.5);
    // The box's own colours, each missing one taken from the one before.
    t_jrgba fg{}, bg{}, sel{};
    if (colourOf(box, "control_fg", fg)) {
        if (!colourOf(box, "control_text_bg", bg)) bg = fg;
        if (!colourOf(box, "selection", sel)) sel = bg;
        jpopupmenu_setcolors(menu, fg, bg, fg, sel);
    }
    if (t_jfont *font = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL,
                                     10.5)) {
        jpopupmenu_setfont(menu, font);
        jfont_destroy(font);
    }
    for (long i = 0; i < total; ++i) {
        t_symbol *s = items[i];
        if (s && std::strcmp(s->name, "---") == 0) {
            jpopupmenu_addseperator(menu);
            continue;
        }
        jpopupmenu_additem(menu, static_cast<int>(i + 1), s ? s->name : "", nullptr, i < hosts && marks[i] ? 1 : 0,
                           0, nullptr);
    }
    const int chosen = jpopupmenu_popup_nearbox(menu, box, view, 0);
    jpopupmenu_destroy(menu);
    if (chosen <= 0) return total;
    if (chosen > hosts) {
        // The class counts its own items from 1, after the host's.
        long h = chosen - hosts;
        if (classMenu) classMenu(box, &h, items + hosts);
    } else {
        object_parameter_contextaction(box, chosen - 1);
    }
    return total;
}

void box_unlocked_contextmenu(BoxComponent *boxComponent, PatcherComponent *canvas) {
    JUCE_ASSERT_MESSAGE_THREAD
    if (!boxComponent || !canvas || !boxComponent->box || !canvas->getView()) return;
    t_object *box = boxComponent->box;

    std::vector<std::pair<std::string, bool>> extra; // text, ticked
    t_symbol *hosts[kMaxItems] = {};
    char marks[kMaxItems] = {};
    const long hostCount = hostItems(box, hosts, marks);
    for (long i = 0; i < hostCount; ++i) extra.emplace_back(hosts[i] ? hosts[i]->name : "", marks[i] != 0);

    t_object *owner = contextMenuOwner(box);
    long ownerChoice = 0, ownerCount = 0;
    if (owner) {
        t_atom *av = nullptr;
        auto fn = reinterpret_cast<ObjectMenuFn>(zgetfn(owner, bcmSym("contextmenu")));
        fn(owner, &ownerChoice, &ownerCount, &av);
        if (!av) ownerCount = 0;
        if (ownerCount > kMaxItems) ownerCount = kMaxItems;
        for (long i = 0; i < ownerCount; ++i) {
            t_symbol *s = atom_getsym(av + i);
            extra.emplace_back(s ? s->name : "", false);
        }
        if (av) sysmem_freeptr(av);
    }

    juce::Component::SafePointer<BoxComponent> self(boxComponent);
    const int chosen = PostCircularMenu::showWithItems(boxComponent, canvas, extra);
    if (chosen <= 0 || chosen >= kExtraLimit) return;
    // The menu was modal: the box may have gone meanwhile.
    if (!self) return;
    if (chosen <= hostCount) {
        object_parameter_contextaction(box, chosen - 1);
        return;
    }
    if (std::strcmp(extra[static_cast<size_t>(chosen - 1)].first.c_str(), "---") == 0) return;
    t_object *stillOwner = contextMenuOwner(box);
    if (!stillOwner) return;
    long pick = chosen - hostCount, count = 0;
    t_atom *none = nullptr;
    reinterpret_cast<ObjectMenuFn>(zgetfn(stillOwner, bcmSym("contextmenu")))(stillOwner, &pick, &count, &none);
}
