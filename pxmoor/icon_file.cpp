#include "pxmoor/icon_file.h"

#include <array>
#include <cstdio>
#include <vector>

#include "dos/bytes.h"
#include "dos/cp437.h"
#include "dos/path.h"

namespace pxmoor {

namespace {

constexpr size_t IconListEntrySize = geosfmt::GeodeIconListEntrySize;

struct RootReference {
    uint16_t handle = 0;
    uint16_t resource = 0;
};

RootReference readRootReference(GeodeFile& file) {
    constexpr size_t ResourceWord =
        geosfmt::GeodeRootResourceOffset - geosfmt::GeodeRootHandleOffset;
    std::array<uint8_t, ResourceWord + 2> b{};
    (void)file.readAt(b.data(), geosfmt::GeodeRootHandleOffset, b.size());
    const dos::ByteReader r(b);
    return {r.u16le(0).value_or(0), r.u16le(ResourceWord).value_or(0)};
}

// True when the location's data are those of the root chunk or the icon list, the chunks
// through which the icon is found, which an icon stored over them would destroy: by the
// same handle, or by another handle or resource entry that leads to the same bytes.
bool namesLookupChunk(GeodeFile& file, IconLocation location) {
    const RootReference root = readRootReference(file);
    Resource rootResource(file, root.resource);
    Chunk rootChunk(rootResource, root.handle);
    const uint16_t listHandle = rootChunk.readWord(RootIconListOffset);
    // Resource numbers address resources by their low 8 bits.
    if ((location.resource & 0xFF) == (root.resource & 0xFF) &&
        (location.chunk == root.handle || location.chunk == listHandle))
        return true;
    Resource iconResource(file, location.resource);
    const uint64_t icon =
        uint64_t(iconResource.position()) + iconResource.chunkOffset(location.chunk);
    for (uint16_t h : {root.handle, listHandle})
        if (icon == uint64_t(rootResource.position()) + rootResource.chunkOffset(h)) return true;
    return false;
}

bool refusedInName(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    for (char r : std::string_view("\\/:*?\"+,;=[]<>|"))
        if (c == static_cast<unsigned char>(r)) return true;
    return false;
}

}  // namespace

IconLocation findIcon(GeodeFile& file, iconTypeCode typeCode) {
    const unsigned long errorsBefore = file.readErrors();
    const RootReference root = readRootReference(file);
    Resource resource(file, root.resource);
    Chunk rootChunk(resource, root.handle);
    Chunk list(resource, rootChunk.readWord(RootIconListOffset));

    // Whole entries, the last one completed from whatever follows the list's data.
    const size_t entries = (size_t(list.size()) + IconListEntrySize - 1) / IconListEntrySize;
    std::vector<uint8_t> bytes(entries * IconListEntrySize, 0);
    if (!bytes.empty()) (void)list.readAt(bytes.data(), 0, bytes.size());

    IconLocation found;
    const dos::ByteReader entry(bytes);
    for (size_t e = 0; e < bytes.size(); e += IconListEntrySize) {
        if (entry.u16le(e).value_or(0) == typeCode)
            found = {entry.u16le(e + 2).value_or(0), entry.u16le(e + 4).value_or(0)};
    }
    if (file.readErrors() != errorsBefore) return {0, 0, true};
    return found;
}

Icon loadIcon(GeodeFile& file, IconLocation location) {
    Resource resource(file, location.resource);
    Chunk chunk(resource, location.chunk);
    std::vector<uint8_t> data(chunk.size(), 0);
    if (!data.empty()) (void)chunk.readAt(data.data(), 0, data.size());
    return Icon::fromData(data);
}

SaveOutcome saveIcon(GeodeFile& file, Icon& icon, IconLocation location) {
    bool failed = false;
    // Zeros from a failed read must not pass for a file without an icon of this type: the
    // user would take the save for done. A file whose icon list names its own root chunk or
    // itself as the icon would be left without the way to its icon.
    if (location.unreadable || (location.found() && namesLookupChunk(file, location))) {
        failed = true;
    } else if (location.found()) {
        Resource resource(file, location.resource);
        Chunk chunk(resource, location.chunk);
        std::vector<uint8_t> buffer(icon.serialisedSizeBound());
        const size_t n = icon.serialise(std::span<uint8_t>(buffer));
        failed = n == 0 || chunk.replace(buffer.data(), n) != 0;
    }
    // Everything pending (the icon, and a new copy made for it) goes in place at once; a
    // copy whose icon failed is still put in place, as the file the painter goes on with.
    const bool copy = file.copyPending();
    if (file.changePending() && file.commitChanges() != 0)
        return copy ? SaveOutcome::CopyNotMade : SaveOutcome::IconNotSaved;
    return failed ? SaveOutcome::IconNotSaved : SaveOutcome::Saved;
}

geosfmt::GeosToken readFileToken(GeodeFile& file) {
    const RootReference root = readRootReference(file);
    Resource resource(file, root.resource);
    Chunk rootChunk(resource, root.handle);
    std::array<uint8_t, geosfmt::GeosToken::Size> b{};
    (void)rootChunk.readAt(b.data(), RootTokenOffset, b.size());
    return *geosfmt::GeosToken::parse(b);
}

std::string newFileName(const std::string& name, const geosfmt::GeosToken& token) {
    const dos::PathParts parts = dos::splitPath(name);

    // The "-%2d" part sits behind the fourth character, so a zero byte among the four
    // cuts it off as well.
    std::string base(token.chars.begin(), token.chars.end());
    if (token.number >= 1000) {
        char thousands[8];
        std::snprintf(thousands, sizeof thousands, "-%2d", token.number / 1000);
        base += thousands;
    }
    base = base.substr(0, base.find('\0'));
    char ext[8];
    std::snprintf(ext, sizeof ext, "%03d", token.number % 1000);

    std::string path = parts.drive + parts.dir;
    if (!parts.dir.empty() && parts.dir.back() != '\\' && parts.dir.back() != '/') path += '\\';
    // The name as DOS stores it, in capitals; in a folder given as a host name, the host's
    // UTF-8 spelling of it.
    const std::string file = dos::upperDos(base) + "." + ext;
    if (dos::isHostName(path)) return path + dos::cp437ToUtf8(file);
    return path + file;
}

bool tokenGivesValidName(const geosfmt::GeosToken& token) {
    const std::string chars = token.charsText();
    // Without a character other than a blank the name has no name part (".007"), which DOS
    // refuses and the host would take for a hidden file.
    if (chars.find_first_not_of(' ') == std::string::npos) return false;
    for (char c : chars)
        if (refusedInName(static_cast<unsigned char>(c))) return false;
    return true;
}

namespace {

// The token at 20 and 256 and the long name "%.4s.%d" at 32, into the pending copy.
bool writeTokens(GeodeFile& file, const geosfmt::GeosToken& token) {
    const std::string longName = token.charsText() + "." + std::to_string(int16_t(token.number));
    const auto tb = token.bytes();
    const long tokenSize = long(tb.size());
    const long nameSize = long(longName.size() + 1);
    return file.writeAt(tb.data(), geosfmt::GeodeTokenOffset, tb.size()) == tokenSize &&
           file.writeAt(longName.c_str(), geosfmt::GeodeLongNameOffset, longName.size() + 1) ==
               nameSize &&
           file.writeAt(tb.data(), geosfmt::GeodeTokenCopyOffset, tb.size()) == tokenSize;
}

}  // namespace

int copyWithNewToken(GeodeFile& file, const geosfmt::GeosToken& token) {
    if (!tokenGivesValidName(token)) return -1;
    if (file.copyAs(newFileName(file.name(), token)) != 0) return -1;
    if (writeTokens(file, token)) return 0;
    file.discardChanges();
    return -1;
}

bool createNewFile(GeodeFile& file, const geosfmt::GeosToken& token) {
    bool ok = copyWithNewToken(file, token) == 0;
    if (ok) {
        const unsigned long errorsBefore = file.readErrors();
        const RootReference root = readRootReference(file);
        Resource resource(file, root.resource);
        Chunk rootChunk(resource, root.handle);
        const auto tb = token.bytes();
        // A root chunk placed by the zeros of a failed read would put the token into some
        // other part of the copy.
        ok = file.readErrors() == errorsBefore &&
             rootChunk.writeAt(tb.data(), RootTokenOffset, tb.size()) == long(tb.size());
    }
    if (!ok) file.discardChanges();  // the painter stays on the file it had
    return ok;
}

}  // namespace pxmoor
