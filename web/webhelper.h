/*
 * The web helper process, Kivo's side. Kivo starts itself as
 * `kivo --kivo-web-helper FD FD` on the first page it needs; that process
 * loads the WebKit module and keeps the pages. Records go both ways over
 * one socket pair (web/webkit/webproto.h).
 *
 * Helper states: none --start()--> running --socket closes or the process
 * dies--> gone (every page is told, once; one error is posted) --start()-->
 * running again. stop() at shutdown closes the socket, which ends the
 * helper, and reaps it.
 *
 * Threads: a reader thread receives records and hands them to the main
 * thread in order (deferred); every other call is main-thread only.
 */
#ifndef KIVO_WEB_WEBHELPER_H
#define KIVO_WEB_WEBHELPER_H

#include <cstdint>
#include <string>

#include "kivo/kivo.h"
#include "web/webkit/webproto.h"

namespace kivo::web {

struct WebEvent {
    web_record_header header{};
    std::string payload;
    int fd = -1; // a passed memfd, owned by the receiver of the event
};

// What a page hears of the helper (main thread).
class WebPage {
public:
    virtual ~WebPage() = default;
    virtual void helperEvent(WebEvent &event) = 0;
    // The helper ended: the page no longer exists.
    virtual void helperGone() = 0;
};

namespace helper {

// Starts the helper when none runs. False when it cannot be started.
KIVO_INTERNAL bool start();
KIVO_INTERNAL bool running();
// A fresh page number; the page receives the events of that number.
KIVO_INTERNAL uint32_t add_page(WebPage *page);
KIVO_INTERNAL void remove_page(uint32_t id);
// Sends one record; false when no helper runs.
KIVO_INTERNAL bool send(uint32_t type, uint32_t view, int a = 0, int b = 0, int c = 0, int d = 0, const void *payload = nullptr,
          size_t size = 0);
KIVO_INTERNAL bool send_text(uint32_t type, uint32_t view, const std::string &text, int a = 0, int b = 0, int c = 0);
// Ends the helper and waits for it (shutdown).
KIVO_INTERNAL void stop();
// The helper's process id, or 0 (tests).
KIVO_INTERNAL int pid();
// Tests: takes fd as the socket of a helper that the test itself plays.
KIVO_INTERNAL void adopt(int fd);

} // namespace helper

// The helper process's own entry: runs the module until the socket closes.
KIVO_INTERNAL int helper_main(int fd);

} // namespace kivo::web

#endif
