/*
 * The circular box menu: the round inspector button's painting and strip,
 * and the popup menus of actions for a box ("modifymenu") and for one of
 * its inlets ("boxinletmenu") built from the interface file.
 *
 * A PostCircularMenu lives for one opening; its popup is modal. Main thread
 * only.
 */
#ifndef KIVO_PATCHERVIEW_POSTCIRCULARMENU_H
#define KIVO_PATCHERVIEW_POSTCIRCULARMENU_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <utility>
#include <vector>

#include "kivo/jmenu.h"
#include "kivo/object.h"

class BoxComponent;
class PatcherComponent;

class PostCircularMenu {
public:
    // A filled circle (0, 0, d, d) with a right-pointing triangle, darker
    // while over or pressed; drawn in the component's own pixels.
    static void paintLogoCircle(juce::Graphics &g, float diameter, bool mouseOver, bool pressed);
    // Whether the pointer is over the strip at the box's left edge where
    // the inspector button appears.
    static bool isPointOverButton(BoxComponent *box, const juce::MouseEvent &e);
    // Selects the box alone and pops up its action menu next to it.
    static void show(BoxComponent *box, PatcherComponent *canvas);
    // The box's context menu: `extra` (text, ticked; "---" a separator)
    // with ids from 1 in order, then the action menu, popped up at the
    // mouse. An action item is carried out here; answers the chosen id (0
    // for none), so that the caller carries out an extra one.
    static int showWithItems(BoxComponent *box, PatcherComponent *canvas,
                             const std::vector<std::pair<std::string, bool>> &extra);
    // Pops up the inlet menu above the box; inlet and flags are not used.
    static void showInletMenu(BoxComponent *box, t_object *view, long inlet, long flags);

private:
    PostCircularMenu(t_object *box, t_object *view, t_jmenu *menu);
    ~PostCircularMenu();

    void buildBoxPopup();
    void buildInletPopup();
    // Asks the view for the items of an enumerating command and adds them
    // to `into` under `number`; answers how many choosable items it added.
    long addListedItems(t_jpopupmenu *into, t_jcommand *command, long number, bool alwaysHeader);
    // A new popup in the dark style, kept until this opening ends.
    t_jpopupmenu *newSubmenu();
    t_jmenuitem *itemForNumber(long number) const;
    void highlighted(const char *text, int id, int active, int ticked, int separator, void *component);
    void endTracking(void *component);
    void resultAction(int id, bool submenusAllowed);
    static void highlightCallback(void *self, const char *text, int itemid, int isactive, int isticked,
                                  int isseparator, void *itemcomponent);

    t_object *box;                  // the box the menu is for; not owned
    t_object *view;                 // its patcher view; not owned
    t_jmenu *menu;                  // the interface menu; not owned; null when the file has none
    t_jpopupmenu *popup = nullptr;  // owned; null while nothing was added
    int trackedItemId = 0;
    t_jcommand *trackedCommand = nullptr; // not owned
    t_hashtab *itemData = nullptr;  // owned with its values: command message -> data object
    // The numbers this opening gives the menu's items (the interface's
    // items keep their own, which the menu registries are keyed by).
    std::vector<std::pair<long, t_jmenuitem *>> numbers;
    std::vector<t_jpopupmenu *> submenus; // owned; the popup's copies use their looks
    bool storedMenuEntry = false;         // the view's "menu" entry is ours to remove

    JUCE_DECLARE_NON_COPYABLE(PostCircularMenu)
};

#endif
