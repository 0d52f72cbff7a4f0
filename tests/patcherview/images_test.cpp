// Images of views: canvas areas at a zoom, one box at four times its size,
// the export surface and its span rules, PNG files written by the export
// and by the application's "exportimage" message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/files.h"
#include "kivo/jgraphics.h"
#include "kivo/post.h"
#include "kivo/sysdialog.h"
#include "kivo/sysmem.h"
#include "app/kivo_internal.h"
#include "patcher/jpatcher.h"
#include "patcherview/images.h"
#include "prefs/preferences.h"
#include "pv_fixture.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

// Two boxes far enough apart that their span differs from each box.
const std::vector<BoxSpec> kTwoBoxes = {{"obj-1", "metro 100", 40, 30, 80, 22},
                                        {"obj-2", "print", 200, 150, 60, 22}};

// A width and height in pixels, compared field by field so that EXPECT_EQ can check them; the
// default 0x0 stands for a refused request, since size_of returns it for a null surface.
struct Size {
    long w = 0, h = 0;
    bool operator==(const Size &o) const { return w == o.w && h == o.h; }
};
// Lets gtest print a failing Size as, for example, "300x200" rather than as raw bytes.
std::ostream &operator<<(std::ostream &o, const Size &s) { return o << s.w << "x" << s.h; }

// The surface's size, after which the surface is freed; 0x0 for null.
Size size_of(t_jsurface *s) {
    // A null surface gives 0x0, so a refused request compares equal to Size{} without any check of
    // its own.
    if (!s) return {};
    Size r{jgraphics_image_surface_get_width(s), jgraphics_image_surface_get_height(s)};
    // The surface is destroyed once it has been measured, so each call site can pass a freshly
    // made surface straight in; the pointer must not be used after this call.
    jgraphics_surface_destroy(s);
    return r;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, because
// the failed stream yields no characters.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a big-endian 32-bit integer, the byte order PNG uses; each char goes through uint8_t so
// that bytes above 0x7f are not sign-extended. For example, the bytes 00 00 01 2C give 300. The
// caller must make sure that at+3 lies inside the string.
uint32_t be32(const std::string &b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// What a written PNG file says about itself.
struct PngInfo {
    bool png = false;
    Size size;
    // Rounded from the pixels-per-metre value stored in the file.
    long dpi = 0; // from pHYs, rounded; 0 without one
};

PngInfo png_info(const fs::path &p) {
    const std::string b = read_file(p);
    PngInfo info;
    // 33 bytes is the least a file can hold and still have an IHDR: an 8-byte signature, a 4-byte
    // length, the 4-byte type at offset 12, 13 bytes of data and a 4-byte CRC. Anything shorter or
    // different returns png=false.
    if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return info;
    info.png = true;
    // The IHDR data begins at offset 16 (8 + 4 + 4): its width comes first, then its height.
    info.size = {long(be32(b, 16)), long(be32(b, 20))};
    const size_t at = b.find("pHYs");
    // After the pHYs type come 4 bytes of x pixels per unit, 4 of y, then a unit byte at at+12,
    // where 1 means metre; at+13 <= size keeps that byte in range. Multiplying by 0.0254 turns
    // pixels per metre into dots per inch: 5669 * 0.0254 = 143.99, which rounds to 144.
    if (at != std::string::npos && at + 13 <= b.size() && b[at + 12] == 1)
        info.dpi = std::lround(be32(b, at + 4) * 0.0254);
    return info;
}

// The files in a folder, by name.
std::vector<std::string> entries(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted, so the result can be compared with a fixed vector whatever order the directory
    // iteration yields.
    std::sort(names.begin(), names.end());
    return names;
}

// What the save dialog was asked and answers.
struct SaveDialog {
    // The button the dialog answers with: the tests expect a file with 1 and none with 0.
    long button = 1;
    // The path the dialog hands back as the chosen file.
    std::string answer;
    // How many save queries reached the hook, so a test can prove the dialog was or was not shown.
    long asked = 0;
    std::string initialname;
    std::vector<std::string> offered;
};
// Global because the hook is a plain function pointer with no context argument; while it is null
// the hook declines every query.
SaveDialog *g_dialog = nullptr;

long save_hook(t_sysdialog_query *q) {
    // Other kinds of dialog, or any query arriving while no SaveDialog is set, return 0 untouched.
    if (q->kind != SYSDIALOG_KIND_SAVE || !g_dialog) return 0;
    ++g_dialog->asked;
    g_dialog->initialname = q->initialname ? q->initialname : "";
    // Copies the offered file types so a test can count them.
    g_dialog->offered.assign(q->offered, q->offered + q->numoffered);
    q->button = g_dialog->button;
    // snprintf truncates the answer to the query's buffer and always terminates it.
    std::snprintf(q->answer, sizeof q->answer, "%s", g_dialog->answer.c_str());
    q->chosentype[0] = 0;
    return 1;
}

// Each test works in a folder of its own under the temp directory, named by process id.
class Images : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        // A skipped test leaves dir empty, so TearDown removes nothing.
        if (IsSkipped()) return;
        dir = fs::temp_directory_path() / ("images_test_" + std::to_string(::getpid()));
        // Clears anything an earlier run with the same process id left behind, so folder listings
        // start empty.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Unhooks the dialog and drops the global first, so no later query can reach a SaveDialog
        // that lived on a finished test's stack.
        sysdialog_settesthook(nullptr);
        g_dialog = nullptr;
        if (!dir.empty()) {
            // Gives the owner full rights to the folder again before removing it, so remove_all
            // can delete its entries.
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(dir);
        }
        PatcherViewTest::TearDown();
    }

    // A view on a canvas of a fixed size, so that the whole content is the
    // same from run to run.
    t_object *view_of(t_object *p) {
        t_object *v = make_view(p);
        // A fixed 400x300 canvas keeps the view's content the same from run to run; settle lets
        // the view take the new size before anything is drawn.
        pvprobe_set_canvas_size(v, 400, 300);
        settle(v);
        return v;
    }

    static t_atom obj_atom(t_object *o) {
        t_atom a;
        atom_setobj(&a, o);
        return a;
    }

    // Selects exactly the given boxes through the probe, then settles so the view's selection is
    // current before an export reads it.
    static void select(t_object *v, std::vector<t_object *> boxes) {
        std::vector<t_atom> atoms;
        for (t_object *b : boxes) atoms.push_back(obj_atom(b));
        pvprobe_select_boxes(v, long(atoms.size()), atoms.data());
        settle(v);
    }

    // An empty rect means no area was given; the export then spans the selection or the whole
    // patcher.
    static t_kivo_err export_to(t_object *v, const fs::path &file, long dpi, t_rect rect = {}) {
        return patcherview_doexportimage(v, S(file.c_str()), dpi, rect);
    }

    fs::path dir;
};

// ---- the export surface

TEST_F(Images, ExportScalesByWholeStepsOf72Dpi) {
    t_object *p = load(patcher_json(kTwoBoxes));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    const t_rect area{0, 0, 300, 200};
    // At 72 dpi one unit is one pixel, so a 300x200 area gives a 300x200 surface.
    const Size base = size_of(patcherview_getexportimagesurface_ex(v, 72, 0, nullptr, 0, 0, area));
    ASSERT_EQ(base, (Size{300, 200}));
    // The zoom is the whole quotient: what is left of a step counts for
    // nothing, at any zoom.
    struct Case {
        long dpi, factor;
    } cases[] = {{100, 1}, {143, 1}, {144, 2}, {150, 2}, {216, 3}, {300, 4}};
    for (const Case &c : cases) {
        EXPECT_EQ(size_of(patcherview_getexportimagesurface_ex(v, c.dpi, 0, nullptr, 0, 0, area)),
                  (Size{base.w * c.factor, base.h * c.factor}))
            << c.dpi << " dpi";
    }
    // The whole patcher follows the same rule.
    const Size whole72 = size_of(patcherview_getexportimagesurface_ex(v, 72, 0, nullptr, 0, 0, {}));
    // 100/72 = 1, so the whole patcher at 100 dpi is as large as at 72.
    const Size whole100 = size_of(patcherview_getexportimagesurface_ex(v, 100, 0, nullptr, 0, 0, {}));
    const Size whole144 = size_of(patcherview_getexportimagesurface_ex(v, 144, 0, nullptr, 0, 0, {}));
    ASSERT_GT(whole72.w, 0);
    EXPECT_EQ(whole100, whole72);
    EXPECT_EQ(whole144, (Size{whole72.w * 2, whole72.h * 2}));
}

TEST_F(Images, ExportSpanIsTheGivenBoxesElseTheSelectionElseEverything) {
    t_object *p = load(patcher_json(kTwoBoxes));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    t_object *b1 = box(p, "obj-1"), *b2 = box(p, "obj-2");

    // jpatcher_boxspan gives the rectangle around the listed boxes in view units; scaling it by
    // the zoom and rounding gives the expected surface size.
    auto span_size = [&](std::vector<t_object *> boxes, long zoom) {
        std::vector<t_atom> atoms;
        for (t_object *b : boxes) atoms.push_back(obj_atom(b));
        t_rect r{};
        EXPECT_EQ(jpatcher_boxspan(p, v, long(atoms.size()), atoms.data(), &r), 0);
        return Size{std::lround(r.width * zoom), std::lround(r.height * zoom)};
    };
    // A one-atom list naming obj-2, used below to give an explicit box list.
    t_atom one = obj_atom(b2);

    // Nothing selected: the whole patcher, as a snapshot of all of it.
    const Size whole = size_of(patcherview_getexportimagesurface_ex(v, 72, 0, nullptr, 0, 0, {}));
    // With nothing selected, the export at 72 dpi matches getimage of everything at zoom 1.
    EXPECT_EQ(whole, size_of(patcherview_dogetimage_ex(v, nullptr, 1, 0, 0)));
    // The two boxes lie far apart, so the whole patcher's span cannot equal obj-1's alone.
    EXPECT_NE(whole, span_size({b1}, 1));

    select(v, {b1});
    EXPECT_EQ(size_of(patcherview_getexportimagesurface_ex(v, 72, 0, nullptr, 0, 0, {})), span_size({b1}, 1));
    // At 144 dpi the factor is 2, so the surface is twice the span of obj-1.
    EXPECT_EQ(size_of(patcherview_getexportimagesurface_ex(v, 144, 0, nullptr, 0, 0, {})), span_size({b1}, 2));
    // A list given wins over the selection.
    EXPECT_EQ(size_of(patcherview_getexportimagesurface_ex(v, 72, 1, &one, 0, 0, {})), span_size({b2}, 1));
    // A rectangle given wins over both.
    EXPECT_EQ(size_of(patcherview_getexportimagesurface_ex(v, 72, 1, &one, 0, 0, {10, 10, 50, 40})),
              (Size{50, 40}));
    // The selection is left as it was.
    long n = 0;
    t_atom *sel = nullptr;
    // Reads the selection back to show that exporting a given list or rectangle did not change it.
    ASSERT_EQ(object_attr_getvalueof(v, S("selectedboxes"), &n, &sel), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(sel), b1);
    // The atom array returned by the attribute getter belongs to the caller and must be freed.
    sysmem_freeptr(sel);
}

TEST_F(Images, ResolutionsBelowOneStepAreErrorsAndZeroMeansThePreference) {
    t_object *p = load(patcher_json(kTwoBoxes));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    const t_rect area{0, 0, 100, 50};
    // Every resolution from 1 to 71 is refused with exactly one error naming it.
    for (long dpi : {71L, 50L, 1L}) {
        PostCapture posts;
        EXPECT_EQ(size_of(patcherview_getexportimagesurface_ex(v, dpi, 0, nullptr, 0, 0, area)), Size{}) << dpi;
        const std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 1u) << dpi;
        EXPECT_EQ(errors[0], "export image: resolution " + std::to_string(dpi) + " dpi is below 72 dpi");
    }
    // The preference is saved here and restored at the end of the test.
    const t_atom_long saved = preferences_getlong("export_dpi");
    struct Case {
        t_atom_long preference;
        Size want; // 0x0: refused
    } cases[] = {{150, {200, 100}}, {72, {100, 50}}, {30, {}}};
    for (const Case &c : cases) {
        ASSERT_EQ(preferences_setlong("export_dpi", c.preference), 0);
        PostCapture posts;
        // Zero and any negative dpi both fall back to the preference.
        for (long dpi : {0L, -5L})
            EXPECT_EQ(size_of(patcherview_getexportimagesurface_ex(v, dpi, 0, nullptr, 0, 0, area)), c.want)
                << "preference " << c.preference << ", dpi " << dpi;
        // A refused preference posts one error per request, and two requests are made, so 2 errors
        // in all.
        EXPECT_EQ(posts.texts(POST_KIND_ERROR).size(), c.want.w ? 0u : 2u) << c.preference;
    }
    preferences_setlong("export_dpi", saved);
}

TEST_F(Images, AnExportTheCanvasWouldCropIsAnErrorNotACroppedImage) {
    // obj-2 starts at x 5000 and is 60 wide, so the span reaches 5060 units.
    t_object *p = load(patcher_json({{"obj-1", "metro 100", 10, 10, 60, 22},
                                     {"obj-2", "print", 5000, 10, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    // 5,060 units at 4 pixels each are more than one side can hold.
    PostCapture posts;
    // 288 dpi gives factor 4, about 20,240 pixels across, which is refused with one error and no
    // surface.
    EXPECT_EQ(size_of(patcherview_getexportimagesurface_ex(v, 288, 0, nullptr, 0, 0, {})), Size{});
    const std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("export image: at 288 dpi the image would be "), std::string::npos) << errors[0];
    // At one pixel per unit it fits.
    EXPECT_GT(size_of(patcherview_getexportimagesurface_ex(v, 72, 0, nullptr, 0, 0, {})).w, 5000);
}

// ---- images on request

TEST_F(Images, RequestsLeaveZoomScrollAndSelectionAsTheyFoundThem) {
    t_object *p = load(patcher_json(kTwoBoxes));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    t_object *b1 = box(p, "obj-1"), *b2 = box(p, "obj-2");
    // A 1.5 zoom and a scrolled position give every request something to change and then restore.
    pvprobe_zoomto(v, 1.5, 0, 0, 0);
    settle(v);
    pvprobe_set_view_position(v, 30, 20);
    select(v, {b2});
    int w0, h0, x0, y0;
    ASSERT_EQ(pvprobe_content(v, &w0, &h0, &x0, &y0), 0);
    // A view that was never scrolled could not show that a request puts the scroll back.
    ASSERT_GT(x0 + y0, 0) << "the view must be scrolled for the test to mean anything";

    t_rect area{0, 0, 100, 50}, boxrect{0, 0, 80, 22};
    const struct {
        const char *what;
        std::function<t_jsurface *()> ask;
    } requests[] = {
        {"getimage", [&] { return (t_jsurface *)object_method(v, S("getimage"), &area); }},
        {"getimage of everything", [&] { return (t_jsurface *)object_method(v, S("getimage"), nullptr); }},
        {"getzoomedimage",
         [&] {
             // The zoom is a double, so the method is fetched as a direct pointer and called
             // through the function type the cast names.
             auto f = reinterpret_cast<t_jsurface *(*)(t_object *, t_rect *, double)>(
                 object_method_direct_getmethod(v, S("getzoomedimage")));
             return f(v, &area, 3.0);
         }},
        {"getboximage", [&] { return (t_jsurface *)object_method(v, S("getboximage"), b1, &boxrect); }},
        {"export surface", [&] { return patcherview_getexportimagesurface_ex(v, 216, 0, nullptr, 1, 1, {}); }},
        {"image at a bad zoom", [&] { return patcherview_dogetimage_ex(v, &area, 0.0, 0, 0); }},
    };
    for (const auto &r : requests) {
        // The surface is freed at once; only its side effects on the view are checked.
        size_of(r.ask());
        int w, h, x, y;
        ASSERT_EQ(pvprobe_content(v, &w, &h, &x, &y), 0);
        // Zoom, scroll offset and width must all match what was recorded before the request.
        EXPECT_DOUBLE_EQ(object_attr_getfloat(v, S("zoomfactor")), 1.5) << r.what;
        EXPECT_EQ(x, x0) << r.what;
        EXPECT_EQ(y, y0) << r.what;
        EXPECT_EQ(w, w0) << r.what;
        long n = 0;
        t_atom *sel = nullptr;
        ASSERT_EQ(object_attr_getvalueof(v, S("selectedboxes"), &n, &sel), 0);
        EXPECT_EQ(n, 1) << r.what;
        if (n == 1) {
            EXPECT_EQ(atom_getobj(sel), b2) << r.what;
        }
        // The getter may leave sel null, so it is freed only when set.
        if (sel) sysmem_freeptr(sel);
    }
}

TEST_F(Images, ImagesAtAZoomAndOfOneBox) {
    t_object *p = load(patcher_json(kTwoBoxes));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    t_rect area{20, 10, 120, 60};
    // At zoom 1 the image has the area's own size.
    EXPECT_EQ(size_of((t_jsurface *)object_method(v, S("getimage"), &area)), (Size{120, 60}));
    auto zoomed = reinterpret_cast<t_jsurface *(*)(t_object *, t_rect *, double)>(
        object_method_direct_getmethod(v, S("getzoomedimage")));
    // Zoom 2 doubles each side: 120x60 becomes 240x120.
    EXPECT_EQ(size_of(zoomed(v, &area, 2.0)), (Size{240, 120}));
    // A negative zoom gives no surface.
    EXPECT_EQ(size_of(zoomed(v, &area, -1.0)), Size{});

    // A box at four times its size, its frame included and the margin
    // around it left out.
    t_object *b1 = box(p, "obj-1");
    // The 80x22 box at four times its size gives 320x88 pixels.
    t_rect r{0, 0, 80, 22};
    t_jsurface *s = (t_jsurface *)object_method(v, S("getboximage"), b1, &r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 320);
    EXPECT_EQ(jgraphics_image_surface_get_height(s), 88);
    t_jrgba edge{}, inside{};
    // x = 0 on the middle row (44 of 88) must fall on the box's frame, because the image leaves
    // out the margin around the box.
    jgraphics_image_surface_get_pixel(s, 0, 44, &edge);
    jgraphics_image_surface_get_pixel(s, 160, 44, &inside);
    EXPECT_GT(edge.alpha, 0) << "the box's left edge is at the image's left edge";
    jgraphics_surface_destroy(s);

    // Each of these requests must give a null surface.
    const struct {
        const char *what;
        t_object *box;
        t_rect *rect;
        t_rect value;
    } nulls[] = {
        {"no rectangle", b1, nullptr, {}},
        {"an empty rectangle", b1, &r, {0, 0, 0, 22}},
        {"a rectangle that is no number", b1, &r, {0, 0, NAN, 22}},
        {"a rectangle too large to draw", b1, &r, {0, 0, 1e6, 1e6}},
        {"an object that is no box of the view", p, &r, {0, 0, 80, 22}},
    };
    for (const auto &c : nulls) {
        // r is overwritten before each call; the case without a rectangle passes nullptr, so r
        // goes unused there.
        r = c.value;
        EXPECT_EQ(size_of((t_jsurface *)object_method(v, S("getboximage"), c.box, c.rect)), Size{}) << c.what;
    }
}

TEST_F(Images, BoxImageOfABoxTheModeHidesIsNullAndKeepsTheZoom) {
    // Only obj-2 is in presentation, with a presentation rect of 60x22.
    t_object *p = load(patcher_json({{"obj-1", "metro 100", 40, 30, 80, 22},
                                     {"obj-2", "print", 200, 150, 60, 22, 1, 1,
                                      ",\"presentation\":1,\"presentation_rect\":[10.0,10.0,60.0,22.0]"}}));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    // Presentation mode hides obj-1, which has no presentation flag.
    object_attr_setlong(v, S("presentation"), 1);
    settle(v);
    pvprobe_zoomto(v, 2.0, 0, 0, 0);
    settle(v);
    t_rect r{0, 0, 80, 22};
    // A box the mode hides gives no image, and the view's zoom of 2 stays as it was.
    EXPECT_EQ(size_of((t_jsurface *)object_method(v, S("getboximage"), box(p, "obj-1"), &r)), Size{});
    EXPECT_DOUBLE_EQ(object_attr_getfloat(v, S("zoomfactor")), 2.0);
    r = {0, 0, 60, 22};
    // The visible box is still drawn at four times its size, 240x88, whatever the view's zoom.
    EXPECT_EQ(size_of((t_jsurface *)object_method(v, S("getboximage"), box(p, "obj-2"), &r)), (Size{240, 88}));
}

// ---- PNG files

TEST_F(Images, ExportWritesPngFilesThatRecordTheirResolution) {
    t_object *p = load(patcher_json(kTwoBoxes));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    const t_rect area{0, 0, 300, 200};
    struct Case {
        long dpi;
        Size size;
    } cases[] = {{72, {300, 200}}, {100, {300, 200}}, {144, {600, 400}}};
    for (const Case &c : cases) {
        const fs::path file = dir / ("at" + std::to_string(c.dpi) + ".png");
        ASSERT_EQ(export_to(v, file, c.dpi, area), 0) << c.dpi;
        const PngInfo info = png_info(file);
        ASSERT_TRUE(info.png) << c.dpi;
        EXPECT_EQ(info.size, c.size) << c.dpi;
        // The PNG records the requested dpi, not the whole-step factor.
        EXPECT_EQ(info.dpi, c.dpi);
    }
    // Whole patcher: 72 and 100 alike, 144 twice as large.
    for (long dpi : {72L, 100L, 144L}) ASSERT_EQ(export_to(v, dir / ("whole" + std::to_string(dpi)), dpi), 0);
    const Size w72 = png_info(dir / "whole72").size;
    EXPECT_EQ(png_info(dir / "whole100").size, w72);
    EXPECT_EQ(png_info(dir / "whole144").size, (Size{w72.w * 2, w72.h * 2}));

    // The image shows the patch: not every pixel is the background.
    t_jsurface *s = patcherview_getexportimagesurface_ex(v, 72, 0, nullptr, 0, 0, area);
    ASSERT_NE(s, nullptr);
    t_jrgba corner{}, frame{};
    // The pixel at (1,1) is taken as the background to compare against.
    jgraphics_image_surface_get_pixel(s, 1, 1, &corner);
    bool differs = false;
    // obj-1's top edge is at y 30 and runs from x 40 for 80 units, so some pixel in this row must
    // differ from the corner.
    for (long x = 40; x < 120 && !differs; x++) {
        jgraphics_image_surface_get_pixel(s, x, 30, &frame);
        // The summed channel difference must exceed 0.05 to count as drawn rather than as rounding
        // noise.
        differs = std::abs(frame.red - corner.red) + std::abs(frame.green - corner.green) +
                      std::abs(frame.blue - corner.blue) > 0.05;
    }
    EXPECT_TRUE(differs) << "the top edge of obj-1 is drawn";
    jgraphics_surface_destroy(s);
}

TEST_F(Images, FailedOrRefusedExportsLeaveTheOldFileAlone) {
    // obj-2 lies 5,000 units out: too wide for the canvas at 4 pixels a unit.
    t_object *p = load(patcher_json({{"obj-1", "metro 100", 10, 10, 60, 22},
                                     {"obj-2", "print", 5000, 10, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    const fs::path file = dir / "keep.png";
    // Longer than any image here, so that a replacement that keeps the old
    // file's tail shows.
    const std::string old = "an older file " + std::string(200000, 'x');
    std::ofstream(file) << old;

    struct Case {
        const char *what;
        long dpi;
        t_rect rect;
        const char *error; // the start of the one error posted
    } cases[] = {
        {"below 72 dpi", 50, {}, "export image: resolution 50 dpi is below 72 dpi"},
        {"too large to draw", 288, {}, "export image: at 288 dpi the image would be "},
        {"an area beside the patcher", 72, {-500, -500, 100, 100},
         "export image: the area to export shows nothing of the patcher"},
    };
    for (const Case &c : cases) {
        PostCapture posts;
        // Each failure returns a negative value, leaves the file's bytes as they were and posts
        // one error.
        EXPECT_LT(export_to(v, file, c.dpi, c.rect), 0) << c.what;
        EXPECT_EQ(read_file(file), old) << c.what;
        const std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 1u) << c.what;
        // rfind with start 0 is a starts-with test: it returns 0 only when the error begins with
        // the expected text.
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }

    // A read-only file is not replaced behind its owner's back.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        PostCapture posts;
        EXPECT_LT(export_to(v, file, 72), 0);
        EXPECT_EQ(read_file(file), old);
        const std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("read-only"), std::string::npos) << errors[0];
    }
    // Write permission is restored so the next export can succeed.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);

    // A writable file is replaced whole, through no file left beside it.
    ASSERT_EQ(export_to(v, file, 72), 0);
    EXPECT_TRUE(png_info(file).png);
    const std::string now = read_file(file);
    ASSERT_GT(now.size(), 12u);
    // A PNG ends with the IEND type followed by its 4-byte CRC, so "IEND" sits 8 bytes from the
    // end; any old bytes after it would shift it.
    EXPECT_EQ(now.compare(now.size() - 8, 4, "IEND"), 0) << "nothing of the old file follows the image";
    // Only the target file is in the folder afterwards: no temporary or backup file is left beside
    // it.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"keep.png"}));

    // A folder is no file name.
    PostCapture posts;
    // Passing the folder itself as the file name fails with one error.
    EXPECT_LT(export_to(v, dir, 72), 0);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR).size(), 1u);
}

TEST_F(Images, AnEmptyPatcherSaysSoAndWritesNothing) {
    t_object *p = load(patcher_json({}));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    g_dialog = nullptr;
    SaveDialog dialog;
    g_dialog = &dialog;
    sysdialog_settesthook(save_hook);
    // Both a given name and an empty one get the same single notice, not an error.
    for (const char *name : {"empty.png", ""}) {
        PostCapture posts;
        // An empty patcher returns 0, like a success, though nothing is written.
        EXPECT_EQ(patcherview_doexportimage(v, S(name), 72, {}), 0);
        // Takes every post, not just errors, to prove the notice is the only one.
        const std::vector<kivo::post::EarlyEntry> all = posts.take();
        ASSERT_EQ(all.size(), 1u) << name;
        EXPECT_EQ(all[0].kind, POST_KIND_POST);
        EXPECT_EQ(all[0].text, "export image: nothing to do since patcher is empty");
    }
    // The save dialog is never shown, even when no name is given.
    EXPECT_EQ(dialog.asked, 0);
    EXPECT_TRUE(entries(dir).empty());
}

TEST_F(Images, WithoutANameTheSaveDialogAsksForAPngFile) {
    t_object *p = load(patcher_json(kTwoBoxes));
    ASSERT_NE(p, nullptr);
    t_object *v = view_of(p);
    sysdialog_settesthook(save_hook);
    // The patcher's name is changed per case and restored afterwards.
    t_symbol *savedName = jpatcher_cast(p)->name;
    struct Case {
        const char *patcherName;
        long button;
        std::string initialname;
        bool written;
    } cases[] = {{"", 1, "Untitled.png", true},
                 {"mypatch", 0, "mypatch.png", false},
                 {"mypatch", 1, "mypatch.png", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.patcherName) + " " + std::to_string(c.button));
        jpatcher_cast(p)->name = S(c.patcherName);
        // Removed first so each case's written flag reflects that case alone.
        fs::remove(dir / "chosen.png");
        // Aggregate order: the button first, then the path the dialog answers with.
        SaveDialog dialog{c.button, (dir / "chosen.png").string()};
        g_dialog = &dialog;
        // A null name sends the export through the dialog; 144 dpi doubles the 50x20 area.
        EXPECT_EQ(patcherview_doexportimage(v, nullptr, 144, {0, 0, 50, 20}), 0);
        EXPECT_EQ(dialog.asked, 1);
        EXPECT_EQ(dialog.initialname, c.initialname);
        // The dialog is offered exactly one file type.
        EXPECT_EQ(dialog.offered.size(), 1u);
        EXPECT_EQ(fs::exists(dir / "chosen.png"), c.written);
    }
    jpatcher_cast(p)->name = savedName;
    // The file left over is the last case's: 100x40, recording 144 dpi.
    EXPECT_EQ(png_info(dir / "chosen.png").size, (Size{100, 40}));
    EXPECT_EQ(png_info(dir / "chosen.png").dpi, 144);
    // The dialog's folder is remembered under the export's own key.
    short remembered = 0;
    // The folder chosen in the dialog is stored under the 'expi' key.
    EXPECT_EQ(fileutils_getdialogpath(KIVO_FOURCC('e', 'x', 'p', 'i'), &remembered), 0);
}

// ---- the application's "exportimage" message

TEST_F(Images, ExportimageMessageReadsItsArgumentsAndReportsBadOnes) {
    t_object *p = load(patcher_json(kTwoBoxes));
    ASSERT_NE(p, nullptr);
    // This patcher is never given a view, for the "no patcherview" error.
    t_object *unviewed = load(patcher_json(kTwoBoxes));
    ASSERT_NE(unviewed, nullptr);
    view_of(p);
    // Through the application object, which the test runner makes; the
    // names are bound as "openfile" binds them.
    t_object *app = S("kivo")->thing;
    ASSERT_NE(app, nullptr);
    kivo_bindpatcher(reinterpret_cast<t_kivo *>(app), S("img_test_patch"), p);
    kivo_bindpatcher(reinterpret_cast<t_kivo *>(app), S("img_test_unviewed"), unviewed);
    // A name bound to nothing, for the "no patcher associated" error.
    S("img_test_nothing")->thing = nullptr;
    auto send = [&](std::vector<t_atom> av) {
        object_method_typed(app, S("exportimage"), long(av.size()), av.data(), nullptr);
    };
    auto sym = [](const std::string &s) { return kivo::test::Y(s.c_str()); };
    auto num = [](double d) { return kivo::test::F(d); };
    // Helpers that build symbol, float and long atoms for the message.
    auto lng = [](long l) { return kivo::test::L(static_cast<t_atom_long>(l)); };
    const std::string file = (dir / "m.png").string();

    struct Bad {
        const char *what;
        std::vector<t_atom> av;
        std::string error;
    } bad[] = {
        {"no atoms", {}, "exportimage: missing arguments"},
        {"a name bound to nothing", {sym("img_test_nothing")},
         "exportimage: no patcher associated with img_test_nothing"},
        {"a number for the name", {lng(3)}, "exportimage: no patcher associated with (null)"},
        {"a patcher without a view", {sym("img_test_unviewed"), sym(file)}, "exportimage: no patcherview for patcher"},
        {"a region that is no region", {sym("img_test_patch"), sym(file), lng(72), num(0), sym("x"), num(10), num(10)},
         "exportimage: the region needs four numbers (x y width height)"},
    };
    for (Bad &c : bad) {
        PostCapture posts;
        send(c.av);
        const std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 1u) << c.what;
        // The text may keep or lose its closing line break on the way.
        std::string e = errors[0];
        // One trailing newline is dropped before comparing.
        if (!e.empty() && e.back() == '\n') e.pop_back();
        EXPECT_EQ(e, c.error) << c.what;
        // No bad case may write the file.
        EXPECT_FALSE(fs::exists(file)) << c.what;
    }

    struct Good {
        const char *what;
        std::vector<t_atom> av;
        Size size;
    } good[] = {
        {"file, resolution and region", {sym("img_test_patch"), sym(file), lng(144), num(0), num(0), num(30), lng(20)},
         {60, 40}},
        {"file and region, the preferred resolution",
         {sym("img_test_patch"), sym(file), num(5), num(5), num(40), num(10)}, {40, 10}},
        {"too few numbers for a region: everything", {sym("img_test_patch"), sym(file), lng(72), num(5), num(5)}, {}},
    };
    // Case two's 40x10 needs a preference between 72 and 143, so that the factor is 1.
    ASSERT_EQ(preferences_getlong("export_dpi") / 72, 1) << "the default preference";
    for (Good &c : good) {
        fs::remove(file);
        PostCapture posts;
        send(c.av);
        EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty()) << c.what;
        const PngInfo info = png_info(file);
        ASSERT_TRUE(info.png) << c.what;
        const Size want =
            c.size.w ? c.size : size_of(patcherview_dogetimage_ex(jpatcher_get_firstview(p), nullptr, 1, 0, 0));
        EXPECT_EQ(info.size, want) << c.what;
    }
    // The names are unbound so they reach neither patcher after the test.
    S("img_test_patch")->thing = nullptr;
    S("img_test_unviewed")->thing = nullptr;
}

} // namespace
