/*
 * Checks finding, loading and saving icons in GEOS application files, and making a copy of a file
 * under a new token. A test describes a file as a GeodeSpec, openBuilt writes it to a temporary
 * folder and opens it, and findIcon then gives the location that loadIcon and saveIcon work on.
 * The copy tests call createNewFile first; it leaves a pending change that saveIcon or
 * commitChanges puts in place. Results are compared with the raw bytes on disk as well as with
 * what the library reads back. Injected DOS faults are shared state, so the fixture resets them
 * around each of its tests.
 */
#include "pxmoor/icon_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/fault.h"
#include "dos/path.h"
#include "testkit/bytes.h"
#include "testkit/geode_builder.h"
#include "testkit/temp_dir.h"

using namespace pxmoor;
using namespace testkit;
using geosfmt::GeosToken;

namespace {

// A stored icon laid out by hand: 4 x 2 masked colour, rows stored plain.
// Row 0: all four pixels ink, colours 1 2 3 4. Row 1: pixels 1 and 3 ink, colours 5 and 7.
Bytes vgaIcon() {
    // The word 6 + 6 counts the six bytes from the second width up to 0x11 plus the six bytes of
    // rows, so the rows start at byte 14. Each row is a mask byte followed by two pixels to a
    // byte, high half first. For row 1 the mask 0xA0 is 1010 in its top four bits, which keeps
    // pixels 1 and 3, and 0x50 0x70 gives them colours 5 and 7.
    return ByteBuilder()
        .u8(0x46)
        .u16(4)
        .u16(2)
        .u8(0x1A)
        .u16(6 + 6)
        .u16(4)
        .u16(2)
        .u8(0)     // plain
        .u8(0x11)  // masked colour
        .bytes({0xF0, 0x12, 0x34, 0xA0, 0x50, 0x70})
        .u8(0)
        .u16(0)
        .get();
}
// The same picture as pixelsOf lists it, row after row, with -1 where the mask has no ink.
const std::vector<int> vgaIconPixels = {1, 2, 3, 4, 5, -1, 7, -1};

// One row of eight pixels in a single byte, without a mask: 0x81 is 1000 0001, so pixels 1 and 8
// are ink and load as 0, and the six between them load as -1.
Bytes monoIcon() {
    return ByteBuilder()
        .u8(0x41)
        .u16(8)
        .u16(1)
        .u8(0x1A)
        .u16(6 + 1)
        .u16(8)
        .u16(1)
        .u8(0)
        .u8(0x00)
        .u8(0x81)
        .u8(0)
        .u16(0)
        .get();
}

// Pixel coordinates start at 1, so pixel (x, y) lands at index (y - 1) * width + x - 1. In the 4 x
// 2 icon, (2, 2) is index 5 and (4, 2) is index 7, the indexes the saving tests look at.
std::vector<int> pixelsOf(const Icon& icon) {
    std::vector<int> px;
    for (int y = 1; y <= icon.height(); ++y)
        for (int x = 1; x <= icon.width(); ++x) px.push_back(icon.pixel(x, y));
    return px;
}

// A chunk's data read straight from the file bytes through the tables.
struct ChunkBytes {
    // The word stored just in front of the data; slack behind the chunk is not part of it.
    uint16_t size = 0;
    Bytes data;
};
// Finds a chunk without GeodeFile, so that a mistake in the library's own lookup cannot hide
// itself. The resource and handle must name a chunk that exists, since nothing is checked here.
ChunkBytes chunkIn(const Bytes& file, uint16_t resource, uint16_t handle) {
    const uint16_t n = u16At(file, 208), l = u16At(file, 210), e = u16At(file, 212);
    // The table of resource positions has no fixed place: it follows three tables whose lengths
    // come from the counts at 208 to 212. It holds four bytes for each resource.
    const size_t positions = 288 + 14 * l + 4 * e + 2 * n;
    const uint32_t pos = u32At(file, positions + 4 * resource);
    // The word at the handle is the data's offset from the start of the resource, and the chunk's
    // size word lies two bytes before that data.
    const uint16_t d = u16At(file, pos + handle);
    ChunkBytes c;
    c.size = u16At(file, pos + d - 2);
    c.data = slice(file, pos + d, c.size);
    return c;
}

class IconFileTest : public ::testing::Test {
  protected:
    // A fault that was set but not reached would otherwise strike in a later test of the same
    // process. TearDown runs after a failed ASSERT as well, so an early return from a test leaves
    // nothing armed.
    void SetUp() override { dos::fault::reset(); }
    void TearDown() override { dos::fault::reset(); }

    // Keeps the built file in the fixture, so that a test can compare the disk with built.bytes
    // afterwards; a second call replaces it and, under the same name, the file too. The check is
    // an EXPECT because ASSERT macros cannot be used in a function that returns a value.
    std::unique_ptr<GeodeFile> openBuilt(const GeodeSpec& spec,
                                         const std::string& name = "APP.GEO") {
        built = buildGeode(spec);
        dir.write(name, built.bytes);
        std::unique_ptr<GeodeFile> g = GeodeFile::open(dir.file(name));
        EXPECT_TRUE(g && g->isGeos());
        return g;
    }

    // The application's resource 1 with the root chunk and an icon list of these entries,
    // followed by the given chunks (handles H + 4, H + 6, ...).
    GeodeSpec withList(const std::vector<IconListEntry>& entries, std::vector<Bytes> chunks = {},
                       uint16_t listSlack = 0) {
        GeodeSpec spec = applicationSpec({});
        GeodeResource& app = spec.resources[1];
        // The list made by the builder goes too, so the new one becomes chunk 1 and the first of
        // the given chunks becomes chunk 2. Tests that alter the spec afterwards rely on these
        // indexes.
        app.chunks.resize(1);  // keep the root chunk
        GeodeChunk list = GeodeChunk::of(iconListData(entries), listSlack);
        app.chunks.push_back(list);
        for (Bytes& c : chunks) app.chunks.push_back(GeodeChunk::of(std::move(c)));
        return spec;
    }

    TempDir dir;
    BuiltGeode built;
};

// Handles are two bytes apart: the root chunk is H, the icon list H + 2 and the first icon H + 4,
// which is 36.
constexpr uint16_t H = 32;  // handle table of the builder's resources

}  // namespace

// ---- finding ------------------------------------------------------------------------

TEST_F(IconFileTest, FindIconByTypeLastEntryWins) {
    auto g = openBuilt(applicationSpec(
        {{IconTypeMono, monoIcon()}, {IconTypeVga, vgaIcon()}, {IconTypeVga, vgaIcon()}}));
    // The third icon is chunk 4 of the resource, so its handle is 32 + 2 * 4 = 40, or H + 8. The
    // earlier VGA entry at H + 6 has to lose.
    EXPECT_EQ(findIcon(*g, IconTypeVga), (IconLocation{H + 8, 1}));
    EXPECT_EQ(findIcon(*g, IconTypeMono), (IconLocation{H + 4, 1}));
    EXPECT_EQ(findIcon(*g, IconTypeCga), (IconLocation{0, 0}));
    EXPECT_FALSE(findIcon(*g, IconTypeCga).found());
}

TEST_F(IconFileTest, FindIconInEmptyList) {
    auto g = openBuilt(applicationSpec({}));
    // Type 0 is tried as well, so that a list without entries cannot match by way of zero bytes.
    for (iconTypeCode t : {IconTypeVga, IconTypeMono, IconTypeCga, iconTypeCode(0)})
        EXPECT_FALSE(findIcon(*g, t).found()) << t;
}

TEST_F(IconFileTest, PartialLastEntryIsExaminedToo) {
    // 8 bytes: one whole entry and the type word of a second; its handle and resource come
    // from the slack bytes (0xDD) behind the list's data.
    GeodeSpec spec = withList({{IconTypeMono, H + 4, 1}}, {monoIcon()}, 4);
    Bytes& list = spec.resources[1].chunks[1].data;
    // Low byte first, these two bytes are the word 0x10C6, which the lookup below has to match as
    // IconTypeVga.
    list.push_back(0xC6);
    list.push_back(0x10);
    // Four bytes are just enough for the missing handle and resource words, so both read as
    // 0xDDDD.
    spec.resources[1].chunks[1].slack = 4;
    auto g = openBuilt(spec);
    EXPECT_EQ(findIcon(*g, IconTypeVga), (IconLocation{0xDDDD, 0xDDDD}));
    EXPECT_EQ(findIcon(*g, IconTypeMono), (IconLocation{H + 4, 1}));
}

TEST_F(IconFileTest, EntriesNamingResourceZeroAreMissing) {
    auto g = openBuilt(withList(
        {{IconTypeVga, H + 4, 1}, {IconTypeVga, H + 4, 0}, {IconTypeMono, H + 4, 0}}, {vgaIcon()}));
    // The last entry of a type decides even when it names resource 0. The search does not fall
    // back to the earlier VGA entry, although that one names a real chunk.
    EXPECT_FALSE(findIcon(*g, IconTypeVga).found());
    EXPECT_FALSE(findIcon(*g, IconTypeMono).found());
}

TEST_F(IconFileTest, RootReferenceToNothingFindsNothing) {
    GeodeSpec spec = applicationSpec({{IconTypeVga, vgaIcon()}});
    spec.rootHandle = 7;  // not inside the handle table
    auto g = openBuilt(spec);
    // The list and its icon are still in the file; only the way to them through the root reference
    // is broken, and that has to end as not found.
    EXPECT_FALSE(findIcon(*g, IconTypeVga).found());
}

// ---- loading and the token ----------------------------------------------------------

TEST_F(IconFileTest, LoadIconAndToken) {
    auto g = openBuilt(
        applicationSpec({{IconTypeMono, monoIcon()}, {IconTypeVga, vgaIcon()}}, "ABCD", 1234));
    Icon vga = loadIcon(*g, findIcon(*g, IconTypeVga));
    EXPECT_EQ(vga.kind(), IconKindVga);
    EXPECT_EQ(vga.width(), 4);
    EXPECT_EQ(pixelsOf(vga), vgaIconPixels);
    Icon mono = loadIcon(*g, findIcon(*g, IconTypeMono));
    EXPECT_EQ(pixelsOf(mono), (std::vector<int>{0, -1, -1, -1, -1, -1, -1, 0}));

    const GeosToken t = readFileToken(*g);
    EXPECT_EQ(std::string(t.chars.begin(), t.chars.end()), "ABCD");
    EXPECT_EQ(t.number, 1234);
}

TEST_F(IconFileTest, LoadingNeverReadsPastTheChunk) {
    // The chunk ends after row 0; its slack (0xDD) must not become row 1.
    Bytes cut = vgaIcon();
    // 14 bytes come before the rows and a row takes 3, so 17 bytes keep row 0 alone, while the
    // size fields inside the data still promise two rows.
    cut.resize(14 + 3);
    GeodeSpec spec = withList({{IconTypeVga, H + 4, 1}}, {cut});
    // Slack read as row 1 would show: the mask 0xDD starts with 1101, which would give 13, 13, -1,
    // 13 instead of four transparent pixels.
    spec.resources[1].chunks[2].slack = 32;
    auto g = openBuilt(spec);
    Icon icon = loadIcon(*g, findIcon(*g, IconTypeVga));
    EXPECT_EQ(pixelsOf(icon), (std::vector<int>{1, 2, 3, 4, -1, -1, -1, -1}));
}

// ---- saving -------------------------------------------------------------------------

TEST_F(IconFileTest, SavingTwiceKeepsLengthAndRenewsBackup) {
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    const Bytes original = built.bytes;
    const IconLocation at = findIcon(*g, IconTypeVga);
    Icon icon = loadIcon(*g, at);
    // This pixel was transparent, so the change touches both the mask and the colours of row 1.
    icon.setPixel(2, 2, 9);
    const Bytes stored = icon.serialise();

    EXPECT_EQ(saveIcon(*g, icon, at), SaveOutcome::Saved);
    const Bytes first = dir.read("APP.GEO");
    EXPECT_EQ(dir.read("APP.bak"), original);
    // The location found before the save is used again on purpose: the icon must still be under
    // the same handle, even if its data has grown or moved.
    ChunkBytes c = chunkIn(first, 1, at.chunk);
    EXPECT_EQ(c.size, stored.size());
    EXPECT_EQ(hex(c.data), hex(stored));
    EXPECT_EQ(pixelsOf(loadIcon(*g, findIcon(*g, IconTypeVga)))[5], 9);

    EXPECT_EQ(saveIcon(*g, icon, findIcon(*g, IconTypeVga)), SaveOutcome::Saved);
    const Bytes second = dir.read("APP.GEO");
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(second, first);
    // The backup is renewed although the second save changed nothing: it now holds the result of
    // the first save, no longer the original.
    EXPECT_EQ(dir.read("APP.bak"), first);
}

TEST_F(IconFileTest, SavingWithoutThatTypeWritesNothing) {
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    Icon icon = Icon::create(IconKindCga, 48, 14);
    // A location that was not found is reported as Saved, not as an error. The untouched file and
    // the absent backup show that no write took place.
    EXPECT_EQ(saveIcon(*g, icon, findIcon(*g, IconTypeCga)), SaveOutcome::Saved);
    EXPECT_EQ(dir.read("APP.GEO"), built.bytes);
    EXPECT_FALSE(dir.exists("APP.bak"));
}

TEST_F(IconFileTest, FailedSaveIsReported) {
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    Icon icon = loadIcon(*g, findIcon(*g, IconTypeVga));
    // With the first rename failing, the save cannot be put in place, and the old contents must
    // still be there under the old name.
    dos::fault::failNth(dos::fault::Op::Rename, 1, dos::DosError::AccessDenied);
    EXPECT_EQ(saveIcon(*g, icon, findIcon(*g, IconTypeVga)), SaveOutcome::IconNotSaved);
    EXPECT_EQ(dir.read("APP.GEO"), built.bytes);
}

TEST_F(IconFileTest, SavingIntoAChunkThatIsNotThereIsReported) {
    // List entries naming a handle outside the handle table, and a free entry.
    GeodeSpec spec = withList({{IconTypeVga, 0xDDDD, 1}, {IconTypeMono, H + 4, 1}}, {Bytes()});
    // The empty chunk given to withList only holds the place at index 2, so that H + 4 lies inside
    // the handle table but leads to no data.
    spec.resources[1].chunks[2] = GeodeChunk::freeEntry();
    auto g = openBuilt(spec);
    for (iconTypeCode type : {IconTypeVga, IconTypeMono}) {
        Icon icon = Icon::create(IconKindVga, 48, 30);
        // Both locations count as found, because their entries name resource 1. That is what
        // separates this failure from the missing type above, which gives Saved.
        EXPECT_EQ(saveIcon(*g, icon, findIcon(*g, type)), SaveOutcome::IconNotSaved);
        EXPECT_EQ(dir.read("APP.GEO"), built.bytes);
    }
}

TEST_F(IconFileTest, IconTooLargeForAChunkIsReported) {
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    Icon huge = Icon::create(IconKindVga, 2000, 100);
    // At two pixels to a byte the colours alone take 1000 * 100 = 100000 bytes, and a chunk's size
    // word ends at 65535. The pattern makes neighbouring colour bytes differ (row 1 begins 0x12,
    // 0x23, 0x34), so packing runs of equal bytes would not bring them under the limit.
    for (int y = 1; y <= 100; ++y)
        for (int x = 1; x <= 2000; ++x) huge.setPixel(x, y, (x / 2 + y) % 16);
    EXPECT_EQ(saveIcon(*g, huge, findIcon(*g, IconTypeVga)), SaveOutcome::IconNotSaved);
    EXPECT_EQ(dir.read("APP.GEO"), built.bytes);
}

// ---- new file names -----------------------------------------------------------------

TEST(NewFileName, FromTokenAndCurrentName) {
    struct Case {
        std::string name;
        std::string chars;
        uint16_t number;
        std::string expected;
    };
    // Numbers below 1000 become a three-digit extension. From 1000 on, a dash and the thousands,
    // padded to two places, go in front of the point: 1234 gives "- 1.234". A zero byte ends the
    // name before the thousands are added, so AB with 1234 is just AB.234. The literals with a
    // zero byte are split because "\05" would be read as one octal escape, and they carry a length
    // because a plain string would stop at the zero.
    const Case cases[] = {
        {"APP.GEO", "ABCD", 5, "ABCD.005"},
        {"APP.GEO", "ABCD", 999, "ABCD.999"},
        {"APP.GEO", "ABCD", 1000, "ABCD- 1.000"},
        {"APP.GEO", "ABCD", 1234, "ABCD- 1.234"},
        {"APP.GEO", "ABCD", 65535, "ABCD-65.535"},
        {"APP.GEO", "ABCD", 0, "ABCD.000"},
        {"APP.GEO",
         std::string("AB\0"
                     "5",
                     4),
         1234, "AB.234"},
        {"APP.GEO",
         std::string("AB\0"
                     "5",
                     4),
         7, "AB.007"},
        {"C:\\GEOS\\APPS\\APP.GEO", "ABCD", 5, "C:\\GEOS\\APPS\\ABCD.005"},
        {"sub/dir/app.geo", "ABCD", 12, "sub/dir/ABCD.012"},
        {"\\APP.GEO", "ABCD", 5, "\\ABCD.005"},
        {"C:APP.GEO", "ABCD", 5, "C:ABCD.005"},
        // DOS stores names in capitals, its own letters beyond ASCII too; the folder stays.
        {"sub/dir/app.geo", "abcd", 12, "sub/dir/ABCD.012"},
        {"gr\x81n/app.geo", "gr\x81\xE1", 3, "gr\x81n/GR\x9A\xE1.003"},
        {"APP.GEO", "\x82t\x87\xA4", 1000, "\x90T\x80\xA5- 1.000"},
        // Under a host name's folder the new part is written as the host spells it.
        {dos::hostName("/tmp/\xFF/app.geo"), "gr\x81\xE1", 3,
         dos::hostName("/tmp/\xFF/GR\xC3\x9C\xC3\x9F.003")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(newFileName(c.name, GeosToken::make(c.chars, c.number)), c.expected)
            << c.name << " " << c.number;
}

// ---- new files ----------------------------------------------------------------------

TEST_F(IconFileTest, CreateNewFileWritesTheTokenEverywhere) {
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}, "TEST", 3));
    ASSERT_TRUE(createNewFile(*g, GeosToken::make("ABCD", 1234)));
    // The open file goes by the copy's name at once, although nothing of that name is in the
    // folder until commitChanges.
    EXPECT_EQ(g->name(), dir.file("ABCD- 1.234"));
    EXPECT_EQ(readFileToken(*g), GeosToken::make("ABCD", 1234));  // the pending copy's
    EXPECT_FALSE(dir.exists("ABCD- 1.234"));  // written only when it is put in place
    ASSERT_EQ(g->commitChanges(), 0);
    EXPECT_EQ(dir.read("APP.GEO"), built.bytes);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"ABCD- 1.234", "APP.GEO"}));

    const Bytes copy = dir.read("ABCD- 1.234");
    ASSERT_EQ(copy.size(), built.bytes.size());
    // The four characters are followed by the number with its low byte first: 1234 is 0x04D2,
    // stored as D2 04.
    const Bytes token = {0x41, 0x42, 0x43, 0x44, 0xD2, 0x04};
    EXPECT_EQ(slice(copy, 20, 6), token);
    EXPECT_EQ(slice(copy, 256, 6), token);
    EXPECT_EQ(slice(copy, 32, 10), bytesOf(std::string("ABCD.1234\0", 10)));
    const ChunkBytes root = chunkIn(copy, 1, H);
    EXPECT_EQ(slice(root.data, 30, 6), token);

    // Everything else is the old file byte for byte.
    Bytes expected = built.bytes;
    // The token lies in the file at 20 and at 256, and a third time at byte 30 of the root chunk's
    // data, which is patched below.
    for (size_t i = 0; i < 6; ++i) expected[20 + i] = expected[256 + i] = token[i];
    // The tenth byte is the literal's own terminating zero, which has to be written with the long
    // name.
    for (size_t i = 0; i < 10; ++i) expected[32 + i] = uint8_t("ABCD.1234"[i]);
    // The place comes from the builder's record of what it laid out, not from the tables in the
    // copy.
    const uint32_t rootAt = built.resources[1].position + built.resources[1].chunks[0].offset;
    for (size_t i = 0; i < 6; ++i) expected[rootAt + 30 + i] = token[i];
    EXPECT_EQ(hex(copy), hex(expected));
}

TEST_F(IconFileTest, ANewCopyAndItsIconArePutInPlaceTogether) {
    dir.write("ABCD.005", Bytes(5000, 0x77));  // an unrelated file of the copy's name
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    Icon icon = loadIcon(*g, findIcon(*g, IconTypeVga));
    icon.setPixel(4, 2, 12);
    // The icon was loaded and changed before this call; from here on findIcon and saveIcon work on
    // the pending copy.
    ASSERT_TRUE(createNewFile(*g, GeosToken::make("ABCD", 5)));
    // Saving also puts the pending copy in place, so no commitChanges is needed and changePending
    // is false afterwards.
    EXPECT_EQ(saveIcon(*g, icon, findIcon(*g, IconTypeVga)), SaveOutcome::Saved);
    EXPECT_FALSE(g->changePending());
    EXPECT_EQ(g->name(), dir.file("ABCD.005"));
    const Bytes copy = dir.read("ABCD.005");
    EXPECT_EQ(pixelsOf(Icon::fromData(chunkIn(copy, 1, H + 4).data))[7], 12);
    EXPECT_EQ(slice(copy, 20, 6), tokenBytes("ABCD", 5));
    // One commit: the unrelated file is the backup, not the copy without its icon.
    EXPECT_EQ(dir.read("ABCD.bak"), Bytes(5000, 0x77));
    EXPECT_EQ(dir.read("APP.GEO"), built.bytes);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"ABCD.005", "ABCD.bak", "APP.GEO"}));
}

TEST_F(IconFileTest, ACopyWhoseIconFailsIsPutInPlaceWithoutIt) {
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    Icon huge = Icon::create(IconKindVga, 2000, 100);  // too large for a chunk
    for (int y = 1; y <= 100; ++y)
        for (int x = 1; x <= 2000; ++x) huge.setPixel(x, y, (x / 2 + y) % 16);
    ASSERT_TRUE(createNewFile(*g, GeosToken::make("ABCD", 5)));
    // The failure concerns the icon alone. The copy is still put in place with its new token and
    // the old icon, and the open file stays with it, unlike CopyNotMade, which goes back to the
    // old file.
    EXPECT_EQ(saveIcon(*g, huge, findIcon(*g, IconTypeVga)), SaveOutcome::IconNotSaved);
    EXPECT_EQ(g->name(), dir.file("ABCD.005"));
    const Bytes copy = dir.read("ABCD.005");
    EXPECT_EQ(slice(copy, 20, 6), tokenBytes("ABCD", 5));
    EXPECT_EQ(hex(chunkIn(copy, 1, H + 4).data), hex(vgaIcon()));
    EXPECT_EQ(dir.read("APP.GEO"), built.bytes);
}

TEST_F(IconFileTest, ACopyThatCannotBePutInPlaceChangesNothing) {
    dir.write("ABCD.005", Bytes(5000, 0x77));
    dir.write("ABCD.bak", Bytes(300, 0x55));
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    Icon icon = loadIcon(*g, findIcon(*g, IconTypeVga));
    ASSERT_TRUE(createNewFile(*g, GeosToken::make("ABCD", 5)));
    // The first rename succeeds and the second fails, so the work stops halfway. The checks below
    // show that the first one leaves no lasting trace: both older files keep their names and
    // bytes, and no extra file stays behind.
    dos::fault::failNth(dos::fault::Op::Rename, 2, dos::DosError::AccessDenied);
    EXPECT_EQ(saveIcon(*g, icon, findIcon(*g, IconTypeVga)), SaveOutcome::CopyNotMade);
    dos::fault::reset();
    EXPECT_EQ(g->name(), dir.file("APP.GEO"));
    EXPECT_FALSE(g->changePending());
    EXPECT_EQ(dir.read("ABCD.005"), Bytes(5000, 0x77));
    EXPECT_EQ(dir.read("ABCD.bak"), Bytes(300, 0x55));
    EXPECT_EQ(dir.read("APP.GEO"), built.bytes);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"ABCD.005", "ABCD.bak", "APP.GEO"}));
    // The open file has to be usable again after going back, not merely carry its old name.
    EXPECT_EQ(pixelsOf(loadIcon(*g, findIcon(*g, IconTypeVga))), vgaIconPixels);
}

TEST_F(IconFileTest, LongNamesOfUnusualTokens) {
    struct Case {
        std::string chars;
        uint16_t number;
        std::string file;
        std::string longName;
    };
    // The long name holds the number in full but as a signed 16-bit value: 40000 - 65536 = -25536,
    // and 65535 becomes -1. The file name treats the same number as unsigned, so the two differ
    // from 32768 on.
    const Case cases[] = {
        {"ABCD", 0, "ABCD.000", "ABCD.0"},
        {std::string("AB\0"
                     "5",
                     4),
         1234, "AB.234", "AB.1234"},
        {"ABCD", 40000, "ABCD-40.000", "ABCD.-25536"},
        {"ABCD", 65535, "ABCD-65.535", "ABCD.-1"},
    };
    for (const Case& c : cases) {
        // Opened afresh for each case, because the previous file object has moved on to its own
        // copy.
        auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
        const GeosToken t = GeosToken::make(c.chars, c.number);
        ASSERT_TRUE(createNewFile(*g, t)) << c.file;
        ASSERT_EQ(g->commitChanges(), 0);
        const Bytes copy = dir.read(c.file);
        ASSERT_FALSE(copy.empty()) << c.file;
        // One byte more than the name is compared, so that the terminating zero is checked too.
        EXPECT_EQ(slice(copy, 32, c.longName.size() + 1), bytesOf(c.longName + '\0')) << c.file;
        EXPECT_EQ(slice(copy, 20, 6), tokenBytes(c.chars, c.number));
        EXPECT_EQ(slice(chunkIn(copy, 1, H).data, 30, 6), tokenBytes(c.chars, c.number));
    }
}

TEST_F(IconFileTest, CopyReplacesALongerFileWholeKeepingItAsTheBackup) {
    dir.write("ABCD.005", Bytes(5000, 0x77));
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    ASSERT_TRUE(createNewFile(*g, GeosToken::make("ABCD", 5)));
    // Until the commit, the older file under that name must be left alone.
    EXPECT_EQ(dir.read("ABCD.005"), Bytes(5000, 0x77));
    ASSERT_EQ(g->commitChanges(), 0);
    const Bytes copy = dir.read("ABCD.005");
    ASSERT_EQ(copy.size(), built.bytes.size());  // no old tail behind the copy
    EXPECT_EQ(slice(copy, 0, 4), (Bytes{0xC7, 0x45, 0xCF, 0x53}));
    EXPECT_EQ(dir.read("ABCD.bak"), Bytes(5000, 0x77));
}

TEST_F(IconFileTest, RefusedTokensCreateNothing) {
    std::vector<std::string> refused;
    // The character goes in the third place of the four, so each token is refused for that
    // character alone.
    for (char c : std::string("\\/:*?\"+,;=[]<>|")) refused.push_back(std::string("AB") + c + "D");
    for (char c : {'\x01', '\x1F', '\x7F', '\t'}) refused.push_back(std::string("A") + c + "CD");
    // This one and the next would lead out of the file's folder, by a parent folder or a drive, if
    // they were pasted into a path.
    refused.push_back("..\\X");
    refused.push_back("C:XY");
    for (const std::string& chars : refused) {
        auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
        // Taken after openBuilt has written APP.GEO again, so a difference can only come from
        // createNewFile.
        const std::vector<std::string> before = dir.list();
        EXPECT_FALSE(createNewFile(*g, GeosToken::make(chars, 5))) << hex(bytesOf(chars));
        EXPECT_EQ(dir.list(), before) << hex(bytesOf(chars));
        EXPECT_EQ(g->name(), dir.file("APP.GEO"));
        EXPECT_EQ(copyWithNewToken(*g, GeosToken::make(chars, 5)), -1);
    }
    // Characters behind a zero byte are not part of the name.
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    EXPECT_TRUE(createNewFile(*g, GeosToken::make(std::string("A\0/:", 4), 5)));
    ASSERT_EQ(g->commitChanges(), 0);
    EXPECT_TRUE(dir.exists("A.005"));
    // A point, a space, a letter of another case and characters above 127 are accepted.
    for (const std::string& chars : {std::string("A B."), std::string("ab\x81\xE1")})
        EXPECT_TRUE(tokenGivesValidName(GeosToken::make(chars, 1))) << chars;
}

TEST_F(IconFileTest, FailedCopyKeepsTheCurrentFile) {
    // Names that cannot be replaced by a copy: a folder, a FIFO, a read-only file.
    for (const char* kind : {"folder", "fifo", "read-only"}) {
        SCOPED_TRACE(kind);
        // Each kind gets its own folder, so that the obstacle left by one round is not in the way
        // of the next.
        TempDir d;
        const BuiltGeode b = buildGeode(applicationSpec({{IconTypeVga, vgaIcon()}}));
        d.write("APP.GEO", b.bytes);
        auto g = GeodeFile::open(d.file("APP.GEO"));
        const std::string target = d.file("ABCD.005");
        if (std::string(kind) == "folder") std::filesystem::create_directory(target);
        if (std::string(kind) == "fifo") {
            // Opening a FIFO normally waits for the other end, so code that opened the target
            // without looking at its type would hang here.
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
        }
        if (std::string(kind) == "read-only") {
            d.write("ABCD.005", Bytes(10, 0x44));
            // A rename by itself would replace a read-only file, since POSIX asks for write access
            // to the folder and not to the file. The refusal therefore has to come from the file's
            // own mode.
            ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
        }
        const std::vector<std::string> before = d.list();
        // The refusal comes from createNewFile itself, before there is a pending change that a
        // commit could fail on.
        EXPECT_FALSE(createNewFile(*g, GeosToken::make("ABCD", 5)));
        EXPECT_EQ(g->name(), d.file("APP.GEO"));
        EXPECT_FALSE(g->changePending());
        EXPECT_EQ(d.list(), before);
        if (std::string(kind) == "read-only") {
            EXPECT_EQ(d.read("ABCD.005"), Bytes(10, 0x44));
        }
        // Still the old file, still usable.
        EXPECT_EQ(pixelsOf(loadIcon(*g, findIcon(*g, IconTypeVga))), vgaIconPixels);
    }
}

TEST_F(IconFileTest, FailedTokenWriteIsReported) {
    // Count the writes a successful run makes, then fail the last one: the root chunk's
    // token in the finished copy.
    {
        auto probe = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}), "PROBE.GEO");
        // Counting starts after the file is open, so the total covers createNewFile alone.
        dos::fault::reset();
        ASSERT_TRUE(createNewFile(*probe, GeosToken::make("PRBE", 5)));
    }
    // The same spec and an equally long token make the second run repeat the same writes, so this
    // total is also the number of its last write.
    const long writes = dos::fault::count(dos::fault::Op::Write);
    auto g = openBuilt(applicationSpec({{IconTypeVga, vgaIcon()}}));
    // Comes after openBuilt for the same reason as in the probe: the number must count from the
    // start of createNewFile.
    dos::fault::reset();
    dos::fault::failNth(dos::fault::Op::Write, writes, dos::DosError::DiskFull);
    EXPECT_FALSE(createNewFile(*g, GeosToken::make("WXYZ", 5)));
    EXPECT_EQ(g->name(), dir.file("APP.GEO"));
    EXPECT_FALSE(g->changePending());
    // Even with all but one of the writes done, the unfinished copy must not show up under its new
    // name.
    EXPECT_FALSE(dir.exists("WXYZ.005"));
}
