// A patch made with the mouse and the keyboard only, in a window on an
// empty saved patcher: three double clicks with typed object names, two
// cords dragged from outlet to inlet, a save; then the saved
// file run without a display prints what the patch computes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kivo/path.h"
#include "patcherview/canvas_probe.h"
#include "gesture_fixture.h"

namespace {

constexpr long kReturn = 0x0d; // juce::KeyPress::returnKey on Linux

class EndToEndTest : public kivo::test::pv::PatcherViewTest {};

// The box whose object is of the class named first in text.
t_object *box_with_text(t_object *p, const char *text) {
    const std::string cls = std::string(text).substr(0, std::string(text).find(' '));
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (t_object *o = jbox_get_object(b); o && object_classname(o) == gensym(cls.c_str())) return b;
    return nullptr;
}

std::string run_headless(const std::string &file) {
    const std::string cmd = std::string("\"") + KIVO_APP + "\" --nogui \"" + file + "\" 2>/dev/null";
    std::string out;
    if (FILE *f = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

TEST_F(EndToEndTest, APatchMadeWithMouseAndKeysRunsHeadless) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivo-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "e2e.kivopat";
    {
        std::ofstream out(file);
        out << R"({"patcher":{"fileversion":1,"rect":[100,100,640,480],"boxes":[],"lines":[]}})";
    }
    short folder = 0;
    char name[KIVO_PATH_MAX] = {};
    ASSERT_EQ(path_frompathname(file.string().c_str(), &folder, name), 0);
    auto *p = static_cast<t_object *>(jpatcher_load(name, folder, 0, nullptr));
    ASSERT_NE(p, nullptr);
    patchers.push_back(p);
    if (!jpatcher_get_firstview(p)) object_method(p, gensym("vis"));
    t_object *v = jpatcher_get_firstview(p);
    ASSERT_NE(v, nullptr);
    t_object *wind = reinterpret_cast<t_patcherview *>(v)->wind;
    ASSERT_NE(wind, nullptr);
    ASSERT_TRUE(pump_until([&] { return object_attr_getlong(v, gensym("visible")) == 1; }));
    object_attr_setlong(v, gensym("locked"), 0);
    settle(v);

    // Three double clicks on empty canvas, each typing a box's text.
    const char *texts[] = {"loadbang", "int 7", "print e2e"};
    double y = 40;
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        cgprobe_canvas_mouse(v, "down", 60, y, 0, 2);
        cgprobe_canvas_mouse(v, "up", 60, y, 0, 2);
        settle(v);
        ASSERT_NE(teprobe_edit_box(v), nullptr) << "the double click made a box in editing";
        teprobe_type(v, text);
        teprobe_key(v, kReturn, 0, 0);
        settle(v);
        ASSERT_NE(box_with_text(p, text), nullptr);
        y += 70;
    }
    t_object *lb = box_with_text(p, "loadbang"), *in = box_with_text(p, "int 7"), *pr = box_with_text(p, "print e2e");

    // Two cords, each dragged from outlet 0 to the left inlet.
    for (auto [from, to] : {std::pair{lb, in}, std::pair{in, pr}}) {
        double ox = 0, oy = 0, ix = 0, iy = 0;
        ASSERT_EQ(pvprobe_connect_iocentre(v, from, 0, 1, &ox, &oy), 0);
        ASSERT_EQ(pvprobe_connect_iocentre(v, to, 0, 0, &ix, &iy), 0);
        pvprobe_connect_boxmouse(v, from, "down", ox, oy, 0);
        pvprobe_connect_boxmouse(v, from, "drag", (ox + ix) / 2, (oy + iy) / 2, 0);
        pvprobe_connect_boxmouse(v, from, "drag", ix, iy, 0);
        pvprobe_connect_boxmouse(v, from, "up", ix, iy, 0);
        settle(v);
    }
    long cords = 0;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) ++cords;
    ASSERT_EQ(cords, 2);

    // Save: the window's "save", the command the shortcut Command-S names.
    // (The shortcut itself reaches it once the window frame enables the
    // owner's commands; until then the menus keep "save" disabled.)
    const auto before = std::filesystem::file_size(file);
    object_method(wind, gensym("save"));
    pump(50);
    ASSERT_GT(std::filesystem::file_size(file), before) << "the patcher was saved";

    std::string out = run_headless(file.string());
    EXPECT_NE(out.find("\ne2e: 7\n"), std::string::npos) << out;
    std::filesystem::remove_all(dir);
}

} // namespace
