/*
 * The hand-over of one MIDI packet from the scheduler's poll to the MIDI
 * input objects, and the MIDI layer's part of the runtime's hooks.
 *
 * - A real-time byte goes to the real-time bus alone; any other packet goes
 *   whole to the packet bus, then its bytes after the status to the
 *   channel-message parser, then, while a system exclusive message is
 *   open, whole to the sysex bus, which closes at its end byte.
 *
 * Scheduler thread (or the main thread when it polls).
 */
#include "kivo/kivo.h"
#include "objects/objects_init.h"
#include "objects/objects_internal.h"
#include "runtime/runtime_hooks.h"

namespace {

constexpr unsigned char kRealtimeFirst = 0xF8;
constexpr unsigned char kSysexStart = 0xF0;
constexpr unsigned char kSysexEnd = 0xF7;

void midi_dispatch(t_sysmidi_port *p, unsigned char *bytes, long length, t_scheduler *s) {
    if (bytes[0] >= kRealtimeFirst) {
        midiin_sendinput(SYSMIDI_INPUT_REALTIME, s, p, p, bytes, 1);
        return;
    }
    midiin_sendinput(SYSMIDI_INPUT_PACKET, s, p, p, bytes, length);
    unsigned char *data = bytes;
    unsigned char *end = bytes + length;
    if (*data & 0x80) {
        p->kind = (*data >> 4) & 0x7;
        p->channel = (*data & 0xF) + p->offset;
        if (*data == kSysexStart || *data == kSysexEnd)
            p->insysex = 1;
        else
            ++data;
    }
    if (data < end) stdin_sendinput(s, p, p, data);
    if (p->insysex) {
        midiin_sendinput(SYSMIDI_INPUT_SYSEX, s, p, p, bytes, length);
        for (unsigned char *b = bytes; b < end; ++b) {
            if (*b == kSysexEnd) {
                p->insysex = 0;
                break;
            }
        }
    }
}

} // namespace

void objects_register_midi_hooks(void) {
    t_runtime_hooks &h = g_runtime_hooks;
    h.midi_usingdriver = sysmidi_usingdriver;
    h.midi_haspacket = sysmidi_haspacket;
    h.midi_rcvpacket = sysmidi_rcvpacket;
    h.midi_dispatch = midi_dispatch;
    h.midi_init = sysmidi_init;
    h.midi_stop = sysmidi_stop;
}
