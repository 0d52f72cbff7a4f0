// The font window as a user meets it on a virtual X server: a patcher
// window becomes the active window, boxes are selected, the font window
// opens showing their font, and a font picked there changes the selected
// boxes that differ as one undoable step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_internal.h"
#include "kivo/fontpanel.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysdialog.h"
#include "editing/controller_internal.h"
#include "patcherview/pv_fixture.h"
#include "prefs/translation.h"
#include "windows/fontpanel_internal.h"
#include "windows/windows_init.h"

namespace {

using kivo::test::pv::patcher_json;

// Interns the name, so the EXPECT_EQ checks on symbols can compare pointers.
t_symbol *S(const char *s) { return gensym(s); }

// Gives the empty string when the box has no "fontname" symbol, so a missing font fails the
// comparison instead of dereferencing null.
std::string font(t_object *o) {
    t_symbol *s = object_attr_getsym(o, S("fontname"));
    return s ? s->name : "";
}

class FontWindowTest : public kivo::test::pv::PatcherViewTest {};

TEST_F(FontWindowTest, FontPickedInTheWindowChangesTheSelectedBoxes) {
    // Among the three boxes selected below, obj-2 already uses Courier, so picking Courier changes
    // only obj-1 and obj-3; obj-4 is never selected and must keep Arial.
    t_object *p = load(patcher_json({
        {"obj-1", "t b", 40, 40, 60, 22, 1, 2, ",\"fontname\":\"Arial\",\"fontsize\":12.0"},
        {"obj-2", "t b", 40, 80, 60, 22, 1, 2, ",\"fontname\":\"Courier\",\"fontsize\":12.0"},
        {"obj-3", "t b", 40, 120, 60, 22, 1, 2, ",\"fontname\":\"Arial\",\"fontsize\":12.0"},
        {"obj-4", "t b", 40, 160, 60, 22, 1, 2, ",\"fontname\":\"Arial\",\"fontsize\":12.0"},
    }));
    ASSERT_NE(p, nullptr);
    // Showing the patcher and pumping lets the view get its window before "getwind" asks for it.
    object_method(p, S("vis"));
    t_object *view = jpatcher_get_firstview(p);
    pump(100);
    t_object *wind = nullptr;
    object_method(view, S("getwind"), &wind);
    ASSERT_NE(wind, nullptr);
    t_object *app = kivo_getobject();
    // Making this window the active one is what points the panel at its view, as the next check
    // expects.
    object_attr_setobj(app, S("activewindow"), wind);
    t_fontpanel *panel = fontpanel_getinstance();
    EXPECT_EQ(panel->view, view) << "the panel follows the active window's view";

    std::vector<t_object *> boxes{box(p, "obj-1"), box(p, "obj-2"), box(p, "obj-3"), box(p, "obj-4")};
    t_atom sel[3];
    // Only the first three boxes go into the selection.
    for (int i = 0; i < 3; ++i) atom_setobj(sel + i, boxes[static_cast<size_t>(i)]);
    object_attr_setvalueof(view, S("selectedboxes"), 3, sel);
    ASSERT_EQ(panel->numtargets, 3) << "the selection is the panel's targets";

    object_method(panel, S("show"));
    pump(100);
    ASSERT_TRUE(cocoa_utils_fontpanel_isvisible());

    // The dialog reports Courier at size 12, the size the boxes already have, so only the name
    // differs.
    sysdialog_test_fontchange("Courier", 12.0, nullptr);
    pump(10);
    EXPECT_EQ(font(boxes[0]), "Courier");
    EXPECT_EQ(font(boxes[2]), "Courier");
    EXPECT_EQ(font(boxes[3]), "Arial") << "not selected";
    t_jpatchercontroller *c = jpatcher_getcontroller(p);
    const char *label = "changefont";
    // The label stays the raw key "changefont" when the "transactions" table has no translation
    // for it, so the check holds in any language.
    localize_lookupstring(S("transactions"), S("changefont"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);
    // One undo must bring back Arial on obj-1 and obj-3 and leave obj-2 at Courier; nothing left
    // to undo afterwards shows the change was recorded as one step.
    jpatchercontroller_undo(c);
    EXPECT_EQ(font(boxes[0]), "Arial");
    EXPECT_EQ(font(boxes[1]), "Courier");
    EXPECT_EQ(font(boxes[2]), "Arial");
    EXPECT_FALSE(jpatchercontroller_canundo(c)) << "one step";

    object_method(panel, S("hide"));
    EXPECT_FALSE(cocoa_utils_fontpanel_isvisible());
    // Clearing the active window before shutdown detaches the panel from the view before the font
    // window is freed.
    object_attr_setobj(app, S("activewindow"), nullptr);
    fontpanel_shutdown(); // frees the font window
}

} // namespace
