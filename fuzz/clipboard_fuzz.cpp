// libFuzzer target for the clipboard readers: the input is put on the
// clipboard (the private copy, no display), then every reading message of
// the "clipboard" class runs over it and the text is pasted into a patcher.
// The counts stay in range, a dictionary comes back only on success, a
// paste leaves no transaction open, and whatever it made goes again with
// one undo.
#include <cstdint>
#include <cstring>
#include <vector>


#include "app/startup.h"
#include "kivo/binbuf.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "kivo/systemclip.h"
#include "editing/controller_internal.h"
#include "console/post_internal.h"
#include "fuzz_fonts.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

long answer(void *r) { return static_cast<long>(reinterpret_cast<intptr_t>(r)); }
void *arg(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

long count_boxes(t_object *p) {
    long n = 0;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    fuzz_warm_fonts();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> exact(data, data + size);
    systemclip_puttext(exact.data(), static_cast<long>(size));

    auto *cb = static_cast<t_object *>(object_new(gensym("nobox"), gensym("clipboard")));
    check(cb != nullptr);
    const long types = answer(object_method(cb, gensym("datatypes")));
    check((types & ~31L) == 0);
    const long count = answer(object_method(cb, gensym("objectcount")));
    check(count >= 0 && count <= 2);

    t_dictionary *d = reinterpret_cast<t_dictionary *>(1);
    const long read = answer(object_method(cb, gensym("todictionary"), &d));
    check(read == 0 ? d != nullptr : d == nullptr);
    if (d) object_free(d);

    for (short ask : {short{0}, short{1}}) {
        t_binbuf *b = binbuf_new();
        short flag = ask;
        object_method(cb, gensym("tobinbuf"), b, &flag);
        check(flag == 0 || flag == 1);
        object_free(b);
    }
    t_handle h = sysmem_newhandle(0);
    object_method(cb, gensym("getcopytext"), h);
    const t_ptr_size n = sysmem_handlesize(h);
    check(n == 0 || (*h)[n - 1] == '\0');
    sysmem_freehandle(h);
    object_free(cb);

    auto *p = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    check(p != nullptr);
    t_jpatchercontroller *x = jpatcher_getcontroller(p);
    check(x != nullptr);
    jpatchercontroller_paste(x);
    check(jpatchercontroller_insidetransaction(x) == 0);
    if (count_boxes(p) > 0) {
        check(jpatchercontroller_canundo(x) == 1);
        jpatchercontroller_undo(x);
        check(count_boxes(p) == 0);
    }
    object_free(p);
    return 0;
}
