// The undo history as a whole: a seeded run of random edits through the
// controller (moves, sizes, attributes, stacking, alignment, new boxes and
// cords, deletions, duplicates, copy and paste), then every step undone
// must give back the patcher as it was at the start, and every step redone
// the patcher as it was at the end, with the same box ids; moving to a
// position of the history gives the patcher as it was there.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "editing_fixture.h"

namespace {

using namespace kivo::test;
using kivo::test::ed::EditingTest;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

class History : public EditingTest {
protected:
    std::vector<t_object *> boxes(t_object *p) {
        std::vector<t_object *> out;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) out.push_back(b);
        return out;
    }
    std::vector<t_object *> cords(t_object *p) {
        std::vector<t_object *> out;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) out.push_back(l);
        return out;
    }
};

TEST_F(History, UndoingEveryRandomStepGivesTheFirstPatcherAndRedoingThemTheLast) {
    std::vector<BoxSpec> specs;
    for (int i = 1; i <= 8; ++i)
        specs.push_back({"obj-" + std::to_string(i), i % 2 ? "t b b" : "+ 1", 20.0 + 60 * (i % 4), 20.0 + 50 * (i / 4),
                         50, 22, i % 2 ? 1 : 2, i % 2 ? 2 : 1});
    t_object *p = load(patcher_json(specs, {{"obj-1", 0, "obj-2", 0}, {"obj-3", 1, "obj-4", 1}}));
    ASSERT_NE(p, nullptr);
    t_jpatchercontroller *x = ctl(p);
    const std::string first = state(p);

    std::mt19937 rng(20261212);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    long pushed = 0;
    for (int step = 0; step < 500; ++step) {
        std::vector<t_object *> bs = boxes(p);
        const long before = jpatchercontroller_topserialnumber(x);
        const int op = static_cast<int>(rng() % 12);
        if (bs.size() < 3 && op != 6) { // keep something to edit
            t_dictionary *d = dictionary_new();
            dictionary_appendsym(d, gensym("kivoclass"), gensym("newobj"));
            dictionary_appendsym(d, gensym("text"), gensym("t b"));
            t_atom r[4] = {F(300), F(300), F(40), F(22)};
            dictionary_appendatoms(d, gensym("patching_rect"), 4, r);
            jpatchercontroller_createobject(x, d, 1);
            continue;
        }
        t_atom a = id_atom(bs[pick(bs.size())]);
        t_atom b = id_atom(bs[pick(bs.size())]);
        switch (op) {
        case 0: { // move or size
            t_rect r = rect(jpatcher_boxfromatom(p, &a));
            r.x += static_cast<double>(pick(41)) - 20;
            r.width += static_cast<double>(pick(11)) - 5;
            jpatchercontroller_setboxrect(x, 1, &a, gensym("patching_rect"), &r);
            break;
        }
        case 1: { // an attribute
            t_atom v = L(static_cast<long>(pick(2)));
            jpatchercontroller_setattr(x, 1, &a, gensym(pick(2) ? "hidden" : "ignoreclick"), -1, 1, &v);
            break;
        }
        case 2: {
            const char *sel[] = {"bringtofront", "sendtoback", "bringforward", "sendbackward"};
            object_method_typed(x, gensym(sel[pick(4)]), 1, &a, nullptr);
            break;
        }
        case 3: {
            t_atom av[3] = {Y("patching_rect"), a, b};
            if (atom_getsym(&a) != atom_getsym(&b)) object_method_typed(x, gensym("alignboxes"), 3, av, nullptr);
            break;
        }
        case 4: { // connect two boxes
            t_object *src = jpatcher_boxfromatom(p, &a), *dst = jpatcher_boxfromatom(p, &b);
            if (src != dst) jpatchercontroller_connectobjects(x, src, 0, dst, 0, nullptr);
            break;
        }
        case 5: { // delete a cord
            std::vector<t_object *> cs = cords(p);
            if (cs.empty()) break;
            t_atom m;
            if (kivo::ed::moniker_atom(x, cs[pick(cs.size())], &m)) {
                jpatchercontroller_removelines(x, 1, &m);
                object_free(m.value.w_obj);
            }
            break;
        }
        case 6: { // a new box
            t_dictionary *d = dictionary_new();
            dictionary_appendsym(d, gensym("kivoclass"), gensym("newobj"));
            dictionary_appendsym(d, gensym("text"), gensym(pick(2) ? "t b" : "+ 5"));
            t_atom r[4] = {F(static_cast<double>(pick(400))), F(static_cast<double>(pick(300))), F(40), F(22)};
            dictionary_appendatoms(d, gensym("patching_rect"), 4, r);
            jpatchercontroller_createobject(x, d, 1);
            break;
        }
        case 7: // delete a box with its cords
            jpatchercontroller_removeobjects(x, 1, &a);
            break;
        case 8:
            jpatchercontroller_duplicateboxes(x, 1, &a);
            break;
        case 9: {
            jpatchercontroller_copyboxes(x, 1, &a, pick(2));
            jpatchercontroller_paste(x);
            break;
        }
        case 10: { // several steps undone and redone in the middle
            if (jpatchercontroller_canundo(x)) {
                jpatchercontroller_undo(x);
                jpatchercontroller_redo(x);
            }
            break;
        }
        default: {
            t_atom v[4] = {F(pick(2) ? 1.0 : 0.2), F(0.5), F(0.5), F(1)};
            jpatchercontroller_setattr(x, 1, &a, gensym("color"), -1, 4, v);
            break;
        }
        }
        ASSERT_EQ(jpatchercontroller_insidetransaction(x), 0) << "step " << step << " left a transaction open";
        if (jpatchercontroller_topserialnumber(x) != before) ++pushed;
    }
    ASSERT_GT(pushed, 300) << "most random steps are real edits";
    const std::string last = state(p);

    // An undo-history list moves the patcher to any position through the
    // patcher's "setundoredopos", forwards and backwards; positions past
    // either end stop there, and nonsense moves nothing.
    const long undone = linklist_getsize(x->undomanager->undostack);
    const std::vector<double> moves{0.0, static_cast<double>(undone / 2), 3.0, 3.4, static_cast<double>(undone - 1),
                                    1.0, -5.0, 1e9, static_cast<double>(undone / 3)};
    auto target = [&](double pos) { return std::clamp(static_cast<long>(std::floor(pos + 0.5)), 0L, undone); };
    // at[n]: the patcher with the first n commands done, where a move goes.
    std::map<long, std::string> at{{undone, last}};
    for (long n = undone; jpatchercontroller_canundo(x);) {
        jpatchercontroller_undo(x);
        if (std::any_of(moves.begin(), moves.end(), [&](double m) { return target(m) == n - 1; })) at[n - 1] = state(p);
        --n;
    }
    EXPECT_EQ(state(p), first) << "after undoing " << undone << " steps";
    while (jpatchercontroller_canredo(x)) jpatchercontroller_redo(x);
    EXPECT_EQ(state(p), last);

    for (double pos : moves) {
        const long want = target(pos);
        t_atom a = F(pos);
        object_method_typed(p, gensym("setundoredopos"), 1, &a, nullptr);
        ASSERT_EQ(state(p), at[want]) << "position " << pos;
        EXPECT_EQ(linklist_getsize(x->undomanager->undostack), want);
        EXPECT_EQ(linklist_getsize(x->undomanager->redostack), undone - want);
    }
    t_atom nan = F(std::nan(""));
    object_method_typed(p, gensym("setundoredopos"), 1, &nan, nullptr);
    EXPECT_EQ(state(p), at[target(moves.back())]);
}

} // namespace
