// The Object Explorer's geometry, without a window: how its tag buttons
// wrap into rows, and where its floating window goes for a target point.
#include <gtest/gtest.h>

#include <vector>

#include "browser/explorer.h"

namespace unit_browser_explorer_geometry_test {
namespace {

TEST(ExplorerGeometry, TagsWrapFromFiftyEachRowTwentyFourLower) {
    const double widths[6] = {40, 90, 50, 60, 55, 80};
    struct Case {
        double viewwidth;
        double rows;
        std::vector<double> xs, ys;
    } cases[] = {
        // Room for all: one row from the start, 3 pixels apart.
        {600, 0, {48, 91, 184, 237, 300, 358}, {4, 4, 4, 4, 4, 4}},
        // A button that would pass the edge starts the next row at 50.
        {250, 2, {48, 91, 184, 50, 113, 50}, {4, 4, 4, 28, 28, 52}},
        // Narrower than any button: a row each (the first button too).
        {30, 6, {50, 50, 50, 50, 50, 50}, {28, 52, 76, 100, 124, 148}},
    };
    for (const Case &c : cases) {
        t_rect out[6];
        EXPECT_EQ(explorer_layouttags(widths, 6, 48, c.viewwidth, out), c.rows * 24) << c.viewwidth;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(out[i].x, c.xs[i]) << c.viewwidth << " button " << i;
            EXPECT_EQ(out[i].y, c.ys[i]) << c.viewwidth << " button " << i;
            EXPECT_EQ(out[i].width, widths[i]);
            EXPECT_EQ(out[i].height, 16);
        }
    }
}

TEST(ExplorerGeometry, TheWindowGoesBelowAboveOrShortenedBelowThePoint) {
    const t_rect display{0, 0, 1600, 1000};
    struct Case {
        const char *what;
        double sx, sy;
        t_rect current, want;
    } cases[] = {
        {"room below", 800, 300, {0, 0, 450, 450}, {575, 340, 450, 450}},
        {"no room below: above", 800, 700, {0, 0, 450, 450}, {575, 200, 450, 450}},
        // Too tall for both: 40 below the point, ending 10 above the bottom.
        {"too tall", 800, 500, {0, 0, 450, 900}, {575, 540, 450, 1000 - 10 - 540}},
        // Never left of the display's edge + 10.
        {"at the left edge", 100, 300, {0, 0, 450, 450}, {10, 340, 450, 450}},
    };
    for (const Case &c : cases) {
        const t_rect r = explorer_placement(c.sx, c.sy, c.current, display);
        EXPECT_EQ(r.x, c.want.x) << c.what;
        EXPECT_EQ(r.y, c.want.y) << c.what;
        EXPECT_EQ(r.width, c.want.width) << c.what;
        EXPECT_EQ(r.height, c.want.height) << c.what;
    }
    // A second display that starts elsewhere.
    const t_rect r = explorer_placement(2000, 900, {0, 0, 400, 300}, {1600, 200, 1000, 800});
    EXPECT_EQ(r.x, 1800);
    EXPECT_EQ(r.y, 900 - 350);
}

} // namespace
} // namespace unit_browser_explorer_geometry_test
