// What the editing-model tests share: patchers made from dictionary text
// without a display, their editing controllers, the boxes by id, a text
// of a patcher's boxes and cords to compare states by, and the main queue
// run so that deferred work (the edit-log writer) happens.
#ifndef KIVO_TESTS_PATCHERVIEW_EDITING_FIXTURE_H
#define KIVO_TESTS_PATCHERVIEW_EDITING_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "files/loading_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "patcher/patcher_writer.h"
#include "patcher/patcher_model.h"
#include "editing/controller_internal.h"
#include "pv_fixture.h"

namespace kivo::test::ed {

// A whole file's bytes ("" when it cannot be read).
inline std::string read_file(const std::string &native) {
    std::ifstream in(native, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using kivo::test::pv::BoxSpec;
using kivo::test::pv::json_text;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

class EditingTest : public ::testing::Test {
protected:
    void TearDown() override {
        kivo::test::pv::free_patchers(patchers);
        pump(1);
    }

    // A patcher from dictionary text; freed by TearDown.
    t_object *load(const std::string &json) { return kivo::test::pv::load_patcher("edtest.kivopat", json, patchers); }

    static t_jpatchercontroller *ctl(t_object *p) { return jpatcher_getcontroller(p); }

    // The box with the given id ("obj-1" …), or null.
    static t_object *box(t_object *p, const char *id) {
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
            if (t_symbol *s = object_attr_getsym(b, gensym("id")); s && std::strcmp(s->name, id) == 0) return b;
        return nullptr;
    }

    static t_rect rect(t_object *box) {
        t_rect r{};
        jbox_get_patching_rect(box, &r);
        return r;
    }

    static long count_boxes(t_object *p) {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
        return n;
    }

    static long count_lines(t_object *p) {
        long n = 0;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) ++n;
        return n;
    }

    // The patcher's boxes and cords as JSON text, to compare two states.
    static std::string state(t_object *p) {
        t_dictionary *d = dictionary_new();
        jpatcher_doappendboxestodictionary(p, d, 0);
        jpatcher_doappendlinestodictionary(p, d, 0);
        std::string out = json_text(d);
        object_free(d);
        return out;
    }

    // A box atom naming the box by id.
    static t_atom id_atom(t_object *box) {
        t_atom a;
        atom_setsym(&a, object_attr_getsym(box, gensym("id")));
        return a;
    }

    // The time, then one pass whatever the wait: on a loaded machine the
    // handler's spaced pass may not come within a few milliseconds, and
    // work already wanted (the edit log's qelem) must have run.
    static void pump(double ms) {
        kivo::app::mainpump_run_for(ms);
        kivo::app::mainpump_service();
    }

    std::vector<t_object *> patchers;
};

} // namespace kivo::test::ed

#endif
