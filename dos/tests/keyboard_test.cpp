#include "dos/keyboard.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptedKeyboard, PlaysBackItsKeysThenGivesTheEndCode) {
    dos::ScriptedKeyboard k{'a', dos::KeyUp, dos::KeyReturn};
    EXPECT_EQ(k.remaining(), 3u);
    EXPECT_EQ(k.readKey(), 'a');
    EXPECT_EQ(k.readKey(), dos::KeyUp);
    k.push(dos::KeyAltF);
    EXPECT_EQ(k.readKey(), dos::KeyReturn);
    EXPECT_EQ(k.readKey(), dos::KeyAltF);
    EXPECT_EQ(k.remaining(), 0u);
    EXPECT_EQ(k.readsPastEnd(), 0u);
    EXPECT_EQ(k.readKey(), dos::KeyEsc);  // used up: Esc, and counted
    EXPECT_EQ(k.readKey(), dos::KeyEsc);
    EXPECT_EQ(k.readsPastEnd(), 2u);

    dos::ScriptedKeyboard n({}, 'N');
    EXPECT_EQ(n.readKey(), 'N');
    EXPECT_EQ(n.readsPastEnd(), 1u);
}

}  // namespace
