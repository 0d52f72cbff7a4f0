// The clipboard without an X server: the private text store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kivo/kivo.h"
#include "kivo/systemclip.h"

namespace {

class PrivateClipboard : public ::testing::Test {
protected:
    // With DISPLAY unset for the whole suite, there is no X server to reach, and the clipboard
    // uses its private store.
    static void SetUpTestSuite() { unsetenv("DISPLAY"); }
    void SetUp() override { handle = sysmem_newhandle(0); }
    void TearDown() override { sysmem_freehandle(handle); }
    // The handle receives the text plus a terminating NUL, so its size is always the reported
    // length plus one.
    std::string get() {
        long length = -1;
        EXPECT_EQ(systemclip_gettext(&length, handle), 0);
        EXPECT_EQ(static_cast<size_t>(length) + 1, static_cast<size_t>(sysmem_handlesize(handle)));
        return std::string(*handle, static_cast<size_t>(length));
    }
    t_handle handle = nullptr;
};

TEST_F(PrivateClipboard, TextRoundTripsInsideAndOutsideThePatcherContext) {
    const long before = systemclip_changenumber();
    // Only the given length is stored: 5 bytes of "hello world" give "hello".
    ASSERT_EQ(systemclip_puttext("hello world", 5), 0);
    EXPECT_EQ(get(), "hello");
    EXPECT_EQ((*handle)[5], '\0');
    EXPECT_NE(systemclip_changenumber(), before);

    systemclip_beginpatchercontext();
    const long inside = systemclip_changenumber();
    // ü and ï take two bytes each in UTF-8, so the seven characters of "ünïcode" are 9 bytes.
    ASSERT_EQ(systemclip_puttext_open("ünïcode", 9), 0);
    EXPECT_EQ(get(), "ünïcode");
    EXPECT_NE(systemclip_changenumber(), inside);
    systemclip_endpatchercontext();
    EXPECT_EQ(get(), "ünïcode");
    // A second end without a matching begin must not disturb the store.
    systemclip_endpatchercontext(); // unbalanced: harmless

    // Reading changes nothing.
    const long now = systemclip_changenumber();
    get();
    EXPECT_EQ(systemclip_changenumber(), now);
    EXPECT_EQ(systemclip_privatechangenumber(), 0);
    // Clearing answers -1 and leaves the stored text as it was.
    EXPECT_EQ(systemclip_clear(), -1);
    EXPECT_EQ(get(), "ünïcode");
}

TEST_F(PrivateClipboard, LengthWithoutHandleAnswersMinusOne) {
    systemclip_puttext("abc", 3);
    long length = 0;
    // Without a handle the call still reports the length, but it answers -1.
    EXPECT_EQ(systemclip_gettext(&length, nullptr), -1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(systemclip_gettext(nullptr, nullptr), -1);
    EXPECT_EQ(systemclip_gettext(nullptr, handle), 0);
    EXPECT_STREQ(*handle, "abc");
}

// Null text or a length of 0 or less stores an empty text. Each invalid byte becomes U+FFFD (EF BF
// BD), so the four-byte sequence above U+10FFFF gives four replacements, while a valid € passes
// through unchanged.
TEST_F(PrivateClipboard, EmptyNullAndInvalidText) {
    struct Case {
        const char *text;
        long length;
        std::string expected;
    } cases[] = {
        {nullptr, 10, ""},
        {"abc", 0, ""},
        {"abc", -5, ""},
        {"a\xff" "b", 3, "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"x\xE2\x82", 3, "x\xEF\xBF\xBD\xEF\xBF\xBD"},               // cut short
        {"\xED\xA0\x80", 3, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {"\xF4\x90\x80\x80", 4, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
        {"\xE2\x82\xAC", 3, "\xE2\x82\xAC"},
    };
    for (const Case &c : cases) {
        systemclip_puttext(c.text, c.length);
        EXPECT_EQ(get(), c.expected) << (c.text ? c.text : "null");
    }
}

TEST_F(PrivateClipboard, HugeTextRoundTrips) {
    // 8 MiB of text with a newline every 4096 bytes.
    std::string big(8 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';
    ASSERT_EQ(systemclip_puttext(big.data(), static_cast<long>(big.size())), 0);
    EXPECT_EQ(get(), big);
}

TEST_F(PrivateClipboard, NoImages) {
    // Images are never offered, and the handle keeps its size of 0.
    EXPECT_EQ(systemclip_getimage(nullptr), -1);
    EXPECT_EQ(systemclip_getimage(handle), -1);
    EXPECT_EQ(sysmem_handlesize(handle), 0);
}

} // namespace
