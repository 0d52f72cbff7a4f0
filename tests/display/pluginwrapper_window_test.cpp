// The plug-in wrapper's editor window as a user meets it: "openeditor"
// shows a window titled with the plug-in's name at (100, 100) whose pixels
// show the generic editor's slider; "closeeditor" takes it away.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "x11_pixels.h"

namespace {

template <typename R, typename... A> R call(t_object *x, const char *selector, A... args) {
    return reinterpret_cast<R (*)(t_object *, A...)>(object_getmethod(x, gensym(selector)))(x, args...);
}

juce::Slider *find_slider(juce::Component *c) {
    if (auto *s = dynamic_cast<juce::Slider *>(c)) return s;
    for (auto *child : c->getChildren())
        if (auto *s = find_slider(child)) return s;
    return nullptr;
}

TEST(PluginWrapperWindow, OpenEditorShowsTheGenericSliderAndCloseEditorRemovesIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
    const std::string vst3 = std::string(KIVO_TEST_PLUGINS) + "/VST3/KivoTestGain.vst3";
    if (!std::filesystem::exists(vst3)) GTEST_SKIP() << "no " << vst3;
    t_atom av[6];
    atom_setsym(av, gensym("VST3"));
    atom_setsym(av + 1, gensym(vst3.c_str()));
    atom_setlong(av + 2, 0);
    atom_setobj(av + 3, nullptr);
    atom_setsym(av + 4, gensym(""));
    atom_setlong(av + 5, 0);
    auto *w = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpluginwrapper"), 6, av));
    ASSERT_NE(w, nullptr);

    call<void>(w, "openeditor", t_atom_long(0), t_atom_long(0), t_atom_long(0));
    juce::Component *editor = nullptr;
    call<void>(w, "getcomponent", &editor);
    ASSERT_NE(editor, nullptr);
    auto *window = editor->getTopLevelComponent();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "KivoTestGain");
    juce::Slider *slider = find_slider(editor);
    ASSERT_NE(slider, nullptr) << "the generic editor has a slider for Gain";
    const auto handle = reinterpret_cast<unsigned long>(window->getWindowHandle());
    juce::Point<int> local;

    // Read back from the X server what it shows, once it shows it: the
    // colours the slider paints its thumb and track with.
    const uint32_t thumb = slider->findColour(juce::Slider::thumbColourId).getARGB() & 0xFFFFFF;
    const uint32_t track = slider->findColour(juce::Slider::trackColourId).getARGB() & 0xFFFFFF;
    std::set<uint32_t> colours;
    ASSERT_TRUE(kivo::test::eventually(
        [&] {
            kivo::app::mainpump_run_for(20);
            local = slider->getScreenBounds().getCentre() - window->getScreenPosition();
            colours.clear();
            for (int dx = -slider->getWidth() / 2 + 2; dx < slider->getWidth() / 2 - 2; dx += 3)
                if (auto px = kivo::test::x11_window_pixel(handle, local.x + dx, local.y)) colours.insert(*px);
            return colours.count(thumb) > 0 && colours.count(track) > 0;
        },
        5000))
        << "the slider's thumb and track are drawn across its row: " << colours.size() << " colours; slider "
        << slider->getScreenBounds().toString() << " in window " << window->getScreenBounds().toString() << " at "
        << local.toString();

    Display *dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // (100, 100) on the screen: the window's own corner, or, when a window
    // manager has framed it, a point between its frame's corner and its own.
    Window top = handle, root = 0, parent = 0, *children = nullptr;
    unsigned int nchildren = 0;
    while (XQueryTree(dpy, top, &root, &parent, &children, &nchildren) && parent && parent != root) {
        if (children) XFree(children);
        top = parent;
    }
    if (children) XFree(children);
    int fx = -1, fy = -1, cx = -1, cy = -1;
    Window child;
    XTranslateCoordinates(dpy, top, DefaultRootWindow(dpy), 0, 0, &fx, &fy, &child);
    XTranslateCoordinates(dpy, handle, DefaultRootWindow(dpy), 0, 0, &cx, &cy, &child);
    EXPECT_TRUE(fx <= 100 && 100 <= cx && fy <= 100 && 100 <= cy)
        << "frame at " << fx << "," << fy << ", window at " << cx << "," << cy;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *title = nullptr;
    // The window's name as the UI library sets it (UTF-8 text in WM_NAME).
    XGetWindowProperty(dpy, handle, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format, &count, &after,
                       &title);
    EXPECT_EQ(std::string(title ? reinterpret_cast<const char *>(title) : "", count), "KivoTestGain");
    if (title) XFree(title);
    XCloseDisplay(dpy);

    call<void>(w, "closeeditor");
    kivo::app::mainpump_run_for(50);
    call<void>(w, "getcomponent", &editor);
    EXPECT_EQ(editor, nullptr);
    EXPECT_FALSE(kivo::test::x11_window_pixel(handle, 5, 5).has_value()) << "the window is gone";
    object_free(w);
}

} // namespace
