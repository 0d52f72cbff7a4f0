/*
 * The toolkit's dialogs (see jdialog.h). The text, open and save dialogs
 * are the shell's, reached through the hooks the layers above fill; the
 * box editor is the modal text editor window; the name-and-password dialog
 * is ours, in a native dialog window.
 *
 * Invariants:
 * - Nothing here shows on any thread but the main one: a dialog asked for
 *   elsewhere is refused with an error and answered "cancelled".
 * - The caller's name and password buffers are read and written within
 *   their 512 bytes, and written only when the user confirmed.
 */
#include "ui/jdialog.h"

#include <cstring>
#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "files/files_hooks.h"
#include "kivo/jbox.h"
#include "prefs/string_tr.h"
#include "ui/canvas_services.h"
#include "ui/dialogwindow.h"
#include "ui/modaleditorwindow.h"
#include "ui/nativedialogwindow.h"
#include "ui/ui_hooks.h"

namespace {

constexpr long kNamePasswordSize = 512;

bool dialog_suppressed() { return g_kivo_testing_dialogsuppress != 0; }

// Dialogs run a modal loop of the UI library, which only the main thread
// may run; the error names the caller so the fault can be found.
bool dialog_on_main_thread(const char *fn) {
    if (systhread_ismainthread()) return true;
    error("%s: dialogs can only be shown from the main thread; cancelled", fn);
    return false;
}

// A copy in a new block of the C allocator's that the caller frees with
// sysmem_freeptr; null when memory ran out.
char *dialog_new_block(const std::string &text) {
    auto *block = reinterpret_cast<char *>(sysmem_newptrclear(static_cast<t_ptr_size>(text.size() + 1)));
    if (block) std::memcpy(block, text.data(), text.size());
    return block;
}

// `text` into a 512-byte buffer, never past it. A cut that would split a
// character is moved back to the character's start, so the buffer holds
// valid UTF-8.
void copy_name_out(char *dst, const juce::String &text) {
    const std::string utf8 = text.toStdString();
    strncpy_zero(dst, utf8.c_str(), kNamePasswordSize);
    std::size_t n = std::strlen(dst);
    if (n == utf8.size()) return;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    dst[n] = '\0';
}

// The component that shows `box` in `view`: null when the view has no
// canvas or the canvas does not show the box.
juce::Component *canvas_box_component(t_object *box, t_object *view) {
    t_symbol *ask = gensym("patchercomponent");
    if (!view || !object_getmethod(view, ask)) return nullptr;
    void *canvas = nullptr;
    object_method(view, ask, &canvas);
    kivo::ui::CanvasServices *services = kivo::ui::CanvasServices::of(canvas);
    return services ? services->boxComponentFromBoxForToolkit(box) : nullptr;
}

t_object *first_view_of_box(t_object *box) {
    t_jbox *b = g_ui_hooks.box_cast ? g_ui_hooks.box_cast(box) : nullptr;
    if (!b || !b->b_patcher) return nullptr;
    return object_attr_getobj(b->b_patcher, gensym("firstview"));
}

} // namespace

extern "C" {

long jdialog_showtext(const char *title, const char *text, long, char **result) {
    if (dialog_suppressed() || !dialog_on_main_thread("jdialog_showtext") || !g_ui_hooks.textdialog) return 0;
    char *entered = nullptr;
    if (!g_ui_hooks.textdialog(title ? title : "", text ? text : "", nullptr, &entered)) return 0;
    if (result) *result = entered;
    else if (entered) sysmem_freeptr(entered);
    return 1;
}

short jdialog_getfile(char *name, short *path, t_fourcc *type, const t_fourcc *types, long count, short folder,
                      const char *, const char *prompt) {
    if (dialog_suppressed()) return -1;
    if (!name || !path || !dialog_on_main_thread("jdialog_getfile")) return 1;
    t_fourcc chosen = 0;
    const long n = count < 0 ? 0 : count;
    if (files_openfiledialog(prompt ? prompt : "", folder, name, path, &chosen, n ? types : nullptr, n, 0) != 0)
        return 1;
    if (type) *type = chosen;
    return 0;
}

short jdialog_savefile(char *name, short *path, t_fourcc *type, const t_fourcc *types, long count, short folder,
                       const char *initialname) {
    if (dialog_suppressed()) return -1;
    if (!name || !path || !dialog_on_main_thread("jdialog_savefile") || !g_files_hooks.savedialog) return 1;
    // The name buffer is also where the answer goes.
    const std::string initial = initialname ? initialname : "";
    const long r = g_files_hooks.savedialog(nullptr, name, path, type, types, count > 0 ? count : 0, folder,
                                            initial.c_str());
    return r == 0 ? 0 : 1;
}

short jdialog_choosefolder(short *path, short folder) {
    if (dialog_suppressed()) return -1;
    if (!path || !dialog_on_main_thread("jdialog_choosefolder")) return 1;
    char name[KIVO_PATH_MAX] = "";
    short chosen = 0;
    t_fourcc type = 0;
    if (files_openfiledialog("", folder, name, &chosen, &type, nullptr, 0, 1) != 0) return 1;
    // A folder comes back as its parent and its name.
    if (name[0] && path_nameinpath(name, chosen, &chosen) != 0) return 1;
    *path = chosen;
    return 0;
}

short jdialog_choosefilesandfolders(t_linklist **list, short folder) {
    if (list) *list = nullptr;
    if (!list || !dialog_on_main_thread("jdialog_choosefilesandfolders")) return 1;
    if (!g_ui_hooks.openmultiplefiledialog) return 1;
    const long flags = SYSDIALOG_CHOOSE_FILES | SYSDIALOG_CHOOSE_FOLDERS | SYSDIALOG_CHOOSE_MULTIPLE;
    return g_ui_hooks.openmultiplefiledialog("", folder, list, nullptr, nullptr, 0, flags) == 0 && *list ? 0 : 1;
}

long jdialog_boxeditorwindow(t_object *box, t_object *view, const char *title, const char *text, long flags,
                             char **result) {
    if (dialog_suppressed() || !box || !dialog_on_main_thread("jdialog_boxeditorwindow")) return -1;
    if (!view) view = first_view_of_box(box);
    juce::Component *anchor = canvas_box_component(box, view);
    if (!anchor || !kivo::ui::dialog_canshow()) return -1;
    auto window = std::make_unique<ModalEditorWindow>(*anchor, juce::String::fromUTF8(text ? text : ""),
                                                      juce::String::fromUTF8(title ? title : ""), (flags & 1) != 0);
    window->setVisible(true);
    window->toFront(true);
    window->enterModalState(true);
    if (ModalEditorComponent *content = window->getEditorComponent()) content->getEditor().grabKeyboardFocus();
    const int confirmed = window->runModalLoop();
    const juce::String edited = window->getEditorText();
    window.reset();
    if (!confirmed) return -1;
    if (result) {
        char *block = dialog_new_block(edited.toStdString());
        if (!block) return -1;
        *result = block;
    }
    return 0;
}

bool jdialog_getnameandpasswordandremember(char *name, char *password, long *remember) {
    if (dialog_suppressed() || !name || !password) return false;
    if (!dialog_on_main_thread("jdialog_getnameandpassword")) return false;
    if (!kivo::ui::dialog_canshow()) return false;
    // The buffers may hold anything: read no further than their size.
    const juce::String initialName =
        juce::String::fromUTF8(name, static_cast<int>(strnlen(name, kNamePasswordSize - 1)));
    const juce::String initialPassword =
        juce::String::fromUTF8(password, static_cast<int>(strnlen(password, kNamePasswordSize - 1)));
    juce::String typedName, typedPassword;
    bool remembered = remember && *remember;
    auto content = std::make_unique<NameAndPasswordContentComponent>(
        String_tr("enter name and password"), String_tr("Name:"), String_tr("Password:"), initialName,
        initialPassword, remember ? String_tr("Remember Me") : juce::String(), remembered, String_tr("Cancel"),
        String_tr("Connect"), &typedName, &typedPassword, &remembered);
    const int result = NativeDialogWindow::showModalDialog("", content.get(), nullptr, juce::Colours::white, false,
                                                           false, false);
    content.reset();
    if (result != 1) return false;
    copy_name_out(name, typedName);
    copy_name_out(password, typedPassword);
    if (remember) *remember = remembered ? 1 : 0;
    return true;
}

bool jdialog_getnameandpassword(char *name, char *password) {
    return jdialog_getnameandpasswordandremember(name, password, nullptr);
}

} // extern "C"
