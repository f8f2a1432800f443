/*
 * Decides whether a write-ahead log found beside a library belongs to it, before its frames may be
 * applied. The log is walked frame by frame, and what its committed frames say of page 1 and of
 * the page count is gathered into a Scan, which mismatch then weighs against the library's own
 * first page and time of change. From that verdict secureWal either moves the log and its index
 * aside or copies log and library under a new name. The log and library are only read or renamed
 * here, never altered in content. Each frame's checksum continues from the one before, so the scan
 * has to run from the header onwards without skipping.
 */
#include "library/HotWal.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "library/BigEndian.h"
#include "library/DatabaseFile.h"
#include "library/Error.h"
#include "library/FileOps.h"

namespace vantry {

namespace {

constexpr uint32_t kWalMagic = 0x377f0682;  // the low bit says the checksums' byte order
constexpr uint32_t kWalVersion = 3007000;
constexpr size_t kWalHeader = 32;
constexpr size_t kFrameHeader = 24;
constexpr unsigned char kDatabaseMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                              'o', 'r', 'm', 'a', 't', ' ', '3', 0};
// Seconds by which a library may have been written after its log in one checkpoint.
constexpr long long kWalAge = 2;

// Counterpart of be32 for logs whose magic number has its low bit clear.
uint32_t le32(const unsigned char* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

bool powerOfTwo(uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// SQLite's log checksum over size bytes (a multiple of 8), carried on from sum.
void checksum(bool bigEndian, const unsigned char* data, size_t size, uint32_t sum[2]) {
    // The two sums feed each other, so the order of the words counts, and they wrap at 32 bits.
    // From {0, 0}, the words 1 and 2 give {1, 3}; the words 3 and 4 after them give {7, 14}.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint32_t x0 = bigEndian ? be32(data + i) : le32(data + i);
        const uint32_t x1 = bigEndian ? be32(data + i + 4) : le32(data + i + 4);
        sum[0] += x0 + sum[1];
        sum[1] += x1 + sum[0];
    }
}

// The library's first page, as the log's frames of page 1 are compared with it.
struct FirstPage {
    std::vector<unsigned char> bytes;
    uint32_t pageSize = 0;
    uint32_t pages = 0;  // the file's page count
    // This and stamp() read fixed offsets without a bounds check; readFirstPage fills bytes with
    // at least 512 bytes before handing the page out.
    uint32_t changeCounter() const { return be32(bytes.data() + 24); }
    uint32_t stamp() const { return be32(bytes.data() + 68); }
};

// What the scan of the log found about its committed frames.
struct Scan {
    WalContents contents;
    long long modified = 0;
    bool pageOne = false;                            // a committed frame holds page 1
    std::optional<uint32_t> firstCounter;            // the change counter of the first such frame
    bool pageOneIsLibrarys = false;                  // one of them is the library's page 1 as it is
    bool stampsAgree = true;                         // each carries the library's application id
    uint32_t smallestCommit = 0, largestCommit = 0;  // the page counts commits leave
};

// A null library still yields the header and frame counts; page 1 is then noted but not compared.
// Each early return leaves committedFrames at 0, which secureWal takes as nothing to apply.
Scan scan(const std::string& walPath, const FirstPage* library) {
    Scan s;
    const PathInfo info = linkInfo(walPath);
    if (!info.exists())
        return s;
    s.contents.present = true;
    s.contents.regularFile = info.isFile();
    if (!s.contents.regularFile)
        return s;
    ReadOnlyFile file(walPath);
    s.modified = file.modified();
    unsigned char header[kWalHeader];
    if (!file.open() || file.size() < kWalHeader || !file.read(0, header, sizeof header))
        return s;
    const uint32_t magic = be32(header);
    const uint32_t pageSize = be32(header + 8);
    // The mask drops the byte-order bit, so both 0x377f0682 and 0x377f0683 pass.
    if ((magic & 0xfffffffe) != kWalMagic || be32(header + 4) != kWalVersion ||
        !powerOfTwo(pageSize) || pageSize < 512 || pageSize > 65536) {
        return s;
    }
    const bool bigEndian = (magic & 1) != 0;
    uint32_t sum[2] = {0, 0};
    // The sum stays in use after the header check: it is the starting value for the first frame.
    checksum(bigEndian, header, 24, sum);
    if (sum[0] != be32(header + 24) || sum[1] != be32(header + 28))
        return s;
    s.contents.validHeader = true;
    s.contents.pageSize = pageSize;

    // Frames after the last commit are not applied; what page 1 shows in them waits for one.
    struct Pending {
        bool pageOne = false;
        std::optional<uint32_t> firstCounter;
        bool isLibrarys = false;
        bool stampsAgree = true;
    } pending;
    std::vector<unsigned char> frame(kFrameHeader + pageSize);
    const bool comparable = library && library->pageSize == pageSize;
    uint32_t index = 0;
    // A frame cut short by the end of the file is not looked at. With pages of 4096 bytes, frames
    // are 4120 bytes long and start at 32, 4152, 8272 and so on.
    for (uint64_t at = kWalHeader; at + frame.size() <= file.size(); at += frame.size()) {
        if (!file.read(at, frame.data(), frame.size()))
            break;
        const uint32_t page = be32(frame.data());
        // A frame must repeat the header's salt. Frames left from before the log was restarted
        // carry another one, and mark the end of the current content.
        if (page == 0 || std::memcmp(frame.data() + 8, header + 16, 8) != 0)
            break;
        // Only the first 8 bytes of the frame header and the page itself are summed; the salt and
        // the stored checksum are left out.
        checksum(bigEndian, frame.data(), 8, sum);
        checksum(bigEndian, frame.data() + kFrameHeader, pageSize, sum);
        if (sum[0] != be32(frame.data() + 16) || sum[1] != be32(frame.data() + 20))
            break;
        ++index;
        const unsigned char* data = frame.data() + kFrameHeader;
        if (page == 1 && comparable) {
            // Taken from the first frame of page 1 in the whole log, since that is the change that
            // must follow the library's state; later ones may be many counts ahead.
            if (!s.pageOne && !pending.pageOne)
                pending.firstCounter = be32(data + 24);
            pending.pageOne = true;
            pending.isLibrarys =
                pending.isLibrarys || std::memcmp(data, library->bytes.data(), pageSize) == 0;
            pending.stampsAgree = pending.stampsAgree && be32(data + 68) == library->stamp();
        } else if (page == 1) {
            pending.pageOne = true;
        }
        const uint32_t commitPages = be32(frame.data() + 4);
        // Nonzero only in the last frame of a transaction, where it is the page count after it.
        // With frames 1 to 3 and a commit in frame 2, committedFrames ends as 2 and whatever frame
        // 3 showed of page 1 is dropped with pending.
        if (commitPages != 0) {
            s.contents.committedFrames = index;
            if (pending.pageOne) {
                if (!s.pageOne)
                    s.firstCounter = pending.firstCounter;
                s.pageOne = true;
                s.pageOneIsLibrarys = s.pageOneIsLibrarys || pending.isLibrarys;
                s.stampsAgree = s.stampsAgree && pending.stampsAgree;
            }
            pending = Pending{};
            s.smallestCommit =
                s.smallestCommit == 0 ? commitPages : std::min(s.smallestCommit, commitPages);
            s.largestCommit = std::max(s.largestCommit, commitPages);
        }
    }
    return s;
}

std::optional<FirstPage> readFirstPage(const std::string& path) {
    DatabaseFile db(path);
    unsigned char header[100];
    if (db.readAt(0, header, sizeof header) != sizeof header ||
        std::memcmp(header, kDatabaseMagic, sizeof kDatabaseMagic) != 0) {
        return std::nullopt;
    }
    FirstPage first;
    // The field has 16 bits, so 65536 is stored as 1: bytes 0x10 0x00 give 4096, bytes 0x00 0x01
    // give 65536. No upper limit needs checking for the same reason.
    const uint32_t raw = header[16] * 256u + header[17];
    first.pageSize = raw == 1 ? 65536u : raw;
    if (!powerOfTwo(first.pageSize) || first.pageSize < 512)
        return std::nullopt;
    first.bytes.resize(first.pageSize);
    if (db.readAt(0, first.bytes.data(), first.pageSize) != first.pageSize)
        return std::nullopt;
    // Counted from the file's length, not from the header's page count field; a partial page at
    // the end is not counted.
    first.pages = static_cast<uint32_t>(db.size() / first.pageSize);
    return first;
}

// Empty when the log belongs to the library; otherwise why not.
std::string mismatch(const Scan& s, const std::optional<FirstPage>& library,
                     long long libraryModified, bool& proven) {
    proven = false;
    if (!library)
        return "the library has no readable header to match it with";
    if (s.contents.pageSize != library->pageSize) {
        return "it is for pages of " + std::to_string(s.contents.pageSize) +
               " bytes, the library's are " + std::to_string(library->pageSize);
    }
    if (s.pageOne) {
        if (!s.stampsAgree)
            return "its copy of the library's first page carries another library's stamp";
        // An identical page 1 among the committed frames settles it whatever the change counts
        // are, as when a checkpoint has already copied that frame into the library.
        if (s.pageOneIsLibrarys) {
            proven = true;
            return {};
        }
        const uint32_t counter = library->changeCounter();
        // With the library at change count 41, a first logged count of 41 or 42 is accepted and 43
        // is refused.
        if (s.firstCounter && (*s.firstCounter == counter || *s.firstCounter == counter + 1)) {
            proven = true;
            return {};
        }
        return "its first change of the library's first page does not follow this file's (change count " +
               std::to_string(s.firstCounter.value_or(0)) + ", the library's is " +
               std::to_string(counter) + ")";
    }
    // Without page 1 the library's size cannot have changed, and nothing else in the log ties it
    // to this file but time: a checkpoint writes the library moments after the log, so a
    // library written well after it (the backup copied over it) is not the file it was for.
    if (s.smallestCommit != library->pages || s.largestCommit != library->pages) {
        return "it was written for a library of " + std::to_string(s.largestCommit) +
               " pages, and this one has " + std::to_string(library->pages);
    }
    // A log changed at second 100 goes with a library written up to second 102; at 103 it is
    // refused. Passing here leaves proven false, since time is only circumstantial.
    if (libraryModified > s.modified + kWalAge) {
        return "the library was last written " + std::to_string(libraryModified - s.modified) +
               " seconds after the log, so the log is older than the file it sits beside";
    }
    return {};
}

// Leaves flushing the folder to the caller, so that two renames can share one flush. Both get the
// same time in their names because when is passed in.
std::string moveAside(const std::string& path, const std::string& when) {
    const std::string target =
        freeName([&](const std::string& suffix) { return path + ".unmatched-" + when + suffix; });
    renameFile(path, target);
    return target;
}

bool regularOrMissing(const std::string& path) {
    const PathInfo info = linkInfo(path);
    return !info.exists() || info.isFile();
}

}  // namespace

WalContents readWal(const std::string& path) {
    return scan(path + "-wal", nullptr).contents;
}

// The order of the checks matters: file kinds first, then the scan, then the match, and copies
// only for a log that passed. A failed rename or copy raises Error.
WalCheck secureWal(const std::string& path, bool live) {
    WalCheck check;
    const std::string wal = path + "-wal", shm = path + "-shm";
    const std::string when = timeStamp();
    if (!pathExists(wal)) {
        if (!regularOrMissing(shm)) {
            // SQLite would open whatever the name leads to as the log's index.
            check.outcome = WalCheck::Outcome::MovedAside;
            check.reason = "it is not a regular file";
            check.indexMovedTo = moveAside(shm, when);
            syncFolderOf(shm);
        }
        return check;
    }
    // The caller's word is taken here: a live log is neither read, moved nor copied.
    if (live) {
        check.outcome = WalCheck::Outcome::Live;
        return check;
    }
    std::string reason;
    bool proven = false;
    // Must come before the scan, which reports no committed frames for anything but a regular
    // file; the log would then be left in place instead of moved aside.
    if (!regularOrMissing(wal)) {
        reason = "it is not a regular file";
    } else if (!regularOrMissing(shm)) {
        reason = "its index " + shm + " is not a regular file";
    } else {
        const std::optional<FirstPage> library = readFirstPage(path);
        const Scan s = scan(wal, library ? &*library : nullptr);
        // Also covers an invalid header, a first frame with a bad checksum and a log without a
        // finished commit. The outcome keeps its default and the log stays where it is.
        if (s.contents.committedFrames == 0)
            return check;  // nothing SQLite would apply
        const long long modified = pathInfo(path).modified;
        reason = mismatch(s, library, modified, proven);
    }
    if (!reason.empty()) {
        check.outcome = WalCheck::Outcome::MovedAside;
        check.reason = reason;
        check.movedTo = moveAside(wal, when);
        if (pathExists(shm))
            check.indexMovedTo = moveAside(shm, when);
        syncFolderOf(wal);
        return check;
    }
    check.outcome = WalCheck::Outcome::Kept;
    // False when only the page count and the times spoke for the log.
    check.proven = proven;
    // For "/x/a.mdb" this gives "/x/a-before-wal-", the time and ".mdb". freeName also passes over
    // names that already have a log beside them, so the name for the log's copy is free too.
    check.libraryCopy = freeName([&](const std::string& suffix) {
        return withoutExtension(path) + "-before-wal-" + when + suffix + extensionOf(path);
    });
    check.walCopy = check.libraryCopy + "-wal";
    try {
        copyFileDurably(wal, check.walCopy);
        copyDatabaseDurably(path, check.libraryCopy);
    } catch (const Error& e) {
        // Either copy may be missing or complete at this point; both go, so that no half of the
        // pair stays behind. The error number is kept, which lets a full disk still be told from
        // other failures.
        removeFileQuietly(check.walCopy);
        removeFileQuietly(check.libraryCopy);
        throw Error(e.number(),
                    "The library " + path + " has changes another program left in " + wal +
                        "; they were not applied, since no copy of the library could be kept "
                        "first: " +
                        e.description());
    }
    return check;
}

}  // namespace vantry
