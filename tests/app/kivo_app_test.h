// Helpers of the application object's tests: sending message text the way
// a message box does, and receivers that record what they are sent.
#ifndef KIVO_TESTS_APP_KIVO_APP_TEST_H
#define KIVO_TESTS_APP_KIVO_APP_TEST_H

#include <cstring>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/kivo_internal.h"
#include "kivo/kivo.h"
#include "tests/support/kivo_test.h"
#include "tests/support/message_recorder.h"

namespace kivo::test::app {

using kivo::test::MessageRecorder;
using kivo::test::recorded_args;
using kivo::test::RecordedMessage;

// Evaluates message text with no target, as a message box's "; name ..."
// lines are: each line goes to the object bound to its first symbol.
inline void eval(const std::string &text) {
    t_binbuf *b = binbuf_new();
    t_handle h = sysmem_newhandle(text.size() ? text.size() : 1);
    std::memcpy(*h, text.data(), text.size());
    binbuf_text(b, h, static_cast<t_ptr_size>(text.size()));
    sysmem_freehandle(h);
    binbuf_eval(b, 0, nullptr, nullptr);
    freeobject(reinterpret_cast<t_object *>(b));
}

inline t_object *app() {
    return kivo_getobject();
}

// One message a receiver got, as text: "int 5", "float 2.5", "list 1 2 3",
// "macintosh".
inline std::string describe(t_symbol *s, long argc, t_atom *argv) {
    return std::string(s ? s->name : "?") + recorded_args(std::vector<t_atom>(argv, argv + argc));
}

inline std::string describe(const RecordedMessage &m) {
    return std::string(m.selector ? m.selector->name : "?") + recorded_args(m.atoms);
}

// A receiver bound to a name while it lives.
class Bound {
public:
    explicit Bound(const char *name) : recorder_(name, [this](const RecordedMessage &m) { log.push_back(describe(m)); }) {}
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;
    // Everything received since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;

private:
    MessageRecorder recorder_;
};

} // namespace kivo::test::app

#endif
