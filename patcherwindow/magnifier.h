/*
 * The magnifier: a round, always-on-top loupe of 200 by 200 pixels showing
 * the patcher under the mouse (or under the loupe) at twice its canvas
 * size. What it shows is a second, live, windowless view of the same
 * patcher (the floating view), drawn through a circular clip
 * (patcherwindow/clippedtopath.h) and fully interactive; its lock state,
 * presentation mode and selection are copied both ways with the view
 * being magnified (the source view).
 *
 * One magnifier serves the application: the nobox object "magnifier",
 * made on the first magnifier_toggle() and freed by magnifier_shutdown()
 * (a quit task). It owns its PatcherMagnifierComponent, which owns the
 * floating view.
 *
 * States:
 *
 *   hidden --toggle--> shown, idle (white lens)
 *   shown, idle --pointer over a patcher canvas that qualifies--> magnifying
 *   magnifying --pointer over another canvas--> magnifying (new floating view)
 *   magnifying --source view hidden or freed, floating view freed--> shown, idle
 *   shown --toggle--> hidden (the floating view is freed)
 *   shown --the application loses the foreground--> shown but not visible
 *
 * Invariants: the floating view exists only while magnifying, and the
 * object is attached to both views then, so it hears their going before
 * they are gone; the loupe never keeps a view, a canvas or a patcher that
 * has been freed.
 *
 * May include: the UI library, kivo/, ui/, the view layer and the
 * application layer. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_MAGNIFIER_H
#define KIVO_PATCHERWINDOW_MAGNIFIER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>
#include <vector>

#include "kivo/export.h"
#include "kivo/object.h"
#include "kivo/symbol.h"

class ClippedToPathComponent;
class PatcherComponent;
class PatcherMagnifierComponent;

/* The object of the nobox class "magnifier". Other modules may read every
   field. */
typedef struct _magnifier {
    t_object ob;
    PatcherMagnifierComponent *component; /* owned */
    t_object *patcherview;                /* the source view, attached; null when none */
    t_object *floatingpatcherview;        /* the floating view, attached; null when none */
} t_magnifier;

class SettingsButtonComponentListener {
public:
    virtual ~SettingsButtonComponentListener() = default;
    virtual void settingsButtonClicked() = 0;
};

// The small button in the loupe's lower-right corner that opens the mode menu.
class KIVO_INTERNAL SettingsButtonComponent : public juce::Component {
public:
    explicit SettingsButtonComponent(SettingsButtonComponentListener &listener);
    ~SettingsButtonComponent() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

private:
    SettingsButtonComponentListener &listener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsButtonComponent)
};

class KIVO_INTERNAL PatcherMagnifierComponent : public juce::Component,
                                                public SettingsButtonComponentListener,
                                                private juce::Timer {
public:
    enum Mode { underCursor = 1, underCursorWithOption = 2, underMagnifier = 3 };

    explicit PatcherMagnifierComponent(t_magnifier *owner);
    ~PatcherMagnifierComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override {}
    bool hitTest(int, int) override { return true; }
    void paint(juce::Graphics &g) override;
    void resized() override;
    void settingsButtonClicked() override;

    // Shows the loupe beside (or around) the mouse and starts following it,
    // or hides it and stops magnifying.
    void toggle();
    bool isShown() const { return isOnDesktop(); }
    void positionMagnifier();
    // Where the loupe of size (w, h) goes for the mouse at m in a mode,
    // with the main monitor's work area.
    static juce::Point<int> positionFor(int mode, juce::Point<int> m, juce::Rectangle<int> workArea, int w, int h);
    void updateWithCurrentPosition();
    void updateWithScreenPosition(juce::Point<int> point);
    juce::Component *findComponentAt(juce::Point<int> point);
    void createPatcherview();
    void freePatcherview();
    void centerMagnifierOnPosition(juce::Point<int> point);
    void synchronizeAttr(t_symbol *name, bool fromSource);
    void synchronizeAttributes();

    // "notify" of the object: from the source or the floating view only.
    void viewNotified(t_symbol *msg, t_object *sender, void *data);
    // Stops magnifying: the floating view goes, the lens turns white.
    void stopMagnifying();
    // The application came to the front or went behind: the loupe shows
    // only while it is in front.
    void foregroundChanged(bool inFront);

    int getMode() const { return mode; }
    // Stores a mode from the settings menu (1 to 3) and shows what it
    // magnifies; other values change nothing.
    void chooseMode(int newMode);
    SettingsButtonComponent *getSettingsButton() const { return settingsButton.get(); }
    ClippedToPathComponent *getClipped() const { return clipped.get(); }
    PatcherComponent *getSourceCanvas() const { return sourceCanvas; }
    t_object *getSourceView() const { return sourceView; }
    t_object *getFloatingView() const { return floatingView; }
    const juce::Path &getCirclePath() const { return circlePath; }
    const juce::Path &getHandlePath() const { return handlePath; }

private:
    void timerCallback() override;
    void followMouse(const juce::MouseEvent &e);

    std::vector<t_symbol *> syncedAttributes;
    t_magnifier *magnifier;
    int mode = underCursor;
    std::unique_ptr<SettingsButtonComponent> settingsButton;
    std::unique_ptr<ClippedToPathComponent> clipped;
    float ringThickness = 5.0f;
    juce::Path handlePath;
    juce::Path circlePath;
    juce::Point<int> dragStart;
    PatcherComponent *sourceCanvas = nullptr; // borrowed from the source view
    t_object *sourceView = nullptr;           // borrowed; heard through the object's attachment
    t_object *floatingView = nullptr;         // owned
    bool pressOutside = false;
    bool dragging = false; // the press was on the loupe's own handle
    bool hiddenInBackground = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherMagnifierComponent)
};

/* Registers the nobox class "magnifier"; a second call does nothing. */
KIVO_INTERNAL void magnifier_initclass(void);
/* The application's one magnifier, or null before the first toggle. */
KIVO_INTERNAL t_magnifier *magnifier_get(void);

KIVO_BEGIN_C
/* Creates the magnifier on first use, then shows or hides it; answers
   whether it is now shown. */
KIVO_INTERNAL long magnifier_dotoggle(void);
/* Frees the magnifier when it exists (hiding it first). */
KIVO_INTERNAL void magnifier_shutdown(void);
KIVO_END_C

#endif
