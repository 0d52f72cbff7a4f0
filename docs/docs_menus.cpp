/*
 * The documentation that the menu commands open: the Examples menu, the
 * clue window, tours and help files. There are no help or tour windows in
 * this build: help lookups fail and a tour starts only when a "tourguide"
 * class exists.
 */
#include "docs/docs_internal.h"

#include <map>
#include <string>
#include <utility>

#include "app/menucmds_internal.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"

namespace {

t_hashtab *s_examples = nullptr; // item id -> t_jenum, replaced at each listing
long s_clue_shown = 0;

// Clue entries by (group, name): headline and text. No clue file is read in
// this build, so the table holds only what was registered.
std::map<std::pair<std::string, std::string>, std::pair<t_symbol *, t_symbol *>> s_clues;

// What the clue window shows now; empty when cleared.
struct ClueText {
    long kind = 0;
    t_symbol *headline = nullptr;
    t_symbol *text = nullptr;
};
ClueText s_clue_window;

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

void jclue_show(void) { s_clue_shown = 1; }
long jclue_isshown(void) { return s_clue_shown; }

void jclue_setmessage(const char *group, const char *name, const char *headline, const char *text) {
    if (!group || !name) return;
    s_clues[{group, name}] = {gensym(headline ? headline : ""), gensym(text ? text : "")};
}

long jclue_getmessage(const char *group, const char *name, t_symbol **headline, t_symbol **text) {
    if (!group || !name) return -1;
    auto found = s_clues.find({group, name});
    if (found == s_clues.end()) return -1;
    if (headline) *headline = found->second.first;
    if (text) *text = found->second.second;
    return 0;
}

void jclue_writetext(long kind, const char *headline, const char *text) {
    s_clue_window.kind = kind;
    s_clue_window.headline = gensym(headline ? headline : "");
    s_clue_window.text = gensym(text ? text : "");
}

void jclue_clear(void) { s_clue_window = ClueText{}; }

long jclue_gettext(t_symbol **headline, t_symbol **text) {
    if (headline) *headline = s_clue_window.headline ? s_clue_window.headline : gensym("");
    if (text) *text = s_clue_window.text ? s_clue_window.text : gensym("");
    return s_clue_window.text && *s_clue_window.text->name ? 1 : 0;
}

void *kivo_showtour(void *, t_symbol *tourname) {
    if (!tourname) return nullptr;
    t_object *tour = static_cast<t_object *>(
        object_new(gensym("nobox"), gensym("tourguide"), tourname));
    if (tour) object_method(tour, gensym("bang"));
    return tour;
}

long openhelp(t_symbol *) { return -1; }

} // extern "C"
