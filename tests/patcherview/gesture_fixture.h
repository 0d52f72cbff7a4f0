// A patcher in an unlocked view for mouse-gesture tests: opening it,
// selecting boxes, reading the selection and the undo history, and checking
// that a release left no gesture or transaction open.
#pragma once

#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/jbox.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "pv_fixture.h"

namespace kivo::test::pv {

class GestureTest : public PatcherViewTest {
protected:
    void open(const std::vector<BoxSpec> &boxes, const std::vector<LineSpec> &lines = {}) {
        p = load(patcher_json(boxes, lines));
        ASSERT_NE(p, nullptr);
        view = make_view(p);
        object_attr_setlong(view, gensym("locked"), 0);
        settle(view);
    }

    t_jpatchercontroller *controller() {
        return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    }

    std::string top_undo() {
        const char *s = jpatchercontroller_topundoname(controller());
        return s ? s : "";
    }

    void select(std::initializer_list<t_object *> boxes) {
        std::vector<t_atom> av(boxes.size());
        size_t i = 0;
        for (t_object *b : boxes) atom_setobj(&av[i++], b);
        ASSERT_EQ(pvprobe_select_boxes(view, static_cast<long>(av.size()), av.data()), 0);
        settle(view);
    }

    std::vector<t_object *> selected() {
        long n = 0;
        t_atom *av = nullptr;
        pvprobe_selected_objects(view, 0, &n, &av, 0, 0);
        std::vector<t_object *> out;
        for (long i = 0; i < n; ++i) out.push_back(static_cast<t_object *>(atom_getobj(av + i)));
        if (av) sysmem_freeptr(av);
        return out;
    }

    // After any release: no gesture, no transaction left open.
    void expect_idle() {
        long st[5];
        ASSERT_EQ(cgprobe_state(view, st), 0);
        EXPECT_EQ(st[0], 0) << "transaction left open";
        EXPECT_EQ(st[1], 0) << "move still running";
        EXPECT_EQ(st[2], 0) << "size still running";
        EXPECT_EQ(st[3], 0) << "mouse still down";
        EXPECT_EQ(jpatchercontroller_insidetransaction(controller()), 0);
    }

    t_object *p = nullptr;
    t_object *view = nullptr;
};

} // namespace kivo::test::pv
