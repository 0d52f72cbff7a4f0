// libFuzzer target for the messages of the sketch object and its image
// class: each input line is a selector and its arguments (numbers or
// words), sent to a small sketch, a sketch_image, or a stroke through the
// sketch. "size" is left out: a 2048-pixel buffer per input only slows the
// run down. After every input the buffers must still have their sizes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "app/startup.h"
#include "graphics/sketch_internal.h"
#include "kivo/kivo.h"
#include "kivo/sketch.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

t_atom token(const std::string &t, t_object *image) {
    t_atom a;
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t == "$img") atom_setobj(&a, image);
    else if (end && *end == 0 && !t.empty()) {
        if (t.find_first_of(".eEnN") == std::string::npos) atom_setlong(&a, static_cast<t_atom_long>(v));
        else atom_setfloat(&a, v);
    } else atom_setsym(&a, gensym(t.c_str()));
    return a;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long rc = kivo_startup();
    // Font lookup fills process-wide caches the first time it runs, some
    // of which the leak checker cannot see; fill them here, unchecked.
    __lsan_disable();
    auto *sk = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("sketch"), 0, nullptr));
    t_atom word;
    atom_setsym(&word, gensym("warm"));
    if (sk) {
        object_method_typed(sk, gensym("text"), 1, &word, nullptr);
        object_free(sk);
    }
    __lsan_enable();
    return static_cast<int>(rc);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    t_atom dims[2];
    atom_setlong(dims, 12);
    atom_setlong(dims + 1, 10);
    auto *sk = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("sketch"), 2, dims));
    auto *img = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("sketch_image"), 2, dims));
    check(sk && img);
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    int lines = 0;
    while (pos < text.size() && lines++ < 64) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::vector<std::string> words;
        size_t i = pos;
        while (i < eol) {
            while (i < eol && (text[i] == ' ' || text[i] == '\t')) ++i;
            size_t j = i;
            while (j < eol && text[j] != ' ' && text[j] != '\t') ++j;
            if (j > i) words.emplace_back(text.substr(i, j - i));
            i = j;
        }
        pos = eol + 1;
        if (words.empty() || words.size() > 20) continue;
        std::string sel = words[0];
        t_object *target = sk;
        if (sel.rfind("img.", 0) == 0) target = img, sel = sel.substr(4);
        if (sel == "size" || sel.empty() || sel.find('\0') != std::string::npos) continue;
        std::vector<t_atom> args;
        for (size_t k = 1; k < words.size(); ++k) args.push_back(token(words[k], img));
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(target, gensym(sel.c_str()), static_cast<long>(args.size()), args.data(), &rv);
        if (atom_gettype(&rv) == AT_OBJ && atom_getobj(&rv) && object_classname(atom_getobj(&rv)) == gensym("atomarray"))
            object_free(atom_getobj(&rv));
    }
    auto *buf = static_cast<t_sketch_native_image *>(object_method(sk, gensym("getnative")));
    check(!buf || (sketch_native_image_getrowstride(buf) >= buf->width * 4 && buf->width >= 12));
    object_free(img);
    object_free(sk);
    return 0;
}
