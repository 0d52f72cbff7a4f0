// libFuzzer target for the drag decoder and the description makers: any
// text given to jdrag_fromstring decodes only when it is the live record's
// own description, and never makes the decoder read through the address it
// parses. The same bytes serve as a URL and as colour components; each
// description made from them decodes back to the record.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "kivo/jdrag.h"
#include "kivo/kivo.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    jdrag_initclass();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *c = text.c_str(); // stops at the first NUL, as a description would

    // Before any record exists nothing decodes; afterwards only its text.
    t_jdrag *seen = jdrag_fromstring(c);
    t_jdrag *rec = jdrag_new();
    check(rec != nullptr);
    const std::string mine = jdrag_tostring(rec);
    check(seen == nullptr || seen == rec);
    t_jdrag *decoded = jdrag_fromstring(c);
    check(decoded == (std::strcmp(c, mine.c_str()) == 0 ? rec : nullptr));

    // A URL description of the bytes names the record, with one item whose
    // name is the text after "object:" or nothing.
    check(jdrag_fromstring(jdrag_url_tostring(c)) == rec);
    check(jdrag_itemcount(rec) == 1);
    const char *name = jdrag_getitemstring(rec, 0, 1, 0);
    check(std::strlen(name) < 2048);

    // Colour components from the bytes, NaN and infinities among them.
    double rgba[4] = {0, 0, 0, 0};
    std::memcpy(rgba, data, size < sizeof rgba ? size : sizeof rgba);
    check(jdrag_fromstring(jdrag_color_tostring(gensym("fuzz"), rgba[0], rgba[1], rgba[2], rgba[3])) == rec);
    check(jdrag_matchdragrole(rec, gensym("color"), 0) == 1);

    // Labels are kept as text, whatever conversions they hold.
    jdrag_add(rec, nullptr, gensym("drag_open"), c, nullptr);
    check(jdrag_actioncount(rec) == 1);
    jdrag_new();
    return 0;
}
