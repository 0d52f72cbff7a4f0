// The model layer (patcher and boxes) with and without the layers above
// it: start-up fills every hook they own, and with the hooks empty -- as in
// a program that links only the model and what is below it -- a patcher
// still reads, saves and goes, and boxes paint with their own defaults.
#include <gtest/gtest.h>

#include "boxes/box_paint_internal.h"
#include "boxes/boxes_hooks.h"
#include "files/loading_internal.h"
#include "patcher/patcher_hooks.h"
#include "patcher/patcher_services.h"
#include "patcher/patcher_writer.h"
#include "standin_boxes.h"

namespace sb = kivo::test::patcher;
using kivo::test::S;

namespace {

// A saved patcher with parameter values and an (empty) snapshot list.
const char *const k_saved = R"({"rect":[0,0,200,100],
    "parameters":{"obj-1":["gain","gain",0]},
    "snapshot":{"autosave":0}})";

TEST(ModelHooks, StartUpFillsEveryHookOfTheModelAndObjectsLayers) {
    const t_patcher_hooks &p = g_patcher_hooks;
    const void *patcher_members[] = {
        reinterpret_cast<const void *>(p.parameter_hub), reinterpret_cast<const void *>(p.parameters_restore),
        reinterpret_cast<const void *>(p.snapshots_attach), reinterpret_cast<const void *>(p.snapshots_classinit),
        reinterpret_cast<const void *>(p.snapshots_freeing),
        reinterpret_cast<const void *>(p.snapshots_initial_restore), reinterpret_cast<const void *>(p.snapshots_rename),
        reinterpret_cast<const void *>(p.snapshots_save), reinterpret_cast<const void *>(p.boxclasses_init),
        reinterpret_cast<const void *>(p.loadbang_queue), reinterpret_cast<const void *>(p.loadbang_forget),
        reinterpret_cast<const void *>(p.quittask_install), reinterpret_cast<const void *>(p.recent_add),
        reinterpret_cast<const void *>(p.application), reinterpret_cast<const void *>(p.workspace),
        reinterpret_cast<const void *>(p.workspace_addclient), reinterpret_cast<const void *>(p.workspace_removeclient),
        reinterpret_cast<const void *>(p.workspace_hasclient), reinterpret_cast<const void *>(p.workspace_notifychange),
        reinterpret_cast<const void *>(p.workspace_adddata), reinterpret_cast<const void *>(p.untitled_prefix),
        reinterpret_cast<const void *>(p.untitled_inuse), reinterpret_cast<const void *>(p.snippet_save),
        reinterpret_cast<const void *>(p.project_load), reinterpret_cast<const void *>(p.project_open_patcher),
        reinterpret_cast<const void *>(p.project_forpatcher), reinterpret_cast<const void *>(p.project_fordevice),
        reinterpret_cast<const void *>(p.project_bind),
        reinterpret_cast<const void *>(p.resolveconflicts_show),
    };
    static_assert(sizeof(patcher_members) / sizeof(void *) == sizeof(t_patcher_hooks) / sizeof(void *),
                  "every member of the patcher hooks is checked");
    for (size_t i = 0; i < sizeof(patcher_members) / sizeof(void *); ++i)
        EXPECT_NE(patcher_members[i], nullptr) << "patcher hook " << i;

    const t_boxes_hooks &b = g_boxes_hooks;
    EXPECT_NE(b.debug_setatoms, nullptr);
    EXPECT_NE(b.debug_isenabled, nullptr);
    static_assert(sizeof(t_boxes_hooks) == 2 * sizeof(void *), "every member of the boxes hooks is checked");
}

// Empties the model's hook tables for one test and puts them back after.
class ModelAlone : public ::testing::Test {
protected:
    void SetUp() override {
        saved_patcher_ = g_patcher_hooks;
        saved_boxes_ = g_boxes_hooks;
        g_patcher_hooks = {};
        g_boxes_hooks = {};
    }
    void TearDown() override {
        g_patcher_hooks = saved_patcher_;
        g_boxes_hooks = saved_boxes_;
    }
    t_patcher_hooks saved_patcher_{};
    t_boxes_hooks saved_boxes_{};
};

// With the hooks, parameters, snapshots and loadbang take part; without
// them the same patcher reads, saves and goes, and none of them is asked.
TEST_F(ModelAlone, APatcherReadsSavesAndGoesWithOrWithoutTheLayersAbove) {
    for (bool with_hooks : {true, false}) {
        SCOPED_TRACE(with_hooks ? "with the hooks" : "without them");
        if (with_hooks) {
            g_patcher_hooks = saved_patcher_;
            g_boxes_hooks = saved_boxes_;
        } else {
            g_patcher_hooks = {};
            g_boxes_hooks = {};
        }
        const long pending_before = loadbang_pending();
        t_object *p = sb::make_patcher(k_saved);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(loadbang_pending() != 0, with_hooks || pending_before != 0) << "a new patcher waits for loadbang";
        EXPECT_EQ(jpatcher_gethub(p, 1) != nullptr, with_hooks);

        t_dictionary *d = dictionary_new();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(jpatcher_appendtodictionary(p, d), 0);
        t_dictionary *pd = nullptr;
        ASSERT_EQ(dictionary_getdictionary(d, S("patcher"), reinterpret_cast<t_object **>(&pd)), 0);
        EXPECT_EQ(dictionary_hasentry(pd, S("autosave")) != 0, with_hooks) << "the snapshot list saves itself";
        EXPECT_NE(dictionary_hasentry(pd, S("rect")), 0);
        object_free(d);

        EXPECT_EQ(jpatcher_untitledprefix(), S("Untitled"));
        object_free(p);
        EXPECT_EQ(loadbang_pending(), pending_before) << "a freed patcher leaves the queue";
    }
}

TEST_F(ModelAlone, BogusBoxesPaintInTheirOwnRedWithoutTheColourTable) {
    t_jrgba first{}, second{};
    box_bogus_colors(&first, &second);
    for (const t_jrgba &c : {first, second}) {
        EXPECT_EQ(c.red, 1);
        EXPECT_EQ(c.green, 0);
        EXPECT_EQ(c.blue, 0);
        EXPECT_EQ(c.alpha, 1);
    }
}

} // namespace
