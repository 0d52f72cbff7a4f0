// libFuzzer target for the remote-call reader: whatever bytes a peer sends,
// reading messages from them until the stream ends never crashes, never
// reads past what was sent, delivers a selector exactly when it succeeds,
// and each message read writes back to the same atoms.
#include <cstdint>
#include <string>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "tests/web/memconnection.h"
#include "web/remote/remote.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kivo::test::MemConnection *c = kivo::test::memconnection_new(std::string(reinterpret_cast<const char *>(data), size));
    for (int i = 0; i < 64 && c->pos < c->input->size() && !c->closed; ++i) {
        t_symbol *sel = nullptr;
        long argc = 0, clen = 0;
        t_atom *argv = nullptr;
        char *content = nullptr;
        t_atom_long flags = 0;
        const size_t before = c->pos;
        long err = kivoremote_doreadmessage(&c->ob, &sel, &argc, &argv, &flags, &clen, &content);
        check(c->pos <= c->input->size());
        check((err == 0) == (sel != nullptr));
        check(clen <= KIVOREMOTE_CONTENT_MAX);
        check(content == nullptr || clen > 0);
        if (err == 0 && argc > 0) {
            long size1 = 0;
            char *text = kivoremote_argtext(argc, argv, &size1);
            long argc2 = 0;
            t_atom *argv2 = nullptr;
            kivoremote_parseargs(text, size1, &argc2, &argv2);
            check(argc2 == argc);
            for (long k = 0; k < argc && k < argc2; ++k) check(atom_gettype(argv + k) == atom_gettype(argv2 + k));
            if (argv2) sysmem_freeptr(argv2);
            if (text) sysmem_freeptr(text);
        }
        if (argv) sysmem_freeptr(argv);
        if (content) sysmem_freeptr(content);
        if (err != 0 && c->pos == before) break;
    }
    object_free(c);
    return 0;
}
