/*
 * The component a code box ("codebox", objects/codebox.cpp) shows in each
 * patcher view: a code editor (JedTextEditor) framed by a rounded top bar
 * with the title, side and bottom bars and a compile button.
 *
 * Invariants:
 * - The component holds its box as a borrowed pointer: the patcher view
 *   deletes a box's contained component before the box goes.
 * - The compile icon is loaded at most once per process, shared by every
 *   component, and released at the UI library's shutdown; a failed load
 *   leaves it empty and the next component tries again.
 * - The frame's mouse events go either to the compile button or, while
 *   `forwarding`, to the enclosing box component, never to both.
 *
 * Includes: the UI library, ui/codeeditor.h, kivo/ (C). Main thread only.
 */
#ifndef KIVO_UI_CODEBOX_H
#define KIVO_UI_CODEBOX_H

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/codeeditor.h"
#include "ui/leak_detector.h"

#include "kivo/kivo.h"

class KIVO_INTERNAL CodeBoxComponent : public juce::Component, public JedCodeEditorComponent::JedListener {
public:
    // Makes the box's editor (its tokeniser follows the box's "syntax", its
    // edits set the box's "dirty") and listens to its Command-Return.
    explicit CodeBoxComponent(t_object *box);
    ~CodeBoxComponent() override;

    // Sends the box "compile".
    void evaluate() override;

    // The editor's font becomes z times its height at construction.
    void zoomTo(float z);

    JedTextEditor &getTextEditor() const noexcept { return *textEditor; }
    JedCodeEditorComponent &getEditor() const { return textEditor->getEditor(); }

    // Whether the compile icon is loaded (shared by all components).
    static bool hasCompileIcon() noexcept;

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    t_object *const box; // borrowed
    juce::Colour barColour{125, 127, 132};
    int margin = 4;
    float zoom = 1.0f;
    float baseFontHeight = 0.0f;
    bool compileHover = false, compilePressed = false, insidebar = false, forwarding = false;

private:
    bool inCompileButton(juce::Point<float> p) const;
    static void loadCompileIcon();

    std::unique_ptr<JedTextEditor> textEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CodeBoxComponent)
};

#endif
