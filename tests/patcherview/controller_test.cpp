// The editing controller: transactions (nesting, names, empty ones,
// cancelling with and without reverting), the notices views get, and the
// patcher's dirty state following the undo history.
#include <string>
#include <vector>

#include "editing_fixture.h"
#include "kivo/registry.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_saving.h"

namespace {

using namespace kivo::test;
using kivo::test::ed::EditingTest;
using kivo::test::pv::patcher_json;

// Stands in for a view: logs the notices it gets, and for a target of
// recorded invocations logs what they send.
struct Listener {
    // Only an object header is needed so the class can allocate instances; everything logged goes
    // to the shared heard() list.
    t_object ob;
};

// Function-local static shared by every listener; tests clear it before the calls they check.
std::vector<std::string> &heard() {
    static std::vector<std::string> log;
    return log;
}

// Logs only the notice's message name, such as "begintransaction".
void listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *) { heard().push_back(msg->name); }

// Logs the selector and, when there is an argument, the first argument as a long, such as "revert
// 3".
void listener_anything(Listener *, t_symbol *s, long argc, t_atom *argv) {
    heard().push_back(std::string(s->name) + (argc ? " " + std::to_string(atom_getlong(argv)) : ""));
}

t_object *new_listener() {
    // The class is created and registered in the "nobox" namespace once, on the first call, and
    // that namespace is then used for the attach below.
    static t_class *c = [] {
        t_class *k = class_new("ctltest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k, as_method(listener_notify), "notify", AT_CANT, 0);
        class_addmethod(k, as_method(listener_anything), "anything", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

class Controller : public EditingTest {
protected:
    void SetUp() override {
        p = load(patcher_json({{"obj-1", "t b", 10, 10, 40, 22}}));
        ASSERT_NE(p, nullptr);
        x = ctl(p);
        ASSERT_NE(x, nullptr);
        // The view tells its listeners; one listens here.
        view = new_listener();
        client = new_listener();
        // The client attaches to the view as a listener would.
        object_attach_byptr_register(client, view, gensym("nobox"));
        // The controller's view field points at the listener, so both its notices and the recorded
        // invocations addressed to it arrive here.
        x->view = view;
        // Cleared last so that only messages from the test itself are compared.
        heard().clear();
    }
    void TearDown() override {
        // The controller's view pointer is cleared before the listener objects are freed.
        x->view = nullptr;
        object_detach_byptr(client, view);
        object_free(client);
        object_free(view);
        EditingTest::TearDown();
    }

    // Records a do and an undo invocation addressed to the listener.
    void record_step(long v, bool withdo = true) {
        t_atom a = L(v);
        if (withdo) kivo::ed::record(x, true, invocation_new(view, gensym("redo"), 1, &a));
        kivo::ed::record(x, false, invocation_new(view, gensym("revert"), 1, &a));
    }

    t_object *p = nullptr;
    t_jpatchercontroller *x = nullptr;
    t_object *view = nullptr;
    t_object *client = nullptr;
};

TEST_F(Controller, NestedTransactionsMakeOneCommandNamedByTheOutermost) {
    EXPECT_EQ(jpatchercontroller_topserialnumber(x), 0);
    EXPECT_FALSE(jpatcher_get_dirty(p));
    jpatchercontroller_begintransaction(x, "A");
    jpatchercontroller_begintransaction(x, "B");
    record_step(1);
    EXPECT_EQ(jpatchercontroller_insidetransaction(x), 1);
    EXPECT_EQ(jpatchercontroller_currenttransactionisempty(x), 0);
    EXPECT_EQ(jpatchercontroller_endtransaction(x), 0);
    // Only the outermost end pushes a command; the inner end leaves the undo stack empty.
    EXPECT_EQ(jpatchercontroller_canundo(x), 0) << "an inner end pushes nothing";
    EXPECT_EQ(jpatchercontroller_endtransaction(x), 0);
    // Ending with no transaction open returns -1.
    EXPECT_EQ(jpatchercontroller_endtransaction(x), -1) << "no transaction is open";
    EXPECT_STREQ(jpatchercontroller_topundoname(x), "A");
    EXPECT_EQ(jpatchercontroller_topserialnumber(x), 1);
    EXPECT_TRUE(jpatcher_get_dirty(p));
    EXPECT_EQ(heard(), (std::vector<std::string>{"begintransaction",
                                                 "endtransaction"}))
        << "only the outermost level tells the view";

    heard().clear();
    jpatchercontroller_undo(x);
    // Undo runs the recorded undo invocation, which the listener logs as "revert 1".
    EXPECT_EQ(heard(), (std::vector<std::string>{"revert 1"}));
    EXPECT_FALSE(jpatcher_get_dirty(p)) << "back at the saved state";
    EXPECT_STREQ(jpatchercontroller_topredoname(x), "A");
    jpatchercontroller_redo(x);
    EXPECT_TRUE(jpatcher_get_dirty(p));
}

TEST_F(Controller, ATransactionThatOnlySavedOldValuesPushesNothing) {
    jpatchercontroller_begintransaction(x, "first");
    record_step(1);
    jpatchercontroller_endtransaction(x);
    jpatchercontroller_begintransaction(x, "only undo");
    record_step(2, false);
    // A transaction with only undo invocations counts as empty, so ending it leaves "first" on top
    // and the serial number at 1.
    EXPECT_EQ(jpatchercontroller_currenttransactionisempty(x), 1);
    jpatchercontroller_endtransaction(x);
    EXPECT_STREQ(jpatchercontroller_topundoname(x), "first");
    EXPECT_EQ(jpatchercontroller_topserialnumber(x), 1);
    EXPECT_EQ(jpatchercontroller_insidetransaction(x), 0);
}

TEST_F(Controller, CancelDiscardsAndRevertsOnlyAtTheOutermostLevel) {
    struct Case {
        const char *what;
        bool nested_cancel;
        char revert;
        std::vector<std::string> heard;
        long canundo;
    } cases[] = {
        {"an inner cancel only lowers the depth", true, 1,
         {"begintransaction", "endtransaction"}, 1},
        {"reverting runs the undo list", false, 1,
         {"begintransaction", "revert 3", "endtransaction"}, 0},
        {"without reverting nothing runs", false, 0,
         {"begintransaction", "endtransaction"}, 0},
    };
    for (const Case &c : cases) {
        heard().clear();
        while (jpatchercontroller_canundo(x)) jpatchercontroller_undo(x);
        heard().clear();
        jpatchercontroller_begintransaction(x, "T");
        if (c.nested_cancel) jpatchercontroller_begintransaction(x, "inner");
        record_step(3);
        if (c.nested_cancel) {
            // An inner cancel only lowers the depth, so the following end still closes the outer
            // transaction and pushes it, which gives canundo 1.
            EXPECT_EQ(jpatchercontroller_canceltransaction(x, c.revert), 0);
            EXPECT_EQ(jpatchercontroller_endtransaction(x), 0);
        } else {
            EXPECT_EQ(jpatchercontroller_canceltransaction(x, c.revert), 0);
            // One outer cancel closes everything, so a second cancel returns -1.
            EXPECT_EQ(jpatchercontroller_canceltransaction(x, c.revert), -1);
        }
        EXPECT_EQ(heard(), c.heard) << c.what;
        EXPECT_EQ(jpatchercontroller_canundo(x), c.canundo) << c.what;
        EXPECT_EQ(jpatchercontroller_insidetransaction(x), 0) << c.what;
    }
}

TEST_F(Controller, TransactionNamesComeFromCommandsMenusAndTheTransactionsTable) {
    // A key with no localized entry falls back to the key itself as the name.
    jpatchercontroller_begintransaction_localized(x, gensym("no_such_key"));
    EXPECT_STREQ(x->transaction->name, "no_such_key");
    EXPECT_EQ(jpatchercontroller_renametransaction_localized(x, gensym("other_key")), 0);
    EXPECT_STREQ(x->transaction->name, "other_key");
    jpatchercontroller_canceltransaction(x, 0);
    // Renaming with no open transaction returns -1.
    EXPECT_EQ(jpatchercontroller_renametransaction_localized(x, gensym("k")), -1);

    jpatchercontroller_begintransaction_command(x, gensym("no_such_command"));
    // An unknown command, and an unknown submenu command, both give an empty name.
    EXPECT_STREQ(x->transaction->name, "");
    jpatchercontroller_canceltransaction(x, 0);
    jpatchercontroller_begintransaction_submenu_command(x, gensym("no_such_menu"), gensym("no_such_command"));
    EXPECT_STREQ(x->transaction->name, "");
    jpatchercontroller_canceltransaction(x, 0);
}

TEST_F(Controller, SavingMarksTheCurrentPlaceInTheHistoryAsClean) {
    // Three steps give serial numbers 1 to 3, and the patcher is dirty after them.
    for (long v : {1, 2, 3}) {
        jpatchercontroller_begintransaction(x, "edit");
        record_step(v);
        jpatchercontroller_endtransaction(x);
    }
    EXPECT_TRUE(jpatcher_get_dirty(p));
    // Clearing dirty marks serial 3 as saved; undoing away from it makes the patcher dirty, and
    // redoing back to it makes it clean again.
    jpatcher_setdirty(p, 0); // what a save does
    EXPECT_FALSE(jpatcher_get_dirty(p));
    jpatchercontroller_undo(x);
    EXPECT_TRUE(jpatcher_get_dirty(p)) << "undoing past the save changes the patcher";
    jpatchercontroller_redo(x);
    EXPECT_FALSE(jpatcher_get_dirty(p));
    // Setting dirty directly holds until it is cleared, without any history change.
    jpatcher_setdirty(p, 1); // the "dirty" message: an edit outside the history
    EXPECT_TRUE(jpatcher_get_dirty(p));
    jpatcher_setdirty(p, 0);
    EXPECT_FALSE(jpatcher_get_dirty(p));
}

TEST_F(Controller, APatcherFileCarriesItsUndoHistory) {
    // The file saves an undo stack with one step, serial 4, which equals the saved serial number.
    const std::string json =
        R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[],"lines":[],)"
        R"("undo":{"savedserialnumber":4,"undostack":[{"name":"Earlier","serialnumber":4,)"
        R"("do_invocations":[{"message":"sizeboxes","arguments":[]}],"undo_invocations":[]}]}}})";
    t_object *q = load(json);
    ASSERT_NE(q, nullptr);
    t_jpatchercontroller *c = ctl(q);
    // Loading restores the step's name and serial number at the top of the history.
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "Earlier");
    EXPECT_EQ(jpatchercontroller_topserialnumber(c), 4);
}

} // namespace
