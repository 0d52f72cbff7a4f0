/*
 * The native alert.
 *
 * Invariants:
 * - An alert shows as a window only where one can be answered: dialogs not
 *   suppressed (a headless run suppresses them) and the toolkit's window
 *   hook shows it (a running application with a display, on its message
 *   thread). Everywhere else it is written to the console and answered
 *   with its default button; no alert is silent and none blocks a run
 *   that nobody watches.
 * - Codes: first button 1, second 3, third 2.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "kivo/alerts.h"
#include "kivo/post.h"
#include "platform/alert.h"
#include "platform/dialog_hook.h"
#include "platform/platform_hooks.h"

namespace {

constexpr long kCodes[3] = {1, 3, 2};

t_sysdialog_hook g_hook = nullptr; // main thread

bool present(const char *s) { return s && *s; }

// An alert that ends without a button: the third button's code when there
// is one, else the second's.
long other_ending(const char *b3) { return present(b3) ? 2 : 3; }

long answer_unseen(const char *text, const char *explanation, const char *titles[3],
                   const long enabled[3]) {
    int chosen = -1;
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        if (!present(titles[i])) continue;
        ++count;
        if (chosen < 0 && enabled[i]) chosen = i;
    }
    std::string line = text ? text : "";
    if (present(explanation)) {
        line += line.empty() ? "" : " (";
        line += explanation;
        if (present(text)) line += ")";
    }
    if (count > 1) {
        line += " [answered \"";
        line += chosen >= 0 ? titles[chosen] : "";
        line += "\"]";
    }
    // The text is shown as it stands, never used as a format.
    error("%s", line.c_str());
    return chosen >= 0 ? kCodes[chosen] : other_ending(titles[2]);
}

} // namespace

t_platform_hooks g_platform_hooks = {};

// Set by a headless run and by tests: no dialog shows.
long g_kivo_testing_dialogsuppress = 0;

namespace kivo::platform {

t_sysdialog_hook dialog_testhook() { return g_hook; }

bool dialog_asked(t_sysdialog_query &query) {
    query.shown = 0;
    return g_hook && g_hook(&query);
}

} // namespace kivo::platform

extern "C" long cocoa_utils_advise(void *view, const char *text, const char *explanation,
                                   const char *b1, const char *b2, const char *b3,
                                   long enable1, long enable2, long enable3) {
    const char *titles[3] = {present(b1) ? b1 : "OK", b2, b3};
    const long enabled[3] = {enable1, enable2, enable3};
    t_sysdialog_query query{};
    query.kind = SYSDIALOG_KIND_ALERT;
    query.text = text ? text : "";
    query.informative = explanation ? explanation : "";
    for (int i = 0; i < 3; ++i) {
        query.buttons[i] = present(titles[i]) ? titles[i] : nullptr;
        query.enabled[i] = enabled[i];
    }
    if (kivo::platform::dialog_asked(query)) {
        const long pos = query.button;
        if (pos >= 1 && pos <= 3 && query.buttons[pos - 1]) return kCodes[pos - 1];
        return other_ending(titles[2]);
    }
    if (g_platform_hooks.alert_show && !g_kivo_testing_dialogsuppress) {
        const char *const shown[3] = {titles[0], titles[1], titles[2]};
        if (const long code = g_platform_hooks.alert_show(view, text, explanation, shown, enabled, &query))
            return code;
    }
    return answer_unseen(text, explanation, titles, enabled);
}

extern "C" void sysdialog_settesthook(t_sysdialog_hook hook) { g_hook = hook; }
