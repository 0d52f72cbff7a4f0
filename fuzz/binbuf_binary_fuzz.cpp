// libFuzzer target for the binary binbuf reader. The input is read as a
// whole "kvob" file from a memory handle of exactly its size (the same code
// binbuf_read runs on a file), and once more through the bare atom reader.
// No atom may hold a null symbol, both readers must agree, and what was
// read must come back the same after being written out in binary and read
// again. Everything stays in memory, so a run costs no file system calls.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/startup.h"
#include "kernel/fileservices.h"
#include "kernel/binbuf_internal.h"
#include "kivo/kivo.h"
#include "console/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool same(const t_atom &x, const t_atom &y) {
    if (x.type != y.type) return false;
    if (x.type == AT_SEMI || x.type == AT_COMMA) return true;
    return std::memcmp(&x.value, &y.value, 8) == 0;
}

t_handle exact_handle(const uint8_t *data, size_t size) {
    t_handle h = sysmem_newhandle(size ? size : 1);
    check(h != nullptr);
    if (size) std::memcpy(*h, data, size);
    return h;
}

// The atoms of the bare reader, up to its end or first bad byte.
std::vector<t_atom> read_atoms(t_handle h, size_t size) {
    std::vector<t_atom> atoms;
    t_toolfile *f = toolfile_fromhandle(h, size);
    check(f != nullptr);
    if (bf_openfromtoolfile(f, 1) == 0) {
        t_atom a;
        while (bf_getatom(&a) == 0) {
            if (a.type == AT_SYM || a.type == AT_DOLLSYM) check(a.value.w_sym != nullptr);
            atoms.push_back(a);
        }
        check(a.type == AT_NOTHING);
        bf_closeread();
    } else {
        freeobject(reinterpret_cast<t_object *>(f));
    }
    return atoms;
}

std::vector<t_atom> atoms_of(t_binbuf *b) {
    std::vector<t_atom> out;
    t_atom_long tp = 0, vo = 0;
    t_atom a;
    while (!binbuf_getatom(b, &tp, &vo, &a)) out.push_back(a);
    return out;
}

void check_same(const std::vector<t_atom> &x, const std::vector<t_atom> &y) {
    check(x.size() == y.size());
    for (size_t i = 0; i < x.size(); i++) check(same(x[i], y[i]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return static_cast<int>(kivo_startup());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    t_handle h = exact_handle(data, size);
    const std::vector<t_atom> atoms = read_atoms(h, size);

    t_binbuf *b = binbuf_new();
    const short r = binbuf_readbinary_fromhandle(b, h, size, "fuzz");
    if (r == 0) check_same(atoms_of(b), atoms);
    else check(b->count == 0);
    sysmem_freehandle(h);

    // Written back and read again, the atoms stay the same.
    t_binbuf *out = binbuf_new();
    for (size_t i = 0; i < atoms.size(); i += 4096) {
        size_t n = atoms.size() - i < 4096 ? atoms.size() - i : 4096;
        check(binbuf_insq(out, static_cast<short>(n), atoms.data() + i, 1, 0) == 0);
    }
    t_handle bytes = sysmem_newhandle(0);
    check(binbuf_writebinary_tohandle(out, bytes) == 0);
    t_binbuf *again = binbuf_new();
    check(binbuf_readbinary_fromhandle(again, bytes, sysmem_handlesize(bytes), "fuzz") == 0);
    check_same(atoms_of(again), atoms);

    sysmem_freehandle(bytes);
    freeobject(reinterpret_cast<t_object *>(again));
    freeobject(reinterpret_cast<t_object *>(out));
    freeobject(reinterpret_cast<t_object *>(b));
    kivo::post::early_take();
    return 0;
}
