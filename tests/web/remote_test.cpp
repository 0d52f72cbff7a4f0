// The remote-call server and client in one process over real loopback
// sockets: the main thread both calls and, while it waits, serves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/mainthread_internal.h"

#include "kivo/kivo.h"
#include "kivo/remote.h"
#include "app/startup.h"
#include "platform/streamsocket.h"
#include "support/kivo_test.h"
#include "web/remote/remote.h"

namespace unit_web_remote {

using kivo::test::L;
using kivo::test::Y;

// Every wait in this file goes through this call, so the main thread keeps serving the in-process
// server while a test waits on it.
void pump(int ms) { kivo::app::mainpump_run_for(ms); }

// Checks done() before each 2 ms pump slice, so a condition that is already true returns at once
// without pumping. It returns false only after the deadline has passed with done() still false.
bool pump_until(const std::function<bool()> &done, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        // The deadline is tested only after done() has failed, so a condition met on the last pass
        // still counts as success.
        if (std::chrono::steady_clock::now() > end) return false;
        pump(2);
    }
    return true;
}

// ---- test classes the peer creates and calls

std::atomic<int> g_alive{0};

// The t_object header comes first because object_alloc sizes and casts the whole struct. value is
// bound to the "value" attribute by offset. text is a heap string that obj_free deletes.
struct TestObj {
    t_object ob;
    t_atom_long value;
    std::string *text; // owned; the blob's data
};

// register_classes sets these once, and a non-null g_obj_class is its "already done" mark.
t_class *g_obj_class = nullptr, *g_blob_class = nullptr, *g_plain_class = nullptr;

template <typename F>
method M(F f) {
    // Registration takes the single method type, so any function signature is cast to it by way of
    // a plain function-pointer type.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Constructor for the AT_GIMME class: the first atom becomes value, and no arguments give 0, so
// L(7) gives value 7. Each constructor raises g_alive and obj_free lowers it, which lets tests
// count live instances across the server and the caller.
void *obj_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<TestObj *>(object_alloc(g_obj_class));
    x->value = argc > 0 ? atom_getlong(argv) : 0;
    x->text = new std::string();
    ++g_alive;
    return x;
}
// Argument-free constructor for the serialisable class; its text is set later by obj_make.
void *blob_new() {
    auto *x = static_cast<TestObj *>(object_alloc(g_blob_class));
    x->value = 0;
    x->text = new std::string();
    ++g_alive;
    return x;
}
// Same shape as blob_new, for a class that registers no serialize methods.
void *plain_new() {
    auto *x = static_cast<TestObj *>(object_alloc(g_plain_class));
    x->value = 0;
    x->text = new std::string();
    ++g_alive;
    return x;
}
// One free routine shared by all three classes, so every instance, whoever made it, lowers g_alive
// once.
void obj_free(TestObj *x) {
    delete x->text;
    --g_alive;
}

// Sums every argument as a long, for example 1, 2 and 39 give 42. No arguments give 0.
t_kivo_err obj_add(TestObj *, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    t_atom_long sum = 0;
    for (long i = 0; i < argc; ++i) sum += atom_getlong(argv + i);
    atom_setlong(rv, sum);
    return 0;
}
// Leaves rv untouched; the test expects the caller to receive the symbol "<unknown>" for such a
// method.
t_kivo_err obj_nothing(TestObj *, t_symbol *, long, t_atom *, t_atom *) { return 0; }
// Reads the content of the request being served. The length n is used because the bytes are not
// taken to be NUL-terminated. "(none)" stands in when the call fails or gives a null pointer.
t_kivo_err obj_content(TestObj *, t_symbol *, long, t_atom *, t_atom *rv) {
    long n = 0;
    char *p = nullptr;
    // Outside any request the test expects -1 and a length of 0.
    long err = kivoserver_getcontent(&n, &p);
    atom_setsym(rv, gensym(err == 0 && p ? std::string(p, static_cast<size_t>(n)).c_str() : "(none)"));
    return 0;
}
// Returns a fresh blob holding the first symbol, as an object atom, so the reply has to carry it
// serialised. A word of "bad" makes the caller's rebuild report 7.
t_kivo_err obj_make(TestObj *, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    auto *b = static_cast<TestObj *>(object_new_typed(gensym("nobox"), gensym("remotetest_blob"), 0, nullptr));
    *b->text = argc > 0 ? atom_getsym(argv)->name : "";
    atom_setobj(rv, b);
    return 0;
}
// The returned object has no serializeblob method; the test expects the caller to receive 0 and
// the object to be freed.
t_kivo_err obj_makeplain(TestObj *, t_symbol *, long, t_atom *, t_atom *rv) {
    atom_setobj(rv, object_new_typed(gensym("nobox"), gensym("remotetest_plain"), 0, nullptr));
    return 0;
}
// Sleeps 300 ms on whatever thread serves the request, then returns 1. This holds a request in
// progress long enough for other calls to overlap it.
t_kivo_err obj_nap(TestObj *, t_symbol *, long, t_atom *, t_atom *rv) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    atom_setlong(rv, 1);
    return 0;
}
// Resizes the handle to the text length and copies the bytes. Empty text leaves a zero-size handle
// and skips memcpy.
void *blob_serialize(TestObj *x, t_handle h) {
    sysmem_resizehandle(h, static_cast<t_ptr_size>(x->text->size()));
    if (!x->text->empty()) std::memcpy(*h, x->text->data(), x->text->size());
    return nullptr;
}
// Rebuilds text from exactly n bytes. The pointer-sized return is read as an error code: 7 when
// the text is "bad", otherwise 0. The test expects that 7 to come back as the call's result.
void *blob_deserialize(TestObj *x, const char *p, t_ptr_int n) {
    x->text->assign(p, static_cast<size_t>(n));
    return reinterpret_cast<void *>(static_cast<t_ptr_int>(*x->text == "bad" ? 7 : 0));
}

void register_classes() {
    // Several tests and the child process call this, so repeat calls return at once.
    if (g_obj_class) return;
    // AT_GIMME hands constructor arguments over as a count and an atom array, matching obj_new.
    t_class *c = class_new("remotetest_obj", M(&obj_new), M(&obj_free), sizeof(TestObj), nullptr, AT_GIMME, 0);
    class_addmethod(c, M(&obj_add), "add", AT_GIMMEBACK, 0);
    class_addmethod(c, M(&obj_nothing), "nothing", AT_GIMMEBACK, 0);
    class_addmethod(c, M(&obj_content), "content", AT_GIMMEBACK, 0);
    class_addmethod(c, M(&obj_make), "make", AT_GIMMEBACK, 0);
    class_addmethod(c, M(&obj_makeplain), "makeplain", AT_GIMMEBACK, 0);
    class_addmethod(c, M(&obj_nap), "nap", AT_GIMMEBACK, 0);
    // Binds the attribute to TestObj::value by offset, so a remote attr_setvalueof writes the
    // field directly; the tests then read local->value.
    class_addattr(c, attr_offset_new("value", gensym("long"), 0, nullptr, nullptr, static_cast<long>(offsetof(TestObj, value))));
    class_register(gensym("nobox"), c);
    g_obj_class = c;
    c = class_new("remotetest_blob", M(&blob_new), M(&obj_free), sizeof(TestObj), nullptr, 0, 0);
    // AT_CANT methods are called directly with their C signatures rather than through typed
    // messaging.
    class_addmethod(c, M(&blob_serialize), "serializeblob", AT_CANT, 0);
    class_addmethod(c, M(&blob_deserialize), "deserializeblob", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    g_blob_class = c;
    c = class_new("remotetest_plain", M(&plain_new), M(&obj_free), sizeof(TestObj), nullptr, 0, 0);
    class_register(gensym("nobox"), c);
    g_plain_class = c;
}

// A raw loopback client on a thread of its own, while the main thread
// serves: sends bytes, reads until the peer closes or a line ends.
std::string raw_exchange(int port, const std::string &bytes, int timeout_ms = 3000) {
    std::string out;
    std::atomic<bool> done{false};
    // The client blocks on its own thread because the server answers from the main thread, which
    // must keep pumping meanwhile.
    std::thread t([&] {
        kivo::platform::StreamSocket s;
        // A failed connect within 1 s is reported as "<no connection>" rather than by an empty
        // string.
        if (!s.connect("127.0.0.1", port, 1000)) out = "<no connection>";
        else {
            if (!bytes.empty()) s.write(bytes.data(), bytes.size());
            std::string line;
            // Reads at most 1 << 20 (1048576) bytes of line. Anything but a complete line is
            // wrapped, so a peer that closes at once gives "<closed:>".
            int r = s.readLine(&line, 1 << 20, timeout_ms);
            out = r == 0 ? line : "<closed:" + line + ">";
        }
        // Set only after out is written, so the main loop stops pumping once the result is in
        // place.
        done = true;
    });
    // Allows 2 s beyond the read timeout, so the thread's own timeout ends first and the join does
    // not block.
    pump_until([&] { return done.load(); }, timeout_ms + 2000);
    t.join();
    return out;
}

// Each test gets a new server on a port the system picks. The URL is built from the bound port
// once the server reports it.
class RemoteServer : public ::testing::Test {
protected:
    void SetUp() override {
        register_classes();
        kivoremote_init();
        server = kivoserver_new();
        ASSERT_NE(server, nullptr);
        t_atom port = L(0);
        // The single atom L(0) asks for any free port. The bound number is known only after
        // pumping, so SetUp waits for boundport() to turn positive.
        ASSERT_EQ(kivoserver_start(server, nullptr, 1, &port), 0);
        ASSERT_TRUE(pump_until([] { return kivoserver_boundport() > 0; }));
        port_ = static_cast<int>(kivoserver_boundport());
        url = "kivoremote://127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override {
        // Some tests free the server themselves, so only a server that is still current is freed
        // here. The short pump lets pending work end.
        if (kivoserver_current()) kivoserver_free(kivoserver_current());
        pump(20);
    }
    t_kivoserver *server = nullptr;
    int port_ = 0;
    std::string url;
};

TEST_F(RemoteServer, PeersLookUpReadWriteAndFree) {
    t_atom param;
    kivoserver_startparam(server, &param);
    EXPECT_EQ(atom_getlong(&param), 0);
    // The test expects this exact URL even though the server listens on another port.
    EXPECT_STREQ(kivoserver_peerurl(server)->name, "kivoremote://127.0.0.1:1");
    EXPECT_EQ(gensym("s_kivoserver_instance")->thing, reinterpret_cast<t_object *>(server));

    // Two lookups of the same name. Ids count from 1, and the test expects a second entry rather
    // than a reuse.
    t_remoteobject *a = remote_object_get(url.c_str(), gensym("kivo"), 0, nullptr);
    t_remoteobject *b = remote_object_get(url.c_str(), gensym("kivo"), 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(remoteobject_getid(a), 1);
    EXPECT_EQ(remoteobject_getid(b), 2) << "every lookup is a new entry";
    EXPECT_EQ(remote_object_get(url.c_str(), gensym("zq_nobody_is_called_this"), 0, nullptr), nullptr);

    long n = 0;
    t_atom *v = nullptr;
    // The value array is allocated for the caller, who frees it with sysmem_freeptr.
    EXPECT_EQ(remote_object_attr_getvalueof(a, gensym("eventinterval"), &n, &v, 0, nullptr), 0);
    ASSERT_EQ(n, 1);
    const t_atom_long before = atom_getlong(v);
    sysmem_freeptr(v);
    t_atom five = L(5);
    // Written through a and read through b: both entries point at the same application object.
    EXPECT_EQ(remote_object_attr_setvalueof(a, gensym("eventinterval"), 1, &five, 0, nullptr), 0);
    v = nullptr;
    EXPECT_EQ(remote_object_attr_getvalueof(b, gensym("eventinterval"), &n, &v, 0, nullptr), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getlong(v), 5);
    sysmem_freeptr(v);
    // Restores the original interval so later tests see it unchanged.
    t_atom back = L(before);
    remote_object_attr_setvalueof(a, gensym("eventinterval"), 1, &back, 0, nullptr);

    object_free(a); // frees the entry, not the application object
    // One entry is left after freeing a.
    EXPECT_EQ(kivoserver_objectcount(server), 1);
    v = nullptr;
    EXPECT_EQ(remote_object_attr_getvalueof(b, gensym("eventinterval"), &n, &v, 0, nullptr), 0) << "the other id still works";
    if (v) sysmem_freeptr(v);
    object_free(b);
    EXPECT_EQ(kivoserver_objectcount(server), 0);
    // The looked-up object outlives both entries.
    EXPECT_NE(gensym("kivo")->thing, nullptr);
}

TEST_F(RemoteServer, PeersCreateCallAndFreeObjects) {
    // A baseline taken here lets the counts below ignore instances left by earlier tests.
    const int alive = g_alive;
    t_atom seven = L(7);
    t_remoteobject *o = remote_object_new_typed(url.c_str(), gensym("nobox"), gensym("remotetest_obj"), 1, &seven, 0, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(g_alive, alive + 1);
    // The id leads back to the server's own instance, so the test can check the constructor
    // argument and later attribute writes directly.
    auto *local = reinterpret_cast<TestObj *>(kivoserver_getobjectfromid(server, remoteobject_getid(o)));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->value, 7);

    t_atom args[3] = {L(1), L(2), L(39)};
    t_atom rv;
    EXPECT_EQ(remote_object_method_typed(o, gensym("add"), 3, args, &rv, 0, nullptr), 0);
    EXPECT_EQ(atom_getlong(&rv), 42);
    EXPECT_EQ(remote_object_method_typed(o, gensym("nothing"), 0, nullptr, &rv, 0, nullptr), 0);
    EXPECT_EQ(atom_getsym(&rv), gensym("<unknown>")) << "a method that gives no value";
    // The four bytes "wxyz" travel as request content and come back through obj_content.
    EXPECT_EQ(remote_object_method_typed(o, gensym("content"), 0, nullptr, &rv, 4, "wxyz"), 0);
    EXPECT_EQ(atom_getsym(&rv), gensym("wxyz")) << "the request's content reaches the method";
    EXPECT_EQ(remote_object_method_typed(o, gensym("content"), 0, nullptr, &rv, 0, nullptr), 0);
    EXPECT_EQ(atom_getsym(&rv), gensym("(none)"));
    // Both outputs are preset to non-null values, so the check shows that a call made outside a
    // request resets the length to 0.
    long content_len = 1;
    char *content = reinterpret_cast<char *>(1);
    EXPECT_EQ(kivoserver_getcontent(&content_len, &content), -1) << "no request runs now";
    EXPECT_EQ(content_len, 0);

    // Objects returned by a method travel serialised, and the server frees its copy.
    t_atom word = Y("payload");
    EXPECT_EQ(remote_object_method_typed(o, gensym("make"), 1, &word, &rv, 0, nullptr), 0);
    ASSERT_EQ(atom_gettype(&rv), AT_OBJ);
    auto *copy = static_cast<TestObj *>(atom_getobj(&rv));
    EXPECT_EQ(object_classname(copy), gensym("remotetest_blob"));
    EXPECT_EQ(*copy->text, "payload");
    // The server's blob is already freed; only the object behind the proxy and the caller's
    // rebuilt copy remain.
    EXPECT_EQ(g_alive, alive + 2) << "the proxy's object and the caller's copy";
    object_free(copy);
    word = Y("bad");
    // The error from blob_deserialize comes back as the call result. The count returning to alive
    // + 1 shows that both the server's blob and the failed copy are gone.
    EXPECT_EQ(remote_object_method_typed(o, gensym("make"), 1, &word, &rv, 0, nullptr), 7) << "a copy that cannot be rebuilt";
    EXPECT_EQ(g_alive, alive + 1);
    EXPECT_EQ(remote_object_method_typed(o, gensym("makeplain"), 0, nullptr, &rv, 0, nullptr), 0);
    EXPECT_EQ(atom_getlong(&rv), 0) << "no serializeblob: value 0";
    EXPECT_EQ(g_alive, alive + 1) << "and the returned object is freed";

    t_atom v9 = L(9);
    EXPECT_EQ(remote_object_attr_setvalueof(o, gensym("value"), 1, &v9, 0, nullptr), 0);
    EXPECT_EQ(local->value, 9);
    // An attribute the class lacks gives a non-zero result.
    EXPECT_NE(remote_object_attr_setvalueof(o, gensym("zqnoattr"), 1, &v9, 0, nullptr), 0);

    const long id = remoteobject_getid(o);
    // Freeing a proxy that made its object frees that object too, so the id no longer resolves.
    object_free(o);
    EXPECT_EQ(g_alive, alive) << "freeing the proxy frees the object the server made";
    EXPECT_EQ(kivoserver_getobjectfromid(server, id), nullptr);
}

TEST_F(RemoteServer, FailuresAnswerMinusOne) {
    // Each request is a raw protocol line. The expected answer carries -1 and, for calls that
    // return an id, a trailing 0.
    struct Case {
        const char *request;
        const char *answer;
    } cases[] = {
        {"remote message object_free 42\r\n", "remote message object_free_response -1"},
        {"remote message object_new_typed \"nobox\" \"zqnosuch\"\r\n", "remote message object_new_typed_response -1 0"},
        {"remote message object_new_typed \"nobox\"\r\n", "remote message object_new_typed_response -1 0"},
        {"remote message object_get \"\"\r\n", "remote message object_get_response -1 0"},
        {"remote message object_get 5\r\n", "remote message object_get_response -1 0"},
        {"remote message object_method_typed 99 \"x\"\r\n", "remote message object_method_typed_response -1"},
        {"remote message object_attr_getvalueof 99 \"x\"\r\n", "remote message object_attr_getvalueof_response -1"},
        {"remote message object_attr_setvalueof\r\n", "remote message object_attr_setvalueof_response -1"},
    };
    for (const Case &c : cases) {
        std::string got = raw_exchange(port_, c.request);
        // Answers may end with a NUL byte before the line end; it is dropped before comparing.
        if (!got.empty() && got.back() == '\0') got.pop_back();
        EXPECT_EQ(got, c.answer) << c.request;
    }
    // Nothing to answer: the connection closes at once rather than hang.
    const auto t0 = std::chrono::steady_clock::now();
    // Requests that get no answer should close the connection, which raw_exchange reports as
    // "<closed:>".
    EXPECT_EQ(raw_exchange(port_, "remote message zq_no_such_selector 1\r\n"), "<closed:>");
    EXPECT_EQ(raw_exchange(port_, "no protocol here\r\n"), "<closed:>");
    // An oversized content length must also close the connection at once rather than wait for the
    // bytes.
    EXPECT_EQ(raw_exchange(port_, "remote content-length 99999999999 message object_get \"kivo\"\r\n"), "<closed:>");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // The test relies on nothing listening on port 1, so the lookup fails.
    t_remoteobject *none = remote_object_get("kivoremote://127.0.0.1:1", gensym("kivo"), 0, nullptr);
    EXPECT_EQ(none, nullptr) << "no peer listens there";
    t_atom rv;
    // A null proxy gives -1 without any network call.
    EXPECT_EQ(remote_object_method_typed(nullptr, gensym("x"), 0, nullptr, &rv, 0, nullptr), -1);
    long n;
    EXPECT_EQ(remote_object_attr_getvalueof(nullptr, gensym("x"), &n, nullptr, 0, nullptr), -1);
}

// One proxy made an object on the server and one looked one up; freeing the server must remove
// only the made one.
TEST_F(RemoteServer, StoppingFreesWhatTheServerMade) {
    const int alive = g_alive;
    t_remoteobject *o = remote_object_new_typed(url.c_str(), gensym("nobox"), gensym("remotetest_obj"), 0, nullptr, 0, nullptr);
    ASSERT_NE(o, nullptr);
    t_remoteobject *k = remote_object_get(url.c_str(), gensym("kivo"), 0, nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(g_alive, alive + 1);
    // The server is freed directly here, so TearDown later finds no current server.
    kivoserver_free(server);
    EXPECT_EQ(kivoserver_current(), nullptr);
    EXPECT_EQ(g_alive, alive) << "made objects go with the server";
    EXPECT_NE(gensym("kivo")->thing, nullptr) << "looked-up objects stay";
    EXPECT_EQ(gensym("s_kivoserver_instance")->thing, nullptr);
    EXPECT_EQ(kivoserver_islistening(), 0);
    // The proxies' frees find nobody listening and end quickly.
    object_free(o);
    object_free(k);
}

// A peer that answers only once this process's server holds a request:
// a flags-1 request waits while the main thread waits; a flags-0 one runs.
TEST_F(RemoteServer, AFlagsOneRequestWaitsForTheMainThreadsOwnCall) {
    // The server's instance starts at value 0, so a read of 0 proves the flags-1 write has not run
    // yet.
    t_remoteobject *o = remote_object_new_typed(url.c_str(), gensym("nobox"), gensym("remotetest_obj"), 0, nullptr, 0, nullptr);
    ASSERT_NE(o, nullptr);
    auto *local = reinterpret_cast<TestObj *>(kivoserver_getobjectfromid(server, remoteobject_getid(o)));
    const long id = remoteobject_getid(o);

    // A listener on a free port plays a remote peer that replies only on its own schedule.
    kivo::platform::StreamSocket fake;
    ASSERT_TRUE(fake.createListener(0));
    std::atomic<long> seenDuringWait{-1};
    std::atomic<long> unflaggedDuringWait{-1};
    // The peer thread accepts the main thread's lookup request and holds it. While the main thread
    // waits for the reply, it sends two requests to our server, then replies.
    std::thread peer([&] {
        std::unique_ptr<kivo::platform::StreamSocket> c(fake.waitForNextConnection());
        if (!c) return;
        std::string line;
        c->readLine(&line, 1 << 20, 5000);
        // Two calls into our server while its main thread waits on us.
        kivo::platform::StreamSocket s1, s2;
        s1.connect("127.0.0.1", port_, 1000);
        const std::string r1 = "remote flags 1 message object_attr_setvalueof " + std::to_string(id) + " \"value\" 11\r\n";
        s1.write(r1.data(), r1.size());
        // Waits until the server counts the flags-1 request as pending, so that request is queued
        // before the second connection opens.
        kivo::test::eventually([] { return kivoserver_connectionspending() == 1; }, 3000);
        s2.connect("127.0.0.1", port_, 1000);
        const std::string r2 = "remote message object_attr_getvalueof " + std::to_string(id) + " \"value\"\r\n";
        s2.write(r2.data(), r2.size());
        std::string answer2;
        s2.readLine(&answer2, 1000, 5000);
        // Records 1 only if the flags-0 read came back with status 0 and value 0, meaning it ran
        // during the wait and before any write.
        unflaggedDuringWait = answer2.find("object_attr_getvalueof_response 0 0") != std::string::npos ? 1 : 0;
        seenDuringWait = local->value;
        // The explicit length keeps the NUL that sits before the line end; without it the string
        // would stop at that NUL and no line end would be sent.
        const std::string reply = std::string("remote message object_get_response 0 5\0\r\n", 42);
        c->write(reply.data(), reply.size());
        // The flags-0 connection is closed before s1 waits for its own answer, which comes only
        // after the main thread's call returns.
        s2.close();
        std::string answer1;
        s1.readLine(&answer1, 1000, 5000);
    });
    const std::string fakeurl = "kivoremote://127.0.0.1:" + std::to_string(fake.boundPort());
    // Blocks the main thread until the fake peer replies. The id 5 comes from that reply.
    t_remoteobject *r = remote_object_get(fakeurl.c_str(), gensym("whatever"), 0, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(remoteobject_getid(r), 5);
    EXPECT_EQ(unflaggedDuringWait.load(), 1) << "a flags-0 request runs during the wait";
    EXPECT_EQ(seenDuringWait.load(), 0) << "the flags-1 request did not run during the wait";
    // Once the wait is over, later pumping runs the held flags-1 request and sets the value to 11.
    EXPECT_TRUE(pump_until([&] { return local->value == 11; })) << "it runs at the next service pass";
    peer.join();
    fake.close();
    object_free(r); // its free finds no peer
    object_free(o);
}

TEST_F(RemoteServer, ManyBadPeersLeaveItAnswering) {
    std::vector<std::unique_ptr<kivo::platform::StreamSocket>> peers;
    // Of every three peers, the first stays silent, the second sends half a line, and the third
    // sends 300 varied bytes and then a newline.
    for (int i = 0; i < 200; ++i) {
        auto s = std::make_unique<kivo::platform::StreamSocket>();
        // A loaded machine may leave the server's accept thread waiting
        // while connections queue: a generous time, not a failure.
        ASSERT_TRUE(s->connect("127.0.0.1", port_, 5000)) << i;
        if (i % 3 == 1) s->write("remote mess", 11); // slow: never ends its line
        if (i % 3 == 2) {
            std::string junk;
            for (int j = 0; j < 300; ++j) junk.push_back(static_cast<char>((j * 7919 + i) & 0xff));
            s->write(junk.data(), junk.size());
            s->write("\n", 1);
        }
        peers.push_back(std::move(s));
    }
    const auto t0 = std::chrono::steady_clock::now();
    // A real lookup must still be answered within 3 s while all 200 bad peers are connected.
    t_remoteobject *k = remote_object_get(url.c_str(), gensym("kivo"), 0, nullptr);
    EXPECT_NE(k, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // Connection threads are expected to stay within this bound.
    EXPECT_LE(tcpconnection_threadcount(), 256);
    // Dropping the sockets closes them, so every connection thread should end within 10 s.
    peers.clear();
    EXPECT_TRUE(pump_until([] { return tcpconnection_threadcount() == 0; }, 10000)) << tcpconnection_threadcount();
    if (k) object_free(k);
}

TEST_F(RemoteServer, NestedCallsFromARequestComplete) {
    // A request that itself calls out waits on the main thread inside a
    // service pass; the inner call is served by the same main thread.
    t_remoteobject *o = remote_object_new_typed(url.c_str(), gensym("nobox"), gensym("remotetest_obj"), 0, nullptr, 0, nullptr);
    ASSERT_NE(o, nullptr);
    std::atomic<bool> done{false};
    // The client thread calls nap and holds a request in progress while the main thread makes its
    // own call. The test passes only if the main thread serves one call while waiting on the
    // other.
    std::thread client([&] {
        t_atom rv;
        remote_object_method_typed(o, gensym("nap"), 0, nullptr, &rv, 0, nullptr);
        done = true;
    });
    t_remoteobject *k = remote_object_get(url.c_str(), gensym("kivo"), 0, nullptr);
    EXPECT_NE(k, nullptr);
    // Pumping continues until the client's call has returned, then the thread is joined.
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    client.join();
    if (k) object_free(k);
    object_free(o);
}

TEST(RemoteServerLocal, ListensOnTheLocalSocketByDefault) {
    kivoremote_init();
    t_kivoserver *x = kivoserver_new();
    ASSERT_NE(x, nullptr);
    // Starting with no arguments selects the default local listener instead of a port.
    ASSERT_EQ(kivoserver_start(x, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(kivoserver_peerurl(x)->name, "kdl64_733");
    t_atom param;
    kivoserver_startparam(x, &param);
    EXPECT_EQ(atom_getsym(&param), gensym("kdl64_733"));
    // The result of this wait is not checked; the extra 50 ms pump gives the listener more time
    // before the lookup.
    pump_until([] { return kivoserver_islistening() && kivoserver_connectionspending() == 0; }, 500);
    pump(50);
    t_remoteobject *k = remote_object_get("kdl64_733_LS", gensym("kivo"), 0, nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(remoteobject_getid(k), 1);
    object_free(k);
    kivoserver_free(x);
}

// ---- named pipes: the same messages as the socket connection

struct PipeOwner {
    // Both members are heap objects created in pipeowner_new and deleted in pipeowner_free.
    t_object ob;
    std::mutex *m;                  // owned
    std::vector<std::string> *got;  // owned: lines read by connection threads
};
t_class *g_pipeowner_class = nullptr;

// Runs for each accepted connection. It reads one line, records it, or "<failed>" on a non-zero
// status or a null line, then frees both the line buffer and the connection object.
void *pipeowner_handle(PipeOwner *x, t_object *conn) {
    char *line = nullptr;
    long len = 0;
    long r = static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(conn, gensym("readline"), &line, &len)));
    {
        // Connection threads call this, so the vector is guarded by the owner's mutex.
        std::lock_guard<std::mutex> lock(*x->m);
        x->got->push_back(r == 0 && line ? std::string(line, static_cast<size_t>(len)) : "<failed>");
    }
    if (line) sysmem_freeptr(line);
    object_free(conn);
    return nullptr;
}
void *pipeowner_new() {
    auto *x = static_cast<PipeOwner *>(object_alloc(g_pipeowner_class));
    x->m = new std::mutex();
    x->got = new std::vector<std::string>();
    return x;
}
void pipeowner_free(PipeOwner *x) {
    delete x->m;
    delete x->got;
}

TEST(NamedPipeConnection, HandsEachPeerToItsOwner) {
    kivoremote_init();
    // Registers the owner class only on the first run, as register_classes does for its classes.
    if (!g_pipeowner_class) {
        t_class *c = class_new("pipetest_owner", M(&pipeowner_new), M(&pipeowner_free), sizeof(PipeOwner), nullptr, 0, 0);
        class_addmethod(c, M(&pipeowner_handle), "handleconnection", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        g_pipeowner_class = c;
    }
    auto *owner = static_cast<PipeOwner *>(object_new_typed(gensym("nobox"), gensym("pipetest_owner"), 0, nullptr));
    auto *listener = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("namedpipeconnection"), 0, nullptr));
    ASSERT_NE(listener, nullptr);
    const std::string name = "kivo_pipe_test_" + std::to_string(getpid());
    // startlistening needs the pipe name and the owner object that receives each connection.
    t_atom args[2] = {Y(name.c_str()), kivo::test::O(owner)};
    t_atom rv;
    // With only one atom the call is refused with -1.
    EXPECT_EQ(object_method_typed(listener, gensym("startlistening"), 1, args, &rv), -1) << "fewer than two atoms";
    ASSERT_EQ(object_method_typed(listener, gensym("startlistening"), 2, args, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 0);

    auto *client = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("namedpipeconnection"), 0, nullptr));
    // connect is retried for up to 5 s until it returns null, because the listener may not be
    // ready at first.
    EXPECT_TRUE(kivo::test::eventually([&] { return object_method(client, gensym("connect"), gensym(name.c_str())) == nullptr; }, 5000));
    EXPECT_EQ(object_method(client, gensym("isconnected")), reinterpret_cast<void *>(1));
    // write reports the 6 bytes it wrote; the owner is expected to receive the line "abc".
    EXPECT_EQ(object_method(client, gensym("write"), const_cast<char *>("a\rbc\r\n"), reinterpret_cast<void *>(6)), reinterpret_cast<void *>(6));
    EXPECT_TRUE(kivo::test::eventually([&] {
        std::lock_guard<std::mutex> lock(*owner->m);
        return !owner->got->empty();
    }));
    {
        std::lock_guard<std::mutex> lock(*owner->m);
        ASSERT_FALSE(owner->got->empty());
        EXPECT_EQ(owner->got->front(), "abc") << "the held-back first byte leads the line";
    }
    object_method(client, gensym("disconnect"));
    object_free(client);
    const auto t0 = std::chrono::steady_clock::now();
    // stoplistening must return within 3 s while the listener's read is still pending.
    object_method(listener, gensym("stoplistening"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "a stop ends the pending read";
    object_free(listener);
    object_free(owner);
    ::unlink(("/tmp/" + name + "_in").c_str());
    ::unlink(("/tmp/" + name + "_out").c_str());
}

TEST(RemoteServerUrl, StartsAServerForTheCommandLinesPort) {
    kivoremote_init();
    // Clears any server left running, so the first call sees no server.
    if (kivoserver_current()) kivoserver_free(kivoserver_current());
    // A null command line means no /sms, so no server starts and no URL comes back.
    kivoserver_setcommandlinefn([]() -> const char * { return nullptr; });
    EXPECT_EQ(kivoserver_getremoteurl(), nullptr) << "no server, no /sms";
    // A command line that holds "/sms 0" starts a server. A second call returns the same symbol
    // while that server runs.
    kivoserver_setcommandlinefn([]() -> const char * { return "kivo -x /sms 0 more"; });
    t_symbol *url = kivoserver_getremoteurl();
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url->name, "kivoremote://127.0.0.1:1");
    ASSERT_NE(kivoserver_current(), nullptr);
    EXPECT_EQ(kivoserver_getremoteurl(), url) << "the running server's";
    kivoserver_free(kivoserver_current());
    // Puts back the real command-line getter so later tests are unaffected.
    kivoserver_setcommandlinefn(&kivo_commandline_get);
}

// ---- two processes whose main threads call each other at once. The
// second process is this test binary again, running the Child case.

std::string read_line_fd(int fd, int timeout_ms) {
    // Reads one byte at a time with a 20 ms poll. On the main thread it pumps between polls so the
    // server keeps answering a peer that waits on it. The newline is stripped, and a timeout or
    // EOF returns whatever was read.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            if (systhread_ismainthread()) pump(1);
            continue;
        }
        char c;
        // EOF or a read error ends the line early.
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

// Returns the elapsed seconds. result is the value nap returned, or -1 if the call failed.
double call_nap(t_remoteobject *o, long *result) {
    const auto t0 = std::chrono::steady_clock::now();
    t_atom rv;
    *result = remote_object_method_typed(o, gensym("nap"), 0, nullptr, &rv, 0, nullptr) == 0 ? static_cast<long>(atom_getlong(&rv)) : -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(RemoteTwoProcesses, Child) {
    // Without this variable the case is skipped, so a normal test run passes over it.
    const char *parent = std::getenv("KIVO_REMOTE_PARENT");
    if (!parent) GTEST_SKIP() << "run by MainThreadsCallEachOtherAtOnce";
    register_classes();
    kivoremote_init();
    t_kivoserver *x = kivoserver_new();
    t_atom port = L(0);
    kivoserver_start(x, nullptr, 1, &port);
    ASSERT_TRUE(pump_until([] { return kivoserver_boundport() > 0; }));
    // The parent reads this "port N" line to reach the child's server.
    std::printf("port %ld\n", kivoserver_boundport());
    std::fflush(stdout);
    // Waiting for "go" makes both processes start their nap calls at nearly the same moment.
    ASSERT_EQ(read_line_fd(0, 20000), "go");
    t_remoteobject *o = remote_object_new_typed(parent, gensym("nobox"), gensym("remotetest_obj"), 0, nullptr, 0, nullptr);
    long result = -1;
    // 99 s stands for a call that never took place because the object could not be made.
    const double secs = o ? call_nap(o, &result) : 99;
    std::printf("done %ld %.3f\n", result, secs);
    std::fflush(stdout);
    if (o) object_free(o);
    // Stay to serve the parent until it says so.
    read_line_fd(0, 20000);
    kivoserver_free(x);
}

TEST_F(RemoteServer, MainThreadsOfTwoProcessesCallEachOtherAtOnce) {
    // in carries lines from parent to child stdin; out carries the child's stdout back.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // Passes the parent's URL to the child and drops any inherited value of the same variable.
    const std::string env1 = "KIVO_REMOTE_PARENT=" + url;
    std::vector<std::string> envs = {env1};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "KIVO_REMOTE_PARENT=", 19) != 0) envs.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[4096];
    // Reruns this same binary. One byte is held back because readlink adds no terminator.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string filter = "--gtest_filter=RemoteTwoProcesses.Child";
    // The filter makes the child run only the Child case.
    char *argv[] = {self, filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's pipe ends, so it sees EOF when the child exits.
    close(in[0]);
    close(out[1]);
    std::string line;
    // Skips the test framework's own output until the "port " line.
    do line = read_line_fd(out[0], 30000);
    while (!line.empty() && line.rfind("port ", 0) != 0);
    ASSERT_EQ(line.rfind("port ", 0), 0u) << "the child did not start";
    // For "port 40123", substr(5) gives "40123".
    const std::string childurl = "kivoremote://127.0.0.1:" + line.substr(5);
    t_remoteobject *o = remote_object_new_typed(childurl.c_str(), gensym("nobox"), gensym("remotetest_obj"), 0, nullptr, 0, nullptr);
    ASSERT_NE(o, nullptr);
    // "go" is sent only after the parent's proxy exists, so both sides are ready to call.
    ASSERT_EQ(::write(in[1], "go\n", 3), 3);
    long result = -1;
    // Each main thread waits on the other's nap while it must also serve the other's request. Both
    // calls must finish within 5 s.
    const double secs = call_nap(o, &result);
    EXPECT_EQ(result, 1);
    EXPECT_LT(secs, 5.0);
    do line = read_line_fd(out[0], 10000);
    while (!line.empty() && line.rfind("done ", 0) != 0);
    EXPECT_EQ(line.rfind("done 1 ", 0), 0u) << line;
    // After the 7 characters of "done 1 " come the child's seconds, for example "done 1 0.312"
    // gives 0.312.
    if (line.size() > 7) EXPECT_LT(std::stod(line.substr(7)), 5.0) << line;
    object_free(o);
    ASSERT_EQ(::write(in[1], "bye\n", 4), 4);
    int status = 0;
    // Pumps while reaping the child, for up to 20 s.
    pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    close(in[1]);
    close(out[0]);
}

} // namespace unit_web_remote
