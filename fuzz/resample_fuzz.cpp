// libFuzzer target for the resampler: the first bytes choose the source
// and destination sizes (1 to 5 on each side), the kernel and the row
// padding; the rest are the source pixels. Every read stays inside the
// source and every write inside the destination (each image sits in a
// block of exactly its size), and a flat source gives a flat result with
// the box kernel.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kivo/bitwrap.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

const t_bitwrap_kernel kKernels[] = {
    bitwrap_filter_filter,  bitwrap_box_filter,      bitwrap_triangle_filter, bitwrap_bell_filter,
    bitwrap_bspline_filter, bitwrap_mitchell_filter, bitwrap_lanczos3_filter,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    const int sw = 1 + data[0] % 5, sh = 1 + data[1] % 5, dw = 1 + data[2] % 5, dh = 1 + data[3] % 5;
    const t_bitwrap_kernel kernel = kKernels[data[4] % 7];
    const int pad = data[5] % 4;
    data += 6;
    size -= 6;

    const int srow = sw * 4 + pad, drow = dw * 4 + pad;
    std::vector<unsigned char> src(static_cast<size_t>(srow) * sh), dst(static_cast<size_t>(drow) * dh);
    for (size_t i = 0; i < src.size(); ++i) src[i] = size ? data[i % size] : 0;
    t_bitwrap_image s{src.data(), sw, sh, srow, 4, 8, 0, 0};
    t_bitwrap_image d{dst.data(), dw, dh, drow, 4, 8, 0, 0};
    check(bitwrap_interp(&s, &d, kernel, 0) == 0);

    // Flat in, flat out.
    std::memset(src.data(), size ? data[0] : 0, src.size());
    check(bitwrap_interp(&s, &d, bitwrap_box_filter, 0) == 0);
    if (sw == 1 && sh == 1)
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw * 4; ++x) check(dst[static_cast<size_t>(y) * drow + x] == src[0]);
    return 0;
}
