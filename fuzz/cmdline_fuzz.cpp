// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: one command line typed and submitted, in execute or search mode. The submitted text
// is checked against what it must do (session.h): a command word looked up exactly, "Unknown
// command: " for any other word, nothing for a blank line; a search landing on the next track whose
// name holds the text, ignoring case, or "Not found: " and the cursor left where it was.
//
// Input: byte 0 picks the mode (bit 0), the library (bit 1), a marked tag narrowing the tracks (bit
// 2), where the track cursor starts (bits 3 to 6) and names ascii or utf8 (bit 7); bits 1 and 2
// together take a small throwaway tree instead, which the tag edits write to (a byte 0x0a there
// submits the line and opens another), and after the input every file laid out in it must still
// be there, whole: no edit removes a file's last link. Each further
// byte is a key: printable ASCII typed as it is, 0x00-0x1f editing keys (Left, Right, Backspace,
// Ctrl-W, Tab, Up, Down, Escape), anything else one of a few words that matter ("save", "set", a
// setting and a value, blanks, a track name, names in other scripts, bind and key names). Enter
// ends the line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "main.h"
#include "session.h"

using namespace vorl;
using namespace vorl::fuzz;

namespace {

const wint_t edit_keys[] = {KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, CH_CTRL_W,
                            CH_TAB,   KEY_UP,    KEY_DOWN,      CH_ESCAPE};
const char* const words[] = {
    "save",     " ",    "  save  ", "jazz Song 1",      "SONG",
    "xxxxxxxx", "\t",   "sa",       "\xce\x95\xce\xbb", "\xe5\xad\x97 \xce\xb5\xce\xbb",
    "\xc3\xbc",  "set",  "help",     "mouse",            "shuffle",
    "on",       "true", "0",        "set repeat",       "names utf8",
    "tag ",     "untag ", "mvtag ", "undo",             " -l ",
    " -p ",     "Calm", "rock",     "jazz",             "a b",
    "..",       "notes", "away",    "rock-link",        "untag -l rock jazz",
    "bind",     "unbind", "tags",   "F5",               "Space",
    "mark \"",  "down", "volume +5", "select tracks",  "Ctrl-",
    "color",    "cursor", "bright", "default",          "bold"};

// Types text: its characters under names utf8 (as a UTF-8 terminal sends them), its bytes
// otherwise.
void type(const std::string& text, bool utf8)
{
    if (!utf8) {
        for (char ch : text)
            session_turn(static_cast<unsigned char>(ch));
        return;
    }
    std::wstring chars(text.size() + 1, L'\0');
    chars.resize(mbstowcs(chars.data(), text.c_str(), chars.size()));
    for (wchar_t ch : chars)
        session_turn(static_cast<wint_t>(ch));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    session_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 600)
        return 0;
    uint8_t how = data[0];
    bool utf8 = how & 0x80;
    bool edits = (how & 6) == 6;
    session_begin(how & 2 && !edits, utf8, 0);
    if (edits)
        session_edit_begin();
    if (how & 4) {
        session_turn(KEY_DOWN); // the second tag, "jazz"
        session_turn(' ');
    }
    session_turn(CH_TAB);
    for (int i = 0; i < ((how >> 3) & 0x0f); i++)
        session_turn(KEY_DOWN);
    session_turn(how & 1 ? '/' : ':');
    for (size_t i = 1; i < size; i++) {
        uint8_t b = data[i];
        if (edits && b == 0x0a)
            session_turn(CH_ENTER);
        else if (b >= 32 && b < 127)
            session_turn(b);
        else if (b < 32)
            session_turn(edit_keys[b % (sizeof edit_keys / sizeof edit_keys[0])]);
        else
            type(words[b % (sizeof words / sizeof words[0])], utf8);
        if (pane_sel != &pane_bot) // Escape left the line; open it again
            session_turn(how & 1 ? '/' : ':');
    }
    session_turn(CH_ENTER);
    session_end();
    if (edits)
        session_edit_end();
    return 0;
}
