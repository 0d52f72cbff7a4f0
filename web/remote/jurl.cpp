/*
 * Two small services for plug-ins: "jurl" fetches a URL described by a
 * dictionary (on the calling thread, or on a worker thread named "url"
 * whose response reaches a receiver on the main thread), and "ipcwrapper"
 * exchanges framed messages with a local port.
 *
 * HTTP goes through libcurl's easy interface. The status delivered is the
 * server's own (0 when no connection was made), so a failed fetch never
 * looks like a success. Bodies are capped at 64 MiB: a larger one ends
 * the transfer and arrives cut.
 *
 * "jurl": idle -> busy (worker running) -> response delivered (main) -> idle.
 * Freeing it while busy stops and joins the worker; the response is dropped.
 */
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>
#include <juce_events/juce_events.h>

#include "kernel/classhelp.h"
#include "web/remote/remote_internal.h"

using kivo::classhelp::as_method;

namespace kivo::remote {

struct HttpResult {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpRequest {
    std::string url;
    bool post = false;
    std::string postdata;
    std::string mimetype;
};

} // namespace kivo::remote

using kivo::remote::HttpRequest;
using kivo::remote::HttpResult;

namespace {

constexpr size_t kBodyMax = 64u << 20;

struct Transfer {
    HttpResult *out;
    const std::atomic<bool> *cancel;
    std::unordered_map<std::string, size_t> index; // lower-case name -> place in out->headers
};

size_t jurl_onbody(char *p, size_t size, size_t n, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    if ((t->cancel && t->cancel->load()) || t->out->body.size() + len > kBodyMax) return 0;
    t->out->body.append(p, len);
    return len;
}

size_t jurl_onheader(char *p, size_t size, size_t n, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    std::string line(p, len);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        t->out->headers.clear(); // a redirect's headers are not the response's
        t->index.clear();
        return len;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return len;
    std::string value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? std::string() : value.substr(b);
    std::string key = line.substr(0, colon);
    std::string lower = key;
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Names are case-insensitive: a repeated one joins the first's value.
    auto it = t->index.find(lower);
    if (it != t->index.end()) t->out->headers[it->second].second += "," + value;
    else {
        t->index.emplace(lower, t->out->headers.size());
        t->out->headers.emplace_back(key, value);
    }
    return len;
}

int jurl_onprogress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *t = static_cast<Transfer *>(user);
    return t->cancel && t->cancel->load() ? 1 : 0;
}

HttpResult http_fetch(const HttpRequest &r, const std::atomic<bool> *cancel) {
    HttpResult out;
    CURL *c = curl_easy_init();
    if (!c) return out;
    Transfer t{&out, cancel};
    curl_slist *hdrs = nullptr;
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, jurl_onbody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, jurl_onheader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, jurl_onprogress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (r.post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.postdata.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.postdata.data());
        hdrs = curl_slist_append(hdrs, ("Content-Type: " + r.mimetype).c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
    }
    curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    out.status = code;
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(c);
    return out;
}

std::string escape(const std::string &s) {
    std::string out;
    static const char *hex = "0123456789ABCDEF";
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') out.push_back(static_cast<char>(ch));
        else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 15]);
        }
    }
    return out;
}

std::string atom_plaintext(const t_atom *a) {
    if (atom_gettype(a) == AT_SYM) return atom_getsym(a)->name;
    long size = 0;
    char *text = nullptr;
    std::string out;
    if (atom_gettext(1, a, &size, &text, KIVO_GETTEXT_PLAIN) == 0 && text) out = text;
    if (text) sysmem_freeptr(text);
    return out;
}

} // namespace

t_hashtab *hashtab_fromstringpair(const std::vector<std::pair<std::string, std::string>> &pairs);

t_hashtab *hashtab_fromstringpair(const std::vector<std::pair<std::string, std::string>> &pairs) {
    t_hashtab *h = hashtab_new(0);
    if (!h) return nullptr;
    for (const auto &kv : pairs)
        hashtab_storeflags(h, gensym(kv.first.c_str()), reinterpret_cast<t_object *>(gensym(kv.second.c_str())), 2);
    return h;
}

/* ================= jurl ================= */

typedef struct jurl t_jurl;

namespace {

t_class *g_jurl_class = nullptr;

} // namespace

namespace kivo::remote {

struct HTTPResponseMessage : juce::Message {
    HttpResult result;
};

class ConnectionWorker : public juce::Thread, public juce::MessageListener {
public:
    ConnectionWorker(HttpRequest r, t_object *owner, t_object *receiver, std::string methodname)
        : juce::Thread("url"), request(std::move(r)), owner(owner), receiver(receiver), methodname(std::move(methodname)) {
        if (receiver && object_attach_byptr(owner, receiver) == 0) attached = true;
    }
    ~ConnectionWorker() override {
        cancel = true;
        stopThread(5000);
        if (attached && receiver) object_detach_byptr(owner, receiver);
    }
    void run() override {
        auto *m = new HTTPResponseMessage();
        m->result = http_fetch(request, &cancel);
        if (threadShouldExit()) {
            delete m;
            return;
        }
        // Busy ends with the fetch: the thread's last steps must not refuse
        // a request made as soon as the response arrives.
        fetched = true;
        postMessage(m);
    }
    void handleMessage(const juce::Message &msg) override;
    void forgetReceiver() { receiver = nullptr; }
    t_object *getReceiver() const { return receiver; }

    HttpRequest request;
    t_object *owner;
    t_object *receiver;
    std::string methodname;
    std::atomic<bool> cancel{false};
    std::atomic<bool> fetched{false};
    bool attached = false;
};

} // namespace kivo::remote

using kivo::remote::ConnectionWorker;
using kivo::remote::HTTPResponseMessage;

struct jurl {
    t_object ob;
    ConnectionWorker *worker; // owned
    char selffree;            // set when the receiver died: free at delivery
};

void ConnectionWorker::handleMessage(const juce::Message &msg) {
    const auto *m = dynamic_cast<const HTTPResponseMessage *>(&msg);
    if (!m) return;
    if (!receiver) {
        // The receiver was freed meanwhile: nobody wants the request any more.
        object_free(owner);
        return;
    }
    t_hashtab *h = hashtab_fromstringpair(m->result.headers);
    t_symbol *sel = gensym(methodname.empty() ? "response" : methodname.c_str());
    object_method(receiver, sel, owner, const_cast<char *>(m->result.body.c_str()), h,
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(m->result.status)));
    if (h) {
        hashtab_chuck(h);
    }
}

namespace {

void *jurl_new() {
    auto *x = static_cast<t_jurl *>(object_alloc(g_jurl_class));
    if (!x) return nullptr;
    x->worker = nullptr;
    x->selffree = 0;
    object_register(gensym("nobox"), symbol_unique(), x);
    return x;
}

void jurl_free(t_jurl *x) {
    delete x->worker; // stops the thread, waiting at most 5 s
    x->worker = nullptr;
    object_unregister(x);
}

void *jurl_notify(t_jurl *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg == gensym("free") && x->worker && sender == x->worker->getReceiver()) x->worker->forgetReceiver();
    return nullptr;
}

void *jurl_dictionary(t_jurl *x, t_dictionary *d, char **out) {
    if (out) *out = nullptr;
    if (x->worker && x->worker->isThreadRunning() && !x->worker->fetched) {
        object_error(&x->ob, "url is busy");
        return nullptr;
    }
    t_symbol *url = nullptr;
    if (!d || dictionary_getsym(d, gensym("url"), &url) != 0 || !url || !url->name[0]) {
        object_error(&x->ob, "dictionary: no url");
        return nullptr;
    }
    HttpRequest r;
    r.url = url->name;
    t_object *params = nullptr;
    if (dictionary_getdictionary(d, gensym("params"), &params) == 0 && params) {
        auto *pd = reinterpret_cast<t_dictionary *>(params);
        long n = 0;
        t_symbol **keys = nullptr;
        dictionary_getkeys_ordered(pd, &n, &keys);
        for (long i = 0; i < n; ++i) {
            t_atom a;
            if (dictionary_getatom(pd, keys[i], &a) != 0) continue;
            r.url += (r.url.find('?') == std::string::npos ? '?' : '&');
            r.url += escape(keys[i]->name) + "=" + escape(atom_plaintext(&a));
        }
        if (keys) dictionary_freekeys(pd, n, keys);
    }
    const char *post = nullptr;
    if (dictionary_hasentry(d, gensym("postdata")) && dictionary_getstring(d, gensym("postdata"), &post) == 0 && post) {
        r.post = true;
        r.postdata = post;
        const char *mime = nullptr;
        r.mimetype = dictionary_getstring(d, gensym("postdatamimetype"), &mime) == 0 && mime && *mime ? mime : "application/json";
    }
    t_object *receiver = nullptr;
    if (dictionary_hasentry(d, gensym("receiver"))) dictionary_getobject(d, gensym("receiver"), &receiver);
    if (receiver) {
        const char *method = nullptr;
        std::string methodname;
        if (dictionary_getstring(d, gensym("receiver_method"), &method) == 0 && method) methodname = method;
        delete x->worker;
        x->worker = new ConnectionWorker(r, &x->ob, receiver, methodname);
        x->worker->startThread();
        return nullptr;
    }
    if (!out) return nullptr;
    HttpResult res = http_fetch(r, nullptr);
    if (!res.body.empty()) {
        char *text = static_cast<char *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>(res.body.size() + 1))));
        if (text) {
            std::memcpy(text, res.body.data(), res.body.size());
            text[res.body.size()] = 0;
            *out = text;
        }
    }
    return nullptr;
}

} // namespace

void jurl_initclass(void) {
    if (g_jurl_class) return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    t_class *c = class_new("jurl", as_method(&jurl_new), as_method(&jurl_free), sizeof(t_jurl), nullptr, 0, 0);
    class_addmethod(c, as_method(&jurl_dictionary), "dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(&jurl_notify), "notify", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    g_jurl_class = c;
}

/* ================= ipcwrapper ================= */

typedef struct ipcwrapper t_ipcwrapper;

namespace kivo::remote {

class WrapperInterprocessConnection : public juce::InterprocessConnection {
public:
    WrapperInterprocessConnection(t_ipcwrapper *w, t_object *owner, int port)
        : juce::InterprocessConnection(true, 0xf2b49e2c), wrapper(w), owner(owner), port(port) {}
    ~WrapperInterprocessConnection() override { disconnect(); }
    bool tryConnect() {
        connected = connectToSocket("localhost", port, 2000);
        return connected;
    }
    void connectionMade() override {
        cpost("WrapperInterprocessConnection(%p): KIVO SIDE connection made %d\n", static_cast<void *>(this), port);
    }
    void connectionLost() override {
        cpost("WrapperInterprocessConnection(%p): KIVO SIDE connection lost %d\n", static_cast<void *>(this), port);
        connected = false;
    }
    void messageReceived(const juce::MemoryBlock &m) override {
        if (owner)
            object_method(owner, gensym("handlemessage"), wrapper, const_cast<void *>(m.getData()),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(m.getSize())));
    }
    t_ipcwrapper *wrapper;
    t_object *owner;
    int port;
    bool connected = false;
};

} // namespace kivo::remote

using kivo::remote::WrapperInterprocessConnection;

namespace {
t_class *g_ipc_class = nullptr;
} // namespace

struct ipcwrapper {
    t_object ob;
    WrapperInterprocessConnection *connection; // owned
};

namespace {

void *ipc_new(t_object *owner, t_ptr_int port) {
    auto *x = static_cast<t_ipcwrapper *>(object_alloc(g_ipc_class));
    if (!x) return nullptr;
    x->connection = new WrapperInterprocessConnection(x, owner, static_cast<int>(port));
    x->connection->tryConnect();
    return x;
}

void ipc_free(t_ipcwrapper *x) {
    delete x->connection;
    x->connection = nullptr;
}

void *ipc_connect(t_ipcwrapper *x) {
    return reinterpret_cast<void *>(static_cast<t_ptr_int>(x->connection && x->connection->tryConnect() ? 1 : 0));
}

void *ipc_sendmessage(t_ipcwrapper *x, const char *text) {
    if (!x->connection || !text) return nullptr;
    if (!x->connection->connected && !x->connection->tryConnect()) return nullptr;
    juce::MemoryBlock m(text, std::strlen(text) + 1);
    x->connection->sendMessage(m);
    return nullptr;
}

void *ipc_disconnect(t_ipcwrapper *x) {
    if (x->connection) {
        x->connection->disconnect();
        x->connection->connected = false;
    }
    return nullptr;
}

} // namespace

void ipcwrapper_initclass(void) {
    kivoremote_init();
    if (!g_ipc_class) {
        t_class *c = class_new("ipcwrapper", as_method(&ipc_new), as_method(&ipc_free), sizeof(t_ipcwrapper), nullptr, AT_CANT, 0);
        class_addmethod(c, as_method(&ipc_connect), "connect", AT_CANT, 0);
        class_addmethod(c, as_method(&ipc_sendmessage), "sendmessage", AT_CANT, 0);
        class_addmethod(c, as_method(&ipc_disconnect), "disconnect", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        g_ipc_class = c;
    }
    jurl_initclass();
}
