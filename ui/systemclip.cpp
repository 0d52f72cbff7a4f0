/*
 * The system clipboard.
 *
 * Invariants:
 * - With an X server, text is the UI library's clipboard and images and
 *   the change count are read from the CLIPBOARD selection directly
 *   (platform/x11clip.h). Without one, a private text store stands in,
 *   whose counter grows with every put; it has no images.
 * - Text put on the clipboard is valid UTF-8: invalid bytes become
 *   U+FFFD, so no reader ever sees a broken sequence from us.
 * - An image is decoded only when asked for with a handle, and only within
 *   the byte and pixel bounds; anything else counts as no image.
 */
#include "kivo/systemclip.h"

#include <cstring>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/imagecodec_internal.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/kivo.h"
#include "runtime/mainthread_assert.h"
#include "platform/x11clip.h"

namespace {

long g_patchercontext = 0;

// Without an X server.
std::string g_private_text;
long g_private_changes = 0;

bool use_x11() {
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm && kivo::platform::x11clip_available();
}

// The bytes as UTF-8, each invalid byte replaced by U+FFFD.
std::string valid_utf8(const char *text, size_t length) {
    std::string out;
    out.reserve(length);
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        size_t n = 0;
        uint32_t min = 0;
        if (c < 0x80) n = 1;
        else if (c >= 0xC2 && c < 0xE0) n = 2, min = 0x80;
        else if (c >= 0xE0 && c < 0xF0) n = 3, min = 0x800;
        else if (c >= 0xF0 && c < 0xF5) n = 4, min = 0x10000;
        bool ok = n > 0 && i + n <= length;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; ok && k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok && n > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(text + i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

long put(const char *text, long length) {
    const std::string utf8 = text && length > 0 ? valid_utf8(text, static_cast<size_t>(length)) : std::string();
    if (use_x11()) {
        juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size())));
        // The library leaves its ownership request in its output buffer;
        // reading back asks the server who owns the clipboard, which sends
        // it, so the change number has moved when put returns.
        juce::SystemClipboard::getTextFromClipboard();
    } else {
        g_private_text = utf8;
        ++g_private_changes;
    }
    return 0;
}

} // namespace

namespace juce {

// The UI library's clipboard has no image getter; this is it, over the
// CLIPBOARD selection's "image/png".
bool SystemClipboard_getImageFromClipboard(juce::Image &image, bool load);

bool SystemClipboard_getImageFromClipboard(juce::Image &image, bool load) {
    if (!use_x11()) return false;
    if (!load) return kivo::platform::x11clip_hasimage();
    std::vector<unsigned char> png;
    if (!kivo::platform::x11clip_getpng(png, static_cast<size_t>(SYSTEMCLIP_MAXIMAGEBYTES))) {
        image = juce::Image();
        return false;
    }
    image = kivo::graphics::decode_image(png.data(), png.size());
    if (image.isValid() &&
        static_cast<long long>(image.getWidth()) * image.getHeight() > static_cast<long long>(SYSTEMCLIP_MAXIMAGEPIXELS))
        image = juce::Image();
    return image.isValid();
}

} // namespace juce

extern "C" {

long systemclip_gettext(long *length, t_handle handle) {
    KIVO_ASSERT_MAIN_THREAD();
    std::string text;
    if (use_x11())
        text = juce::SystemClipboard::getTextFromClipboard().toStdString();
    else
        text = g_private_text;
    if (length) *length = static_cast<long>(text.size());
    if (!handle) return -1;
    if (sysmem_resizehandle(handle, static_cast<t_ptr_size>(text.size() + 1)) != 0) {
        if (length) *length = 0;
        return -1;
    }
    std::memcpy(*handle, text.c_str(), text.size() + 1);
    return 0;
}

long systemclip_puttext(const char *text, long length) { return put(text, length); }

long systemclip_puttext_open(const char *text, long length) { return put(text, length); }

long systemclip_getimage(t_handle handle) {
    KIVO_ASSERT_MAIN_THREAD();
    juce::Image image;
    if (!handle) return juce::SystemClipboard_getImageFromClipboard(image, false) ? 0 : -1;
    if (!juce::SystemClipboard_getImageFromClipboard(image, true)) return -1;
    t_jsurface *surface = jgraphics_image_surface_create_from_juce_image(image);
    if (!surface) return -1;
    if (sysmem_resizehandle(handle, sizeof surface) != 0) {
        jgraphics_surface_destroy(surface);
        return -1;
    }
    std::memcpy(*handle, &surface, sizeof surface);
    return 0;
}

long systemclip_clear(void) { return -1; }

long systemclip_changenumber(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (use_x11()) {
        const long count = kivo::platform::x11clip_changecount();
        if (count >= 0) return count;
    }
    return g_private_changes;
}

long systemclip_privatechangenumber(void) { return 0; }

void systemclip_beginpatchercontext(void) { ++g_patchercontext; }

void systemclip_endpatchercontext(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (g_patchercontext > 0) --g_patchercontext;
}

} // extern "C"
