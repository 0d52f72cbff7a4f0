/*
 * The documentation that the menu commands open: the Examples menu and
 * tours. There are no tour windows in this build: a tour starts only when
 * a "tourguide" class exists.
 */
#include "docs/docs_internal.h"

#include "app/menucmds_internal.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"

namespace {

t_hashtab *s_examples = nullptr; // item id -> t_jenum, replaced at each listing

void open_example(const char *name, short path) {
    t_object *doc = static_cast<t_object *>(onecopy_fileload(name, path));
    if (!doc) return;
    // Examples are references, not work: keep them out of the Window menu.
    t_object *view = nullptr;
    if (object_classname_compare(doc, gensym("jpatcher")))
        view = static_cast<t_object *>(object_method(doc, gensym("getfirstview")));
    if (view) object_attr_setlong(view, gensym("listwindow"), 0);
}

} // namespace

extern "C" {

void examples_enumerate(t_jmenu *menu, t_jcommand *command) {
    if (!menu || !command) return;
    kivo_enumerate_packagefolders(menu, command, "examples", &s_examples);
}

void examples_fromcmd(long id) {
    if (!s_examples) return;
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    if (jmenu_enumerate_getfile(s_examples, id, &type, name, &path, nullptr) == 0)
        open_example(name, path);
}

void examples_fromname(t_symbol *which) {
    if (!s_examples || !which) return;
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    if (jmenu_enumerate_getfilebyname(s_examples, which->name, &type, name, &path, nullptr) == 0)
        open_example(name, path);
}

void *kivo_showtour(void *, t_symbol *tourname) {
    if (!tourname) return nullptr;
    t_object *tour = static_cast<t_object *>(
        object_new(gensym("nobox"), gensym("tourguide"), tourname));
    if (tour) object_method(tour, gensym("bang"));
    return tour;
}

} // extern "C"
