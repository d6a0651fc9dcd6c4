// A keyboard for tests of code that shows a message and waits for a key: it answers every
// read with Esc and keeps what one row of the screen showed at that moment, so the test can
// tell which messages appeared.
#pragma once

#include <string>

#include "dos/keyboard.h"
#include "dos/screen.h"

namespace testkit {

class RecordingKeyboard : public dos::Keyboard {
  public:
    RecordingKeyboard(const dos::MemoryScreen& screen, int row) : screen_(screen), row_(row) {}
    dos::keyCode readKey() override {
        seen += screen_.rowText(row_);
        return dos::KeyEsc;
    }
    std::string seen;  // the row's text at every read, one after the other

  private:
    const dos::MemoryScreen& screen_;
    int row_;
};

}  // namespace testkit
