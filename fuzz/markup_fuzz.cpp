// libFuzzer target for markup text: any bytes are laid out by the markup
// engine into a component with a user element table, as the "markup" box
// does, then escaped and laid out again, which must succeed. Unclosed and
// mismatched tags, unknown entities, deep nesting, huge attributes and
// damaged UTF-8 must end in a failed parse at worst; every link's token
// range must lie inside the text and every buffer stays bounded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/startup.h"
#include "docs/hypertext.h"
#include "fuzz_fonts.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

t_hashtab *elements() {
    static t_hashtab *t = [] {
        t_hashtab *h = hashtab_new(0);
        hashtab_flags(h, HASHTAB_FLAG_MEMORY);
        t_jrgba red{1, 0, 0, 1};
        hashtab_store(h, gensym("o"), reinterpret_cast<t_object *>(element_new(gensym("o"), gensym("object %s"), 1, 0, 0, 1, nullptr)));
        hashtab_store(h, gensym("m"), reinterpret_cast<t_object *>(element_new(gensym("m"), gensym("%n %s %s %d"), 1, 1, 1, 1, &red)));
        hashtab_store(h, gensym("s"), reinterpret_cast<t_object *>(element_new(gensym("s"), gensym("x"), 0, 1, 0, 0, &red)));
        return h;
    }();
    return t;
}

long lay(MarkupComponent &c, const char *text) {
    t_layout *l = layout_new();
    check(l != nullptr);
    t_jrgba black{0, 0, 0, 1}, blue{0, 0, 1, 1};
    layout_setcomponent(l, &c);
    layout_setjustification(l, 1);
    layout_setinitialfont(l, gensym("Arial"), 12, &black);
    layout_setlinkstyle(l, 1, 1, &blue);
    layout_initparsing(l, text, elements());
    const long ok = layout_parse(l);
    object_free(l);
    HypertextComponent *h = c.getLayout();
    for (int i = 0; i < h->getNumLinks(); ++i) {
        const HypertextComponent::Link &k = h->getLink(i);
        check(k.firstToken >= 0 && k.lastToken < h->getTextLayout().getTokenCount());
        check(k.href.getNumBytesAsUTF8() < MARKUP_BUFSIZE);
    }
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    fuzz_warm_fonts();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    MarkupComponent c(nullptr, true);
    c.setSize(300, 200);
    lay(c, text.c_str());
    char *escaped = nullptr;
    markup_escapedtext_util(text.c_str(), &escaped);
    check(escaped != nullptr);
    // Escaped text parses whenever it holds only characters XML allows:
    // here, printable ASCII and the three white-space controls.
    const long ok = lay(c, escaped);
    bool allowed = true;
    for (unsigned char ch : text) allowed = allowed && ((ch >= 0x20 && ch < 0x80) || ch == '\t' || ch == '\n' || ch == '\r');
    if (allowed) check(ok != 0);
    sysmem_freeptr(escaped);
    return 0;
}
