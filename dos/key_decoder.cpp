#include "dos/key_decoder.h"

#include "dos/cp437.h"

namespace dos {

namespace {

// Extended codes that only this file needs.
constexpr keyCode KeyCtrlAt = 0x103;      // Ctrl-2 / Ctrl-Space, a NUL from the terminal
constexpr keyCode KeyAltO = 0x118;        // Esc O with nothing after it
constexpr keyCode KeyAltBracket = 0x11A;  // Esc [ with nothing after it
constexpr unsigned ParamCap = 9999;

}  // namespace

keyCode functionKey(unsigned n) {
    if (n >= 1 && n <= 10) return keyCode(KeyF1 + n - 1);
    if (n == 11) return KeyF11;
    if (n == 12) return KeyF12;
    return 0;
}

std::uint8_t letterScanCode(char c) {
    // Scan codes of the letter rows of a US keyboard, indexed by letter.
    static constexpr std::uint8_t codes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (c >= 'a' && c <= 'z') return codes[c - 'a'];
    if (c >= 'A' && c <= 'Z') return codes[c - 'A'];
    return 0;
}

keyCode KeyDecoder::popKey() {
    if (count_ == 0) return 0;
    keyCode k = queue_[head_];
    if (k == KeyMouse) lastMouse_ = events_[head_];
    head_ = (head_ + 1) % 4;
    --count_;
    return k;
}

void KeyDecoder::reportMouse(bool on) {
    reportMouse_ = on;
    if (on) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t from = (head_ + i) % 4;
        if (queue_[from] == KeyMouse) continue;
        const std::size_t to = (head_ + kept++) % 4;
        queue_[to] = queue_[from];
        events_[to] = events_[from];
    }
    count_ = kept;
}

void KeyDecoder::emit(keyCode key) {
    if (key != 0) push(key);  // 0 = ignored
}

void KeyDecoder::push(keyCode key, const MouseEvent& event) {
    if (count_ == 4) return;  // a full queue drops the newest
    queue_[(head_ + count_) % 4] = key;
    events_[(head_ + count_) % 4] = event;
    ++count_;
}

// `buttons` is the report's button byte as xterm defines it: the button in bits 0-1 (3 for
// none), Shift, Alt and Ctrl in bits 2-4, motion in bit 5, the wheel in bit 6, the extra
// buttons in bit 7.
void KeyDecoder::emitMouse(unsigned buttons, bool released, int column, int row) {
    if (!reportMouse_) return;
    MouseEvent e;
    e.column = column;
    e.row = row;
    const unsigned button = buttons & 3u;
    const bool motion = (buttons & 32u) != 0;
    if (buttons & 128u) {
        e.action = MouseAction::Other;
    } else if (buttons & 64u) {
        if (!released && !motion && button <= 1)
            e.action = button == 0 ? MouseAction::WheelUp : MouseAction::WheelDown;
    } else if (released) {
        e.action = MouseAction::Release;
        if (button != 3) e.button = int(button);
    } else if (button == 3) {
        // The older form says only "released", without which button; with motion, no
        // button is held at all.
        if (!motion) e.action = MouseAction::Release;
    } else {
        e.action = motion ? MouseAction::Drag : MouseAction::Press;
        e.button = int(button);
    }
    push(KeyMouse, e);
}

// Esc [ < b ; x ; y, ended by M (pressed, moved) or m (released).
void KeyDecoder::sgrMouseByte(std::uint8_t b) {
    if (b >= '0' && b <= '9') {
        if (mouseParamCount_ == 0) mouseParamCount_ = 1;
        if (mouseParamCount_ <= 3) {
            unsigned& p = mouseParams_[mouseParamCount_ - 1];
            p = p * 10 + unsigned(b - '0');
            if (p > ParamCap) p = ParamCap;
        }
    } else if (b == ';') {
        if (mouseParamCount_ == 0) mouseParamCount_ = 1;
        if (++mouseParamCount_ > 3) oddSequence_ = true;
    } else if (b >= 0x20 && b <= 0x3F) {
        oddSequence_ = true;
    } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
        if (!oddSequence_ && mouseParamCount_ == 3 && (b == 'M' || b == 'm'))
            emitMouse(mouseParams_[0], b == 'm', int(mouseParams_[1]), int(mouseParams_[2]));
    } else {
        state_ = State::Ground;  // cut short like any other sequence
        feedByte(b);
    }
}

void KeyDecoder::resetSequence() {
    params_[0] = params_[1] = 0;
    paramCount_ = 0;
    oddSequence_ = false;
    seqBytes_ = 0;
}

void KeyDecoder::feedByte(std::uint8_t b) {
    if (rules_ == SequenceRules::LineConsole) {
        lineConsoleByte(b);
        return;
    }
    switch (state_) {
        case State::Ground:
            ground(b);
            return;
        case State::Esc:
            if (b == '[') {
                resetSequence();
                state_ = State::Csi;
            } else if (b == 'O') {
                resetSequence();
                state_ = State::Ss3;
            } else if (std::uint8_t scan = letterScanCode(char(b))) {
                emit(keyCode(0x100 + scan));
                state_ = State::Ground;
            } else if (b == 0x1B) {
                emit(KeyEsc);  // the first Esc was alone; the second one waits in its turn
            } else {
                emit(KeyEsc);
                state_ = State::Ground;
                ground(b);
            }
            return;
        case State::Csi:
        case State::Ss3: {
            ++seqBytes_;
            if (state_ == State::Csi && seqBytes_ == 1 && b == '<') {
                mouseParams_[0] = mouseParams_[1] = mouseParams_[2] = 0;
                mouseParamCount_ = 0;
                state_ = State::SgrMouse;
            } else if (b >= '0' && b <= '9') {
                if (paramCount_ == 0) paramCount_ = 1;
                if (paramCount_ <= 2) {
                    unsigned& p = params_[paramCount_ - 1];
                    p = p * 10 + unsigned(b - '0');
                    if (p > ParamCap) p = ParamCap;
                }
            } else if (b == ';') {
                if (paramCount_ == 0) paramCount_ = 1;
                ++paramCount_;
                if (paramCount_ > 2) oddSequence_ = true;
            } else if (b >= 0x20 && b <= 0x3F) {
                oddSequence_ = true;  // private markers and intermediate bytes
            } else if (b >= 0x40 && b <= 0x7E) {
                State was = state_;
                state_ = State::Ground;
                if (was == State::Csi && b == '[' && seqBytes_ == 1)
                    state_ = State::CsiLinux;  // the Linux console's Esc [ [ A for F1
                else if (was == State::Csi && b == 'M' && seqBytes_ == 1) {
                    state_ = State::LegacyMouse;  // three bytes follow, whatever they are
                    legacyHave_ = 0;
                } else if (was == State::Csi)
                    csiFinal(b);
                else
                    ss3Final(b);
            } else {
                // A control or 8-bit byte cuts the sequence short: it is dropped, the byte counts.
                state_ = State::Ground;
                feedByte(b);
            }
            return;
        }
        case State::CsiLinux:
            state_ = State::Ground;
            if (b >= 'A' && b <= 'E') emit(functionKey(unsigned(b - 'A' + 1)));
            return;
        case State::SgrMouse:
            sgrMouseByte(b);
            return;
        case State::LegacyMouse:
            // Each byte is 32 plus the value, the cells counting from 1: a lower byte makes
            // no report (it is swallowed with the rest).
            legacyBytes_[legacyHave_++] = b;
            if (legacyHave_ < 3) return;
            state_ = State::Ground;
            if (legacyBytes_[0] >= 32 && legacyBytes_[1] > 32 && legacyBytes_[2] > 32)
                emitMouse(unsigned(legacyBytes_[0] - 32), false, legacyBytes_[1] - 32,
                          legacyBytes_[2] - 32);
            return;
        case State::Utf8: {
            if ((b & 0xC0) != 0x80) {
                state_ = State::Ground;  // the broken character is dropped, the byte counts
                ground(b);
                return;
            }
            utf8Bytes_[utf8Have_++] = b;
            if (utf8Have_ < utf8Length_) return;
            state_ = State::Ground;
            int c = finishedCharacter();
            if (c == 0xE0)
                emit(KeyCharE0);
            else if (c >= 0x20 && c != 0x7F)
                emit(keyCode(c));  // glyphs of control codes are not typed as controls
            else if (reportUnmappable_ && decodeUtf8(utf8Bytes_, utf8Length_) >= 0)
                emit(KeyUnmappable);  // a whole character, only not one a name can hold
            return;
        }
    }
}

// The line console's states are the painter's, but a sequence is only skipped, never
// decoded, and it ends by its length or its final byte alone.
void KeyDecoder::lineConsoleByte(std::uint8_t b) {
    switch (state_) {
        case State::Ground:
            if (b == 0x1B)
                state_ = State::Esc;
            else if (!startCharacter(b))
                push(b);
            return;
        case State::Esc:
            resetSequence();
            if (b == '[') {
                state_ = State::Csi;
            } else if (b == 'O') {
                state_ = State::Ss3;  // the key's one letter follows
            } else {
                state_ = State::Ground;  // Esc and a letter (Alt) or any other byte
                push(LineConsoleNoCharacter);
            }
            return;
        case State::Csi:
        case State::Ss3:
            ++seqBytes_;
            if (state_ == State::Ss3 || (b >= 0x40 && b <= 0x7E) ||
                seqBytes_ == LineConsoleSequenceMax) {
                state_ = State::Ground;
                push(LineConsoleNoCharacter);
            }
            return;
        case State::CsiLinux:  // never entered under these rules
        case State::SgrMouse:
        case State::LegacyMouse:
            state_ = State::Ground;
            return;
        case State::Utf8: {
            // The bytes after the first are taken as they come; a wrong one breaks the
            // character, it does not start the next key.
            utf8Bytes_[utf8Have_++] = b;
            if (utf8Have_ < utf8Length_) return;
            state_ = State::Ground;
            int c = finishedCharacter();
            push(c < 0 ? LineConsoleNoCharacter : keyCode(c));
            return;
        }
    }
}

void KeyDecoder::ground(std::uint8_t b) {
    if (b == 0x1B) {
        state_ = State::Esc;
    } else if (b == 0x00) {
        emit(KeyCtrlAt);
    } else if (b == 0x7F || b == 0x08) {
        emit(KeyBackspace);
    } else if (b < 0x80) {
        emit(b);
    } else {
        // 0x80-0xC1 and 0xF5-0xFF never start a UTF-8 character: ignored.
        (void)startCharacter(b);
    }
}

// Begins a UTF-8 character if `b` is the first byte of one.
bool KeyDecoder::startCharacter(std::uint8_t b) {
    int length = utf8SequenceLength(b);
    if (length == 0) return false;
    utf8Bytes_[0] = b;
    utf8Have_ = 1;
    utf8Length_ = length;
    state_ = State::Utf8;
    return true;
}

// The code page 437 byte of the character just read, or -1 when its bytes are broken or
// code page 437 lacks it.
int KeyDecoder::finishedCharacter() const {
    long codePoint = decodeUtf8(utf8Bytes_, utf8Length_);
    return codePoint < 0 ? -1 : unicodeToCp437(char32_t(codePoint));
}

namespace {

// The cursor key that both Esc [ and Esc O sequences end in, or 0 for another letter.
keyCode cursorKeyFor(std::uint8_t f) {
    switch (f) {
        case 'A':
            return KeyUp;
        case 'B':
            return KeyDown;
        case 'C':
            return KeyRight;
        case 'D':
            return KeyLeft;
        case 'H':
            return KeyHome;
        case 'F':
            return KeyEnd;
        default:
            return 0;
    }
}

}  // namespace

void KeyDecoder::csiFinal(std::uint8_t f) {
    if (oddSequence_) return;
    // A second parameter other than 1 is a modifier (Shift, Ctrl, Alt): not a key we know.
    if (paramCount_ >= 2 && params_[1] > 1) return;
    if (keyCode k = cursorKeyFor(f)) {
        emit(k);
        return;
    }
    unsigned p = params_[0];
    switch (f) {
        case 'Z':
            emit(KeyShiftTab);
            return;
        case '~':
            switch (p) {
                case 1:
                case 7:
                    emit(KeyHome);
                    return;
                case 2:
                    emit(KeyInsert);
                    return;
                case 3:
                    emit(KeyDelete);
                    return;
                case 4:
                case 8:
                    emit(KeyEnd);
                    return;
                case 5:
                    emit(KeyPgUp);
                    return;
                case 6:
                    emit(KeyPgDn);
                    return;
                case 11:
                case 12:
                case 13:
                case 14:
                case 15:
                    emit(functionKey(p - 10));
                    return;
                case 17:
                case 18:
                case 19:
                case 20:
                case 21:
                    emit(functionKey(p - 11));
                    return;
                case 23:
                case 24:
                    emit(functionKey(p - 12));
                    return;
                default:
                    return;
            }
        default:
            return;
    }
}

void KeyDecoder::ss3Final(std::uint8_t f) {
    if (oddSequence_) return;
    unsigned mod = paramCount_ >= 2 ? params_[1] : params_[0];
    if (paramCount_ > 0 && mod > 1) return;
    if (keyCode k = cursorKeyFor(f)) {
        emit(k);
        return;
    }
    switch (f) {
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            emit(functionKey(unsigned(f - 'P' + 1)));
            return;
        case 'M':
            emit(KeyReturn);
            return;  // Enter of the numeric pad in application mode
        case 'X':
            emit('=');
            return;
        default:
            // The numeric pad in application mode: Esc O j ... y are * + , - . / 0 ... 9.
            if (f >= 'j' && f <= 'y') emit(keyCode("*+,-./0123456789"[f - 'j']));
            return;
    }
}

void KeyDecoder::feedKey(keyCode key) {
    if (state_ == State::Esc) emit(KeyEsc);  // a key after Esc: the Esc was alone
    state_ = State::Ground;                  // an unfinished sequence or character is dropped
    emit(key);
}

void KeyDecoder::inputTimedOut() {
    if (rules_ == SequenceRules::LineConsole) {
        // A lone Esc is the Esc key; a sequence or character cut short gives no character.
        if (state_ != State::Ground) push(state_ == State::Esc ? KeyEsc : LineConsoleNoCharacter);
        state_ = State::Ground;
        return;
    }
    switch (state_) {
        case State::Esc:
            emit(KeyEsc);
            break;
        case State::Csi:
            if (seqBytes_ == 0) emit(KeyAltBracket);
            break;
        case State::Ss3:
            if (seqBytes_ == 0) emit(KeyAltO);
            break;
        default:
            break;  // an unfinished sequence or character is dropped
    }
    state_ = State::Ground;
}

}  // namespace dos
