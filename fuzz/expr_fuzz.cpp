// libFuzzer target for expressions: the text before the first newline is
// compiled as an "expr" box's text would be (one line of at most 255
// characters), and what follows describes up to nine inlet values (a type
// byte, then eight bytes of value) that the compiled expression is
// evaluated over, twice, with a table "t" of four elements reachable.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "console/post_internal.h"

namespace {

struct TableData {
    t_object ob;
    long **handle;
    long size;
};

long s_values[4] = {5, -6, 7, INT64_MIN};
long *s_data = s_values;

void make_table() {
    t_class *c = class_new("tabledata", nullptr, nullptr, sizeof(TableData), nullptr, 0);
    using GetHandle = void (*)(TableData *, long ***);
    using GetSize = void (*)(TableData *, long *);
    GetHandle gh = [](TableData *x, long ***out) { *out = x->handle; };
    GetSize gs = [](TableData *x, long *out) { *out = x->size; };
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(gh)), "gettabhandle", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(gs)), "getsize", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    auto *t = static_cast<TableData *>(object_alloc(c));
    t->handle = &s_data;
    t->size = 4;
    gensym("t")->thing = &t->ob;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const int rc = static_cast<int>(kivo_startup());
    make_table();
    return rc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *nl = std::memchr(bytes, '\n', size);
    const size_t textlen = nl ? static_cast<size_t>(static_cast<const char *>(nl) - bytes) : size;
    std::string text(bytes, textlen);
    text = text.c_str(); // up to the first zero byte, as a symbol holds it

    t_atom word;
    atom_setsym(&word, gensym(text.c_str()));
    t_atom types[9];
    void *x = expr_new(1, &word, types);
    if (x) {
        static const char *const names[] = {"t", "nosuch", ""};
        t_atom in[9];
        long argc = 0;
        size_t at = nl ? textlen + 1 : size;
        while (argc < 9 && at + 9 <= size) {
            const uint8_t type = data[at];
            int64_t v;
            std::memcpy(&v, data + at + 1, 8);
            at += 9;
            switch (type % 3) {
            case 0: atom_setlong(&in[argc], v); break;
            case 1: {
                double f;
                std::memcpy(&f, &v, 8);
                atom_setfloat(&in[argc], f);
                break;
            }
            default: atom_setsym(&in[argc], gensym(names[static_cast<uint64_t>(v) % 3])); break;
            }
            ++argc;
        }
        t_atom result;
        expr_eval(x, argc, in, &result);
        expr_eval(x, argc, in, &result); // slots keep what the first call left
        object_free(x);
    }
    kivo::post::early_take();
    return 0;
}
