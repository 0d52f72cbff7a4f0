// File objects: the toolfile's buffered reads, "obfile" driven by its
// messages (typed reads and writes, byte order, line breaks, opening and
// creating), and the asynchronous service (order, waiting, a full ring).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/fileobjects_internal.h"
#include "files_fixture.h"
#include "kernel/fileservices.h"
#include "kivo/kivo.h"

namespace {

using kivo::test::folder_id;

class FileObjects : public kivo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The class must be registered before object_new_typed can make an "obfile".
        obfile_initclass();
    }
    // A new obfile on a full path name with the given access.
    t_object *obfile(const std::string &name, const char *access) {
        t_atom av[2];
        atom_setsym(av, gensym(name.c_str()));
        atom_setsym(av + 1, gensym(access));
        // The two atoms are the full path and the access mode, in that order, and the object is
        // made in the "nobox" namespace.
        auto *x = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("obfile"), 2, av));
        // EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT; a
        // failure is still recorded.
        EXPECT_NE(x, nullptr);
        return x;
    }
    // Sends the message; the atom it returned (AT_NOTHING when none).
    t_atom send(t_object *x, const char *msg, std::vector<t_atom> args = {}) {
        t_atom rv;
        atom_setlong(&rv, 0);
        // The atom is zeroed through atom_setlong and then marked AT_NOTHING, so a method that
        // returns nothing leaves a recognisable marker.
        rv.type = AT_NOTHING;
        object_method_typed(x, gensym(msg), static_cast<long>(args.size()), args.data(), &rv);
        return rv;
    }
    static std::vector<t_atom> longs(std::initializer_list<t_atom_long> v) {
        std::vector<t_atom> out;
        // The comma operator appends an empty atom and then sets the new last element to the
        // number.
        for (t_atom_long n : v) out.emplace_back(), atom_setlong(&out.back(), n);
        return out;
    }
    static std::vector<t_atom> syms(std::initializer_list<const char *> v) {
        std::vector<t_atom> out;
        for (const char *s : v) out.emplace_back(), atom_setsym(&out.back(), gensym(s));
        return out;
    }
    // The atoms of a returned atom array, freed.
    static std::vector<t_atom> array(t_atom rv) {
        std::vector<t_atom> out;
        // Only an object atom is taken as an atom array; anything else, such as AT_NOTHING, gives
        // an empty vector.
        if (rv.type != AT_OBJ) return out;
        auto *a = static_cast<t_atomarray *>(atom_getobj(&rv));
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(a, &ac, &av);
        // The atoms are copied out before the array is freed, so the returned vector does not
        // point into freed memory.
        out.assign(av, av + ac);
        object_free(a);
        return out;
    }
};

TEST_F(FileObjects, ToolfileReadsEveryByteThenTheEnd) {
    std::string bytes(1000, '\0');
    // Multiplying by 7 and wrapping to a char gives 1000 bytes of mixed values, zero included, so
    // a reader that stopped at a zero byte or sign-extended would fail the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    put("t.bin", bytes);
    t_toolfile *f = toolfile_new("t.bin", folder_id(dir_), 0);
    ASSERT_NE(f, nullptr);
    std::string got;
    // getc gives each byte as a non-negative value and -1 at the end, so the loop stops only at
    // the end.
    for (long c; (c = toolfile_getc(f)) >= 0;) got.push_back(char(c));
    EXPECT_EQ(got, bytes);
    // Reading past the end keeps giving -1 and sets no error.
    EXPECT_EQ(toolfile_getc(f), -1);
    EXPECT_EQ(toolfile_error(f), 0);
    // Version checks of the binary patcher header.
    for (long v : {2, 3}) EXPECT_EQ(toolfile_check(f, v), 0) << v;
    // Only versions 2 and 3 pass the check (0); the others give 1.
    for (long v : {1, 4, 5}) EXPECT_EQ(toolfile_check(f, v), 1) << v;
    object_free(f);

    // Written bytes reach the file at a flush, and all of them at the end.
    t_toolfile *w = toolfile_new("w.bin", folder_id(dir_), KIVO_FOURCC('B', 'I', 'N', ' '));
    ASSERT_NE(w, nullptr);
    // Of the 1000 bytes, 700 are written and flushed, so the length seen afterwards is 700; the
    // last 300 stay buffered until the object is freed.
    EXPECT_EQ(toolfile_fwrite(w, bytes.data(), 700), 700);
    EXPECT_EQ(toolfile_flush(w), 0);
    EXPECT_EQ(toolfile_length(w), 700u);
    EXPECT_EQ(toolfile_fwrite(w, bytes.data() + 700, 300), 300);
    object_free(w);
    // Freeing the writer writes out the buffered 300 bytes, so the file holds all 1000.
    EXPECT_EQ(get("w.bin"), bytes);
}

TEST_F(FileObjects, ReadsTypedValuesInBothByteOrders) {
    put("n.bin", std::string("\x01\x02\xFF\xFE\x00\x00\x80\x3F\x07", 9));
    t_object *x = obfile(path("n.bin"), "read");
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    // The default byte order is little-endian: bytes 01 02 give 0x0201 (513), and FF FE give
    // 0xFEFF, which as a signed 16-bit value is -257.
    std::vector<t_atom> v = array(send(x, "readint16", longs({2})));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(atom_getlong(&v[0]), 0x0201);
    EXPECT_EQ(atom_getlong(&v[1]), -257); // FF FE little-endian
    // The next four bytes are read as one little-endian float, which leaves the position at 8 with
    // one byte left.
    v = array(send(x, "readfloat32", longs({1})));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(atom_getfloat(&v[0]), 1.0);
    // One byte left: a partial 16-bit value is dropped and nothing returned.
    EXPECT_EQ(send(x, "readint16", longs({1})).type, AT_NOTHING);
    // Setting position to 0 rewinds, so the same first two bytes read big-endian give 0x0102.
    object_attr_setlong(x, gensym("position"), 0);
    object_attr_setsym(x, gensym("byteorder"), gensym("big"));
    v = array(send(x, "readint16", longs({1})));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(atom_getlong(&v[0]), 0x0102);
    // readbytes starts at offset 2 and returns unsigned values, so FF is 255, not -1.
    v = array(send(x, "readbytes", longs({3})));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(atom_getlong(&v[0]), 255);
    object_attr_setlong(x, gensym("position"), 0);
    // readchars returns each byte as a one-character symbol.
    v = array(send(x, "readchars", longs({1})));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(atom_getsym(&v[0])->name, "\x01");
    // Hostile counts read nothing, or only what is there.
    EXPECT_EQ(send(x, "readbytes", longs({-1})).type, AT_NOTHING);
    // After the one readchars the position is 1 of 9 bytes, so an over-large count is cut to the 8
    // bytes that remain.
    EXPECT_EQ(array(send(x, "readbytes", longs({1000000000000}))).size(), 8u);
    object_free(x);
}

TEST_F(FileObjects, WritesInByteOrderAndLineBreaks) {
    const struct {
        const char *order, *linebreak;
        std::string expect;
    } cases[] = {
        {"big", "dos", std::string("\x01\x02", 2) + "ab\r\n"},
        {"little", "mac", std::string("\x02\x01", 2) + "ab\r"},
        {"native", "unix", std::string("\x02\x01", 2) + "ab\n"},
        {"bogus", "bogus", std::string("\x02\x01", 2) + "ab\n"},
    };
    for (const auto &c : cases) {
        const std::string name = std::string("w-") + c.order + ".bin";
        t_object *x = obfile(path(name), "write");
        object_attr_setsym(x, gensym("byteorder"), gensym(c.order));
        object_attr_setsym(x, gensym("linebreak"), gensym(c.linebreak));
        // writeint16 returns the number of values written (1), and writeline returns the
        // characters of the text (2, the break not counted).
        EXPECT_EQ(atom_getlong(&(const t_atom &)send(x, "writeint16", longs({258}))), 1) << c.order;
        EXPECT_EQ(atom_getlong(&(const t_atom &)send(x, "writeline", syms({"ab"}))), 2) << c.order;
        // The object is freed before the file is read back, so everything it wrote is on disk.
        object_free(x);
        EXPECT_EQ(get(name), c.expect) << c.order;
    }
    // Every width and kind round-trips through a file.
    t_object *x = obfile(path("all.bin"), "readwrite");
    object_attr_setsym(x, gensym("byteorder"), gensym("big"));
    send(x, "writebytes", longs({65, 300}));
    send(x, "writechars", syms({"xyz", ""}));
    send(x, "writestring", syms({"hi"}));
    send(x, "writeint32", longs({-5}));
    t_atom d;
    atom_setfloat(&d, 2.5);
    send(x, "writefloat64", {d});
    object_free(x);
    // The 18 bytes are traced as: 65 and 300 as bytes ('A' and 300 mod 256 = 44, ','), the first
    // character of "xyz" and a 0 byte for the empty symbol, "hi" with no terminator, -5 as FF FF
    // FF FB, and 2.5 as an 8-byte big-endian double.
    EXPECT_EQ(get("all.bin"), std::string("A,x\0hi\xFF\xFF\xFF\xFB\x40\x04\0\0\0\0\0\0", 18));
    x = obfile(path("all.bin"), "read");
    object_attr_setsym(x, gensym("byteorder"), gensym("big"));
    // readstring with 4 stops the string at the 0 byte but uses up all 4 bytes, so the next
    // readstring of 2 skips exactly "hi" and the int32 read starts on -5.
    EXPECT_STREQ(atom_getsym(&(const t_atom &)send(x, "readstring", longs({4})))->name, "A,x");
    send(x, "readstring", longs({2}));
    EXPECT_EQ(atom_getlong(&array(send(x, "readint32", longs({1})))[0]), -5);
    EXPECT_EQ(atom_getfloat(&array(send(x, "readfloat64", longs({1})))[0]), 2.5);
    object_free(x);
}

TEST_F(FileObjects, ReadlineSplitsAtEveryBreak) {
    // The text has one CRLF, one LF, one lone CR and a last line with no break, so every kind of
    // break and the end of the file are covered.
    put("l.txt", std::string("ab\r\ncd\ne\rf", 10));
    t_object *x = obfile(path("l.txt"), "read");
    std::vector<std::string> lines;
    for (;;) {
        t_atom rv = send(x, "readline");
        // The end of the file is signalled by AT_NOTHING, not by an empty line.
        if (rv.type == AT_NOTHING) break;
        lines.push_back(atom_getsym(&rv)->name);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd", "e", "f"}));
    // A break right at the end of the block still skips its line feed.
    object_attr_setlong(x, gensym("position"), 0);
    EXPECT_STREQ(atom_getsym(&(const t_atom &)send(x, "readline", longs({3})))->name, "ab");
    EXPECT_STREQ(atom_getsym(&(const t_atom &)send(x, "readline", longs({3})))->name, "cd");
    // A count of 0 reads nothing and returns nothing.
    EXPECT_EQ(send(x, "readline", longs({0})).type, AT_NOTHING);
    object_attr_setlong(x, gensym("position"), 0);
    // readtext returns the whole text as a string object, which the caller must free (see below).
    t_atom text = send(x, "readtext");
    ASSERT_EQ(text.type, AT_OBJ);
    EXPECT_NE(std::string(string_getptr(static_cast<t_string *>(atom_getobj(&text)))).find("cd"), std::string::npos);
    object_free(atom_getobj(&text));
    object_free(x);
}

TEST_F(FileObjects, OpenClosedAndMissing) {
    // Reading a missing file fails and leaves the object closed: every
    // read gives nothing and every write 0.
    t_object *x = obfile(path("missing.txt"), "read");
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 0);
    // open on a missing file reports a non-zero error and the object stays closed.
    EXPECT_NE(atom_getlong(&(const t_atom &)send(x, "open")), 0);
    EXPECT_EQ(send(x, "readbytes", longs({4})).type, AT_NOTHING);
    EXPECT_EQ(atom_getlong(&(const t_atom &)send(x, "writebytes", longs({1}))), 0);
    // A closed object reports an eof of 0.
    EXPECT_EQ(object_attr_getlong(x, gensym("eof")), 0);
    t_atom rv;
    // The method call itself returns -1 for readtext on a closed object.
    EXPECT_EQ(object_method_typed(x, gensym("readtext"), 0, nullptr, &rv), -1);
    object_free(x);
    // Opening for reading never creates the file.
    EXPECT_FALSE(exists("missing.txt"));

    // Writing creates the file in the folder its name gives.
    std::filesystem::create_directory(path("sub"));
    x = obfile(path("sub/new.txt"), "write");
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    // filename holds only the last part of the path, and a new file gets type TEXT.
    EXPECT_STREQ(object_attr_getsym(x, gensym("filename"))->name, "new.txt");
    EXPECT_STREQ(object_attr_getsym(x, gensym("filetype"))->name, "TEXT");
    send(x, "writestring", syms({"made"}));
    // eof is the file's length: 4 after writing "made"; setting it to 2 cuts the file, and the
    // negative value leaves it at 2.
    EXPECT_EQ(object_attr_getlong(x, gensym("eof")), 4);
    object_attr_setlong(x, gensym("eof"), 2);
    object_attr_setlong(x, gensym("eof"), -1); // ignored
    EXPECT_EQ(object_attr_getlong(x, gensym("eof")), 2);
    long ac = 0;
    t_atom *av = nullptr;
    // getvalueof allocates the atom array, which must be released with sysmem_freeptr.
    object_attr_getvalueof(x, gensym("foldername"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_NE(std::string(atom_getsym(av)->name).find("sub"), std::string::npos);
    sysmem_freeptr(av);
    send(x, "close");
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 0);
    object_free(x);
    // The truncation to 2 holds on disk: only "ma" is left.
    EXPECT_EQ(get("sub/new.txt"), "ma");
    // Unknown access modes read.
    x = obfile(path("sub/new.txt"), "sideways");
    // An unknown mode falls back to "read", and since the file now exists it opens.
    EXPECT_STREQ(object_attr_getsym(x, gensym("access"))->name, "read");
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    object_free(x);
}

// ---- the asynchronous service

struct Gate {
    // The test sets open to release the worker; the callback sets entered once it is running, so
    // the test knows the worker holds a request.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
};
// A global, because the callback receives only the request parameters and no context pointer.
Gate *g_gate = nullptr;

void blocking_callback(t_asyncfile_params *) {
    // The callback announces it has started, then blocks on the same mutex and condition until the
    // test sets open.
    std::unique_lock lk(g_gate->m);
    g_gate->entered = true;
    g_gate->cv.notify_all();
    g_gate->cv.wait(lk, [] { return g_gate->open; });
}

std::atomic<int> g_done{0};
// Atomic because the worker thread increments it while the test thread reads it.
void counting_callback(t_asyncfile_params *) { ++g_done; }

TEST_F(FileObjects, AsyncReadsWritesAndLength) {
    t_asyncfile *af = nullptr;
    // The last argument is stored as the file's value, checked just below as 42.
    ASSERT_EQ(asyncfile_create("a.bin", folder_id(dir_), PATH_RW_PERM, KIVO_FOURCC('B', 'I', 'N', ' '), &af, 42), 0);
    ASSERT_NE(af, nullptr);
    EXPECT_EQ(af->value, 42);
    char out[] = "hello, world";
    t_asyncfile_params *w = asyncfile_params_new();
    w->file = af;
    w->buffer = out;
    w->count = 12;
    w->position = 4;
    w->flags = ASYNCFILE_FLAG_WAIT;
    // With ASYNCFILE_FLAG_WAIT the call returns after the worker has performed the write, so
    // result and transferred can be read at once.
    ASSERT_EQ(asyncfile_write(w), 0);
    EXPECT_EQ(w->result, 0);
    EXPECT_EQ(w->transferred, 12);
    int64_t len = 0;
    EXPECT_EQ(asyncfile_geteof(af, &len), 0);
    // Writing 12 bytes at position 4 makes the file 4 + 12 = 16 bytes long; the first 4 bytes are
    // zeros.
    EXPECT_EQ(len, 16);
    char in[8] = {};
    t_asyncfile_params *r = asyncfile_params_new();
    r->file = af;
    r->buffer = in;
    r->count = 5;
    // Offset 11 is 4 + 7, where "world" starts in "hello, world"; the 8-byte buffer is zeroed, so
    // the 5 bytes read stay terminated.
    r->position = 11;
    r->flags = ASYNCFILE_FLAG_WAIT;
    ASSERT_EQ(asyncfile_read(r), 0);
    EXPECT_STREQ(in, "world");
    // Cutting the file to 9 bytes keeps the 4 zero bytes and "hello".
    EXPECT_EQ(asyncfile_seteof(af, 9), 0);
    EXPECT_EQ(asyncfile_geteof(af, &len), 0);
    EXPECT_EQ(len, 9);
    // A waiting close returns once the worker has closed the file: its
    // contents are in place at once.
    EXPECT_EQ(asyncfile_close(af), 0);
    EXPECT_EQ(get("a.bin"), std::string("\0\0\0\0hello", 9));
    // Requests on a file without a handle fail, they do not crash.
    t_asyncfile closed{};
    r->file = &closed;
    // A zero-initialised file has no handle: the request is still accepted (0), and the failure
    // shows only in its result.
    ASSERT_EQ(asyncfile_read(r), 0);
    EXPECT_EQ(r->result, -1);
    asyncfile_params_free(w);
    asyncfile_params_free(r);
    // A null request is refused with -1.
    EXPECT_EQ(asyncfile_makerequest(nullptr), -1);
    // Read permission on a missing file fails and sets the out pointer to null.
    EXPECT_NE(asyncfile_create("none.bin", folder_id(dir_), PATH_READ_PERM, 0, &af, 0), 0);
    EXPECT_EQ(af, nullptr);
}

TEST_F(FileObjects, AsyncRingRefusesTheRequestPastItsSize) {
    asyncfile_init();
    Gate gate;
    g_gate = &gate;
    g_done = 0;
    // The first request holds the worker; its slot stays in use.
    t_asyncfile_params first{};
    first.kind = 99; // unknown: result -1, then the callback
    first.callback = blocking_callback;
    ASSERT_EQ(asyncfile_makerequest(&first), 0);
    {
        // Waiting until the worker is inside the callback makes the slot count below exact: the
        // first request holds one slot while the rest are queued.
        std::unique_lock lk(gate.m);
        gate.cv.wait(lk, [&] { return gate.entered; });
    }
    std::vector<t_asyncfile_params> rest(ASYNCFILE_QUEUE_SIZE);
    long refused = 0;
    for (auto &p : rest) {
        p.kind = 99;
        p.callback = counting_callback;
        // Each refusal is counted; with one slot held, ASYNCFILE_QUEUE_SIZE - 1 requests fit and
        // the last one is turned away.
        refused += asyncfile_makerequest(&p) != 0;
    }
    // 4,095 were queued beside the one in work; the 4,097th is refused.
    EXPECT_EQ(refused, 1);
    // The refused request was never performed, so its result keeps the 0 it was value-initialised
    // with.
    EXPECT_EQ(rest.back().result, 0);
    {
        std::lock_guard lk(gate.m);
        // open is set under the mutex and then the waiters are woken, so the callback's wait
        // cannot miss the change.
        gate.open = true;
    }
    gate.cv.notify_all();
    // A waiting request behind them all returns after they were performed.
    t_asyncfile_params last{};
    last.kind = 99;
    last.flags = ASYNCFILE_FLAG_WAIT;
    // The ring is full until the worker finishes a request.
    long queued = -1;
    // Up to 2000 tries 1 ms apart, because the ring stays full until the worker finishes a request
    // and frees a slot.
    for (int tries = 0; queued && tries < 2000; ++tries) {
        queued = asyncfile_makerequest(&last);
        if (queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(queued, 0);
    // The waiting request returns only after every earlier one has run, so all
    // ASYNCFILE_QUEUE_SIZE - 1 counting callbacks have run by then.
    EXPECT_EQ(g_done.load(), ASYNCFILE_QUEUE_SIZE - 1);
    EXPECT_EQ(first.result, -1);
    // The unknown kind 99 also gives -1 for the request with no callback.
    EXPECT_EQ(last.result, -1);
    // Cleared so no pointer to this stack Gate is left once the test returns.
    g_gate = nullptr;
}

TEST_F(FileObjects, AsyncWaitersFromManyThreadsAllReturn) {
    // Four blocks of 4096 bytes, one for each thread.
    put("m.bin", std::string(4096 * 4, 'x'));
    t_asyncfile *af = nullptr;
    ASSERT_EQ(asyncfile_create("m.bin", folder_id(dir_), PATH_READ_PERM, 0, &af, 0), 0);
    std::atomic<long> bytes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> buf(4096);
            for (int i = 0; i < 200; ++i) {
                t_asyncfile_params p{};
                p.file = af;
                p.buffer = buf.data();
                p.count = 4096;
                // Each thread reads only its own block, 200 times, each request waiting for its
                // own completion.
                p.position = 4096 * t;
                p.flags = ASYNCFILE_FLAG_WAIT;
                // Bytes are counted only for accepted requests, so a refused or short read lowers
                // the total.
                if (asyncfile_read(&p) == 0) bytes += static_cast<long>(p.transferred);
            }
        });
    }
    for (auto &t : threads) t.join();
    // 4 threads × 200 reads × 4096 bytes = 3,276,800, reached only if every request was accepted
    // and read in full.
    EXPECT_EQ(bytes.load(), 4L * 200 * 4096);
    asyncfile_close(af);
}

} // namespace
