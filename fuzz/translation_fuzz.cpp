// libFuzzer target for the translation tables: the bytes are read in both
// table forms. Every pair read must come from the text (no key or value
// longer than it plus the spaces that percent signs add), and reading the
// same text again must give the same pairs.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs read(const std::string &text, bool csv) {
    Pairs out;
    auto store = [&](const std::string &k, const std::string &v) { out.emplace_back(k, v); };
    if (csv)
        kivo::prefs::parse_csv_pairs(text.data(), text.size(), store);
    else
        kivo::prefs::parse_quoted_pairs(text.data(), text.size(), store);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (bool csv : {false, true}) {
        const Pairs first = read(text, csv);
        for (const auto &p : first) check(p.first.size() <= 2 * size && p.second.size() <= 2 * size);
        check(read(text, csv) == first);
    }
    return 0;
}
