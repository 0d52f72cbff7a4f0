// An offscreen web page's frame on the main thread: the dirty rectangles
// copied from the helper's frame memory into the page image. A full
// 1920 x 1080 frame (the worst case; pages usually send small rectangles)
// must stay within 2 ms at 60 frames a second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#ifdef KeyPress
#undef KeyPress
#endif
#include "web/webclient.h"

namespace {

void WebFrameCopy(benchmark::State &state) {
    const int w = 1920, h = 1080;
    const int rw = static_cast<int>(state.range(0)), rh = static_cast<int>(state.range(1));
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4, 0x5a);
    auto *renderer = new kivo::web::CefJuceImageRenderer();
    renderer->OnPaint({{0, 0, w, h}}, frame.data(), w, h); // the image exists from here
    for (auto _ : state) renderer->OnPaint({{0, 0, rw, rh}}, frame.data(), w, h);
    renderer->Release();
}
BENCHMARK(WebFrameCopy)->Args({1920, 1080})->Args({200, 100})->Unit(benchmark::kMillisecond);

} // namespace

// The offscreen browser object's frame on the main thread: a helper frame
// record of a 1280 x 720 page (its whole area dirty) parsed by the page
// client and handed to the owner's "onpaint", which copies the pixels, as
// an owner that keeps them must. Target: 2 ms.
#include <sys/mman.h>
#include <unistd.h>

#include "kivo/kivo.h"
#include "web/kivocefbrowser.h"

namespace {

struct PaintOwner {
    t_object ob;
    std::vector<uint8_t> *copy;
    long paints;
};

void *paint_owner_viewrect(PaintOwner *, void *, t_rect *r) {
    *r = {0, 0, 1280, 720};
    return nullptr;
}

void *paint_owner_paint(PaintOwner *o, void *, long, long count, t_rect *rects, const unsigned char *buffer, long w,
                        long) {
    ++o->paints;
    for (long i = 0; i < count; ++i) {
        const t_rect &r = rects[i];
        for (long row = static_cast<long>(r.y); row < static_cast<long>(r.y + r.height); ++row)
            std::memcpy(o->copy->data() + (row * w + static_cast<long>(r.x)) * 4,
                        buffer + (row * w + static_cast<long>(r.x)) * 4, static_cast<size_t>(r.width) * 4);
    }
    return nullptr;
}

void KivoCefBrowserPaint(benchmark::State &state) {
    const int w = 1280, h = 720;
    static t_class *c = [] {
        t_class *k = class_new("benchpaintowner", nullptr, nullptr, sizeof(PaintOwner), nullptr, 0, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(paint_owner_viewrect)), "getviewrect",
                        AT_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(paint_owner_paint)), "onpaint",
                        AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    std::vector<uint8_t> copy(static_cast<size_t>(w) * h * 4);
    auto *owner = static_cast<PaintOwner *>(object_alloc(c));
    owner->copy = &copy;
    auto *x = static_cast<t_kivocefbrowser *>(object_new(gensym("nobox"), gensym("kivocefbrowser"), owner));
    const int fd = memfd_create("bench-frame", MFD_CLOEXEC);
    if (!x || fd < 0 || ftruncate(fd, static_cast<off_t>(w) * h * 4) != 0) {
        state.SkipWithError("no frame memory");
        return;
    }
    // A page's pixels, not the zero pages of fresh memory.
    if (void *m = mmap(nullptr, static_cast<size_t>(w) * h * 4, PROT_WRITE, MAP_SHARED, fd, 0); m != MAP_FAILED) {
        std::memset(m, 0x5a, static_cast<size_t>(w) * h * 4);
        munmap(m, static_cast<size_t>(w) * h * 4);
    }
    kivo::web::WebEvent e;
    e.header = {WEB_EV_FRAME, 0, w, h, 1, 1, 16};
    const int32_t whole[4] = {0, 0, w, h};
    e.payload.assign(reinterpret_cast<const char *>(whole), sizeof whole);
    e.fd = fd;
    x->client->helperEvent(e); // maps the memory, as the first frame of a page does
    e.fd = -1;
    e.header.d = 0;
    owner->paints = 0;
    for (auto _ : state) x->client->helperEvent(e);
    state.counters["paints"] = static_cast<double>(owner->paints) / static_cast<double>(state.iterations());
    object_free(x);
    object_free(owner);
    ::close(fd);
}
BENCHMARK(KivoCefBrowserPaint)->Unit(benchmark::kMillisecond);

} // namespace
