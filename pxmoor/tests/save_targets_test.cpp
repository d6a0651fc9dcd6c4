// What a save does with the file it is given: a plain file, one with a mode of its own, a
// read-only one, one the user may not write, a symlink (relative, absolute, a chain). The
// file saved into keeps its mode and owner; a link stays a link and the file it names is
// saved, with the backup beside that file; a refused save changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/fault.h"
#include "pxmoor/icon_file.h"
#include "testkit/child.h"
#include "testkit/geode_builder.h"
#include "testkit/icon_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using namespace pxmoor;
using testkit::Bytes;
using testkit::TempDir;

namespace {

Bytes application() {
    auto picture = [](int x, int y) { return (x * y) % 3 == 0 ? 4 : -1; };
    return testkit::buildGeode(
               testkit::applicationSpec(
                   {{0x10C6, testkit::storedIcon(testkit::StoredKindVga, 48, 30, picture, false)}},
                   "TRGT", 1))
        .bytes;
}

// Saves the file's icon with one pixel changed; how it ended, none for a file that opens
// as no GEOS file.
std::optional<SaveOutcome> saveChanged(const std::string& path) {
    std::unique_ptr<GeodeFile> file = GeodeFile::open(path);
    if (!file->isGeos()) return std::nullopt;
    Icon icon = loadIcon(*file, findIcon(*file, IconTypeVga));
    icon.setPixel(2, 2, 12);
    return saveIcon(*file, icon, findIcon(*file, IconTypeVga));
}

struct Target {
    const char* what;
    // Lays out the folder; APP.GEO is what the painter is given, `real` the file (relative
    // to the folder) that holds the application.
    std::function<void(const TempDir&)> prepare;
    std::string real;
    bool saved;
    unsigned mode;  // of the real file, before and after
};

void makeLink(const std::string& to, const std::string& at) {
    std::filesystem::create_symlink(to, at);
}

}  // namespace

TEST(SaveTargets, ModesLinksAndReadOnlyFiles) {
    const Bytes app = application();
    const Bytes older(321, 0x5E);
    auto plain = [&](const char* name, unsigned mode) {
        return [&app, name, mode](const TempDir& d) {
            d.write(name, app);
            ASSERT_EQ(::chmod(d.file(name).c_str(), mode), 0);
        };
    };
    auto linked = [&](const std::function<void(const TempDir&)>& links) {
        return [&app, links](const TempDir& d) {
            std::filesystem::create_directory(d.file("real"));
            d.write("real/REAL.GEO", app);
            links(d);
        };
    };
    const Target targets[] = {
        {"a plain file", plain("APP.GEO", 0644), "APP.GEO", true, 0644},
        {"mode 0600", plain("APP.GEO", 0600), "APP.GEO", true, 0600},
        {"mode 0755", plain("APP.GEO", 0755), "APP.GEO", true, 0755},
        {"read-only", plain("APP.GEO", 0444), "APP.GEO", false, 0444},
        {"a relative symlink",
         linked([](const TempDir& d) { makeLink("real/REAL.GEO", d.file("APP.GEO")); }),
         "real/REAL.GEO", true, 0644},
        {"an absolute symlink",
         linked([](const TempDir& d) { makeLink(d.file("real/REAL.GEO"), d.file("APP.GEO")); }),
         "real/REAL.GEO", true, 0644},
        {"a chain of symlinks", linked([](const TempDir& d) {
             makeLink("../real/REAL.GEO", d.file("real/HOP.GEO"));
             makeLink("real/HOP.GEO", d.file("APP.GEO"));
         }),
         "real/REAL.GEO", true, 0644},
        {"a symlink to a read-only file", linked([](const TempDir& d) {
             ASSERT_EQ(::chmod(d.file("real/REAL.GEO").c_str(), 0444), 0);
             makeLink("real/REAL.GEO", d.file("APP.GEO"));
         }),
         "real/REAL.GEO", false, 0444},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.what);
        TempDir d;
        t.prepare(d);
        const std::string realBackup = t.real.substr(0, t.real.size() - 4) + ".bak";
        d.write(realBackup, older);  // an older backup beside the real file
        const bool wasLink = std::filesystem::is_symlink(d.file("APP.GEO"));
        const std::vector<std::string> before = d.list();

        const std::optional<SaveOutcome> outcome = saveChanged(d.file("APP.GEO"));
        EXPECT_EQ(outcome == SaveOutcome::IconNotSaved, !t.saved) << (outcome ? int(*outcome) : -1);

        const Bytes now = d.read(t.real);
        struct stat st {};
        ASSERT_EQ(::stat(d.file(t.real).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, t.mode);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(std::filesystem::is_symlink(d.file("APP.GEO")), wasLink);
        EXPECT_EQ(d.list(), before);  // the backup renewed in place, nothing else made
        if (t.saved) {
            EXPECT_NE(now, app);
            EXPECT_EQ(now.size(), app.size());
            EXPECT_EQ(d.read(realBackup), app);
        } else {
            EXPECT_EQ(now, app);
            EXPECT_EQ(d.read(realBackup), older);
        }
        if (wasLink) {
            EXPECT_FALSE(d.exists("APP.bak"));
        }
    }
}

TEST(SaveTargets, OwnerAndGroupAreKeptWhenRootSaves) {
    const int nobody = testkit::unprivilegedUser();
    if (nobody < 0) GTEST_SKIP() << "needs root to give the file another owner";
    TempDir d;
    d.write("APP.GEO", application());
    ASSERT_EQ(::chown(d.file("APP.GEO").c_str(), uid_t(nobody), gid_t(nobody)), 0);
    EXPECT_EQ(saveChanged(d.file("APP.GEO")), SaveOutcome::Saved);
    struct stat st {};
    ASSERT_EQ(::stat(d.file("APP.GEO").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(nobody));
    EXPECT_EQ(st.st_gid, gid_t(nobody));
    EXPECT_EQ(d.read("APP.bak"), application());
}

TEST(SaveTargets, AFileTheUserMayNotWriteOrReplaceIsRefused) {
    const int nobody = testkit::unprivilegedUser();
    if (nobody < 0) GTEST_SKIP() << "needs root to run the save as another user";
    struct Case {
        const char* what;
        unsigned folderMode;
        bool userOwnsFile;
    } cases[] = {
        // The user may read the file and write the folder, but the file is root's own.
        {"a file of root's in a folder open to all", 0777, false},
        // The user owns the file, but may not put a new file into its folder.
        {"the user's file in a folder of root's", 0755, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        ASSERT_EQ(::chmod(d.path().c_str(), c.folderMode), 0);
        const Bytes app = application();
        d.write("APP.GEO", app);
        ASSERT_EQ(::chmod(d.file("APP.GEO").c_str(), 0644), 0);
        if (c.userOwnsFile) {
            ASSERT_EQ(::chown(d.file("APP.GEO").c_str(), uid_t(nobody), gid_t(nobody)), 0);
        }
        const testkit::ChildResult child = testkit::runInChild(
            [&] {
                const std::optional<SaveOutcome> outcome = saveChanged(d.file("APP.GEO"));
                return outcome == SaveOutcome::IconNotSaved ? 0
                       : outcome == SaveOutcome::Saved      ? 1
                                                            : 2;
            },
            nobody);
        ASSERT_TRUE(child.started && !child.timedOut);
        ASSERT_EQ(child.signal, 0);
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(d.read("APP.GEO"), app);
        EXPECT_EQ(d.list(), std::vector<std::string>{"APP.GEO"});
    }
}

TEST(SaveSources, FilesThatAreNotRegularFilesAreRefusedAtOnce) {
    TempDir d;
    ASSERT_EQ(::mkfifo(d.file("PIPE.GEO").c_str(), 0644), 0);
    std::filesystem::create_directory(d.file("FOLDER.GEO"));
    for (const std::string& name : {d.file("PIPE.GEO"), d.file("FOLDER.GEO"),
                                    std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        std::unique_ptr<GeodeFile> g = GeodeFile::open(name);  // would hang on the FIFO
        ASSERT_TRUE(g);
        EXPECT_FALSE(g->isGeos());
        EXPECT_EQ(g->resourceCount(), 0);
        EXPECT_NE(g->insertGap(300, 16), 0);
    }
    EXPECT_EQ(d.list(), (std::vector<std::string>{"FOLDER.GEO", "PIPE.GEO"}));
}
