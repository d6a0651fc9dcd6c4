// The keyboard: one blocking read that gives the next keystroke as a key code (see
// key_decoder.h for the codes). TerminalKeyboard reads a real terminal; ScriptedKeyboard
// plays back a list for tests.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "dos/key_decoder.h"

namespace dos {

class TerminalScreen;

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Waits for the next key and returns its code.
    virtual keyCode readKey() = 0;
    // While on, a typed character that code page 437 lacks gives KeyUnmappable instead of
    // no key (for a name being typed). A keyboard that only plays back codes ignores it.
    virtual void reportUnmappable(bool on) { (void)on; }
    // While on, the mouse gives KeyMouse keys (see key_decoder.h), each described by
    // lastMouse(); while off (at first) mouse reports give no key at all.
    virtual void reportMouse(bool on) { (void)on; }
    // The report of the KeyMouse readKey gave last.
    virtual MouseEvent lastMouse() const { return {}; }
};

// Plays back a fixed list of key codes. Once the list is used up every further read
// returns `whenEmpty` (Esc unless another code is given) and is counted, so a test that
// reads more keys than it scripted ends instead of hanging and can check readsPastEnd().
class ScriptedKeyboard : public Keyboard {
  public:
    explicit ScriptedKeyboard(std::vector<keyCode> keys = {}, keyCode whenEmpty = KeyEsc);
    ScriptedKeyboard(std::initializer_list<keyCode> keys, keyCode whenEmpty = KeyEsc)
        : ScriptedKeyboard(std::vector<keyCode>(keys), whenEmpty) {}

    // A scripted mouse report is passed over while mouse reports are off, as the terminal
    // keyboard swallows one.
    keyCode readKey() override;
    // Appends keys to the end of the script.
    void push(keyCode key) { keys_.push_back(key); }
    // Appends a mouse report: a KeyMouse whose lastMouse() is `event`.
    void pushMouse(const MouseEvent& event);
    void reportMouse(bool on) override { reportMouse_ = on; }
    MouseEvent lastMouse() const override { return lastMouse_; }
    std::size_t remaining() const { return keys_.size() - next_; }
    std::size_t readsPastEnd() const { return readsPastEnd_; }

  private:
    std::vector<keyCode> keys_;
    std::size_t next_ = 0;
    keyCode whenEmpty_;
    std::size_t readsPastEnd_ = 0;
    std::vector<MouseEvent> mouse_;  // the reports of the scripted KeyMouse keys, in order
    std::size_t nextMouse_ = 0;
    bool reportMouse_ = false;
    MouseEvent lastMouse_;
};

// Reads the terminal of a TerminalScreen in painter mode through the key decoder. Before
// it waits it refreshes the screen, so the terminal is brought up to date once per key; a
// resize of the terminal repaints the screen and gives no key. The full enhanced key set
// is always decoded (F11, F12, the separate cursor block).
class TerminalKeyboard : public Keyboard {
  public:
    explicit TerminalKeyboard(TerminalScreen& screen) : screen_(screen) {}
    // When the terminal input ends (closed or failed), Esc is returned.
    keyCode readKey() override;
    void reportUnmappable(bool on) override { decoder_.reportUnmappable(on); }
    void reportMouse(bool on) override { decoder_.reportMouse(on); }
    MouseEvent lastMouse() const override { return decoder_.lastMouse(); }

  private:
    TerminalScreen& screen_;
    KeyDecoder decoder_;
};

}  // namespace dos
