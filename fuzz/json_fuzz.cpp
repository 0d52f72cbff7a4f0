// libFuzzer target for the JSON reader: the input sits in a block of
// exactly its size, so AddressSanitizer sees any read past the end. A
// success must give a dictionary or an atom array, and every string and key
// made from it (escapes and ill-formed bytes included) must be well formed
// UTF-8 (C0 80, the reader's form of "\u0000", aside). The error
// message must fit its buffer. The reader and the byte automaton alone
// must agree on every text: the same values, or the same error message.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "console/post_internal.h"
#include "runtime/jsonreader_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool strict_utf8(const char *s) {
    auto p = reinterpret_cast<const unsigned char *>(s);
    size_t n = std::strlen(s);
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c == 0xC0 && i + 1 < n && p[i + 1] == 0x80) {
            i += 2;
            continue;
        }
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (!len || i + len > n) return false;
        unsigned cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Walks the result without recursion.
void walk(const t_atom &top, bool utf8) {
    std::vector<t_atom> todo{top};
    while (!todo.empty()) {
        t_atom a = todo.back();
        todo.pop_back();
        if (a.type != AT_OBJ) continue;
        check(a.value.w_obj != nullptr);
        if (atomisstring(&a)) {
            const char *t = string_getptr(reinterpret_cast<t_string *>(a.value.w_obj));
            if (utf8 && t) check(strict_utf8(t));
        } else if (atomisatomarray(&a)) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(a.value.w_obj), &ac, &av);
            for (long i = 0; i < ac; i++) todo.push_back(av[i]);
        } else if (atomisdictionary(&a)) {
            auto *d = reinterpret_cast<t_dictionary *>(a.value.w_obj);
            long n = 0;
            t_symbol **keys = nullptr;
            dictionary_getkeys_ordered(d, &n, &keys);
            for (long i = 0; i < n; i++) {
                if (utf8) check(strict_utf8(keys[i]->name));
                t_atom v;
                if (dictionary_getatom(d, keys[i], &v) == 0) todo.push_back(v);
            }
            dictionary_freekeys(d, n, keys);
        }
    }
}

// The value as text, every detail shown (types, bytes, float bits, key
// order), without recursion.
std::string describe(const t_atom &top) {
    std::string out;
    std::vector<const t_atom *> todo{&top};
    std::vector<t_atom> held; // dictionary values, kept while described
    held.reserve(1 << 16);
    char buf[64];
    while (!todo.empty()) {
        const t_atom *a = todo.back();
        todo.pop_back();
        if (!a) {
            out += ')';
            continue;
        }
        switch (a->type) {
        case AT_LONG: out += "L" + std::to_string(a->value.w_long); break;
        case AT_FLOAT: std::snprintf(buf, sizeof buf, "F%a", a->value.w_float); out += buf; break;
        case AT_SYM: out += std::string("S<") + a->value.w_sym->name + ">"; break;
        case AT_DOLLSYM: out += std::string("$<") + a->value.w_sym->name + ">"; break;
        case AT_OBJ:
            if (atomisstring(a)) {
                out += std::string("T<") + string_getptr(reinterpret_cast<t_string *>(a->value.w_obj)) + ">";
            } else if (atomisatomarray(a)) {
                long ac = 0;
                t_atom *av = nullptr;
                atomarray_getatoms(reinterpret_cast<t_atomarray *>(a->value.w_obj), &ac, &av);
                out += "[(";
                todo.push_back(nullptr);
                for (long i = ac - 1; i >= 0; i--) todo.push_back(av + i);
            } else if (atomisdictionary(a)) {
                auto *d = reinterpret_cast<t_dictionary *>(a->value.w_obj);
                long n = 0;
                t_symbol **keys = nullptr;
                dictionary_getkeys_ordered(d, &n, &keys);
                out += "{(";
                for (long i = 0; i < n; i++) out += std::string(keys[i]->name) + ",";
                todo.push_back(nullptr);
                // The values in key order; `held` never reallocates while
                // its atoms are pointed at (a text holds fewer values).
                for (long i = n - 1; i >= 0; i--) {
                    t_atom v;
                    if (dictionary_getatom(d, keys[i], &v) != 0 || held.size() == held.capacity()) continue;
                    held.push_back(v);
                    todo.push_back(&held.back());
                }
                dictionary_freekeys(d, n, keys);
            }
            break;
        default: out += "A" + std::to_string(a->type) + ":" + std::to_string(a->value.w_long); break;
        }
        out += ' ';
    }
    return out;
}

// The outcome of one parse: the value's text, or the error message.
std::string outcome(long (*parse)(t_jsonreader *, const char *, long, t_atom *), const std::vector<char> &text) {
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    std::string out;
    if (parse(r, text.data(), static_cast<long>(text.size()), &a) == 0) {
        out = "ok " + describe(a);
        if (a.type == AT_OBJ) object_free(a.value.w_obj);
    } else {
        char buf[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(r, text.data(), buf);
        out = std::string("error ") + buf;
    }
    object_free(r);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> exact(data, data + size);
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    long err = jsonreader_parse_len(r, exact.data(), static_cast<long>(size), &a);
    if (err == 0) {
        check(atomisdictionary(&a) || atomisatomarray(&a));
        walk(a, true);
        object_free(a.value.w_obj);
    } else {
        check(a.type == AT_NOTHING);
        // The context never reaches past the examined bytes.
        char buf[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(r, exact.data(), buf);
        check(std::strlen(buf) < sizeof buf);
    }
    object_free(r);

    check(outcome(jsonreader_parse_len, exact) == outcome(jsonreader_parse_automaton, exact));

    std::vector<char> terminated(data, data + size);
    terminated.push_back('\0');
    const char *end = json_skipobject(terminated.data());
    check(!end || (end > terminated.data() && end <= terminated.data() + size));
    kivo::post::early_take(); // what the failures posted
    return 0;
}
