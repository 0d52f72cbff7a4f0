/*
 * The menu cell editor: a plain menu of the client's atoms, an index
 * menu, a font menu (recent and favourite fonts of the font panel) or a
 * style menu. See celleditors.h.
 *
 * Font menu item ids: 1 "Show Fonts", 2 "Clear" (when asked for), then
 * the recent fonts from 2 (3 with "Clear"), the favourites from 1000 and
 * "Add ... to Favorites" at 2000. The font lists are kept from building
 * the menu to reading the choice, so an id always maps back to the name
 * that was shown.
 */
#include "windows/celleditors.h"

#include <algorithm>

#include "kivo/atom.h"
#include "kivo/dictionary.h"
#include "kivo/fontpanel.h"
#include "kivo/globalsymbol.h"
#include "kivo/jdataview.h"
#include "kivo/jdesktop.h"
#include "kivo/msgtext.h"
#include "kivo/sysmem.h"
#include "patcherview/dataviewcomponent.h"
#include "prefs/string_tr.h"
#include "prefs/styles.h"
#include "ui/jdataview_record.h"

namespace {

constexpr long kMenuRoom = 512;
constexpr int kFavoriteBase = 1000, kAddFavorite = 2000;

// Asks atom_gettext for one atom in plain form and frees the buffer it returns; if the call fails
// or gives no buffer, the result is an empty string.
juce::String menu_atom_text(const t_atom *a) {
    long size = 0;
    char *t = nullptr;
    juce::String text;
    if (atom_gettext(1, a, &size, &t, KIVO_GETTEXT_PLAIN) == 0 && t) {
        text = juce::String::fromUTF8(t);
        sysmem_freeptr(t);
    }
    return text;
}

// The font panel's list, sorted by name.
std::vector<t_symbol *> menu_sorted_fonts(t_dictionary *d) {
    // A null dictionary or a failed key fetch gives an empty list. The keys are copied into the
    // vector before the key array is freed.
    std::vector<t_symbol *> out;
    long n = 0;
    t_symbol **keys = nullptr;
    if (!d || dictionary_getkeys(d, &n, &keys) != 0 || !keys) return out;
    out.assign(keys, keys + n);
    dictionary_freekeys(d, n, keys);
    // Only a non-empty list is sorted.
    if (!out.empty()) symbolarray_sort(static_cast<long>(out.size()), out.data());
    return out;
}

} // namespace

MenuCustomComponent::MenuCustomComponent(DataViewComponent &o, long f, t_symbol *opts) : DataTableComponent(o, f, opts) {}

MenuCustomComponent::~MenuCustomComponent() = default;

// Only index menus that the editor paints itself cache the client's index, because paint reads the
// label from currentIndex and not from the client's current item.
void MenuCustomComponent::setState() {
    if ((flags & kMenuIndex) && !(flags & kMenuClientPainted))
        currentIndex = static_cast<int>(owner.getSectionCellIntegerValue(section, row, column));
}

void MenuCustomComponent::mouseDown(const juce::MouseEvent &) {
    // menuShowing is set while celleditor_runmenu runs a menu for this owner, so a press during
    // that time opens no second menu.
    if (!owner.menuShowing) popupMenu();
}

bool MenuCustomComponent::returnKeyPressed() {
    // Return opens the menu, and returning true reports the key as handled.
    popupMenu();
    return true;
}

void MenuCustomComponent::paint(juce::Graphics &g) {
    // A client-painted cell is drawn by the owner, with the row's selection state from the list
    // box. The base paint still runs after it.
    if (flags & kMenuClientPainted) {
        const bool selected = owner.listBox && owner.listBox->isRowSelectedInSection(section, row);
        owner.paintSectionCell(g, section, row, column, getWidth(), getHeight(), selected);
        DataTableComponent::paint(g);
        return;
    }
    juce::String text;
    bool has = false;
    // count goes in as the buffer's capacity and comes back as the number of atoms the client
    // filled.
    std::vector<t_atom> atoms(kMenuRoom);
    long count = kMenuRoom;
    // An index menu shows the item at the cached index. If that index is negative or not below the
    // returned count, no text is drawn, only the arrows at 6.
    if (flags & kMenuIndex) {
        int current = -1;
        owner.getSectionCellMenu(section, row, column, &count, atoms.data(), nullptr, &current);
        if (currentIndex >= 0 && currentIndex < count) {
            text = menu_atom_text(&atoms[static_cast<size_t>(currentIndex)]);
            has = true;
        }
    } else {
        // Other menus show the cell's first value as the label.
        owner.getSectionCellValues(section, row, column, &count, atoms.data());
        if (count > 0) {
            text = menu_atom_text(&atoms[0]);
            has = true;
        }
    }
    if (has) {
        // Text starts 14 px past the indent and the arrows 6 px past it; for example, indent 10
        // puts the text at x 24 with width getWidth() - 24, and the arrows at 16.
        const int i = static_cast<int>(owner.getSectionCellIndent(section, row, column));
        juce::Colour colour = juce::Colours::black;
        owner.getSectionCellTextColour(section, row, column, colour);
        owner.drawTextInCell(g, colour.withAlpha(isEnabled() ? 1.0f : 0.5f), text, i + 14, getWidth() - (i + 14),
                             getHeight(), 0, false);
        drawArrows(g, i + 6);
    } else {
        drawArrows(g, 6);
    }
    DataTableComponent::paint(g);
}

// The return value is the position of the ticked recent font among the menu's entries, counting
// the separator and header above it, or -1. For example, with "Clear" on and recent fonts A and B
// where B is current, B gets id 4 and position 1 + 4 = 5, and headers becomes 1.
int MenuCustomComponent::populateFontMenu(juce::PopupMenu &menu, t_symbol *current, int &headers) {
    headers = 0;
    const bool clear = (flags & kMenuClear) != 0;
    menu.addItem(1, String_tr("Show Fonts"), !(flags & kMenuNoShowFonts));
    if (clear) menu.addItem(2, String_tr("Clear"));
    // The current font is added to the recent list before the list is read, so it can appear there
    // and be ticked.
    if (current) fontpanel_addrecent(current);
    int currentItem = -1;
    // The list is kept in the member so that popupMenu can map a chosen id back to the same symbol
    // after the menu closes.
    recentFonts = menu_sorted_fonts(fontpanel_getrecent());
    if (!recentFonts.empty()) {
        menu.addSeparator();
        menu.addSectionHeader(String_tr("Recently Used") + ":");
        const int first = clear ? 3 : 2;
        for (size_t i = 0; i < recentFonts.size(); ++i) {
            const bool ticked = recentFonts[i] == current;
            menu.addItem(first + static_cast<int>(i), juce::String::fromUTF8(recentFonts[i]->name), true, ticked);
            if (ticked) {
                headers = 1;
                currentItem = static_cast<int>(i) + (clear ? 4 : 3);
            }
        }
    }
    favoriteFonts = menu_sorted_fonts(fontpanel_getfavorites());
    if (!favoriteFonts.empty()) {
        menu.addSeparator();
        menu.addSectionHeader(String_tr("Favorites") + ":");
        for (size_t i = 0; i < favoriteFonts.size(); ++i)
            menu.addItem(kFavoriteBase + static_cast<int>(i), juce::String::fromUTF8(favoriteFonts[i]->name));
    }
    const bool favourite = std::find(favoriteFonts.begin(), favoriteFonts.end(), current) != favoriteFonts.end();
    // "Add ... to Favorites" is offered only for a current font that is non-empty and not already
    // a favourite.
    if (current && current != gensym("") && !favourite) {
        if (!favoriteFonts.empty()) menu.addSeparator();
        menu.addItem(kAddFavorite, String_tr("Add %s to Favorites").replace("%s", juce::String::fromUTF8(current->name)));
    }
    return currentItem;
}

void MenuCustomComponent::popupMenu() {
    if (!isEnabled()) return;
    juce::Component::SafePointer<MenuCustomComponent> self(this);
    juce::Component::SafePointer<DataViewComponent> own(&owner);
    juce::PopupMenu menu;
    int current = -1, headers = 0;
    t_symbol *currentName = nullptr;
    std::vector<t_atom> items(kMenuRoom);
    long count = 0;
    // Font and style menus both take their current name from the cell's first value.
    if (flags & (kMenuFont | kMenuStyle)) {
        std::vector<t_atom> values(kMenuRoom);
        long n = kMenuRoom;
        owner.getSectionCellValues(section, row, column, &n, values.data());
        if (n > 0) currentName = atom_getsym(&values[0]);
    }
    if (flags & kMenuFont) {
        current = populateFontMenu(menu, currentName, headers);
    } else if (flags & kMenuStyle) {
        long position = -1, sectionIndex = 0;
        // The style context is the data view's when there is one, else the owner's own.
        t_object *context = static_cast<t_object *>(owner.dataview ? owner.dataview->context : owner.context);
        if (t_stylemenu *sm = style_getmenu(context, currentName ? currentName : gensym(""), 0, &position,
                                            &sectionIndex)) {
            for (long i = 0; i < sm->count; ++i) {
                const t_stylemenu_item &it = sm->items[i];
                const juce::String text = juce::String::fromUTF8(it.text ? it.text->name : "");
                // Item kind 1 is a separator and kind 2 a section header. Any other kind becomes a
                // selectable item with the style's own id.
                if (it.kind == 1)
                    menu.addSeparator();
                else if (it.kind == 2)
                    menu.addSectionHeader(text);
                else
                    menu.addItem(static_cast<int>(it.id), text, true, it.checked != 0);
            }
            style_freemenu(sm);
            current = static_cast<int>(position);
            // headers is sectionIndex - 1, floored at 0; for example, 3 gives 2 and 0 gives 0.
            headers = static_cast<int>(std::max(sectionIndex - 1, 0L));
        }
    } else {
        count = kMenuRoom;
        char *enabled = nullptr;
        owner.getSectionCellMenu(section, row, column, &count, items.data(), &enabled, &current);
        // With fewer than two items no menu is shown. The enabled array is still freed on this
        // path.
        if (count < 2) {
            if (enabled) sysmem_freeptr(enabled);
            return;
        }
        for (long i = 0; i < count; ++i) {
            const juce::String text = menu_atom_text(&items[static_cast<size_t>(i)]);
            // A "-" entry becomes a separator but keeps its index, so an id still maps back to
            // items[id - 1].
            if (text == "-")
                menu.addSeparator();
            else
                menu.addItem(static_cast<int>(i) + 1, text, !enabled || enabled[i] != 0, i == current);
        }
        if (enabled) sysmem_freeptr(enabled);
    }
    juce::Rectangle<int> rect = getScreenBounds();
    // Without a current item, the menu opens from a 1 x 1 rectangle at the cell's bottom left.
    // Otherwise calculateScreenRect places the current item using the standard menu font height
    // and the header count.
    if (current < 0)
        rect = {rect.getX(), rect.getBottom(), 1, 1};
    else
        calculateScreenRect(rect, current, 0, static_cast<int>(jpopupmenu_standardstyle_fontheight(0)), headers);
    const int id = celleditor_runmenu(owner, menu, rect);
    // Running the menu can free this editor or its owner. An id of 0 or below means the menu was
    // dismissed.
    if (!self || !own || id <= 0) return;

    // The cell's address is copied first because the client calls below may delete this editor.
    void *s = section;
    const int r = row, c = column;
    owner.notifyBeginChange(s, r, c);
    t_atom a;
    if (own && (flags & kMenuIndex)) {
        // An index menu stores the chosen item's index, which is id - 1.
        own->setSectionCellIntegerValue(s, r, c, id - 1);
    } else if (own && (flags & kMenuFont)) {
        const bool clear = (flags & kMenuClear) != 0;
        t_symbol *font = nullptr;
        if (id == 1) {
            // "Show Fonts" only updates the font panel for the client and sets no value.
            if (own->dataview) jdataview_updatefontpanelforclient(own->dataview, 1);
        } else if (id == 2 && clear) {
            font = gensym("");
        } else if (id == kAddFavorite) {
            if (currentName) fontpanel_addfavorite(currentName);
        } else if (id < kFavoriteBase) {
            // A recent font's id maps back by its first id; for example, with "Clear" on, id 4 is
            // recentFonts[1].
            const int at = id - (clear ? 3 : 2);
            if (self && at >= 0 && at < static_cast<int>(recentFonts.size())) font = recentFonts[static_cast<size_t>(at)];
        } else {
            const int at = id - kFavoriteBase;
            if (self && at >= 0 && at < static_cast<int>(favoriteFonts.size()))
                font = favoriteFonts[static_cast<size_t>(at)];
        }
        if (font && own) {
            atom_setsym(&a, font);
            own->setSectionCellValues(s, r, c, 1, &a);
        }
    } else if (own && !(flags & kMenuStyle)) {
        // The chosen atom is written back only when its id lies within the menu's count.
        if (id <= count) {
            a = items[static_cast<size_t>(id) - 1];
            own->setSectionCellValues(s, r, c, 1, &a);
        }
    } else if (own) {
        t_symbol *name = nullptr;
        t_object *context = static_cast<t_object *>(own->dataview ? own->dataview->context : own->context);
        // style_handlemenu turns the style menu id into a name, and only a name that comes back is
        // written to the cell.
        style_handlemenu(context, id, &name);
        if (name && own) {
            atom_setsym(&a, name);
            own->setSectionCellValues(s, r, c, 1, &a);
        }
    }
    if (own) own->notifyEndChange(s, r, c);
    // The editor reloads its state and repaints only if it still exists after the client's change.
    if (!self) return;
    setState();
    repaint();
}
