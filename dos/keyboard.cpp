/*
 * Plays scripted keys in order through next_, pairing each KeyMouse with the next entry of mouse_
 * through nextMouse_.
 */
#include "dos/keyboard.h"

#include <utility>

namespace dos {

ScriptedKeyboard::ScriptedKeyboard(std::vector<keyCode> keys, keyCode whenEmpty)
    : keys_(std::move(keys)), whenEmpty_(whenEmpty) {}

keyCode ScriptedKeyboard::readKey() {
    while (next_ < keys_.size()) {
        const keyCode key = keys_[next_++];
        if (key != KeyMouse) return key;
        const MouseEvent event = nextMouse_ < mouse_.size() ? mouse_[nextMouse_] : MouseEvent{};
        // Counts even a passed-over report, so later KeyMouse keys still meet their own events.
        ++nextMouse_;
        if (!reportMouse_) continue;
        lastMouse_ = event;
        return key;
    }
    ++readsPastEnd_;
    return whenEmpty_;
}

void ScriptedKeyboard::pushMouse(const MouseEvent& event) {
    keys_.push_back(KeyMouse);
    mouse_.push_back(event);
}

}  // namespace dos
