// "jurl" against an HTTP server on loopback that the test runs, and
// "ipcwrapper" against a peer speaking the framed-message protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"

#include "kivo/kivo.h"
#include "platform/streamsocket.h"
#include "support/kivo_test.h"
#include "web/remote/remote.h"

namespace unit_web_jurl {

using kivo::platform::StreamSocket;

void pump(int ms) { kivo::app::mainpump_run_for(ms); }

// Checks done before each 2 ms pump and gives up once the deadline passes, so a condition that
// already holds returns true without pumping, and the default 5000 ms allows roughly 2500 pump
// slices.
bool pump_until(const std::function<bool()> &done, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump(2);
    }
    return true;
}

// A small HTTP server: one request per connection, answered by path.
class HttpServer {
public:
    // Port 0 lets the system pick a free port, which url() reads back through boundPort; the
    // accept thread starts only after the listener exists.
    HttpServer() {
        listener.createListener(0);
        thread = std::thread([this] { loop(); });
    }
    // wakeListener makes waitForNextConnection return null so loop() returns; the join comes
    // before close so the thread never touches a closed listener.
    ~HttpServer() {
        listener.wakeListener();
        thread.join();
        listener.close();
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(listener.boundPort()) + path; }
    // query is written on the server thread, so reads take the same mutex.
    std::string lastQuery() {
        std::lock_guard<std::mutex> lock(m);
        return query;
    }

private:
    // Connections are served one after another on this thread, so a delayed reply such as "/slow"
    // holds back the next connection until it is done.
    void loop() {
        for (;;) {
            std::unique_ptr<StreamSocket> c(listener.waitForNextConnection());
            if (!c) return;
            serve(*c);
        }
    }
    void serve(StreamSocket &c) {
        std::string line, request, type;
        long length = 0;
        // Each read waits at most 2000 ms; a request line that fails ends the connection with no
        // reply.
        if (c.readLine(&request, 8192, 2000) != 0) return;
        // Headers end at the first blank line; the match uses a lowercased copy while values come
        // from the original line, and the 15 skipped characters are "content-length:" with stol
        // ignoring the following space.
        while (c.readLine(&line, 8192, 2000) == 0 && !line.empty()) {
            std::string lower = line;
            for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.rfind("content-length:", 0) == 0) length = std::stol(line.substr(15));
            if (lower.rfind("content-type:", 0) == 0) type = line.substr(line.find(':') + 2);
        }
        // The body is sized from Content-Length and read in one call; with no such header the
        // length stays 0 and nothing is read.
        std::string body(static_cast<size_t>(length), 0);
        if (length > 0) c.read(body.data(), body.size(), 2000);
        // The path lies between the first and last spaces of the request line: "GET /params?n=1
        // HTTP/1.1" gives "/params?n=1", and bare becomes "/params".
        const std::string path = request.substr(request.find(' ') + 1, request.rfind(' ') - request.find(' ') - 1);
        const std::string bare = path.substr(0, path.find('?'));
        {
            std::lock_guard<std::mutex> lock(m);
            // Each request overwrites the query, leaving it empty when the path has no '?'.
            query = path.find('?') == std::string::npos ? "" : path.substr(path.find('?') + 1);
        }
        // extra must hold whole header lines ending in CRLF; reply(404, "nope") writes "HTTP/1.1
        // 404 X\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope".
        auto reply = [&](int status, const std::string &text, const std::string &extra = "") {
            const std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(text.size()) +
                                  "\r\nConnection: close\r\n" + extra + "\r\n" + text;
            c.write(r.data(), r.size());
        };
        // The 16-byte body and the X-Test header are what the asynchronous test reads back as
        // headers.
        if (bare == "/hello.txt") reply(200, "hello from file\n", "X-Test: yes\r\n");
        else if (bare == "/echo") reply(200, type + "|" + body);
        else if (bare == "/params") reply(200, path.substr(path.find('?') + 1));
        else if (bare == "/slow") {
            // The 400 ms delay keeps a jurl request outstanding long enough for the busy and
            // free-while-pending tests.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            reply(200, "slow");
        } else if (bare == "/garbage") {
            std::string junk;
            // Bytes with no status line at all; the asynchronous test expects status 0 for them.
            for (int i = 0; i < 2000; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xff));
            c.write(junk.data(), junk.size());
        } else if (bare == "/truncated") {
            // Promises 100 bytes but sends 3, and the connection ends when serve returns and the
            // socket is destroyed.
            const std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
            c.write(r.data(), r.size());
        } else if (bare == "/manyheaders") {
            std::string extra;
            // 3000 header lines of about 30 bytes each, roughly 90 KB of headers before a two-byte
            // body.
            for (int i = 0; i < 3000; ++i) extra += "X-H" + std::to_string(i) + ": " + std::string(20, 'v') + "\r\n";
            reply(200, "ok", extra);
        } else if (bare == "/empty") reply(204, "");
        else reply(404, "nope");
    }

    StreamSocket listener;
    std::thread thread;
    // Guards query, which the server thread writes and lastQuery reads from the test thread.
    std::mutex m;
    std::string query;
};

// The receiver of asynchronous responses.
struct Response {
    std::string body;
    std::map<std::string, std::string> headers;
    // Stays -1 unless a delivery sets it.
    long status = -1;
    // Set from systhread_ismainthread at the moment of delivery, so the test can check which
    // thread called the receiver.
    bool mainthread = false;
    // Which registered receiver method ran, "response" or "other".
    std::string method;
};

// The t_object header comes first so memory from object_alloc can be used as a Receiver; got is
// created in rec_new and deleted in rec_free.
struct Receiver {
    t_object ob;
    std::vector<Response> *got; // owned
};

// Created once per process by the first receiver_new and reused afterwards.
t_class *g_receiver_class = nullptr;

// Converts a function of any signature to the method type through a plain function pointer, the
// form class_new and class_addmethod take.
template <typename F>
method M(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Copies the body (null becomes ""), the status and the calling thread, then every header whose
// value is read as a symbol name; a key with no value gives "", and the key array is released with
// sysmem_freeptr.
void record(Receiver *x, const char *name, const char *body, t_hashtab *h, t_ptr_int status) {
    Response r;
    r.body = body ? body : "";
    r.status = static_cast<long>(status);
    r.mainthread = systhread_ismainthread();
    r.method = name;
    long n = 0;
    t_symbol **keys = nullptr;
    if (h && hashtab_getkeys(h, &n, &keys) == 0) {
        for (long i = 0; i < n; ++i) {
            t_object *v = nullptr;
            hashtab_lookup(h, keys[i], &v);
            r.headers[keys[i]->name] = v ? reinterpret_cast<t_symbol *>(v)->name : "";
        }
        sysmem_freeptr(keys);
    }
    x->got->push_back(r);
}
// rec_response and rec_other differ only in the name they record, so the test can tell which
// receiver method jurl chose.
void *rec_response(Receiver *x, t_object *, const char *body, t_hashtab *h, t_ptr_int status) {
    record(x, "response", body, h, status);
    return nullptr;
}
void *rec_other(Receiver *x, t_object *, const char *body, t_hashtab *h, t_ptr_int status) {
    record(x, "other", body, h, status);
    return nullptr;
}
void *rec_new() {
    auto *x = static_cast<Receiver *>(object_alloc(g_receiver_class));
    x->got = new std::vector<Response>();
    return x;
}
// Deletes whatever vector got points to at free time, which the freed-receiver test uses by
// swapping pointers.
void rec_free(Receiver *x) { delete x->got; }

// Registers the class on the first call, then creates an instance and registers it under a fresh
// unique name in the nobox namespace.
Receiver *receiver_new() {
    if (!g_receiver_class) {
        t_class *c = class_new("jurltest_receiver", M(&rec_new), M(&rec_free), sizeof(Receiver), nullptr, 0, 0);
        class_addmethod(c, M(&rec_response), "response", AT_CANT, 0);
        class_addmethod(c, M(&rec_other), "other", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        g_receiver_class = c;
    }
    auto *x = static_cast<Receiver *>(object_new_typed(gensym("nobox"), gensym("jurltest_receiver"), 0, nullptr));
    object_register(gensym("nobox"), symbol_unique(), x);
    return x;
}

t_dictionary *request(const std::string &url, Receiver *receiver = nullptr) {
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("url"), gensym(url.c_str()));
    if (receiver) dictionary_appendobject_flags(d, gensym("receiver"), &receiver->ob, 1); // borrowed
    return d;
}

// ipcwrapper_initclass runs before the "jurl" object is created by name in the nobox namespace.
t_object *jurl_new() {
    ipcwrapper_initclass();
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jurl"), 0, nullptr));
}

// A null result pointer makes the request asynchronous, and the dictionary is freed as soon as the
// call returns.
void send_async(t_object *j, t_dictionary *d) {
    object_method(j, gensym("dictionary"), d, nullptr);
    object_free(d);
}

// Passing a result pointer asks for a synchronous fetch; text starts non-null so a null written
// back shows up as "<null>", and a returned text is freed with sysmem_freeptr.
std::string fetch(t_object *j, t_dictionary *d) {
    char *text = reinterpret_cast<char *>(1);
    object_method(j, gensym("dictionary"), d, &text);
    std::string out = text ? text : "<null>";
    if (text) sysmem_freeptr(text);
    object_free(d);
    return out;
}

TEST(Jurl, FetchesOnTheCallingThread) {
    HttpServer http;
    t_object *j = jurl_new();
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(fetch(j, request(http.url("/hello.txt"))), "hello from file\n");
    EXPECT_EQ(fetch(j, request(http.url("/missing"))), "nope");
    EXPECT_EQ(fetch(j, request(http.url("/empty"))), "<null>") << "an empty response gives null";
    // Nothing listens on port 1 on loopback, so the connection fails.
    EXPECT_EQ(fetch(j, request("http://127.0.0.1:1/")), "<null>") << "no connection";

    // With no postdatamimetype the echo shows the body was sent as application/json.
    t_dictionary *post = request(http.url("/echo"));
    dictionary_appendstring(post, gensym("postdata"), "{\"a\":1}");
    EXPECT_EQ(fetch(j, post), "application/json|{\"a\":1}");
    post = request(http.url("/echo"));
    dictionary_appendstring(post, gensym("postdata"), "x=1");
    dictionary_appendstring(post, gensym("postdatamimetype"), "application/x-www-form-urlencoded");
    EXPECT_EQ(fetch(j, post), "application/x-www-form-urlencoded|x=1");

    // Parameters go out in the order they were added, with spaces as %20 and '&' as %26, and a
    // 3000-character value passes through whole.
    t_dictionary *d = request(http.url("/params"));
    t_dictionary *params = dictionary_new();
    dictionary_appendlong(params, gensym("n"), 12345);
    dictionary_appendsym(params, gensym("longer_key"), gensym("two words & more"));
    dictionary_appendsym(params, gensym("z"), gensym(std::string(3000, 'q').c_str()));
    dictionary_appenddictionary(d, gensym("params"), reinterpret_cast<t_object *>(params));
    EXPECT_EQ(fetch(j, d), "n=12345&longer_key=two%20words%20%26%20more&z=" + std::string(3000, 'q'));

    // PostCapture gathers posted messages; a dictionary with no url returns null and must post a
    // "no url" message.
    kivo::test::PostCapture posts;
    EXPECT_EQ(fetch(j, dictionary_new()), "<null>");
    bool said = false;
    for (auto &e : posts.take()) said |= e.text.find("dictionary: no url") != std::string::npos;
    EXPECT_TRUE(said);
    object_free(j);
}

TEST(Jurl, DeliversResponsesToTheReceiverOnTheMainThread) {
    HttpServer http;
    t_object *j = jurl_new();
    Receiver *r = receiver_new();
    send_async(j, request(http.url("/hello.txt"), r));
    ASSERT_TRUE(pump_until([&] { return !r->got->empty(); }));
    Response a = r->got->back();
    EXPECT_EQ(a.body, "hello from file\n");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["X-Test"], "yes");
    // "16" is the length of "hello from file\n".
    EXPECT_EQ(a.headers["Content-Length"], "16");
    EXPECT_TRUE(a.mainthread);
    EXPECT_EQ(a.method, "response");

    struct Case {
        const char *path;
        long status;
        const char *body;
    } cases[] = {{"/missing", 404, "nope"}, {"/garbage", 0, nullptr}, {"/truncated", 200, nullptr}, {"/manyheaders", 200, "ok"}};
    for (const Case &c : cases) {
        r->got->clear();
        send_async(j, request(http.url(c.path), r));
        ASSERT_TRUE(pump_until([&] { return !r->got->empty(); })) << c.path;
        EXPECT_EQ(r->got->back().status, c.status) << c.path;
        if (c.body) EXPECT_EQ(r->got->back().body, c.body) << c.path;
    }
    r->got->clear();
    // A failed connection still reaches the receiver, through the method named by receiver_method.
    t_dictionary *d = request("http://127.0.0.1:1/", r);
    dictionary_appendstring(d, gensym("receiver_method"), "other");
    send_async(j, d);
    ASSERT_TRUE(pump_until([&] { return !r->got->empty(); }));
    EXPECT_EQ(r->got->back().status, 0) << "no connection was made";
    EXPECT_EQ(r->got->back().body, "");
    EXPECT_EQ(r->got->back().method, "other");
    object_free(j);
    object_free(r);
}

// The refusal of the second request is posted during the send itself; the 100 ms pump afterwards
// checks that it is not delivered later.
TEST(Jurl, RefusesASecondRequestWhileBusy) {
    HttpServer http;
    t_object *j = jurl_new();
    Receiver *r = receiver_new();
    kivo::test::PostCapture posts;
    send_async(j, request(http.url("/slow"), r));
    send_async(j, request(http.url("/hello.txt"), r));
    bool busy = false;
    for (auto &e : posts.take()) busy |= e.text.find("url is busy") != std::string::npos;
    EXPECT_TRUE(busy);
    ASSERT_TRUE(pump_until([&] { return !r->got->empty(); }));
    pump(100);
    ASSERT_EQ(r->got->size(), 1u);
    EXPECT_EQ(r->got->back().body, "slow");
    // Freed while busy: the worker stops, nothing is delivered.
    send_async(j, request(http.url("/slow"), r));
    object_free(j);
    // 600 ms is longer than the 400 ms delay of "/slow", so a late delivery would have shown up.
    pump(600);
    EXPECT_EQ(r->got->size(), 1u);
    object_free(r);
}

// After the two swaps seen holds the vector the receiver had while the request was sent, and
// object_free deletes the receiver's own vector.
TEST(Jurl, AReceiverFreedBeforeTheResponseIsNotCalled) {
    HttpServer http;
    t_object *j = jurl_new();
    Receiver *r = receiver_new();
    auto *seen = new std::vector<Response>();
    std::swap(seen, r->got); // keep the record past the receiver's free
    send_async(j, request(http.url("/slow"), r));
    std::swap(seen, r->got);
    object_free(r);
    // 800 ms gives the 400 ms reply time to arrive, so seen stays empty only if the freed receiver
    // is never called.
    pump(800); // the request object frees itself when the response arrives
    EXPECT_TRUE(seen->empty());
    delete seen;
}

// ---- ipcwrapper

struct Owner {
    // Same layout rule as Receiver: the t_object header first, with got allocated in owner_new and
    // deleted in owner_free.
    t_object ob;
    std::vector<std::string> *got; // owned
};
t_class *g_owner_class = nullptr;

// Stores exactly n bytes, so a trailing zero byte in a message is kept.
void *owner_handle(Owner *x, t_object *, const char *data, t_ptr_int n) {
    x->got->emplace_back(data, static_cast<size_t>(n));
    return nullptr;
}
void *owner_new() {
    auto *x = static_cast<Owner *>(object_alloc(g_owner_class));
    x->got = new std::vector<std::string>();
    return x;
}
void owner_free(Owner *x) { delete x->got; }

TEST(IpcWrapper, ExchangesFramedMessagesWithALocalPort) {
    ipcwrapper_initclass();
    if (!g_owner_class) {
        t_class *c = class_new("ipctest_owner", M(&owner_new), M(&owner_free), sizeof(Owner), nullptr, 0, 0);
        class_addmethod(c, M(&owner_handle), "handlemessage", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        g_owner_class = c;
    }
    auto *owner = static_cast<Owner *>(object_new_typed(gensym("nobox"), gensym("ipctest_owner"), 0, nullptr));
    StreamSocket listener;
    ASSERT_TRUE(listener.createListener(0));
    std::string frame;
    // The peer reads the 8-byte header, takes bytes 4 to 7 as a little-endian size (04 00 00 00
    // gives 4 for "abc" and its zero), and then reads that many body bytes.
    std::thread peer([&] {
        std::unique_ptr<StreamSocket> c(listener.waitForNextConnection());
        if (!c) return;
        unsigned char header[8];
        if (c->read(header, 8, 5000) != 8) return;
        uint32_t size = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
        std::string body(size, 0);
        c->read(body.data(), size, 5000);
        frame.assign(reinterpret_cast<char *>(header), 8);
        frame += body;
        // The reply repeats the same first four bytes, then size 5 and the bytes "pong" with a
        // zero.
        const unsigned char reply[] = {0x2c, 0x9e, 0xb4, 0xf2, 5, 0, 0, 0, 'p', 'o', 'n', 'g', 0};
        c->write(reply, sizeof reply);
        char b;
        // Blocks until the wrapper's side closes or 5000 ms pass, so the join below waits for the
        // disconnect.
        c->read(&b, 1, 5000); // until the wrapper goes
    });
    // The port travels in the pointer-sized argument.
    void *w = object_new(gensym("nobox"), gensym("ipcwrapper"), owner,
                         reinterpret_cast<void *>(static_cast<t_ptr_int>(listener.boundPort())));
    ASSERT_NE(w, nullptr);
    object_method(w, gensym("sendmessage"), const_cast<char *>("abc"));
    ASSERT_TRUE(pump_until([&] { return !owner->got->empty(); }));
    EXPECT_EQ(owner->got->front(), std::string("pong\0", 5));
    // Closing here ends the peer's final read, so peer.join() does not wait out its timeout.
    object_method(w, gensym("disconnect"));
    peer.join();
    EXPECT_EQ(frame, std::string("\x2c\x9e\xb4\xf2\x04\x00\x00\x00" "abc\0", 12)) << "magic, size 4, the text and its zero byte";
    listener.close();
    // Nobody listens now: connect says 0 and a message is dropped.
    EXPECT_EQ(object_method(w, gensym("connect")), nullptr);
    object_method(w, gensym("sendmessage"), const_cast<char *>("lost"));
    object_free(w);
    object_free(owner);
}

} // namespace unit_web_jurl
