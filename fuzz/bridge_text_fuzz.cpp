// libFuzzer target for the script bridge's wire text: whatever a page posts,
// reading it never crashes nor reads past the text, and what was read writes
// back to a text that reads to the same value (bytes that are not UTF-8 as
// U+FFFD).
#include <cstdint>
#include <string>
#include <string_view>

#include "web/bridge/bridge.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace bridge = kivo::web::bridge;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string name;
    bridge::List args;
    if (bridge::decode_message(text, name, args)) {
        // Bytes that are not UTF-8 come back as U+FFFD, so the texts agree
        // from the second writing on.
        std::string name2, name3;
        bridge::List args2, args3;
        check(bridge::decode_message(bridge::encode_message(name, args), name2, args2));
        check(args2.size() == args.size());
        const std::string two = bridge::encode_message(name2, args2);
        check(bridge::decode_message(two, name3, args3));
        check(name3 == name2 && bridge::encode_message(name3, args3) == two);
    }
    bridge::Value v;
    if (bridge::decode_value(text, v)) {
        bridge::Value v2, v3;
        check(bridge::decode_value(bridge::encode_value(v), v2));
        const std::string two = bridge::encode_value(v2);
        check(bridge::decode_value(two, v3));
        check(bridge::encode_value(v3) == two);
        (void)bridge::encode_value(v, true);
    }
    return 0;
}
