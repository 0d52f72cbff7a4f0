// Image surfaces: creation and its bounds, the caller's pixels, file data
// and base64 image text, the image cache, pixel locks, scrolling, drawing
// surfaces into contexts, and saving.
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "graphics_support.h"
#include "kivo_test.h"
#include "console/post_internal.h"
#include "kivo/jgraphics_juce.h"

using namespace kivo::test::graphics;
namespace fs = std::filesystem;

namespace {

// Reads a whole file as bytes; binary mode keeps the PNG and JPEG data unaltered.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of its own for files, with its path identifier.
struct Folder {
    fs::path dir;
    // This is filled in by path_frompathname in the constructor.
    short path = 0;
    Folder() {
        // The process id in the name keeps concurrent test processes apart.
        dir = fs::temp_directory_path() / ("kivo_gfx_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        char name[KIVO_FILENAME_MAX];
        // The folder is converted with a trailing slash, and the returned file name is not used.
        path_frompathname((dir.string() + "/").c_str(), &path, name);
    }
    // Removes everything the test wrote, whenever the Folder goes out of scope.
    ~Folder() { fs::remove_all(dir); }
};

Surface red_square(long size) {
    Surface s = argb(size, size);
    Context g(jgraphics_create(s.get()));
    jgraphics_set_source_rgb(g.get(), 1, 0, 0);
    // Paints every pixel of the new surface opaque red.
    jgraphics_paint(g.get());
    return s;
}

TEST(Surface, CreationAndItsBounds) {
    // A size of zero by zero gives a 1 x 1 surface, not null, and it starts fully transparent.
    Surface one(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 0, 0));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(one.get()), 1);
    EXPECT_EQ(pixel(one.get(), 0, 0), (Px{0, 0, 0, 0}));
    struct Case {
        long w, h;
    } refused[] = {{-1, 10}, {10, -5}, {KIVO_JSURFACE_MAX_SIDE + 1, 1}, {30000, 30000}, {1L << 40, 1}};
    // Each of these must return null: negative sides, a side past the maximum, and areas as large
    // as 30000 x 30000 or 2^40 wide.
    for (const auto &c : refused)
        EXPECT_EQ(jgraphics_image_surface_create(JGRAPHICS_FORMAT_RGB24, c.w, c.h), nullptr) << c.w << "x" << c.h;
    // A null surface reports a width of 0.
    EXPECT_EQ(jgraphics_image_surface_get_width(nullptr), 0);
    Surface rgb(jgraphics_image_surface_create(JGRAPHICS_FORMAT_RGB24, 3, 2));
    EXPECT_EQ(jgraphics_image_surface_get_height(rgb.get()), 2);
    EXPECT_EQ(pixel(rgb.get(), 2, 1).a, 255); // RGB has no alpha
}

TEST(Surface, PixelsClampAndRound) {
    Surface s = argb(2, 2);
    // Components are clamped to the range 0..1 and scaled to 255 with rounding: 2.0 gives 255,
    // -1.0 gives 0 and 0.5 gives 128.
    jgraphics_image_surface_set_pixel(s.get(), 1, 1, {2.0, -1.0, 0.5, 1.0});
    EXPECT_EQ(pixel(s.get(), 1, 1), (Px{255, 0, 128, 255}));
    jgraphics_image_surface_set_pixel(s.get(), 5, 5, {1, 1, 1, 1}); // outside: nothing
    t_jrgba c = {9, 9, 9, 9};
    // Reading outside the image sets the colour to transparent, overwriting the 9s.
    jgraphics_image_surface_get_pixel(s.get(), -1, 0, &c);
    EXPECT_EQ(c.alpha, 0);
}

// Counts release callbacks; each test that uses it resets it first.
int g_released = 0;
// Adds the int that arg points to, so one release of a surface given &one adds 1.
void *count_release(void *arg) {
    g_released += *static_cast<int *>(arg);
    return nullptr;
}

TEST(Surface, CallersPixelsAndPremultiplying) {
    unsigned char px[2 * 4 * 2] = {
        10, 20, 30, 255,  50, 100, 200, 0, // row 0: opaque; transparent with colour
        100, 100, 100, 128, 0, 0, 0, 255,  // row 1: half alpha; opaque black
    };
    int one = 1;
    g_released = 0;
    // The stride of 8 bytes is two 4-byte pixels per row. The premultiply variant rewrites the
    // caller's buffer in place.
    t_jsurface *s = jgraphics_image_surface_create_for_data_premult(
        px, JGRAPHICS_FORMAT_ARGB32, 2, 2, 8, reinterpret_cast<method>(count_release), &one);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(px[0], 10); // opaque pixels unchanged
    EXPECT_EQ(px[4], 0);  // alpha 0 becomes all zero
    EXPECT_EQ(px[6], 0);
    // Half alpha (128) scales 100 to (12800 + 127) >> 8, which is 50.
    EXPECT_EQ(px[8], (100 * 128 + 127) >> 8);
    // Drawing lands in the caller's memory.
    {
        // The block ends the context before the caller's bytes are read.
        Context g(jgraphics_create(s));
        jgraphics_set_source_rgb(g.get(), 0, 0, 1);
        jgraphics_rectangle(g.get(), 1, 1, 1, 1);
        jgraphics_fill(g.get());
    }
    // Byte 12 belongs to pixel (1, 1): row 1 starts at 8, and column 1 adds 4.
    EXPECT_GE(px[12], 250); // blue byte of pixel (1, 1)
    // The release function runs only when the surface is destroyed, with &one as its argument.
    EXPECT_EQ(g_released, 0);
    jgraphics_surface_destroy(s);
    EXPECT_EQ(g_released, 1);
    // Strides too small for the width are refused.
    EXPECT_EQ(jgraphics_image_surface_create_for_data(px, JGRAPHICS_FORMAT_ARGB32, 2, 2, 4, nullptr, nullptr),
              nullptr);
}

TEST(Surface, Base64RoundTripAndMissingImage) {
    Surface s = red_square(3);
    char *text = nullptr;
    long size = 0;
    // The PNG comes back as base64 text in memory that must be freed with sysmem_freeptr.
    jgraphics_write_image_surface_to_base64(s.get(), JGRAPHICS_FILEFORMAT_PNG, &text, &size);
    ASSERT_NE(text, nullptr);
    // The returned size counts the terminating zero.
    EXPECT_EQ(size, static_cast<long>(std::strlen(text)) + 1);
    EXPECT_EQ(std::strchr(text, '\n'), nullptr);
    // Passing size - 1 gives the text length without the terminator.
    Surface back(jgraphics_image_surface_create_from_base64(text, size - 1));
    sysmem_freeptr(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(back.get()), 3);
    EXPECT_EQ(pixel(back.get(), 2, 2), (Px{255, 0, 0, 255}));

    const char *not_image = "aGVsbG8gd29ybGQK"; // "hello world\n"
    Surface missing(jgraphics_image_surface_create_from_base64(not_image, std::strlen(not_image)));
    ASSERT_NE(missing, nullptr);
    // Text that decodes to something other than an image gives a 512 x 512 grey placeholder, not
    // null.
    EXPECT_EQ(jgraphics_image_surface_get_width(missing.get()), 512);
    EXPECT_EQ(jgraphics_image_surface_get_height(missing.get()), 512);
    EXPECT_EQ(pixel(missing.get(), 100, 100), (Px{128, 128, 128, 255}));
    const char *garbage = "%%%% not base64 at all";
    Surface also(jgraphics_image_surface_create_from_base64(garbage, std::strlen(garbage)));
    EXPECT_EQ(jgraphics_image_surface_get_width(also.get()), 512);
    // Only empty or null text returns null.
    EXPECT_EQ(jgraphics_image_surface_create_from_base64("", 0), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create_from_base64(nullptr, 10), nullptr);
}

TEST(Surface, FileDataRefusesHugeOrBrokenImagesBeforeDecoding) {
    void *data = nullptr;
    long size = 0;
    Surface s = red_square(4);
    jgraphics_write_image_surface_to_filedata(s.get(), JGRAPHICS_FILEFORMAT_PNG, &data, &size);
    // 33 bytes is the 8-byte PNG signature plus the 25-byte IHDR chunk, so a real image must be
    // longer.
    ASSERT_GT(size, 33);
    // The bytes are copied so the buffer can be freed and the copy edited.
    std::string png(static_cast<char *>(data), static_cast<size_t>(size));
    sysmem_freeptr(data);
    Surface ok(jgraphics_image_surface_create_from_filedata(png.data(), png.size()));
    EXPECT_EQ(jgraphics_image_surface_get_width(ok.get()), 4);
    // The header claims 100000 x 100000: refused without allocating it.
    std::string huge = png;
    const unsigned char dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    // Offset 16 is where IHDR's width and height begin: 8 signature bytes, 4 length bytes and 4
    // type bytes.
    std::memcpy(huge.data() + 16, dims, 8);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(huge.data(), huge.size()), nullptr);
    // Cut short and empty data.
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(png.data(), 40), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(png.data(), 0), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(nullptr, 10), nullptr);

    jgraphics_write_image_surface_to_filedata(s.get(), JGRAPHICS_FILEFORMAT_JPEG, &data, &size);
    ASSERT_GT(size, 0);
    Surface jpeg(jgraphics_image_surface_create_from_filedata(data, static_cast<unsigned long>(size)));
    sysmem_freeptr(data);
    // JPEG is lossy, so red is checked as above 240 rather than exactly 255.
    EXPECT_GT(pixel(jpeg.get(), 1, 1).r, 240);
    // A file format value the writer does not know writes nothing and reports a size of 0.
    jgraphics_write_image_surface_to_filedata(s.get(), static_cast<t_jgraphics_fileformat>(7), &data, &size);
    EXPECT_EQ(size, 0);
}

namespace {

// Computes the CRC-32 that PNG chunks carry, bit by bit with the reflected polynomial, with the
// standard starting and final inversion.
uint32_t crc32_of(const std::string &bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Four bytes, most significant first, as PNG stores lengths and sizes.
std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

} // namespace

// A header may announce a picture far larger than its few bytes: each
// format's declared size is checked before anything is decoded, and a
// refusal says why (with the file's name when it came from a file).
// 10,561 x 9,241 is below the surface bound, so it was decoded (seconds
// and hundreds of megabytes for a 29-byte GIF).
TEST(Surface, DeclaredSizesBeyondTheDecodeBoundAreRefused) {
    const std::string gif("GIF89a\x41\x29\x19\x24\x00\x00\x00"
                          "\x2C\x00\x00\x00\x00\x41\x29\x19\x24\x00"
                          "\x02\x02\x4C\x01\x00\x3B",
                          29);
    const std::string ihdr = std::string("IHDR") + be32(10561) + be32(9241) + std::string("\x08\x06\x00\x00\x00", 5);
    // The PNG is the signature, an IHDR of length 13 with its CRC, then an empty IDAT and an IEND,
    // each with a valid CRC. That leaves the declared size as the only thing to refuse.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32_of(ihdr)) +
                            be32(0) + "IDAT" + be32(crc32_of("IDAT")) + be32(0) + "IEND" + be32(crc32_of("IEND"));
    const std::string jpeg("\xFF\xD8"
                           "\xFF\xC0\x00\x0B\x08\x24\x19\x29\x41\x01\x01\x11\x00"
                           "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"
                           "\xFF\xD9",
                           28);
    // 10561 x 9241 is 97,594,201 pixels, about three times the limit of 33,554,432.
    const std::string why = "the image is 10561 x 9241 pixels, more than the limit of 33554432 pixels";
    // Captures posted messages so the refusal text can be compared.
    kivo::test::PostCapture posts;
    for (const auto &[what, bytes] : {std::pair{"gif", gif}, {"png", png}, {"jpeg", jpeg}}) {
        EXPECT_EQ(jgraphics_image_surface_create_from_filedata(bytes.data(), bytes.size()), nullptr) << what;
        EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{why}) << what;
    }

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kvt-bigimage-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The bytes are written to a real file so the message can carry the file name.
    std::ofstream(dir / "big.gif", std::ios::binary) << gif;
    short folder = 0;
    char file[KIVO_FILENAME_MAX];
    // Splits the full name into a folder id and a file name; 0 means success.
    ASSERT_EQ(path_frompathname((dir / "big.gif").c_str(), &folder, file), 0);
    EXPECT_EQ(jgraphics_image_surface_create_from_file("big.gif", folder), nullptr);
    const auto said = posts.texts(POST_KIND_ERROR);
    EXPECT_FALSE(said.empty());
    // Loaded from a file, the message is prefixed with the file name and a colon.
    if (!said.empty()) EXPECT_EQ(said.front(), "big.gif: " + why);
    std::filesystem::remove_all(dir);
}

TEST(Surface, GifFirstImageAndDamagedCodeStreams) {
    // 2 x 2, global palette red, green, blue, white; the last colour is
    // transparent through the graphic control block.
    const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0,
        255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,
        0x21, 0xF9, 4, 1, 0, 0, 3, 0,
        0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0,
        2, 3, 0x44, 0x34, 0x05, 0, 0x3B};
    // The expected pixels are red, green and blue, with the fourth pixel transparent.
    Surface s(jgraphics_image_surface_create_from_filedata(gif, sizeof gif));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(pixel(s.get(), 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(s.get(), 1, 0), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(s.get(), 0, 1), (Px{0, 0, 255, 255}));
    EXPECT_EQ(pixel(s.get(), 1, 1).a, 0);
    // Damaged: a code size past 8 bits, an image offset far outside, codes
    // beyond the table, a frame announcing 65535 x 65535.
    std::vector<std::vector<unsigned char>> bad;
    bad.push_back(std::vector<unsigned char>(gif, gif + sizeof gif));
    bad.back()[43] = 63;
    bad.push_back({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 0, 0x2C, 0, 0,
                   0x52, 0, 0, 1, 0, 1, 0, 0x3F, 2, 2, 0x44, 1, 0, 0x3B});
    bad.push_back(std::vector<unsigned char>(gif, gif + sizeof gif));
    bad.back()[45] = 0xFF;
    bad.back()[46] = 0xFF;
    bad.push_back(std::vector<unsigned char>(gif, gif + sizeof gif));
    bad.back()[38] = bad.back()[39] = bad.back()[40] = bad.back()[41] = 0xFF;
    // A damaged stream may give null or a surface; a surface must still be no wider than 2.
    for (auto &b : bad) {
        Surface d(jgraphics_image_surface_create_from_filedata(b.data(), b.size()));
        if (d) EXPECT_LE(jgraphics_image_surface_get_width(d.get()), 2);
    }
}

TEST(Surface, SavingWritesPngWithResolutionAndReplacesWhole) {
    Folder folder;
    Surface s = red_square(5);
    {
        // A stale file with the same name shows that saving replaces it entirely.
        std::ofstream old(folder.dir / "a.png");
        old << "an older file";
    }
    ASSERT_EQ(jgraphics_image_surface_writepng(s.get(), "a.png", folder.path, 72), 0);
    std::string bytes = read_file(folder.dir / "a.png");
    size_t at = bytes.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    // 37 is the 8-byte signature, plus the 25-byte IHDR chunk, plus the 4 length bytes of pHYs.
    EXPECT_EQ(at, 37u); // right after the header chunk
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at + 4);
    EXPECT_EQ((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3], 2835); // 72 dpi in pixels per metre
    // After the x and y values (4 bytes each), a unit byte of 1 means pixels per metre.
    EXPECT_EQ(p[8], 1);
    Surface back(jgraphics_image_surface_create_from_file("a.png", folder.path));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(pixel(back.get(), 4, 4), (Px{255, 0, 0, 255}));
    ASSERT_EQ(jgraphics_image_surface_writejpeg(s.get(), "b.jpg", folder.path), 0);
    // A JPEG file starts with the bytes FF D8.
    EXPECT_EQ(read_file(folder.dir / "b.jpg").substr(0, 2), "\xFF\xD8");
    int files = 0;
    for (const auto &e : fs::directory_iterator(folder.dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 2); // no temporary left behind
    // A null surface and a missing subfolder both give -1.
    EXPECT_EQ(jgraphics_image_surface_writepng(nullptr, "c.png", folder.path, 72), -1);
    EXPECT_EQ(jgraphics_image_surface_writepng(s.get(), "no/such/folder/c.png", folder.path, 72), -1);
    // Folder id 0 does not lead to the saved file.
    EXPECT_EQ(jgraphics_image_surface_create_from_file("a.png", 0), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create_from_file("none.png", folder.path), nullptr);
}

TEST(Surface, CacheSharesOneSurfacePerFile) {
    Folder folder;
    Surface s = red_square(2);
    ASSERT_EQ(jgraphics_image_surface_writepng(s.get(), "c.png", folder.path, 0), 0);
    t_jsurface *a = jgraphics_image_surface_create_referenced("c.png", folder.path);
    t_jsurface *b = jgraphics_image_surface_create_referenced("c.png", folder.path);
    ASSERT_NE(a, nullptr);
    // Both calls return the very same surface pointer.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
    jgraphics_surface_destroy(a);
    jgraphics_surface_destroy(b); // gone from the cache with its last reference
    // After both destroys, a fresh load starts again at a reference count of 1.
    t_jsurface *c = jgraphics_image_surface_create_referenced("c.png", folder.path);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->refCount, 1);
    jgraphics_surface_destroy(c);
}

TEST(Surface, LocksScrollClearAndOffsets) {
    Surface s = red_square(10);
    long line = 0, step = 0;
    // A 5 x 5 lock at (8, 8) reaches past the 10 x 10 image, and a LONG_MAX width does too, so
    // both locks return null.
    EXPECT_EQ(jgraphics_image_surface_lockpixels(s.get(), 8, 8, 5, 5, &line, &step), nullptr);
    EXPECT_EQ(jgraphics_image_surface_lockpixels(s.get(), 1, 1, LONG_MAX, 1, &line, &step), nullptr);
    unsigned char *p = jgraphics_image_surface_lockpixels(s.get(), 2, 3, 2, 2, &line, &step);
    ASSERT_NE(p, nullptr);
    // Each pixel takes 4 bytes.
    EXPECT_EQ(step, 4);
    // The pointer starts at the lock's origin, so these four bytes are pixel (2, 3).
    std::memset(p, 0, 4); // pixel (2, 3)
    const unsigned char *r = jgraphics_image_surface_lockpixels_readonly(s.get(), 0, 0, 1, 1, &line, &step);
    EXPECT_NE(r, nullptr); // the first lock was released
    jgraphics_image_surface_unlockpixels_readonly(s.get(), r);
    EXPECT_EQ(pixel(s.get(), 2, 3).a, 0);

    // Clears rows 0 and 1 across the full width.
    jgraphics_image_surface_clear(s.get(), 0, 0, 10, 2);
    EXPECT_EQ(pixel(s.get(), 5, 1).a, 0);
    EXPECT_EQ(pixel(s.get(), 5, 2).a, 255);
    jgraphics_image_surface_clear(s.get(), -100, -100, 1L << 40, 1); // held to the image
    // A start near LONG_MAX lies wholly outside the image, so the row below stays untouched.
    jgraphics_image_surface_clear(s.get(), LONG_MAX - 1, 0, LONG_MAX, 5);
    EXPECT_EQ(pixel(s.get(), 5, 2).a, 255);
    // Extreme amounts with no path out; the scroll only has to return.
    jgraphics_image_surface_scroll(s.get(), 0, 0, LONG_MAX, 10, LONG_MIN, 1L << 40, nullptr);

    Surface big = red_square(100);
    jgraphics_image_surface_clear(big.get(), 0, 0, 100, 1);
    t_jpath *uncovered = nullptr;
    // Scrolling down by 10 leaves rows 0 to 9 uncovered, and that band is handed back as a path.
    jgraphics_image_surface_scroll(big.get(), 0, 0, 100, 100, 0, 10, &uncovered);
    ASSERT_NE(uncovered, nullptr);
    Bounds b = bounds(elems(uncovered));
    EXPECT_EQ(b.x1, 0);
    EXPECT_EQ(b.y1, 0);
    EXPECT_EQ(b.x2, 100);
    EXPECT_EQ(b.y2, 10);
    jgraphics_path_destroy(uncovered);
    EXPECT_EQ(pixel(big.get(), 50, 10).a, 0); // the cleared row moved down

    double x = -1, y = -1;
    jgraphics_surface_set_device_offset(s.get(), 2.5, 3);
    // Either out pointer may be null.
    jgraphics_surface_get_device_offset(s.get(), &x, nullptr);
    jgraphics_surface_get_device_offset(s.get(), nullptr, &y);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(y, 3);
}

TEST(Surface, DrawingIntoAContext) {
    Surface src = red_square(2);
    Surface dst = argb(10, 10);
    Context g(jgraphics_create(dst.get()));
    // The 2 x 2 source is scaled into the 4 x 4 destination at (2, 2), covering pixels 2 to 5.
    jgraphics_image_surface_draw(g.get(), src.get(), {0, 0, 2, 2}, {2, 2, 4, 4});
    EXPECT_EQ(pixel(dst.get(), 5, 5), (Px{255, 0, 0, 255}));
    // The point (6, 6) lies past the destination rectangle.
    EXPECT_EQ(pixel(dst.get(), 6, 6).a, 0);
    jgraphics_translate(g.get(), 7, 7);
    // The source is drawn at its own size at the translated origin (7, 7), covering pixels 7 and
    // 8.
    jgraphics_image_surface_draw_fast(g.get(), src.get());
    EXPECT_EQ(pixel(dst.get(), 8, 8).r, 255);
    EXPECT_EQ(pixel(dst.get(), 9, 9).a, 0);
    // The source can be a surface too, placed at a point.
    Surface dst2 = argb(10, 10);
    Context h(jgraphics_create(dst2.get()));
    // The source's origin is placed at (4, 4), so the red square exactly fills the 2 x 2 rectangle
    // there.
    jgraphics_set_source_surface(h.get(), src.get(), 4, 4);
    jgraphics_rectangle(h.get(), 4, 4, 2, 2);
    jgraphics_fill(h.get());
    EXPECT_EQ(pixel(dst2.get(), 4, 4).r, 255);
    EXPECT_EQ(pixel(dst2.get(), 3, 3).a, 0);
}

TEST(Surface, RoundingHalvesUpward) {
    struct Case {
        double in;
        long out;
    } cases[] = {{0.5, 1}, {-0.5, 0}, {1.4999, 1}, {2.5, 3}, {-2.5, -2}, {NAN, 0}};
    // Halves round upward: 2.5 gives 3, while -0.5 gives 0 and -2.5 gives -2. NaN gives 0.
    for (const auto &c : cases) EXPECT_EQ(jgraphics_round(c.in), c.out) << c.in;
}

} // namespace
