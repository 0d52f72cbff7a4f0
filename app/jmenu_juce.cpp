/*
 * Interface-file colours and menus handed to the UI library: colours as
 * library colours, and styled popup menus built from a t_jmenu.
 */
#include <cstdint>
#include <cstdio>

#include "app/jmenu_internal.h"
#include "kivo/jdesktop_juce.h"

namespace {
juce::Colour to_colour(const t_jrgba &c) {
    auto byte = [](double v) {
        const double scaled = v * 255.0;
        if (!(scaled > 0)) return static_cast<uint8_t>(0);
        return scaled >= 255 ? static_cast<uint8_t>(255) : static_cast<uint8_t>(scaled);
    };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), static_cast<float>(c.alpha));
}
} // namespace

void jcolor_getjucecolor(t_symbol *name, juce::Colour *colour) {
    t_jcolor *c = jcolor_lookup(name);
    if (c && colour) *colour = to_colour(c->on);
}

void jcolor_getjucecolors(t_symbol *name, juce::Colour *on, juce::Colour *off) {
    t_jcolor *c = jcolor_lookup(name);
    if (!c) return;
    if (on) *on = to_colour(c->on);
    if (off && !(c->flags & 1)) *off = to_colour(c->off);
}

extern "C" {

t_jrgba s_jpopupmenu_ctextcolor = {0, 0, 0, 1};

void jpopupmenu_addjmenuitem(t_jmenuitem *item, t_jpopupmenu *menu) {
    if (!item || !menu) return;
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
    if (item->flags & 2) {
        jpopupmenu_addheader(menu, text);
        return;
    }
    jpopupmenu_additem(menu, static_cast<int>(index), text, &s_jpopupmenu_ctextcolor, checked ? 1 : 0,
                       item->enabled ? 0 : 1, nullptr);
}

t_jpopupmenu *jpopupmenu_makefromjmenu(t_jmenu *jmenu, t_jrgba *textcolor, t_jrgba *headercolor) {
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return nullptr;
    if (textcolor) s_jpopupmenu_ctextcolor = *textcolor;
    if (headercolor) jpopupmenu_setheadercolor(menu, headercolor);
    if (jmenu && jmenu->items)
        for (long i = 0; i < linklist_getsize(jmenu->items); ++i) {
            auto *it = static_cast<t_jmenuitem *>(linklist_getindex(jmenu->items, i));
            // The shared separator has no parent of its own.
            if (it->kind == JMENUITEM_SEPARATOR) jpopupmenu_addseperator(menu);
            else jpopupmenu_addjmenuitem(it, menu);
        }
    return menu;
}

} // extern "C"
