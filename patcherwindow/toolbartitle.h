/*
 * The toolbar controls "toolbartitle" (the window's patcher title, its last
 * word in a lighter weight), "toolbarsearchbar" (a search field handed to
 * the view's owner, else to a documentation search) and
 * "toolbarautosavesnapshot" (the "Autosave Snapshot" check box of the
 * view's snapshot owner).
 *
 * Each is a nobox class made by a toolbar item with (item, control
 * definition); the item owns the component that "createcomponent" hands
 * it and deletes it before it frees the object. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_TOOLBARTITLE_H
#define KIVO_PATCHERWINDOW_TOOLBARTITLE_H

#include <vector>

#include "patcherwindow/toolbarcontrol.h"
#include "ui/findcomponent.h"
#include "ui/messagebar.h"

class KIVO_INTERNAL ToolbarTitleComponent : public ToolbarControlComponent {
public:
    ToolbarTitleComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);

    // One piece of the title as paint draws it.
    struct Run {
        juce::String text;
        juce::Font font;
        juce::Rectangle<int> area;
    };
    // The pieces of `title` in a width x height component: the text up to
    // and including the last space in bold, then the rest in light when
    // there is room and a space.
    static std::vector<Run> layoutTitle(const juce::String &title, int width, int height);
    // The system font with "Regular" replaced by `weight`, 16 points.
    static juce::Font titleFont(const char *weight);

    void mouseDown(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarTitleComponent)
};

class KIVO_INTERNAL ToolbarSearchBarComponent : public ToolbarControlComponent,
                                                public juce::TextEditor::Listener,
                                                public ClearableTextEditorListener {
public:
    ToolbarSearchBarComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);
    ~ToolbarSearchBarComponent() override;

    ClearableTextEditor &getSearchField() { return *searchField; }
    // Live (typing): only when the view's owner searches as one types.
    void performSearch(bool live);

    void mouseDown(const juce::MouseEvent &) override {}
    void enablementChanged() override;
    void resized() override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override {}
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorTextChanged(juce::TextEditor &) override;

private:
    std::unique_ptr<ClearableTextEditor> searchField; // child

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarSearchBarComponent)
};

class KIVO_INTERNAL ToolbarAutosavesnapshotComponent : public ToolbarControlComponent, public juce::Button::Listener {
public:
    ToolbarAutosavesnapshotComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);
    ~ToolbarAutosavesnapshotComponent() override;

    CheckBoxToggleButton &getCheckBox() { return *checkBox; }

    void resized() override;
    void buttonClicked(juce::Button *) override;

private:
    std::unique_ptr<CheckBoxToggleButton> checkBox; // child

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarAutosavesnapshotComponent)
};

// The documentation request for a search text: "#search/" and the text
// URL-encoded, the text cut at a whole character so that its encoding
// stays within 519 bytes.
KIVO_INTERNAL juce::String toolbarsearchbar_request(const char *text);

// Register the nobox classes.
void toolbartitle_initclass();
void toolbarsearchbar_initclass();
void toolbarautosavesnapshot_initclass();

#endif
