// Rows and redraws that other threads hand a data view reach its views on
// the main thread: the rows in full, the redraws as one refresh.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core_pump.h"
#include "kivo/kivo.h"
#include "ui/jdataview_internal.h"

namespace {

// Counts only "cellschanged" notifications and ignores every other message, so the count measures
// refreshes alone.
class CountingView : public kivo::ui::DataViewPeer {
public:
    void handleNotification(t_jdataview *, t_symbol *msg, void *) override {
        if (msg == gensym("cellschanged")) ++cellschanged;
    }
    t_object *patcherView() const override { return nullptr; }
    long cellschanged = 0;
};

TEST(DataViewThreads, RowsAndRedrawsFromOtherThreadsArriveOnTheMainThread) {
    t_jdataview *dv = jdataview_new();
    jdataview_addcolumn(dv, gensym("c"), nullptr);
    CountingView view;
    kivo::ui::jdataview_attachview(dv, &view);
    // Each row is named by the address of one element, 100 per thread; the vector is never
    // resized, so those addresses stay valid.
    std::vector<long> rows(800);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) jdataview_addrow(dv, &rows[t * 100 + i]);
            // Each of 8 threads makes 20,000 redraw calls, 160,000 in all, and the check below
            // expects them as one refresh.
            for (int i = 0; i < 10000; ++i) {
                jdataview_redrawcell(dv, gensym("c"), &rows[t * 100 + i % 100]);
                jdataview_redrawrow(dv, &rows[t * 100 + i % 100]);
            }
        });
    for (auto &t : threads) t.join();
    // No main-thread queue has run yet, so every added row is still pending.
    EXPECT_EQ(jdataview_getnumrows(dv), 0) << "rows wait for the main thread";
    // Fails the test unless the queue empties within the 5000 limit.
    ASSERT_TRUE(kivo::test::mainpump_drain(5000));
    EXPECT_EQ(jdataview_getnumrows(dv), 800);
    EXPECT_EQ(view.cellschanged, 1);
    kivo::ui::jdataview_detachview(dv, &view);
    object_free(dv);
}

}  // namespace
