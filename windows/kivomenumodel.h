/*
 * The one menu-bar model of the application. Every window shows it in its
 * frame through a juce::MenuBarComponent (there is no global menu bar on
 * Linux); `jm_getbar()` answers it. Built from the menu nodes (`t_jm`) of
 * kivo/jmenu.h. Compiled into libkivo only: the UI-library objects it makes
 * must not cross into another copy of the library. Main thread only.
 */
#ifndef KIVO_WINDOWS_KIVOMENUMODEL_H
#define KIVO_WINDOWS_KIVOMENUMODEL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

#include "kivo/jmenu.h"

class KIVO_EXPORT KivoMenuModel : public juce::MenuBarModel, public juce::ApplicationCommandTarget {
public:
    static constexpr int kMaxMenus = 100;

    KivoMenuModel();
    ~KivoMenuModel() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String &menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
    void menuBarActivated(bool) override {}
    virtual void menuItemHighlighted(int menuItemID, int topLevelMenuIndex);
    virtual void menuClosed();

    juce::ApplicationCommandTarget *getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID> &commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo &result) override;
    bool perform(const InvocationInfo &) override { return true; }

    // First definition wins; kind 1 character key, 2 function key.
    void defineKeyPress(long id, long kind, long key, long modifiers, long fkey);
    const juce::KeyPress *keyPressFor(long id) const;
    // The command id whose key press this is, or 0.
    long commandForKeyPress(const juce::KeyPress &press) const;

    // Appends a top-level node ("<apple>" becomes the application menu) and
    // collects the command ids of its tree.
    void insertMenu(t_jm *node);
    int menuCount() const { return static_cast<int>(menus_.size()); }
    t_jm *menuAt(int index) const { return index >= 0 && index < menuCount() ? menus_[index] : nullptr; }
    t_jm *applicationMenu() const { return appMenu_; }
    const std::vector<int> &commandIds() const { return ids_; }

    // Made on first use; null without a display.
    juce::ApplicationCommandManager *commandManager();

    // Set while a node is turned into a command item of the bar.
    t_jm *currentItem = nullptr;

private:
    void collectIds(t_jm *node);

    std::vector<t_jm *> menus_;
    std::vector<juce::PopupMenu> cached_;
    t_jm *appMenu_ = nullptr;
    std::map<long, juce::KeyPress> keys_;
    std::unique_ptr<juce::ApplicationCommandManager> manager_;
    std::vector<int> ids_;

    JUCE_DECLARE_WEAK_REFERENCEABLE(KivoMenuModel)
};

// A popup menu built from a node; a null model gives plain items only.
KIVO_EXPORT juce::PopupMenu jm_jucemenu(t_jm *node, KivoMenuModel *model, bool popupmode);

#endif
