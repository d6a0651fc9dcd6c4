// tessgen in a real terminal (a tmux pane), typed at as a user would: the answers are edited
// with cursor keys, Home, End and Delete, earlier answers come back with Up, and what is
// shown and written holds no escape sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/bytes.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "testkit/tmux_session.h"

namespace {

using testkit::Bytes;

// A template of 3300 bytes with a GEOS signature and no 0x1A byte.
Bytes templateBytes() {
    testkit::ByteBuilder b;
    b.bytes({0xC7, 0x45, 0xCF, 0x53});
    for (size_t i = 4; i < 3300; ++i) {
        auto v = uint8_t((i * 11 + 1) % 251);
        b.u8(v == 0x1A ? 0x1B : v);
    }
    return b.get();
}

class TessgenTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
        data.write("TESSGEN.DAT", templateBytes());
        testkit::TmuxProgram program;
        program.command = {testkit::binPath("tessgen")};
        program.cwd = data.path();
        ASSERT_TRUE(session.start(program));
    }
    // Waits until the last row that holds anything begins with `text`.
    bool waitForRow(const std::string& text) {
        return session.waitFor([&] { return lastRow().starts_with(text); });
    }
    std::string lastRow() const {
        std::string screen = session.capture();
        std::vector<std::string> rows;
        size_t at = 0;
        while (at < screen.size()) {
            size_t end = screen.find('\n', at);
            if (end == std::string::npos) end = screen.size();
            std::string row = screen.substr(at, end - at);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            if (!row.empty()) rows.push_back(row);
            at = end + 1;
        }
        return rows.empty() ? "" : rows.back();
    }

    testkit::TempDir work, data;
    testkit::TmuxSession session{work.path()};
};

TEST_F(TessgenTerminal, AnswersAreEditedWithTheCursorKeysAndRecalledWithUp) {
    const std::string Q1 = "Enter Name to Appear in GeoManager (16 Char Max):";
    const std::string Q5 = "Enter 'Drive:\\Path\\Filename.Ext' to Program (24 Char.):";
    ASSERT_TRUE(waitForRow(Q1)) << session.capture();

    // "Text Edt", Left, "i", End, "or": Text Editor; then Home and a blank before it, erased.
    session.type("Text Edt");
    session.press("Left");
    session.type("i");
    session.press("End");
    session.type("or");
    session.press("Home");
    EXPECT_EQ(session.cursor().x, int(Q1.size()));  // the editor knows where its line begins
    EXPECT_EQ(lastRow(), Q1 + "Text Editor");
    session.press("Enter");

    ASSERT_TRUE(waitForRow("Enter Icon Name (4 Char):"));
    session.type("EDXIT");  // the X goes with Delete
    for (int i = 0; i < 3; ++i) session.press("Left");
    session.press("DC");
    EXPECT_EQ(lastRow(), "Enter Icon Name (4 Char):EDIT");
    session.press("Enter");

    ASSERT_TRUE(waitForRow("Enter Icon Number (0-255):"));
    session.type("7");
    session.press("Enter");

    // Up recalls the answers given before: 7, then EDIT, which is then added to.
    ASSERT_TRUE(waitForRow("Enter a 7 Letter Description:"));
    session.press("Up");
    EXPECT_EQ(lastRow(), "Enter a 7 Letter Description:7");
    session.press("Up");
    EXPECT_EQ(lastRow(), "Enter a 7 Letter Description:EDIT");
    session.type("or");
    session.press("Enter");

    ASSERT_TRUE(waitForRow(Q5));
    session.type("C:\\DOS\\EDIT.COM");
    session.press("Home");
    EXPECT_EQ(session.cursor().x, int(Q5.size()));
    session.press("Enter");

    // The summary shows what was made of the keys, with nothing of their sequences.
    ASSERT_TRUE(waitForRow("Is the Above Information Correct? Y/N"));
    std::string summary = session.capture();
    EXPECT_NE(summary.find("GeoManger Name............Text Editor\n"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("Icon Name, Number.........EDIT, 7"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Description...............EDITor"), std::string::npos) << summary;
    EXPECT_EQ(summary.find('['), std::string::npos) << summary;

    // N asks everything again; the first cycle's answers come back with Up.
    session.press("n");
    ASSERT_TRUE(waitForRow(Q1)) << session.capture();
    for (int i = 0; i < 5; ++i) session.press("Up");
    EXPECT_EQ(lastRow(), Q1 + "Text Editor");
    session.press("Enter");
    for (const char* answer : {"EDIT", "7", "EDITor", "C:\\DOS\\EDIT.COM"}) {
        session.type(answer);
        session.press("Enter");
    }
    ASSERT_TRUE(waitForRow("Is the Above Information Correct? Y/N"));
    session.press("y");

    // The DOS name, typed in UTF-8, names the launcher upper-cased as DOS does.
    ASSERT_TRUE(waitForRow("Enter 8 Letter DOS Name for Launcher:?"));
    session.type(
        "gr\xC3\xBC\xC3\x9F"
        "e");
    session.press("Enter");
    EXPECT_EQ(session.exitCode(), 0) << session.capture() << session.errors();
    EXPECT_EQ(session.errors(), "");
    ASSERT_TRUE(
        data.exists("GR\xC3\x9C\xC3\x9F"
                    "E.GEO"))
        << testing::PrintToString(data.list());
    Bytes out = data.read(
        "GR\xC3\x9C\xC3\x9F"
        "E.GEO");
    ASSERT_EQ(out.size(), 3312u);
    EXPECT_EQ(testkit::slice(out, 32, 16),
              testkit::ByteBuilder().text("Text Editor").zeros(5).get());
    EXPECT_EQ(testkit::slice(out, 20, 4), testkit::bytesOf("EDIT"));
    EXPECT_EQ(testkit::slice(out, 244, 7), testkit::bytesOf("EDITor "));
    EXPECT_EQ(testkit::slice(out, 1050, 24),
              testkit::bytesOf("C:\\DOS\\EDIT.COM" + std::string(9, ' ')));
}

// A bad name at the last question is refused on screen and asked for again; a typed name
// that code page 437 cannot hold is one.
TEST_F(TessgenTerminal, ABadDosNameIsAskedForAgain) {
    ASSERT_TRUE(waitForRow("Enter Name to Appear in GeoManager (16 Char Max):"));
    for (const char* answer : {"Tool", "TOOL", "1", "Tool", "TOOL.EXE"}) {
        session.type(answer);
        session.press("Enter");
    }
    ASSERT_TRUE(waitForRow("Is the Above Information Correct? Y/N"));
    session.press("Y");
    ASSERT_TRUE(waitForRow("Enter 8 Letter DOS Name for Launcher:?"));
    session.type("\xE2\x82\xAC");  // the euro sign
    session.press("Enter");
    ASSERT_TRUE(waitForRow("Enter 8 Letter DOS Name for Launcher:?"));
    EXPECT_NE(session.capture().find("Bad file name\nEnter 8 Letter"), std::string::npos)
        << session.capture();
    session.type("TOOL");
    session.press("Enter");
    EXPECT_EQ(session.exitCode(), 0) << session.capture();
    EXPECT_EQ(data.list(), (std::vector<std::string>{"TESSGEN.DAT", "TOOL.GEO"}));
}

}  // namespace
