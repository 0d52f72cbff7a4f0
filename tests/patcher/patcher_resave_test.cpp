// Patchers read from their JSON text, written back and read again: what a
// save keeps must come back unchanged from its own file, and a patcher must
// take along what still points at it when it is freed.
#include <gtest/gtest.h>

#include <string>

#include "../boxes/box_support.h"
#include "app/mainthread_internal.h"
#include "files/loading_internal.h"
#include "kernel/inout_internal.h"
#include "kivo_test.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_services.h"
#include "patcher/patcher_writer.h"

namespace {

using kivo::test::PostCapture;

t_object *load(const std::string &text) {
    return static_cast<t_object *>(lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size())));
}

std::string saved(t_object *p) {
    t_handle h = nullptr;
    std::string text;
    if (jpatcher_totext(p, &h) == 0 && h) text = *h;
    if (h) sysmem_freehandle(h);
    return text;
}

std::string box(const char *id, const std::string &cls, const std::string &text, const char *rect,
                const std::string &extra = "") {
    return std::string(R"({"box":{"id":")") + id + R"(","kivoclass":")" + cls + R"(","text":")" + text +
           R"(","patching_rect":)" + rect + extra + "}}";
}

std::string cord(const char *from, int out, const char *to, int in) {
    return std::string(R"({"patchline":{"source":[")") + from + "\"," + std::to_string(out) +
           R"(],"destination":[")" + to + "\"," + std::to_string(in) + "]}}";
}

std::string patcher(const std::string &boxes, const std::string &lines = "") {
    return R"({"patcher":{"fileversion":1,"rect":[100,100,400,300],"boxes":[)" + boxes + R"(],"lines":[)" + lines +
           "]}}";
}

TEST(PatcherResave, TheSecondSaveEqualsTheFirst) {
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"plain boxes and a cord",
         patcher(box("obj-1", "newobj", "loadbang", "[20,20,60,22]") + "," +
                     box("obj-2", "newobj", "print", "[20,60,40,22]"),
                 cord("obj-1", 0, "obj-2", 0))},
        // The save writes U+FFFD for each ill-formed start; the box must be
        // laid out (line count) from the text as it reads back.
        {"ill-formed UTF-8 in a narrow box",
         patcher(box("obj-1", "newobj",
                     "print\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                     "\xff\xff\xff\xff\xff\xff\xff\xff\xc3 relayed",
                     "[20,100,90,22]"))},
        // A placeholder writes the keys it keeps in name order: the order
        // of the names as written.
        {"ill-formed keys kept by a placeholder",
         patcher(box("obj-1", "nosuchclass", "", "[20,20,60,22]", ",\"\xf0h\":1,\"\xe3t\":[0.5]"))},
        // Contents without "embed" or a file name exist nowhere else.
        {"bpatcher contents without embed",
         patcher(box("obj-1", "bpatcher", "", "[20,20,128,128]",
                     R"(,"patcher":{"fileversion":1,"boxes":[)" + box("obj-1", "inlet", "", "[20,20,30,30]") + "," +
                         box("obj-2", "outlet", "", "[20,100,30,30]") + "]}"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PostCapture posts;
        t_object *p = load(c.text);
        ASSERT_NE(p, nullptr);
        const std::string first = saved(p);
        object_free(p);
        ASSERT_FALSE(first.empty());
        t_object *again = load(first);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(saved(again), first);
        object_free(again);
    }
}

// A subpatcher whose outlet feeds its own inlet: the loadbang starts a
// send that never ends, until the stack guard disables the outlets.
std::string overflowing_patcher() {
    const std::string inner = R"(,"patcher":{"fileversion":1,"boxes":[)" +
                              box("obj-1", "inlet", "", "[20,20,30,30]") + "," +
                              box("obj-2", "outlet", "", "[20,100,30,30]") + R"(],"lines":[)" +
                              cord("obj-1", 0, "obj-2", 0) + "]}";
    return patcher(box("obj-1", "newobj", "loadbang", "[20,20,60,22]") + "," +
                       box("obj-2", "newobj", "p loop", "[20,60,50,22]", inner),
                   cord("obj-1", 0, "obj-2", 0) + "," + cord("obj-2", 0, "obj-2", 0));
}

// A visible view held by a window: one whose window's error bar can show
// an error.
struct WindowView {
    t_object ob;
    t_atom_long visible;
};

// A window view's frame: any non-null component stands for one here.
void windowview_getframe(WindowView *x, void **out) {
    if (out) *out = &x->ob;
}
void windowview_patchernotify(WindowView *, t_symbol *, long, t_atom *) {}

t_object *new_window_view() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_windowview", nullptr, nullptr, sizeof(WindowView), nullptr, 0);
        class_addattr(k, attr_offset_new("visible", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(WindowView, visible)));
        class_addmethod(k, kivo::test::as_method(windowview_getframe), "getframecomponent_nosearch", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(windowview_patchernotify), "patchernotify", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *v = static_cast<WindowView *>(object_alloc(c));
    v->visible = 1;
    return &v->ob;
}

TEST(PatcherOverflow, FreeingThePatcherTakesItsListenerAlong) {
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "message up in the window" : "message not shown yet");
        PostCapture posts;
        t_object *p = load(overflowing_patcher());
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(jpatcher_outlets_disabled(p));
        EXPECT_EQ(outlet_insideoverflow(), 1);
        t_object *view = nullptr;
        if (shown) {
            view = new_window_view();
            jpatcher_linkview(p, view);
            ASSERT_TRUE(kivo::app::mainpump_drain(1000));
            // The window's bar lists it; the console does not hear of it.
            const char *listed = nullptr;
            jpatcher_get_obtrusiveerror(p, 0, nullptr, &listed, nullptr, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(listed, nullptr);
            EXPECT_NE(std::string(listed).find("stack overflow"), std::string::npos);
            EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty());
            jpatcher_unlinkview(p, view);
        }
        // Freed before the message could go up, or while it is up: the
        // listener goes with the patcher, which no later pass may reach.
        object_free(p);
        ASSERT_TRUE(kivo::app::mainpump_drain(1000));
        EXPECT_EQ(outlet_insideoverflow(), 0);
        auto errors = posts.texts(POST_KIND_ERROR);
        if (!shown) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("stack overflow"), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty());
        }
        if (view) object_free(view);
    }
}

} // namespace
