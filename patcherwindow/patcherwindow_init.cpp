/*
 * Connects the window frame to the lower layers and registers the frame's toolbar and window
 * classes. patcherwindow_register_hooks puts this folder's functions into the patcher view's and
 * the interface's hook tables, so those layers reach the frame without including its headers.
 * patcherwindow_initclasses then creates the nobox classes the frame's toolbars, drawers and
 * windows instantiate by name.
 */
#include "patcherwindow/patcherwindow_init.h"

#include "patcherview/patcherview_hooks.h"
#include "ui/ui_hooks.h"
#include "patcherwindow/calendarviews.h"
#include "patcherwindow/favoritesave.h"
#include "patcherwindow/kivowindow.h"
#include "patcherwindow/magnifier.h"
#include "patcherwindow/mixer.h"
#include "patcherwindow/palettepopup.h"
#include "patcherwindow/patcherframecomponent.h"
#include "patcherwindow/patcherholder.h"
#include "patcherwindow/patchertabbedcomponent.h"
#include "patcherwindow/snapshotviews.h"
#include "patcherwindow/toolbaraudio.h"
#include "patcherwindow/toolbarcaption.h"
#include "patcherwindow/toolbarcontrol.h"
#include "patcherwindow/toolbartitle.h"

namespace {

// The view owns what it gets and deletes it as a juce::Component.
void *patcherwindow_frame_new(t_object *view) {
    // A null view gets no frame, and the view keeps its bare canvas.
    if (!view) return nullptr;
    // The pointer is cast to juce::Component before it becomes void *, so the view's cast back to
    // juce::Component lands on the right base of the multiply derived frame.
    return static_cast<juce::Component *>(new PatcherFrameComponent(view));
}

} // namespace

// Only sets table entries; nothing is created, so it can run before any class exists.
void patcherwindow_register_hooks(void) {
    g_patcherview_hooks.frame_new = patcherwindow_frame_new;
    g_patcherview_hooks.tabmenu_popup = tabmenu_popup;
    g_ui_hooks.magnifier_toggle = magnifier_dotoggle;
    jkivowindow_register_hooks();
}

// Each call registers one class or one group of classes by name, for later object_new lookups.
void patcherwindow_initclasses(void) {
    caption_initclass();
    viewzoommenu_initclass();
    toolbartransport_initclass();
    toolbaraudiopower_initclass();
    toolbarmeterslider_initclass();
    toolbartitle_initclass();
    toolbarsearchbar_initclass();
    toolbarautosavesnapshot_initclass();
    mixer_initclasses();
    favoritesave_initclass();
    jpatcherholder_initclass();
    magnifier_initclass();
    palettepopup_initclass();
    calendargrid_initclass();
    calendarstream_initclass();
    calendarwindow_initclass();
    toolbarcalendar_initclass();
    jkivowindow_initclass();
    snapshotviews_initclasses();
}
