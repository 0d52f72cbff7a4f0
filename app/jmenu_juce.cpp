/*
 * Interface-file menus handed to the UI library: styled popup menus built
 * from a t_jmenu, and the named colours as ARGB values for the menus.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/jmenu_internal.h"
#include "kivo/jdesktop_juce.h"
#include "runtime/mainthread_assert.h"

extern "C" {

t_jrgba s_jpopupmenu_ctextcolor = {0, 0, 0, 1};

namespace {

// Deeper than any menu a file means: a submenu that holds itself stops here.
constexpr int kMaxSubmenuDepth = 16;

// The item as its platform node shows it, answering `id` when chosen.
void add_jmenu_item(t_jmenuitem *item, t_jpopupmenu *menu, long id) {
    if (item->kind == JMENUITEM_SEPARATOR) {
        jpopupmenu_addseperator(menu);
        return;
    }
    const long index = kivo::menus::item_position(item->parent, item);
    if (!index) return;
    char text[512];
    t_symbol *s = jm_gettext(item->parent->node, index);
    std::snprintf(text, sizeof text, "%s", s ? s->name : "");
    const long checked = jm_getcheck(item->parent->node, index);
    // Section headers are marked on the platform item (command flag 0x200).
    t_jm *node = kivo::menus::jm_child(item->parent->node, index);
    if (node && node->header) {
        jpopupmenu_addheader(menu, text);
        return;
    }
    jpopupmenu_additem(menu, static_cast<int>(id ? id : index), text, &s_jpopupmenu_ctextcolor, checked ? 1 : 0,
                       item->enabled ? 0 : 1, nullptr);
}

void add_jmenu_items(t_jmenu *jmenu, t_jpopupmenu *menu, int depth) {
    if (!jmenu || !jmenu->items) return;
    for (long i = 0; i < linklist_getsize(jmenu->items); ++i) {
        auto *it = static_cast<t_jmenuitem *>(linklist_getindex(jmenu->items, i));
        // The shared separator has no parent of its own.
        if (it->kind == JMENUITEM_SEPARATOR) {
            jpopupmenu_addseperator(menu);
        } else if (it->submenu && depth < kMaxSubmenuDepth) {
            // The parent copies the submenu's items; the submenu windows
            // take the parent's look, so the copy needs nothing of `sub`.
            t_jpopupmenu *sub = jpopupmenu_create();
            if (!sub) continue;
            add_jmenu_items(it->submenu, sub, depth + 1);
            t_symbol *s = jm_gettext(jmenu->node, i + 1);
            jpopupmenu_addsubmenu(menu, s ? s->name : "", sub, it->enabled ? 0 : 1);
            jpopupmenu_destroy(sub);
        } else {
            add_jmenu_item(it, menu, depth ? kivo::menus::kSubmenuItemIdBase + it->id : 0);
        }
    }
}

} // namespace

void jpopupmenu_addjmenuitem(t_jmenuitem *item, t_jpopupmenu *menu) {
    KIVO_ASSERT_MAIN_THREAD();
    if (item && menu) add_jmenu_item(item, menu, 0);
}

t_jpopupmenu *jpopupmenu_makefromjmenu(t_jmenu *jmenu, t_jrgba *textcolor, t_jrgba *headercolor) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return nullptr;
    if (textcolor) s_jpopupmenu_ctextcolor = *textcolor;
    if (headercolor) jpopupmenu_setheadercolor(menu, headercolor);
    add_jmenu_items(jmenu, menu, 0);
    return menu;
}

} // extern "C"

namespace {

void describe_popup(const juce::PopupMenu &m, const std::string &indent, std::string &out) {
    for (juce::PopupMenu::MenuItemIterator it(m); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        out += indent;
        if (item.isSeparator) out += "-";
        else if (item.isSectionHeader) out += "# " + item.text.toStdString();
        else if (item.subMenu) {
            out += "> " + item.text.toStdString() + (item.isEnabled ? "\n" : " (disabled)\n");
            describe_popup(*item.subMenu, indent + "  ", out);
            continue;
        } else {
            out += std::to_string(item.itemID) + " " + item.text.toStdString();
            if (item.isTicked) out += " [x]";
            if (!item.isEnabled) out += " (disabled)";
        }
        out += "\n";
    }
}

} // namespace

std::string kivo::menus::jpopupmenu_describe(t_jpopupmenu *menu) {
    std::string out;
    if (juce::PopupMenu *m = menu ? jpopupmenu_getjucemenu(menu) : nullptr) describe_popup(*m, "", out);
    return out;
}

void kivo::menus::jcolor_getargb(t_symbol *name, uint32_t *on, uint32_t *onboth, uint32_t *offboth) {
    juce::Colour c, both_on, both_off;
    if (on) c = juce::Colour(*on);
    if (onboth) both_on = juce::Colour(*onboth);
    if (offboth) both_off = juce::Colour(*offboth);
    jcolor_getjucecolor(name, &c);
    jcolor_getjucecolors(name, &both_on, &both_off);
    if (on) *on = c.getARGB();
    if (onboth) *onboth = both_on.getARGB();
    if (offboth) *offboth = both_off.getARGB();
}
