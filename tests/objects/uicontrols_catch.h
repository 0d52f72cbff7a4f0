// What the control-box tests share: the externals' folder on the search
// path, and "uicatch", a box class that records what reaches it.
#ifndef KIVO_TESTS_OBJECTS_UICONTROLS_CATCH_H
#define KIVO_TESTS_OBJECTS_UICONTROLS_CATCH_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../externals/uicontrols/uicontrols.h"
#include "kivo/kivo.h"
#include "kivo_test.h"

namespace kivo::test::uicontrols {

// What reached any catcher, one string per message: "i 5", "f 2.5", "bang".
inline std::vector<std::string> &caught() {
    static std::vector<std::string> c;
    return c;
}

struct Catcher {
    t_object ob;
};

inline void catch_int(Catcher *, t_atom_long n) { caught().push_back("i " + std::to_string(n)); }
inline void catch_float(Catcher *, double f) { caught().push_back("f " + kivo_ui::format_float(f)); }
inline void catch_bang(Catcher *) { caught().push_back("bang"); }
// Any other message: "a", its selector and its arguments as text.
inline void catch_anything(Catcher *, t_symbol *s, long ac, t_atom *av) {
    std::string line = std::string("a ") + s->name;
    long size = 0;
    char *text = nullptr;
    if (ac > 0 && atom_gettext(ac, av, &size, &text, 0) == 0 && text) line += std::string(" ") + text;
    if (text) sysmem_freeptr(text);
    caught().push_back(line);
}
inline void *catch_new() { return object_alloc(class_findbyname(gensym("box"), gensym("uicatch"))); }

inline void setup_once() {
    static bool done = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        EXPECT_EQ(path_frompathname(KIVO_UICONTROLS_DIR, &folder, file), 0) << KIVO_UICONTROLS_DIR;
        path_addsearchpath(folder, 0);
        t_class *c = class_new("uicatch", as_method(catch_new), nullptr, sizeof(Catcher), nullptr, 0);
        class_addmethod(c, as_method(catch_int), "int", AT_LONG, 0);
        class_addmethod(c, as_method(catch_float), "float", AT_FLOAT, 0);
        class_addmethod(c, as_method(catch_bang), "bang", 0);
        class_addmethod(c, as_method(catch_anything), "anything", AT_GIMME, 0);
        class_register(gensym("box"), c);
        return true;
    }();
    (void)done;
}

// The value a control box reports ("getvalueof"), as text.
inline std::string value_of(t_object *box) {
    long ac = 0;
    t_atom *av = nullptr;
    object_method(jbox_get_object(box), gensym("getvalueof"), &ac, &av);
    std::string out = ac < 1 ? "" : atom_gettype(av) == AT_FLOAT ? kivo_ui::format_float(atom_getfloat(av))
                                                                 : std::to_string(atom_getlong(av));
    if (av) sysmem_freeptr(av);
    return out;
}

} // namespace kivo::test::uicontrols

#endif
