/*
 * The UI event context of one handler: the UI library tells no listener
 * when a peer begins handling an event, so every handler of the view's
 * components opens its context itself, for exactly its own duration.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_EVENTGUARD_H
#define KIVO_PATCHERVIEW_EVENTGUARD_H

#include "kivo/eventcontext.h"

namespace kivo::pv {

enum class UiEvent : long { Mouse = 0x200, Keyboard = 0x300, Command = 0x100, Paint = 0x302, Window = 0x303 };

class UiEventScope {
public:
    // window: the window object the event belongs to, or null.
    explicit UiEventScope(UiEvent kind, void *window = nullptr)
        : ctx(eventcontext_begin(2, static_cast<long>(kind), nullptr, window)) {}
    ~UiEventScope() {
        if (ctx) eventcontext_end();
    }
    UiEventScope(const UiEventScope &) = delete;
    UiEventScope &operator=(const UiEventScope &) = delete;

private:
    t_eventcontext *ctx;
};

} // namespace kivo::pv

#endif
