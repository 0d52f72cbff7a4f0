// The remote-call line protocol over a connection in memory, and the
// socket's own line and block reads over a real socket pair.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kivo/kivo.h"
#include "platform/streamsocket.h"
#include "support/kivo_test.h"
#include "memconnection.h"
#include "web/remote/remote.h"

namespace unit_web_protocol {

using kivo::test::L;
using kivo::test::F;
using kivo::test::Y;
using kivo::test::MemConnection;
using kivo::test::memconnection_new;

// Sends one message through a fresh memory connection and returns exactly the bytes written, or
// "<failed>" when kivoremote_sendmessage returns nonzero. Empty arguments and empty content are
// passed as null pointers.
std::string wire(t_symbol *sel, std::vector<t_atom> args, t_atom_long flags = 0, const std::string &content = "") {
    MemConnection *c = memconnection_new("");
    long err = kivoremote_sendmessage(&c->ob, sel, static_cast<long>(args.size()), args.empty() ? nullptr : args.data(), flags,
                                      static_cast<long>(content.size()), content.empty() ? nullptr : content.data());
    std::string out = err == 0 ? *c->written : "<failed>";
    object_free(c);
    return out;
}

TEST(RemoteWriter, WritesTheLineByteForByte) {
    using namespace std::string_literals;
    // The expected strings show the line layout: "remote ", optional "flags N " and
    // "content-length N ", "message ", the selector, each atom after a blank with symbols quoted
    // and escaped, and a zero byte before CRLF only when there are arguments. The content and its
    // own CRLF follow.
    struct Case {
        const char *what;
        std::string got, want;
    } cases[] = {
        {"the worked example", wire(gensym("object_attr_getvalueof"), {L(3), Y("size")}),
         "remote message object_attr_getvalueof 3 \"size\"\0\r\n"s},
        {"no arguments: no blank, no zero byte", wire(gensym("object_get_response"), {}), "remote message object_get_response\r\n"s},
        {"flags and content", wire(gensym("object_get"), {Y("kivo")}, 1, "hello"),
         "remote flags 1 content-length 5 message object_get \"kivo\"\0\r\nhello\r\n"s},
        {"a response", wire(gensym("object_get_response"), {L(0), L(1)}), "remote message object_get_response 0 1\0\r\n"s},
        {"quote and backslash escaped", wire(gensym("s"), {Y("a\"b\\c")}), "remote message s \"a\\\"b\\\\c\"\0\r\n"s},
        {"LF and CR never break the line", wire(gensym("s"), {Y("a\nb\rc")}), "remote message s \"a\\nb\\rc\"\0\r\n"s},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    const std::string longsel = wire(gensym(std::string(3000, 'q').c_str()), {});
    // 3,000 'q's go in and only the first 2,047 come out, so the writer truncates rather than
    // fails.
    EXPECT_EQ(longsel, "remote message " + std::string(2047, 'q') + "\r\n") << "a selector is cut to 2,047 characters";
}

// The message here is "remote content-length 3 message object_get \"kivo\"\0\r\n" (52 bytes)
// followed by "abc\r\n", 57 bytes in all. Every limit tried is below that, so some write must be
// refused and the call must return -1.
TEST(RemoteWriter, AShortWriteFails) {
    for (long limit : {0L, 10L, 30L}) {
        MemConnection *c = memconnection_new("");
        c->writelimit = limit;
        t_atom a = Y("kivo");
        EXPECT_EQ(kivoremote_sendmessage(&c->ob, gensym("object_get"), 1, &a, 0, 3, "abc"), -1) << limit;
        object_free(c);
    }
    // A null connection fails with -1.
    EXPECT_EQ(kivoremote_sendmessage(nullptr, gensym("x"), 0, nullptr, 0, 0, nullptr), -1);
}

// The starting values -2 and -9 differ from what a successful read sets, so an output the reader
// left alone shows in the comparisons.
struct Read {
    long err = -2;
    t_symbol *sel = nullptr;
    std::vector<t_atom> args;
    t_atom_long flags = -9;
    std::string content;
    bool closed = false;
    std::string rest; // what the connection still holds
};

// Reads one message from a fresh connection holding input. The arguments and content are copied
// out before their buffers are freed with sysmem_freeptr. It records whether the reader closed the
// connection and what it left unread.
Read read_one(const std::string &input) {
    MemConnection *c = memconnection_new(input);
    Read r;
    long argc = 0, clen = 0;
    t_atom *argv = nullptr;
    char *content = nullptr;
    r.err = kivoremote_doreadmessage(&c->ob, &r.sel, &argc, &argv, &r.flags, &clen, &content);
    if (argv) r.args.assign(argv, argv + argc);
    if (content) r.content.assign(content, static_cast<size_t>(clen));
    if (argv) sysmem_freeptr(argv);
    if (content) sysmem_freeptr(content);
    r.closed = c->closed;
    r.rest = c->input->substr(c->pos);
    object_free(c);
    return r;
}

// The types are compared one by one. Symbols that look like numbers ("12", "-3.5", "1e999") must
// come back as symbols, and F(3.0) must stay a float rather than turn into a long.
TEST(RemoteReader, RoundTripsEveryAtomKind) {
    const std::vector<t_atom> args = {L(-7),       L(LLONG_MAX), F(2.5),       Y("plain"),    Y("two words"), Y("a\"b\\c"),
                                      Y("a\nb\rc"), Y("12"),     Y("-3.5"),    Y(""),         Y("<unknown>"), Y("semi;colon,"), F(3.0), F(-0.0001), F(1e20), Y("1e999")};
    const Read r = read_one(wire(gensym("object_method_typed"), args, 1, std::string("x\0y", 3)));
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(r.sel, gensym("object_method_typed"));
    EXPECT_EQ(r.flags, 1);
    EXPECT_EQ(r.content, std::string("x\0y", 3));
    ASSERT_EQ(r.args.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        ASSERT_EQ(atom_gettype(&r.args[i]), atom_gettype(&args[i])) << i;
        if (atom_gettype(&args[i]) == AT_SYM) EXPECT_STREQ(atom_getsym(&r.args[i])->name, atom_getsym(&args[i])->name) << i;
        else if (atom_gettype(&args[i]) == AT_LONG) EXPECT_EQ(atom_getlong(&r.args[i]), atom_getlong(&args[i])) << i;
        else EXPECT_DOUBLE_EQ(atom_getfloat(&r.args[i]), atom_getfloat(&args[i])) << i;
    }
    // An atom of type AT_NOTHING is sent as if a method had filled no value. It reads back as the
    // symbol "<unknown>", the same as Y("<unknown>") in the list above.
    t_atom empty;
    empty.type = AT_NOTHING;
    empty.value.w_long = 0;
    const Read u = read_one(wire(gensym("r"), {L(0), empty}));
    ASSERT_EQ(u.args.size(), 2u);
    EXPECT_EQ(atom_getsym(&u.args[1]), gensym("<unknown>")) << "a method that filled no value";
}

TEST(RemoteReader, ReadsWhatPeersSend) {
    using namespace std::string_literals;
    // Anything on the line before "remote " is ignored, and the content block after the line is
    // read by its announced length.
    const Read junk = read_one("junk remote content-length 5 message object_get \"kivo\"\0\r\nabcde\r\n"s);
    EXPECT_EQ(junk.err, 0);
    EXPECT_EQ(junk.sel, gensym("object_get"));
    EXPECT_EQ(junk.content, "abcde");
    ASSERT_EQ(junk.args.size(), 1u);
    EXPECT_EQ(atom_getsym(&junk.args[0]), gensym("kivo"));

    // Flags without content-length leave the content empty.
    const Read flagsonly = read_one("remote flags 1 message x 3\0\r\n"s);
    EXPECT_EQ(flagsonly.err, 0);
    EXPECT_EQ(flagsonly.flags, 1);
    EXPECT_TRUE(flagsonly.content.empty());

    const Read blanks = read_one("\r\n\r\nremote message ping\r\n"s);
    EXPECT_EQ(blanks.sel, gensym("ping")) << "empty lines are skipped";
    EXPECT_TRUE(blanks.args.empty());

    // Bare words without quotes read back as symbols.
    const Read unquoted = read_one("remote message object_get kivo\r\n");
    ASSERT_EQ(unquoted.args.size(), 1u);
    EXPECT_EQ(atom_getsym(&unquoted.args[0]), gensym("kivo"));

    // The reader truncates a long selector to 2,047 characters, just as the writer does.
    const Read longsel = read_one("remote message " + std::string(3000, 'z') + "\r\n");
    EXPECT_EQ(longsel.sel, gensym(std::string(2047, 'z').c_str()));
}

// rest shows how far the reader got. In the third case the 3 announced bytes "abc" are consumed
// even though the line lacks "message ", leaving "\r\nnext\n". Only the oversized block closes the
// connection, and its bytes stay unread.
TEST(RemoteReader, RefusesMalformedLinesAndKeepsTheStreamInStep) {
    using namespace std::string_literals;
    struct Case {
        const char *what;
        std::string input;
        std::string rest;   // what must be left unread
        bool closed;
    } cases[] = {
        {"no \"remote \"", "hello world\r\nnext\n", "next\n", false},
        {"flags without a further blank", "remote flags 1\r\n", "", false},
        {"no \"message \": the announced block is still consumed", "remote content-length 3 mess x\r\nabc\r\nnext\n", "\r\nnext\n", false},
        {"a block that ends early", "remote content-length 10 message x\r\nabc", "", false},
        {"a block past the cap is refused unread", "remote content-length 999999999999 message x\r\nabc", "abc", true},
        {"the end of the stream", "", "", false},
        {"a line without its end", "remote message x", "", false},
    };
    for (const Case &c : cases) {
        const Read r = read_one(c.input);
        EXPECT_NE(r.err, 0) << c.what;
        EXPECT_EQ(r.sel, nullptr) << c.what;
        EXPECT_TRUE(r.args.empty()) << c.what;
        EXPECT_EQ(r.rest, c.rest) << c.what;
        EXPECT_EQ(r.closed, c.closed) << c.what;
    }
    // sel starts as a non-null marker. Even with every other output null, a null connection
    // returns -1.
    t_symbol *sel = reinterpret_cast<t_symbol *>(1);
    EXPECT_EQ(kivoremote_doreadmessage(nullptr, &sel, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

// Null outputs drop those parts of the message. The announced 2-byte block "xy" is still consumed,
// so the next read finds "remote message b".
TEST(RemoteReader, NullOutParametersSkipThatPart) {
    using namespace std::string_literals;
    MemConnection *c = memconnection_new("remote content-length 2 message a 1 2\0\r\nxy\r\nremote message b\r\n"s);
    t_symbol *sel = nullptr;
    EXPECT_EQ(kivoremote_doreadmessage(&c->ob, &sel, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sel, gensym("a"));
    EXPECT_EQ(kivoremote_doreadmessage(&c->ob, &sel, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sel, gensym("b")) << "the unwanted block was still read";
    object_free(c);
}

// Seeded random streams made of protocol fragments and noise: whatever a
// peer sends, reads end, stay inside the input and deliver a selector
// exactly when they succeed.
TEST(RemoteReader, SurvivesRandomStreams) {
    const std::vector<std::string> pieces = {"remote ", "flags ", "content-length ", "message ", "object_get", " ", "\"", "\\",
                                             "\r", "\n", "\r\n", std::string(1, '\0'), "-1", "5", "99999999999999999999", "1e999",
                                             "abc", "\"kivo\"", "\t"};
    // A fixed seed gives the same 3,000 inputs on every run, so a failing round number reproduces.
    std::mt19937 rng(84);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        // Each input has up to 23 parts, and about one part in five is a random byte instead of a
        // fragment.
        const int n = static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i) {
            if (rng() % 5 == 0) input.push_back(static_cast<char>(rng() & 0xff));
            else input += pieces[rng() % pieces.size()];
        }
        MemConnection *c = memconnection_new(input);
        // At most 32 reads are made per input. Reading stops at the end of the input, after a
        // close, or (below) when a read consumes nothing, so a reader that makes no progress
        // cannot spin forever.
        for (int k = 0; k < 32 && c->pos < c->input->size() && !c->closed; ++k) {
            const size_t before = c->pos;
            t_symbol *sel = nullptr;
            long argc = 0, clen = 0;
            t_atom *argv = nullptr;
            char *content = nullptr;
            t_atom_long flags = 0;
            long err = kivoremote_doreadmessage(&c->ob, &sel, &argc, &argv, &flags, &clen, &content);
            ASSERT_LE(c->pos, c->input->size());
            // A selector must come back exactly when the read succeeds.
            ASSERT_EQ(err == 0, sel != nullptr) << round;
            if (argv) sysmem_freeptr(argv);
            if (content) sysmem_freeptr(content);
            if (c->pos == before) break;
        }
        object_free(c);
    }
}

// ---- the socket underneath

struct Pair {
    // peer is the test's end of the pair and sock wraps the other end. If socketpair fails, sock
    // stays null.
    int peer = -1;
    kivo::platform::StreamSocket *sock = nullptr;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        peer = fds[0];
        sock = new kivo::platform::StreamSocket("", "", fds[1], kivo::platform::StreamSocket::kLocal, -1);
    }
    ~Pair() {
        delete sock;
        if (peer >= 0) close(peer);
    }
    // The whole string must go out in one write call, or the test fails.
    void send(const std::string &s) const { ASSERT_EQ(::write(peer, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

TEST(StreamSocket, ReadsLinesAndBlocks) {
    struct Case {
        const char *input;
        const char *line;
    } cases[] = {{"ab\r\n", "ab"}, {"a\rb\n", "ab"}, {"\n", ""}, {"\r\r\rx\r\n", "x"}};
    for (const Case &c : cases) {
        Pair p;
        p.send(c.input);
        std::string line;
        EXPECT_EQ(p.sock->readLine(&line, 100, 1000), 0) << c.input;
        EXPECT_EQ(line, c.line) << c.input;
        EXPECT_EQ(line.size(), std::strlen(c.line));
    }
    // A block read after a line takes what the line left in the buffer first.
    Pair p;
    // The block is sent from a second thread, because a write this large can block until the
    // reader drains the socket.
    std::string big(200000, 'b');
    // Shutting down the write side ends the stream, so the reads after "tail" see the end.
    std::thread writer([&] { p.send("head\n" + big + "tail"); shutdown(p.peer, SHUT_WR); });
    std::string line;
    EXPECT_EQ(p.sock->readLine(&line, 100, 5000), 0);
    std::string block(big.size(), 0);
    // The full 200,000 bytes arrive in one call. They join what readLine had already buffered with
    // what is still in the socket.
    EXPECT_EQ(p.sock->read(block.data(), block.size(), 5000), static_cast<long>(big.size()));
    EXPECT_EQ(block, big);
    char tail[10];
    // 10 bytes are asked for and only the 4 of "tail" remain before the end.
    EXPECT_EQ(p.sock->read(tail, sizeof tail, 5000), 4) << "fewer bytes at the end of the stream";
    writer.join();
    // Once the stream has ended, readLine returns -1.
    EXPECT_EQ(p.sock->readLine(&line, 100, 100), -1);
}

TEST(StreamSocket, CapsLinesAndGivesUpOnSilence) {
    Pair p;
    std::thread writer([&] { p.send(std::string(5000, 'x') + "\n"); });
    std::string line;
    // A 5,000-byte line against a cap of 4,096 gives -2 and leaves the output empty.
    EXPECT_EQ(p.sock->readLine(&line, 4096, 5000), -2) << "past the cap";
    EXPECT_TRUE(line.empty());
    writer.join();

    Pair quiet;
    // With no data at all, both readLine and read must give up with -1 well inside two seconds.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(quiet.sock->readLine(&line, 100, 50), -1);
    char b;
    EXPECT_EQ(quiet.sock->read(&b, 1, 50), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    Pair partial;
    partial.send("abc");
    shutdown(partial.peer, SHUT_WR);
    // Text that ends without an LF still gives -1 but is stored in line.
    EXPECT_EQ(partial.sock->readLine(&line, 100, 1000), -1);
    EXPECT_EQ(line, "abc") << "the partial line is handed over";
}

TEST(StreamSocket, LocalFolderRules) {
    const std::string base = "/tmp/kivo-remote-test-" + std::to_string(getpid());
    struct Case {
        const char *what;
        std::string path;
        int premode; // make the folder first with this mode (0: not)
        bool ok;
    } cases[] = {
        {"a fresh folder in /tmp", base + "-a/sock", 0, true},
        {"an existing folder of mode 0755", base + "-b/sock", 0755, true},
        {"a folder of another mode", base + "-c/sock", 0700, false},
        {"a folder open to everyone", base + "-d/sock", 0777, false},
        {"a parent that is not sticky and the superuser's", base + "-e/inner/sock", 0755, false},
        {"104 bytes", "/tmp/" + std::string(99, 'p'), 0, false},
        {"fewer than two separators", "sock", 0, false},
    };
    for (const Case &c : cases) {
        // folder is the path up to its last slash, so base+"-e/inner/sock" gives base+"-e/inner".
        // In the mkdir calls, find('/', 5) then cuts at the slash after "/tmp/...", creating
        // base+"-e" first. For one-level folders find gives npos and both mkdirs name the same
        // folder.
        const std::string folder = c.path.substr(0, c.path.rfind('/'));
        if (c.premode) {
            ::mkdir(folder.substr(0, folder.find('/', 5)).c_str(), 0755);
            ::mkdir(folder.c_str(), 0755);
            ::chmod(folder.c_str(), static_cast<mode_t>(c.premode));
        }
        // The "104 bytes" path is 5 bytes of "/tmp/" plus 99 'p's, and it must be refused. "sock"
        // has no slash at all.
        kivo::platform::StreamSocket listener;
        EXPECT_EQ(listener.createListenerLocal(c.path), c.ok) << c.what;
        if (c.ok) {
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            // On success the folder ends up at mode 0755 and the socket file at 0600.
            EXPECT_EQ(st.st_mode & 07777, 0755u) << c.what;
            ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what << ": only this user may connect";
            kivo::platform::StreamSocket client;
            // A real connect, accept and one line through the new socket confirm that the listener
            // works.
            EXPECT_TRUE(client.connectLocal("localhost", c.path, 100));
            std::unique_ptr<kivo::platform::StreamSocket> peer(listener.waitForNextConnection());
            ASSERT_NE(peer, nullptr);
            EXPECT_EQ(client.write("hi\n", 3), 3);
            std::string line;
            EXPECT_EQ(peer->readLine(&line, 10, 1000), 0);
            EXPECT_EQ(line, "hi");
            listener.close();
            // close() also removes the socket file from the folder.
            EXPECT_NE(::access(c.path.c_str(), F_OK), 0) << "the socket file goes with the listener";
        }
        ::unlink(c.path.c_str());
        ::rmdir(folder.c_str());
        ::rmdir(folder.substr(0, folder.find('/', 5)).c_str());
    }
    // A stale socket file of a crashed process is replaced.
    const std::string stale = base + "-f/sock";
    ::mkdir((base + "-f").c_str(), 0755);
    // A plain file is placed at the socket path before listening.
    FILE *f = std::fopen(stale.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    {
        kivo::platform::StreamSocket listener;
        // The inner scope destroys the listener before the folder is removed.
        EXPECT_TRUE(listener.createListenerLocal(stale));
    }
    ::rmdir((base + "-f").c_str());
    kivo::platform::StreamSocket tooLong;
    // connectLocal refuses the same 104-byte path that the listener refused.
    EXPECT_FALSE(tooLong.connectLocal("localhost", "/tmp/" + std::string(99, 'p'), 100));
}

TEST(StreamSocket, WakingAListenerEndsItsAcceptPromptly) {
    kivo::platform::StreamSocket listener;
    // Port 0 asks for any free port, and boundPort must then report the one actually bound.
    ASSERT_TRUE(listener.createListener(0));
    EXPECT_GT(listener.boundPort(), 0);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // wakeListener, called from another thread, makes the blocked waitForNextConnection return
        // null.
        listener.wakeListener();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(listener.waitForNextConnection(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    waker.join();
}

// The scheme before "://" is dropped and the host and port are split at ':'. A port left empty
// reads as 0. A URL with neither "://" nor ':' goes whole into name, with an empty host and port
// 0.
TEST(RemoteUrls, SplitsPeerUrlsAndPlacesLocalSockets) {
    struct Case {
        const char *url, *host;
        long port;
        const char *name;
    } cases[] = {
        {"kivoremote://127.0.0.1:7401", "127.0.0.1", 7401, ""},
        {"kdl64_733", "", 0, "kdl64_733"},
        {"x://localhost:80", "localhost", 80, ""},
        {"host:", "host", 0, ""},
    };
    for (const Case &c : cases) {
        char host[64], name[64];
        long port = -1;
        EXPECT_EQ(tcpconnection_grokurl(c.url, host, sizeof host, &port, name, sizeof name), 0) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(name, c.name) << c.url;
    }
    char host[8], name[8];
    long port;
    // A scheme with nothing after it has no host and fails with -1.
    EXPECT_EQ(tcpconnection_grokurl("kivoremote://", host, sizeof host, &port, name, sizeof name), -1);
    char path[256];
    // With 1, the name is placed in a per-user folder under /tmp, keyed by the effective user id.
    // With 0, the given path is used unchanged.
    tcpconnection_getsocketpath("kdl64_733_LS", 1, path, sizeof path);
    EXPECT_EQ(std::string(path), "/tmp/com.morvane." + std::to_string(geteuid()) + "/kdl64_733_LS");
    tcpconnection_getsocketpath("/tmp/x", 0, path, sizeof path);
    EXPECT_STREQ(path, "/tmp/x");
}

} // namespace unit_web_protocol
