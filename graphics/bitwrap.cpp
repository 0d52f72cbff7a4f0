/*
 * Image resampling with a separable filter: every row is filtered to the
 * new width into a float image, then every column of that to the new
 * height. Each destination position's contributors (source index and
 * weight) are computed once per axis and reused along the other axis.
 *
 * Sizes of 1 have no natural scale (the scale divides by the size minus
 * 1): a source of one pixel is copied to every destination position, and
 * a destination of one pixel is the filtered centre of the whole source.
 * Reflection at the edges can still land outside a very small source; such
 * contributors read the nearest edge pixel.
 */
#include "graphics/bitwrap_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <vector>

#include "graphics/graphics_init.h"
#include "kivo/kivo.h"

namespace {

constexpr double kSamplesPerUnit = 16384.0;

struct Known {
    t_bitwrap_kernel kernel;
    double support;
    t_bitwrap_table *table;
};

Known g_known[] = {
    {bitwrap_filter_filter, 1.0, nullptr},   {bitwrap_box_filter, 0.5, nullptr},
    {bitwrap_triangle_filter, 1.0, nullptr}, {bitwrap_bell_filter, 1.5, nullptr},
    {bitwrap_bspline_filter, 2.0, nullptr},  {bitwrap_mitchell_filter, 2.0, nullptr},
    {bitwrap_lanczos3_filter, 3.0, nullptr},
};
std::mutex g_tables_lock;

// count samples of kernel, step apart from 0.
t_bitwrap_table *sample_table(t_bitwrap_kernel kernel, long count, double step) {
    auto *t = new (std::nothrow) t_bitwrap_table;
    if (!t) return nullptr;
    t->values = new (std::nothrow) double[count];
    if (!t->values) {
        delete t;
        return nullptr;
    }
    t->count = count;
    t->step = step;
    for (long i = 0; i < count; ++i) t->values[i] = kernel(static_cast<double>(i) * step);
    return t;
}

t_bitwrap_table *sampled(t_bitwrap_kernel kernel, double support) {
    return sample_table(kernel, static_cast<long>(kSamplesPerUnit * support) + 1, 1.0 / kSamplesPerUnit);
}

double table_lookup(const t_bitwrap_table *t, double x) {
    const double pos = std::fabs(x) / t->step + 0.5;
    if (!(pos < static_cast<double>(t->count))) return 0.0;
    return t->values[static_cast<long>(pos)];
}

struct Contrib {
    int index;
    double weight;
};

// Contributors of every destination position along one axis, flattened:
// position i owns entries [start[i], start[i + 1]).
struct Axis {
    std::vector<int> start;
    std::vector<Contrib> list;
};

int reflect(long j, int size) {
    if (j < 0) j = -j;
    if (j >= size) j = 2L * size - 1 - j;
    if (j < 0) j = 0;
    if (j >= size) j = size - 1;
    return static_cast<int>(j);
}

bool make_axis(Axis &axis, int srcSize, int dstSize, double support, const t_bitwrap_table *t) {
    axis.start.assign(static_cast<size_t>(dstSize) + 1, 0);
    axis.list.clear();
    if (srcSize == 1) {
        for (int i = 0; i < dstSize; ++i) {
            axis.start[i] = i;
            axis.list.push_back({0, 1.0});
        }
        axis.start[dstSize] = dstSize;
        return true;
    }
    double s = dstSize == 1 ? 1.0 / srcSize
                            : static_cast<double>(dstSize - 1) / static_cast<double>(srcSize - 1);
    const bool reduce = s < 1.0;
    const double w = reduce ? support / s : support;
    const long maxContribs = static_cast<long>(2.0 * w + 1.0);
    if (maxContribs <= 0 || static_cast<double>(maxContribs) * dstSize > 4e8) return false;
    try {
        axis.list.reserve(static_cast<size_t>(maxContribs) * dstSize);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (int i = 0; i < dstSize; ++i) {
        axis.start[i] = static_cast<int>(axis.list.size());
        const double c = dstSize == 1 ? (srcSize - 1) / 2.0 : i / s;
        const long lo = static_cast<long>(std::ceil(c - w));
        const long hi = static_cast<long>(std::floor(c + w));
        long kept = 0;
        for (long j = lo; j <= hi && kept < maxContribs; ++j, ++kept) {
            const double weight = reduce ? table_lookup(t, (c - j) * s) * s : table_lookup(t, c - j);
            axis.list.push_back({reflect(j, srcSize), weight});
        }
    }
    axis.start[dstSize] = static_cast<int>(axis.list.size());
    return true;
}

bool image_ok(const t_bitwrap_image *im) {
    return im && im->data && im->width > 0 && im->height > 0 &&
           static_cast<long long>(im->rowbytes) >= 4LL * im->width;
}

} // namespace

extern "C" {

double bitwrap_filter_filter(double x) {
    const double a = std::fabs(x);
    return a < 1.0 ? (2.0 * a - 3.0) * a * a + 1.0 : 0.0;
}

double bitwrap_box_filter(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

double bitwrap_triangle_filter(double x) {
    const double a = std::fabs(x);
    return a < 1.0 ? 1.0 - a : 0.0;
}

double bitwrap_bell_filter(double x) {
    const double a = std::fabs(x);
    if (a < 0.5) return 0.75 - a * a;
    if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
    return 0.0;
}

double bitwrap_bspline_filter(double x) {
    const double a = std::fabs(x);
    if (a < 1.0) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
    if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
    return 0.0;
}

double bitwrap_mitchell_filter(double x) {
    const double a = std::fabs(x);
    if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
    if (a < 2.0) return (-(7.0 / 3.0) * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
    return 0.0;
}

double bitwrap_lanczos3_filter(double x) {
    auto sinc = [](double y) { return y == 0.0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y); };
    return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

t_bitwrap_kernel bitwrap_filter_default(void *, void *) { return bitwrap_mitchell_filter; }

t_bitwrap_table *bitwrap_kernelgen(t_bitwrap_kernel kernel, double support) {
    if (!kernel || !std::isfinite(support) || support <= 0 || support > 4096) return nullptr;
    const long count = static_cast<long>(kSamplesPerUnit * support) + 1;
    return sample_table(kernel, count, support / static_cast<double>(count));
}

void bitwrap_table_free(t_bitwrap_table *t) {
    if (!t) return;
    delete[] t->values;
    delete t;
}

long bitwrap_filter_support(t_bitwrap_kernel kernel, double *support, t_bitwrap_table **table) {
    if (!kernel || !support || !table) return -1;
    {
        std::lock_guard lk(g_tables_lock);
        for (Known &k : g_known) {
            if (k.kernel != kernel) continue;
            // Each table is made on its first use: most runs resample no
            // image, and the seven tables cost a start 14 million
            // instructions and 1.4 MB.
            if (!k.table) k.table = sampled(k.kernel, k.support);
            *support = k.support;
            *table = k.table;
            return k.table ? 0 : -1;
        }
    }
    *table = bitwrap_kernelgen(kernel, *support);
    return *table ? 0 : -1;
}

long bitwrap_interp(t_bitwrap_image *src, t_bitwrap_image *dst, t_bitwrap_kernel kernel,
                    double support) {
    if (!src || !dst || !kernel || src->components != 4 || dst->components != 4 ||
        src->bitspercomponent != dst->bitspercomponent || !image_ok(src) || !image_ok(dst))
        return -1;
    t_bitwrap_table *table = nullptr;
    if (bitwrap_filter_support(kernel, &support, &table) != 0) return -1;
    bool ownTable = true;
    for (const Known &k : g_known)
        if (k.kernel == kernel) ownTable = false;

    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    Axis cols, rows;
    bool ok = make_axis(cols, sw, dw, support, table) && make_axis(rows, sh, dh, support, table);
    if (ownTable) bitwrap_table_free(table);
    if (!ok) return -1;

    // The intermediate image is made a row at a time, when a destination
    // row first needs it, into a small ring: the rows one destination row
    // reads lie close together and move on steadily, so each is made about
    // once, and a whole float copy of the picture (and the page faults of
    // touching it) is never needed.
    long window = 1;
    for (int y = 0; y < dh; ++y) window = std::max<long>(window, rows.start[y + 1] - rows.start[y]);
    const size_t slots = static_cast<size_t>(std::min<long>(window + 1, sh));
    const size_t n = static_cast<size_t>(dw) * 4;
    std::vector<float> ring;
    std::vector<int> slotRow, rowSlot;
    std::vector<double> acc;
    try {
        ring.resize(slots * n);
        slotRow.assign(slots, -1);
        rowSlot.assign(static_cast<size_t>(sh), -1);
        acc.resize(n);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    size_t nextSlot = 0;

    // Source row y filtered to the new width: a sum in double per
    // component, kept as a float, neither rounded nor clamped.
    auto intermediate = [&](int y) -> const float * {
        if (rowSlot[y] >= 0) return ring.data() + static_cast<size_t>(rowSlot[y]) * n;
        const size_t slot = nextSlot;
        nextSlot = (nextSlot + 1) % slots;
        if (slotRow[slot] >= 0) rowSlot[slotRow[slot]] = -1;
        slotRow[slot] = y;
        rowSlot[y] = static_cast<int>(slot);
        const unsigned char *in = src->data + static_cast<ptrdiff_t>(y) * src->rowbytes;
        float *out = ring.data() + slot * n;
        for (int x = 0; x < dw; ++x) {
            double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
            for (int k = cols.start[x]; k < cols.start[x + 1]; ++k) {
                const unsigned char *p = in + static_cast<size_t>(cols.list[k].index) * 4;
                const double w = cols.list[k].weight;
                a0 += p[0] * w;
                a1 += p[1] * w;
                a2 += p[2] * w;
                a3 += p[3] * w;
            }
            out[x * 4] = static_cast<float>(a0);
            out[x * 4 + 1] = static_cast<float>(a1);
            out[x * 4 + 2] = static_cast<float>(a2);
            out[x * 4 + 3] = static_cast<float>(a3);
        }
        return out;
    };

    // Columns to the new height, a whole destination row at a time.
    for (int y = 0; y < dh; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int k = rows.start[y]; k < rows.start[y + 1]; ++k) {
            const float *line = intermediate(rows.list[k].index);
            const double w = rows.list[k].weight;
            for (size_t i = 0; i < n; ++i) acc[i] += line[i] * w;
        }
        unsigned char *out = dst->data + static_cast<ptrdiff_t>(y) * dst->rowbytes;
        for (size_t i = 0; i < n; ++i) {
            const double v = acc[i] + 0.5;
            out[i] = v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<unsigned char>(v);
        }
    }
    return 0;
}

long bitwrap_wrap_gworld(void *, void *, void *, void *, void *) {
    bug("bitwrap_wrap_gworld: not yet supported on x64");
    return -1;
}

long bitwrap_tables_made(void) {
    std::lock_guard lk(g_tables_lock);
    long n = 0;
    for (const Known &k : g_known) n += k.table ? 1 : 0;
    return n;
}

void bitwrap_init(void) {
    // Nothing to build ahead: bitwrap_filter_support makes each filter's
    // table on first use.
}

void bitwrap_quit(void) {
    std::lock_guard lk(g_tables_lock);
    for (Known &k : g_known) {
        bitwrap_table_free(k.table);
        k.table = nullptr;
    }
}

} // extern "C"
