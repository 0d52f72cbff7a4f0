// Measuring a text box's text, as box sizing asks it on every keystroke
// and resize.
//
// TextfieldLayoutHit: "getlayoutinfo" asked again with the same font,
// white-space flag and width. Target: 1 us or less, and no layout at all
// ("layouts" counts the layouts made while timing: it must stay 0).
//
// TextfieldLayoutMiss: the same question on a 20-character text with the
// width changing every time, so that each one lays the text out. Target:
// 20 us or less.
#include <benchmark/benchmark.h>

#include "kivo/kivo.h"
#include "kivo/newobject.h"
#include "ui/textfield_internal.h"

namespace {

struct TextfieldBox {
    t_object *patcher = nullptr;
    t_object *box = nullptr;
    t_object *field = nullptr;
    TextfieldBox() {
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        box = newobject_sprintf(patcher, "@kivoclass newobj @text \"twenty characters!!!\" @patching_rect 0 0 200 22");
        field = box ? jbox_get_textfield(box) : nullptr;
    }
    ~TextfieldBox() { object_free(patcher); }
    void ask(double width) {
        double w = width, h = 22, minw = 0, minh = 0;
        long lines = 0;
        object_method(field, gensym("getlayoutinfo"), reinterpret_cast<void *>(1), &w, &h, &lines, &minw, &minh);
        benchmark::DoNotOptimize(w);
    }
};

void BM_TextfieldLayoutHit(benchmark::State &state) {
    TextfieldBox b;
    if (!b.field) {
        state.SkipWithError("no text box");
        return;
    }
    b.ask(200);
    const unsigned long before = textfield_measurecount();
    for (auto _ : state) b.ask(200);
    state.counters["layouts"] = static_cast<double>(textfield_measurecount() - before);
}
BENCHMARK(BM_TextfieldLayoutHit);

void BM_TextfieldLayoutMiss(benchmark::State &state) {
    TextfieldBox b;
    if (!b.field) {
        state.SkipWithError("no text box");
        return;
    }
    double width = 200;
    for (auto _ : state) {
        width = width == 200 ? 201 : 200;
        b.ask(width);
    }
}
BENCHMARK(BM_TextfieldLayoutMiss)->Unit(benchmark::kMicrosecond);

} // namespace
