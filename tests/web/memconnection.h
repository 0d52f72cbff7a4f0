// A connection over memory for the protocol's tests and its fuzz target:
// class "memconnection" answers "readline", "read", "write" and
// "disconnect" as a socket connection does, reading from a fixed input and
// recording what is written.
#ifndef KIVO_TESTS_WEB_MEMCONNECTION_H
#define KIVO_TESTS_WEB_MEMCONNECTION_H

#include <cstring>
#include <string>

#include "kivo/kivo.h"

namespace kivo::test {

// The fields sit after the t_object header that object_alloc sets up. "input" and "written" are
// heap strings created in memconn_new and deleted in memconn_free.
struct MemConnection {
    t_object ob;
    std::string *input;   // owned
    // Index of the next unread byte of *input. Only readline and read advance it, and neither
    // moves it past input->size(), so input->substr(pos) is what is still unread.
    size_t pos;
    std::string *written; // owned
    long writelimit;      // writes fail once this many bytes were written (-1: never)
    // Set by disconnect and never cleared. While it is set, readline, read and write return -1 and
    // consume or record nothing.
    char closed;
};

// One class pointer shared by every includer, held in a function-local static. It stays null until
// the first memconnection_new call registers the class.
inline t_class *&memconnection_class() {
    static t_class *c = nullptr;
    return c;
}

// Packs a long result into the void * return that these class methods use.
inline void *memconn_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// Collects bytes up to the next LF and drops every CR, wherever it sits. The result is 0 when an
// LF ended the line and -1 at the end of the input, but the bytes read so far are still allocated
// and handed over. For example, "ab\r\ncd" gives "ab" with 0, then "cd" with -1.
inline void *memconn_readline(MemConnection *x, char **line, long *length) {
    *line = nullptr;
    *length = 0;
    if (x->closed) return memconn_word(-1);
    std::string out;
    long r = -1;
    while (x->pos < x->input->size()) {
        char c = (*x->input)[x->pos++];
        if (c == '\n') {
            r = 0;
            break;
        }
        if (c != '\r') out.push_back(c);
    }
    char *p = static_cast<char *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>(out.size() + 1))));
    std::memcpy(p, out.data(), out.size());
    p[out.size()] = 0;
    *line = p;
    *length = static_cast<long>(out.size());
    return memconn_word(r);
}

// Copies up to n bytes and returns how many it copied. The count is short near the end of the
// input and 0 once the input is used up.
inline void *memconn_read(MemConnection *x, char *buf, long n) {
    if (x->closed) return memconn_word(-1);
    long got = 0;
    while (got < n && x->pos < x->input->size()) buf[got++] = (*x->input)[x->pos++];
    return memconn_word(got);
}

inline void *memconn_write(MemConnection *x, const char *p, long n) {
    if (x->closed) return memconn_word(-1);
    // A write that would pass the limit is refused whole. With a limit of 10 and 8 bytes written,
    // a 5-byte write returns -1 and appends nothing.
    if (x->writelimit >= 0 && static_cast<long>(x->written->size()) + n > x->writelimit) return memconn_word(-1);
    x->written->append(p, static_cast<size_t>(n));
    return memconn_word(n);
}

inline void *memconn_disconnect(MemConnection *x) {
    x->closed = 1;
    return memconn_word(0);
}

// Constructor for the registered class. It takes no arguments, so the input is filled in
// afterwards by memconnection_new.
inline void *memconn_new() {
    auto *x = static_cast<MemConnection *>(object_alloc(memconnection_class()));
    x->input = new std::string();
    x->pos = 0;
    x->written = new std::string();
    x->writelimit = -1;
    x->closed = 0;
    return x;
}

// Frees only the two owned strings. object_free calls this and then releases the object itself.
inline void memconn_free(MemConnection *x) {
    delete x->input;
    delete x->written;
}

// Casts through void (*)() so that functions of any signature can be handed to class_new and
// class_addmethod.
template <typename F>
method memconn_m(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// A new connection reading `input` (free it with object_free).
inline MemConnection *memconnection_new(const std::string &input) {
    // The class is built on the first call and reused on later calls.
    if (!memconnection_class()) {
        t_class *c = class_new("memconnection", memconn_m(&memconn_new), memconn_m(&memconn_free), sizeof(MemConnection), nullptr, 0, 0);
        class_addmethod(c, memconn_m(&memconn_readline), "readline", AT_CANT, 0);
        class_addmethod(c, memconn_m(&memconn_read), "read", AT_CANT, 0);
        class_addmethod(c, memconn_m(&memconn_write), "write", AT_CANT, 0);
        class_addmethod(c, memconn_m(&memconn_disconnect), "disconnect", AT_CANT, 0);
        // Registering in the "nobox" namespace lets object_new_typed find the class by name.
        class_register(gensym("nobox"), c);
        memconnection_class() = c;
    }
    auto *x = static_cast<MemConnection *>(object_new_typed(gensym("nobox"), gensym("memconnection"), 0, nullptr));
    *x->input = input;
    return x;
}

} // namespace kivo::test

#endif
