// The inspector box shown in a patcher view: its rows paint the Setting
// text of the inspected boxes' attributes, and a search that matches
// nothing leaves the table without that text.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "editing/inspector.h"
#include "kivo/jdataview.h"
#include "patcherview/dataviewcomponent.h"
#include "pv_fixture.h"

#undef KeyPress

namespace {

using kivo::test::pv::patcher_json;

class InspectorViewTest : public kivo::test::pv::PatcherViewTest {
protected:
    // An inspector box in the patcher inspecting its first two boxes.
    t_jinspector *inspector_of(t_object *p) {
        t_object *b1 = jpatcher_get_firstobject(p);
        t_object *b2 = b1 ? jbox_get_nextobject(b1) : nullptr;
        if (!b1 || !b2) return nullptr;
        jinspector_initclass();
        t_dictionary *d = dictionary_new();
        t_atom h[2];
        atom_setlong(h, objectlist_handle_of(b1));
        atom_setlong(h + 1, objectlist_handle_of(b2));
        dictionary_appendatoms(d, gensym("inspectees"), 2, h);
        t_atom rect[4];
        atom_setfloat(rect, 200);
        atom_setfloat(rect + 1, 10);
        atom_setfloat(rect + 2, 360);
        atom_setfloat(rect + 3, 300);
        dictionary_appendatoms(d, gensym("patching_rect"), 4, rect);
        dictionary_appendobject_flags(d, gensym("#P"), p, DICTIONARY_ENTRY_FLAG_NOFREE);
        t_atom a;
        atom_setobj(&a, d);
        auto *x = static_cast<t_jinspector *>(object_new_typed(gensym("box"), gensym("inspector"), 1, &a));
        dictionary_chuckentry(d, gensym("#P"));
        object_free(d);
        return x;
    }
    DataViewComponent *table(t_object *view, t_jinspector *x) {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), &x->b.b_ob, &c);
        return dynamic_cast<DataViewComponent *>(c);
    }
    // Pixels of the Setting text's colour (light grey) in the table.
    static int text_pixels(DataViewComponent *t) {
        settle(nullptr);
        juce::Image img = t->createComponentSnapshot(t->getLocalBounds(), true, 1.0f);
        int n = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x) {
                juce::Colour c = img.getPixelAt(x, y);
                if (c.getFloatRed() > 0.8f && c.getFloatGreen() > 0.8f && c.getFloatBlue() > 0.8f &&
                    std::abs(c.getFloatRed() - c.getFloatBlue()) < 0.05f)
                    ++n;
            }
        return n;
    }
};

TEST_F(InspectorViewTest, RowsPaintTheSettingTextOfTheInspectedBoxes) {
    t_object *p = load(patcher_json({{"obj-1", "t b b", 10, 10, 60, 22}, {"obj-2", "+ 1", 10, 60, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_jinspector *x = inspector_of(p);
    ASSERT_NE(x, nullptr);
    // A dark row background, so that the light text stands out.
    t_jrgba dark = {0.1, 0.1, 0.1, 1};
    jdataview_setrowcolor1(x->dv, &dark);
    jdataview_setrowcolor2(x->dv, &dark);
    x->brgba = x->frgba = dark;
    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    ASSERT_GT(jdataview_getnumrows(x->dv), 0);
    t_object *view = make_view(p);
    DataViewComponent *t = table(view, x);
    ASSERT_NE(t, nullptr);
    t->setSize(360, 300);
    const int shown = text_pixels(t);
    EXPECT_GT(shown, 50) << "the Setting text is painted";

    jinspector_setsearch(x, gensym("no attribute is called this"));
    EXPECT_EQ(jdataview_getnumrows(x->dv), 0);
    EXPECT_LT(text_pixels(t), shown / 4) << "no rows, no text";
}

} // namespace
