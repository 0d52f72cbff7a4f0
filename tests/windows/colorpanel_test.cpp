// The colour panel in front of a real patcher window with no editor owning
// it: it shows the colour of what is selected, and a colour picked in it
// colours the selected boxes, each in the attribute it names, as one
// undoable step.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/sysdialog_internal.h"
#include "kernel/classhelp.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysdialog.h"
#include "patcherview/pv_fixture.h"
#include "prefs/translation.h"
#include "ui/colorpanel.h"

namespace {

using kivo::classhelp::as_method;
using kivo::test::pv::patcher_json;

t_symbol *CS(const char *s) { return gensym(s); }

// A box with a "color" and a "bgcolor", which may name either as the one
// the colour panel sets.
struct ColourBox {
    // The jbox is the first member, as the object header, so the object pointer and the ColourBox
    // pointer are the same address.
    t_jbox b;
    double bgcolor[4];
    // This names the attribute that a pick sets. Boxes that leave it unset, such as obj-1 and
    // obj-3, get the pick in "color".
    t_symbol *colorattrname;
};

void *colourbox_new(t_symbol *, long argc, t_atom *argv);
void colourbox_free(ColourBox *x) { jbox_free(&x->b); }

t_class *colourbox_class() {
    // The lambda runs once, so the class is built and registered on first use only.
    static t_class *k = [] {
        t_class *c = class_new("kvt_colourbox", as_method(colourbox_new), as_method(colourbox_free), sizeof(ColourBox),
                               nullptr, AT_GIMME, 0);
        // CLASS_FLAG_NEWDICTIONARY makes the new function receive the saved box dictionary.
        // JBOX_FLAG_COLOR supplies the "color" attribute, while "bgcolor" is added by offset as
        // four float64 values.
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, JBOX_FLAG_COLOR);
        class_addattr(c, attr_offset_array_new("bgcolor", CS("float64"), 4, 0, nullptr, nullptr, 0,
                                               static_cast<long>(offsetof(ColourBox, bgcolor))));
        class_addattr(c, attr_offset_new("colorattrname", CS("symbol"), 0, nullptr, nullptr,
                                         static_cast<long>(offsetof(ColourBox, colorattrname))));
        class_register(CS("box"), c);
        return c;
    }();
    return k;
}

void *colourbox_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    // A box without its dictionary argument is not made.
    if (!d) return nullptr;
    auto *x = static_cast<ColourBox *>(object_alloc(colourbox_class()));
    if (!x || jbox_new(&x->b, 0, argc, argv)) return nullptr;
    x->b.b_firstin = &x->b.b_ob;
    // The attributes saved in the patcher JSON are applied before jbox_ready. This is how color,
    // bgcolor and colorattrname get their starting values.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// This returns the attribute's values as doubles, or an empty vector when reading fails, and frees
// the atom array that was handed back.
std::vector<double> colour(t_object *o, const char *name) {
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(o, CS(name), &ac, &av) == KIVO_ERR_NONE)
        for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    if (av) sysmem_freeptr(av);
    return out;
}

class ColourPanelWindowTest : public kivo::test::pv::PatcherViewTest {};

TEST_F(ColourPanelWindowTest, PickColoursThreeSelectedBoxesInOneStep) {
    colourbox_class();
    const std::string grey = ",\"color\":[0.5,0.5,0.5,1.0],\"bgcolor\":[0.2,0.2,0.2,1.0]";
    t_object *p = load(patcher_json({
        {"obj-1", "", 40, 40, 60, 22, 0, 0, grey, "kvt_colourbox"},
        {"obj-2", "", 40, 80, 60, 22, 0, 0, grey + ",\"colorattrname\":\"bgcolor\"", "kvt_colourbox"},
        {"obj-3", "", 40, 120, 60, 22, 0, 0, ",\"color\":[0.1,0.6,0.1,1.0]", "kvt_colourbox"},
        {"obj-4", "", 40, 160, 60, 22, 0, 0, grey, "kvt_colourbox"},
    }));
    ASSERT_NE(p, nullptr);
    object_method(p, CS("vis"));
    t_object *view = jpatcher_get_firstview(p);
    pump(100);
    t_object *wind = nullptr;
    object_method(view, CS("getwind"), &wind);
    ASSERT_NE(wind, nullptr);
    t_object *app = kivo_getobject();
    // The panel opens with no owner below. Setting this window as the active non-floating one
    // gives it a patcher whose selection it can act on.
    object_attr_setobj(app, CS("activenonfloatingwindow"), wind);

    // The panel opens with no owner.
    const t_jrgba white{1, 1, 1, 1};
    colorpanel_enable(nullptr, &white, 1);
    t_colorpanel *panel = colorpanel_getinstance();
    ASSERT_TRUE(panel->shown);

    std::vector<t_object *> boxes{box(p, "obj-1"), box(p, "obj-2"), box(p, "obj-3"), box(p, "obj-4")};
    t_atom sel[3];
    // The selection is listed as obj-3, obj-2, obj-1. The panel shows obj-3's green of 0.6,
    // whereas a grey box would give 0.5.
    for (int i = 0; i < 3; ++i) atom_setobj(sel + i, boxes[static_cast<size_t>(2 - i)]);
    object_attr_setvalueof(view, CS("selectedboxes"), 3, sel);
    pump(10);
    EXPECT_NEAR(panel->color.green, 0.6, 1e-9) << "the panel shows the selection's colour";

    const t_jrgba red{1, 0, 0, 0.5};
    sysdialog_test_colorchange(&red);
    pump(10);
    const std::vector<double> picked{1, 0, 0, 0.5};
    // obj-1 has the pick in color and keeps its bgcolor. obj-2 takes it in bgcolor because that is
    // the attribute it names.
    EXPECT_EQ(colour(boxes[0], "color"), picked);
    EXPECT_EQ(colour(boxes[0], "bgcolor"), (std::vector<double>{0.2, 0.2, 0.2, 1}));
    EXPECT_EQ(colour(boxes[1], "bgcolor"), picked) << "the attribute the box names";
    EXPECT_EQ(colour(boxes[1], "color"), (std::vector<double>{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(colour(boxes[2], "color"), picked);
    EXPECT_EQ(colour(boxes[3], "color"), (std::vector<double>{0.5, 0.5, 0.5, 1})) << "not selected";
    for (t_object *b : boxes) EXPECT_EQ(object_attr_getlong(b, CS("editactive")), 0);

    t_jpatchercontroller *c = jpatcher_getcontroller(p);
    const char *label = "colorchange";
    // label starts as the key; the lookup may replace it with the translated transaction name.
    localize_lookupstring(CS("transactions"), CS("colorchange"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);
    // A single undo restores all three boxes, each to its own former colour.
    jpatchercontroller_undo(c);
    EXPECT_EQ(colour(boxes[0], "color"), (std::vector<double>{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(colour(boxes[1], "bgcolor"), (std::vector<double>{0.2, 0.2, 0.2, 1}));
    EXPECT_EQ(colour(boxes[2], "color"), (std::vector<double>{0.1, 0.6, 0.1, 1}));
    EXPECT_FALSE(jpatchercontroller_canundo(c)) << "one step";

    // Nothing selected: a pick changes nothing.
    object_attr_setvalueof(view, CS("selectedboxes"), 0, nullptr);
    // With nothing selected no transaction is made, so there is still nothing to undo.
    sysdialog_test_colorchange(&red);
    EXPECT_FALSE(jpatchercontroller_canundo(c));

    sysdialog_test_colorclose();
    EXPECT_FALSE(panel->shown);
    object_attr_setobj(app, CS("activenonfloatingwindow"), nullptr);
    kivo::app::sysdialog_shutdown(); // frees the panel's window
}

} // namespace
