// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: key sequences routed as the main loop routes them (the selected, active pane's
// handler, then the global keys), interleaved with layouts of every size from 1x1 to 300x100, over
// a small library loaded from a real directory tree. Curses runs on /dev/null so every active
// pane's updater draws after every key, and after every key the state must keep what the modules
// promise (session.h).
//
// Input bytes, one key each:
//   0x00-0x7f  that key code (0 is an idle turn)
//   0x80-0x8f  a curses function key: arrows, paging, Home/End, Backspace, and codes nobody handles;
//              0x8e is the start of a mouse report: the next byte chooses its form (even: ESC [ M,
//              odd: ESC [ <) and the bytes after it are the report's, read as the terminal's would
//              be, until the report is whole or cannot be (the input's end stands for a report cut
//              short); the report is acted on as the main loop does, then a turn draws and checks
//   0x90-0x97  a character outside ASCII, or a value beyond any character
//   0x98-0x9f  a layout: the next two bytes give columns and rows, mostly up to 100x40 (drawing a
//              large screen is slow), from 0xe0 up to 300 columns and 100 rows
//   0xa0-0xaf  a burst: the next byte + 1 times the key after it
//   0xb0-0xff  the keys that matter most, densely: Enter, Space, ':', '/', Tab, Escape, Up, Down,
//   ...
// The first byte chooses the library (bit 0: the loaded one, or an empty one), the names (bit 1:
// ascii or utf8) and the settings (the bits above: mouse, match all, sort name, links, a filter),
// so that every setting runs in each of its values.
// Ctrl-Z is not raised between inputs: acting on it stops the process, the fuzzer with it;
// tests/suspend_test.cpp storms it against the real program instead.
#include <cstdint>

#include "main.h"
#include "session.h"

using namespace vorl;
using namespace vorl::fuzz;

namespace {

const wint_t function_keys[16] = {
    KEY_DOWN, KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_HOME,  KEY_BACKSPACE, KEY_NPAGE, KEY_PPAGE,
    KEY_END,  KEY_DC, KEY_IC,   KEY_F(1),  KEY_ENTER, KEY_BTAB,      KEY_MOUSE_X10, KEY_RESIZE,
};
const wint_t wide_keys[8] = {0xe9, 0xff, 0x3b1, 0x4e2d, 0x1f600, 0xfffd, 0x110000, 0xd800};
const wint_t common_keys[] = {
    CH_ENTER, CH_SPACE, ':',       '/',           CH_TAB,    CH_ESCAPE, CH_CTRL_W, KEY_DOWN,
    KEY_UP,   KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_NPAGE, KEY_PPAGE, KEY_HOME,  KEY_END,
    'a',      's',      'v',       'e',           'q',       'n',       'p',       't',
    '+',      '-',      'b',       ',',           '.',       '<',       '>',       'x',
    CH_NONE};
const size_t n_common = sizeof common_keys / sizeof common_keys[0];

// One key from data[i], advancing i. Layout and burst bytes met here (inside a burst) are common
// keys.
wint_t decode_key(const uint8_t* data, size_t& i)
{
    uint8_t b = data[i++];
    if (b < 0x80)
        return b;
    if (b < 0x90)
        return function_keys[b - 0x80];
    if (b < 0x98)
        return wide_keys[b - 0x90];
    return common_keys[b % n_common];
}

// Every key of the table is one an input can give: a byte below 0x80 is its own key, any other
// code must be among the function keys or the common ones. A key added to the table and not here
// stops the fuzzer at its start, by name.
void check_keys_reachable(void)
{
    for (const struct key_binding& k : key_bindings) {
        bool reachable = k.code < 0x80;
        for (wint_t f : function_keys)
            reachable = reachable || f == k.code;
        for (wint_t c : common_keys)
            reachable = reachable || c == k.code;
        if (!reachable)
            fail(("fuzz oracle lacks key " + key_name(k.code) + " (" + keys_where_name(k.where) +
                  ")")
                     .c_str());
    }
}

// The input's bytes as the terminal's after a report's start; -1 at the input's end.
struct report_bytes {
    const uint8_t* data;
    size_t size;
    size_t* i;
};

int report_byte(void* ctx)
{
    auto* r = static_cast<struct report_bytes*>(ctx);
    return *r->i < r->size ? r->data[(*r->i)++] : -1;
}

// A mouse report from the input: its start, then its bytes until it is whole or broken.
void mouse_turn(const uint8_t* data, size_t size, size_t& i)
{
    wint_t prefix = i < size && (data[i++] & 1) ? KEY_MOUSE_SGR : KEY_MOUSE_X10;
    struct report_bytes bytes = {data, size, &i};
    struct mouse_report r;
    if (mouse_report_read(prefix, report_byte, &bytes, &r)) {
        check(r.x >= 0 && r.y >= 0 && r.button >= 0 && r.button <= 7, "a report's fields");
        mouse_report_act(&r);
    }
    session_turn(CH_NONE);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    check_keys_reachable();
    session_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    session_begin(data[0] & 1, data[0] & 2, data[0] >> 2);
    size_t keys = 0;
    for (size_t i = 1; i < size && keys < 5000;) {
        uint8_t b = data[i];
        if (b >= 0x98 && b < 0xa0) {
            if (i + 2 >= size)
                break;
            uint8_t cb = data[i + 1], rb = data[i + 2];
            session_layout(cb < 0xe0 ? 1 + cb % 100 : 1 + (cb * 9) % 300,
                           rb < 0xe0 ? 1 + rb % 40 : 1 + (rb * 3) % 100);
            session_turn(0);
            i += 3;
        } else if (b >= 0xa0 && b < 0xb0) {
            if (i + 2 >= size)
                break;
            int n = data[i + 1] + 1;
            i += 2;
            wint_t c = decode_key(data, i);
            for (int r = 0; r < n; r++, keys++)
                session_turn(c);
        } else if (b == 0x8e) {
            i++;
            mouse_turn(data, size, i);
            keys++;
        } else {
            session_turn(decode_key(data, i));
            keys++;
        }
    }
    session_end();
    return 0;
}
