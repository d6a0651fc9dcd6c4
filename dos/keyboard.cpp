#include "dos/keyboard.h"

#include <utility>

namespace dos {

ScriptedKeyboard::ScriptedKeyboard(std::vector<keyCode> keys, keyCode whenEmpty)
    : keys_(std::move(keys)), whenEmpty_(whenEmpty) {}

keyCode ScriptedKeyboard::readKey() {
    if (next_ < keys_.size()) return keys_[next_++];
    ++readsPastEnd_;
    return whenEmpty_;
}

}  // namespace dos
