/*
 * Tests Kivo's console posting functions through PostCapture, which collects every posted row with
 * its kind, text, flags and object, and through an early list that can be taken back directly.
 * Kinds are 0 for post, 1 for error, 2 for warning and 3 for bug; the object_ variants post the
 * same kinds. Other tests cover cutting formatted text, the shared error count, atom posting, the
 * early list's bound, posts from many threads, the standard-stream sink and its row flags,
 * mirroring to the system log, and the per-object speaker marks.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kivo/kivo.h"
#include "support/kivo_test.h"
#include "support/mem_streams.h"
#include "platform/platform.h"
#include "console/post_internal.h"

using kivo::test::PostCapture;

namespace {

// The C library's error() and warn() stay the C library's for the whole
// process (other libraries call them); Kivo's are linked under names of
// their own, and reach the console.
TEST(Post, CLibraryNamesStayTheCLibrarys) {
    // The shared object that holds post is the reference: each plain name must resolve outside it,
    // and each kivo_ name inside it.
    Dl_info ours{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&post), &ours), 0);
    for (const char *name : {"error", "warn"}) {
        SCOPED_TRACE(name);
        void *libc = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(libc, nullptr);
        Dl_info where{};
        ASSERT_NE(dladdr(libc, &where), 0);
        EXPECT_STRNE(where.dli_fname, ours.dli_fname);
        void *kivo = dlsym(RTLD_DEFAULT, (std::string("kivo_") + name).c_str());
        ASSERT_NE(kivo, nullptr);
        ASSERT_NE(dladdr(kivo, &where), 0);
        EXPECT_STREQ(where.dli_fname, ours.dli_fname);
    }
    PostCapture capture;
    // The warn called by name here must reach the capture as one warning row, with its text
    // formatted.
    warn("through %s", "kivo_warn");
    auto got = capture.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 2);
    EXPECT_EQ(got[0].text, "through kivo_warn");
}

TEST(Post, EachFunctionPostsOneRowOfItsKind) {
    PostCapture capture;
    post("plain %d", 1);
    error("bad %s", "thing");
    warn("careful");
    bug("internal %ld", 7L);
    // With a null object the object_ variants still post, in order, and their rows carry no
    // object.
    object_post(nullptr, "op");
    object_error(nullptr, "oe");
    object_warn(nullptr, "ow");
    object_bug(nullptr, "ob");

    auto got = capture.take();
    struct Want {
        long kind;
        const char *text;
    } want[] = {{0, "plain 1"}, {1, "bad thing"}, {2, "careful"}, {3, "internal 7"},
                {0, "op"},      {1, "oe"},        {2, "ow"},      {3, "ob"}};
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].text, want[i].text) << i;
        // Each single call is a complete row on its own.
        EXPECT_EQ(got[i].flags, POST_FLAGS_ROW) << i;
        EXPECT_EQ(got[i].object, nullptr);
    }
}

TEST(Post, FormattedTextIsCutAt2047AndNeverUsedAsAFormatAgain) {
    PostCapture capture;
    std::string big(5000, 'x');
    // Formatting 5000 characters leaves only the first 2047 in the row.
    post("%s", big.c_str());
    // The formatted text holds conversion specifiers; it must come back literally, so the result
    // is not passed through formatting a second time.
    post("%s", "100%d %n %s");
    // poststring takes its text as it is, so a lone % survives.
    poststring("50% %s");

    auto texts = capture.texts(POST_KIND_POST);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::string(2047, 'x'));
    EXPECT_EQ(texts[1], "100%d %n %s");
    EXPECT_EQ(texts[2], "50% %s");
}

TEST(Post, ErrorsAreCountedButWarningsAndBugsAreNot) {
    PostCapture capture;
    errorcount_set(5);
    error("one");
    object_error(nullptr, "two");
    warn("w");
    bug("b");
    post("p");
    // From 5, error and object_error add one each, giving 7; warn, bug and post add nothing.
    EXPECT_EQ(errorcount_get(), 7);
    // Resets the shared count after the check.
    errorcount_set(0);
    EXPECT_EQ(errorcount_get(), 0);
}

TEST(Post, PostatomWritesTheAtomTextAndABlank) {
    PostCapture capture;
    t_atom a[5];
    atom_setlong(&a[0], -42);
    atom_setsym(&a[1], gensym("hello"));
    atom_setfloat(&a[2], 0.5);
    // Only the type is set; a separator has no text to post.
    a[3].type = AT_SEMI;
    std::string huge(4000, 'q');
    atom_setsym(&a[4], gensym(huge.c_str()));
    for (auto &atom : a) postatom(&atom);

    auto texts = capture.texts(POST_KIND_POST);
    ASSERT_EQ(texts.size(), 4u); // the separator has no text and posts nothing
    EXPECT_EQ(texts[0], "-42 ");
    EXPECT_EQ(texts[1], "hello ");
    // Floats print with six decimals, so 0.5 gives "0.500000 ".
    EXPECT_EQ(texts[2], "0.500000 ");
    // A 4000-character symbol plus its blank would pass 2047, so the row keeps only the first 2047
    // 'q's and no blank.
    EXPECT_EQ(texts[3], std::string(2047, 'q')); // bounded, not overflowing
}

TEST(Post, EarlyListKeepsOrderAndIsBounded) {
    PostCapture capture;
    // Posts five rows more than the list holds.
    for (std::size_t i = 0; i < kivo::post::kEarlyListLimit + 5; ++i) post("%zu", i);
    bool overflowed = false;
    auto got = kivo::post::early_take(&overflowed);
    ASSERT_EQ(got.size(), kivo::post::kEarlyListLimit);
    EXPECT_TRUE(overflowed);
    // The list keeps the earliest rows: it starts at "0" and ends at the limit minus one, so the
    // last five are dropped.
    EXPECT_EQ(got.front().text, "0");
    EXPECT_EQ(got.back().text, std::to_string(kivo::post::kEarlyListLimit - 1));

    // Taking the list clears the overflow, and posting works again.
    post("after");
    got = kivo::post::early_take(&overflowed);
    EXPECT_FALSE(overflowed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "after");
}

TEST(Post, PostsFromManyThreadsAreAllKept) {
    PostCapture capture;
    // 8 threads of 500 posts give 4000 rows, none lost.
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) post("t%d %d", t, i);
        });
    for (auto &th : threads) th.join();

    auto texts = capture.texts(POST_KIND_POST);
    ASSERT_EQ(texts.size(), std::size_t(kThreads * kEach));
    // Each thread's posts keep their own order.
    std::vector<int> next(kThreads, 0);
    for (const auto &text : texts) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "t%d %d", &t, &i), 2) << text;
        // next[t] counts the rows already seen from thread t; rows from different threads may
        // interleave.
        EXPECT_EQ(i, next[t]++);
    }
}

// Captures the standard-stream sink into two memory streams.
class StdSink : public ::testing::Test {
protected:
    // The fixture's members are constructed before SetUp, so the capture and memory streams exist
    // when the sink is switched on.
    void SetUp() override { kivo::post::stdsink_enable(true); }
    std::string out() { return streams_.out(); }
    std::string err() { return streams_.err(); }

    PostCapture capture_;
    kivo::test::MemStreams streams_;
};

TEST_F(StdSink, PlainPostsGoToStandardOutputAndTheRestToStandardError) {
    post("hello");
    error("broken");
    warn("careful");
    bug("oops");
    EXPECT_EQ(out(), "hello\n");
    // Each row is one line with a newline added; only kind 0 goes to standard output.
    EXPECT_EQ(err(), "broken\ncareful\noops\n");
}

TEST_F(StdSink, NewlinesAndEmptyTexts) {
    post("%s", "");
    post("\n");
    post("one newline\n");
    post("two newlines\n\n");
    // An empty text and a lone newline write nothing, and a text ending in a newline gets no
    // second one.
    EXPECT_EQ(out(), "one newline\ntwo newlines\n\n");
}

TEST_F(StdSink, RowFlagsMergeTextsIntoOneRow) {
    // NEWROW without ENDROW opens a row that is held back until it ends; texts in one row are
    // joined by a single space.
    object_poststring(nullptr, 0, POST_FLAG_NEWROW | POST_FLAG_TEXT, "first");
    EXPECT_EQ(out(), ""); // still pending
    object_poststring(nullptr, 0, POST_FLAG_TEXT | POST_FLAG_ENDROW, "second");
    EXPECT_EQ(out(), "first second\n");
    object_poststring(nullptr, 0, POST_FLAG_TEXT, "pending");
    // A full row first ends the pending "pending" row, then writes "next" on its own line.
    object_poststring(nullptr, 0, POST_FLAGS_ROW, "next");
    EXPECT_EQ(out(), "first second\npending\nnext\n");
}

TEST(PostMirror, MirrorWritesEachPostOnceAndCpostOnlyToTheLog) {
    PostCapture capture;
    std::vector<std::string> log;
    kivo::platform::syslog_set_sink([&](std::string_view text) { log.emplace_back(text); });

    // cpost goes only to the log sink, with its text unchanged, and posts no row.
    cpost("to the log only\n");
    EXPECT_TRUE(capture.take().empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "to the log only\n");

    log.clear();
    post("not mirrored");
    // Posts are not mirrored until set_mirror(true).
    EXPECT_TRUE(log.empty());

    kivo::post::set_mirror(true);
    post("p");
    error("e");
    warn("w");
    object_post(nullptr, "o");
    kivo::post::set_mirror(false);
    // Each mirrored post becomes one log entry with a newline added.
    EXPECT_EQ(log, (std::vector<std::string>{"p\n", "e\n", "w\n", "o\n"}));
    EXPECT_EQ(capture.take().size(), 5u); // with "not mirrored"

    // Removes the sink so that later tests do not write into this vector.
    kivo::platform::syslog_set_sink({});
}

} // namespace

// The marks are kept per object, whatever else falls in the same slot of
// the quick check: thousands of addresses share its slots, and forgetting
// one must leave its neighbours marked. The addresses are never read.
TEST(PostSpeakers, ForgettingOneObjectLeavesTheOthersMarked) {
    // 4096 addresses 16 bytes apart in one block are all distinct.
    constexpr size_t kCount = 4096;
    std::vector<char> block(kCount * 16);
    auto at = [&](size_t i) { return reinterpret_cast<t_object *>(block.data() + 16 * i); };
    for (size_t i = 0; i < kCount; i++) kivo::post::speaker_mark(at(i));
    // Marking at(0) twice still gives one mark: it is forgotten once below, and the next forget on
    // it returns false.
    kivo::post::speaker_mark(at(0)); // marked twice, still one mark
    for (size_t i = 0; i < kCount; i += 2) EXPECT_TRUE(kivo::post::speaker_forget(at(i))) << i;
    // After the even indices are forgotten, only the odd ones are still marked.
    for (size_t i = 0; i < kCount; i++) EXPECT_EQ(kivo::post::speaker_forget(at(i)), i % 2 == 1) << i;
    // Every address is now unmarked, so each forget returns false.
    for (size_t i = 0; i < kCount; i++) EXPECT_FALSE(kivo::post::speaker_forget(at(i))) << i;
}
