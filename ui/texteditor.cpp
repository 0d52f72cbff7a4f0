/*
 * Text-editor windows as objects: a text editor has a title and, when it
 * was opened from a file, the file's text. There is no editor component
 * yet, so nothing is drawn; the menu commands that make editors get the
 * object and its title.
 *
 * Also the magnifier's shown state.
 */
#include "ui/ui_services.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/fileopen.h"
#include "kivo/alerts.h"
#include "kernel/classhelp.h"


namespace {

struct t_jed {
    t_object ob;
    t_symbol *title;
    long flags;
    std::string *text;
};

t_class *s_jed_class = nullptr;
std::once_flag s_jed_once;
long s_magnifier_shown = 0;

using kivo::classhelp::as_method;

void jed_free(t_jed *x) {
    delete x->text;
    x->text = nullptr;
}

void jed_initclass() {
    t_class *c = class_new("jed", nullptr, as_method(jed_free), sizeof(t_jed), nullptr, 0);
    if (!c) return;
    if (t_object *a = attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr,
                                      offsetof(t_jed, title)))
        if (class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    class_register(gensym("nobox"), c);
    s_jed_class = c;
}

} // namespace

extern "C" {

t_object *jed_new(t_object *, long flags) {
    std::call_once(s_jed_once, jed_initclass);
    if (!s_jed_class) return nullptr;
    auto *x = static_cast<t_jed *>(object_alloc(s_jed_class));
    if (!x) return nullptr;
    x->title = gensym("");
    x->flags = flags;
    x->text = nullptr;
    object_register(gensym("nobox"), symbol_unique(), x);
    return &x->ob;
}

t_object *jed_openfile(const char *name, short path) {
    if (!name || !*name) return nullptr;
    char full[KIVO_PATH_MAX];
    char native[KIVO_PATH_MAX];
    if (path_topathname(path, name, full) != 0) return nullptr;
    if (path_nameconform(full, native, PATH_STYLE_NATIVE, PATH_TYPE_BOOT) != 0) return nullptr;
    std::string text;
    if (kivo::platform::read_regular(native, text) != 0) return nullptr;
    t_object *ed = jed_new(nullptr, 0);
    if (!ed) return nullptr;
    auto *x = reinterpret_cast<t_jed *>(ed);
    x->text = new std::string(std::move(text));
    object_attr_setsym(ed, gensym("title"), gensym(name));
    return ed;
}

void jed_open(void) {
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc text = KIVO_FOURCC('T', 'E', 'X', 'T');
    if (jdialog_getfile(name, &path, &type, &text, 1, 0, nullptr, "Open as Text") != 0) return;
    jed_openfile(name, path);
}

long magnifier_toggle(void) {
    s_magnifier_shown = !s_magnifier_shown;
    return s_magnifier_shown;
}

} // extern "C"
