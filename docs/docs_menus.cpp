/*
 * The Examples menu: the example patchers of the shared product folder's
 * "Examples" folder as a tree of submenus, each opened once.
 */
#include "docs/docs_internal.h"

#include "app/menucmds_internal.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"

#include <cstring>

namespace {

short s_examples_folder = 0;     // "Examples" of the shared product folder; looked up once
bool s_examples_looked = false;
t_hashtab *s_examples = nullptr; // item id -> file, replaced at each listing

void open_example(const char *name, short path) {
    t_object *doc = static_cast<t_object *>(onecopy_fileload(name, path));
    if (!doc) return;
    // Examples are references, not work: keep them out of the Window menu.
    t_object *view = nullptr;
    if (jpatcher_is_patcher(doc)) view = jpatcher_get_firstview(doc);
    if (view) object_attr_setlong(view, gensym("listwindow"), 0);
}

long file_filter(t_fourcc type, const char *name, short) { return examples_filter(type, name); }
long folder_filter(const char *name, short) { return examples_filter(KIVO_FOURCC('f', 'o', 'l', 'd'), name); }

} // namespace

extern "C" {

long examples_filter(t_fourcc type, const char *name) {
    if (!name) return 1;
    if (type == KIVO_FOURCC('f', 'o', 'l', 'd')) return std::strcmp(name, "lib") == 0 ? 1 : 0;
    return std::strstr(name, ".kivopat") || std::strstr(name, ".kivohelp") || std::strstr(name, ".akvd") ? 0 : 1;
}

short examples_folder(void) {
    if (!s_examples_looked) {
        s_examples_looked = true;
        short sub = 0;
        if (short shared = path_systemkivofolder(); shared && path_getpath(shared, "Examples", &sub) == 0)
            s_examples_folder = sub;
    }
    return s_examples_folder;
}

void examples_reset(void) {
    s_examples_looked = false;
    s_examples_folder = 0;
}

void examples_enumerate(t_jmenu *menu, t_jcommand *command) {
    if (!menu || !command) return;
    const short folder = examples_folder();
    if (!folder) return;
    if (s_examples) object_free(s_examples);
    s_examples = hashtab_new(0);
    jmenu_enumerate_path_ext(menu, command, folder, 3, file_filter, folder_filter, 1, s_examples, 0, nullptr);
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

} // extern "C"
