#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantry {

// The program's one file-system layer: every step that makes, copies, renames, flushes or
// removes a file goes through here. Failures raise Error with one of the numbers below (or
// Error::FileNotFound); the description carries the operation, the path and the system's reason.
struct FileError {
    static constexpr long DiskFull = 3026;       // no space left, or the file-size limit reached
    static constexpr long DiskError = 3043;      // any other failure of a file operation
    static constexpr long AlreadyExists = 3204;  // a target that must be new exists
};

// Raises the error for a failed system call on path (errno value err).
[[noreturn]] void throwFileError(const std::string& operation, const std::string& path, int err);

// The file path names with every symbolic link resolved (realpath), so that a library reached
// through a link is locked, checked and replaced where it really is; path itself when it cannot
// be resolved (it does not exist).
std::string realPathOf(const std::string& path);

// True when something (a file, a folder, a dangling link) has that name.
bool pathExists(const std::string& path);

// What a name leads to; Missing as well when it cannot be looked at (a folder on the way that
// cannot be searched).
struct PathInfo {
    enum class Kind { Missing, File, Folder, Link, Other };  // Other: a device, a pipe, a socket
    Kind kind = Kind::Missing;
    uint64_t size = 0;
    long long modified = 0;  // seconds since the epoch
    uint64_t device = 0;     // with inode, the file's identity whatever its name
    uint64_t inode = 0;
    bool exists() const { return kind != Kind::Missing; }
    bool isFile() const { return kind == Kind::File; }
    bool isFolder() const { return kind == Kind::Folder; }
};
// What path leads to, through symbolic links (stat).
PathInfo pathInfo(const std::string& path);
// The name itself: a symbolic link is a Link (lstat).
PathInfo linkInfo(const std::string& path);

// Whether this process may write path, or run (for a folder: enter) it.
bool mayWrite(const std::string& path);
bool mayRun(const std::string& path);

// Makes the folder with permission bits mode; one that exists already is no error.
void makeFolder(const std::string& path, unsigned mode);
// The same, with each missing folder above it too.
void makeFolders(const std::string& path, unsigned mode);

// The program's own executable file, with every link resolved; empty when the system cannot say.
std::string executablePath();

// The folder part of path ("." when it has none) and the file name part.
std::string folderOf(const std::string& path);
std::string fileNameOf(const std::string& path);
// path with its file name's last extension removed: "/x/vantry.mdb" gives "/x/vantry".
std::string withoutExtension(const std::string& path);
// The file name's last extension with its dot (".mdb"), or an empty text.
std::string extensionOf(const std::string& path);

// The first of make(""), make("-2"), make("-3")... (up to "-999") that names nothing, not even
// the journal, log or log index of a library of that name.
std::string freeName(const std::function<std::string(const std::string& suffix)>& make);
// The local time now as "YYYYMMDD-HHMMSS", for the names of copies kept beside a library.
std::string timeStamp();
// A hidden name beside path that is not taken, for something built before it takes path's place.
std::string temporaryNameBeside(const std::string& path);

// Refuses an output path that exists, naming it, and one whose folder is missing, naming that.
void refuseExisting(const std::string& path);

// The whole content of a (small) file.
std::string readWholeFile(const std::string& path);

// The whole content of a regular file given as input, of at most maxBytes bytes. A device, a
// FIFO (opened without waiting for a writer), a socket or a folder, and a link to one, is refused
// before anything is read, and so is a larger file, by its size; what is read stops at the bound
// too, should the file grow meanwhile. what names the input in the messages ("the JSON file").
std::string readInputFile(const std::string& path, unsigned long long maxBytes,
                          const std::string& what);

// What the path given as input leads to when that is not a regular file ("a pipe (FIFO)", "a
// device", "a folder"...), looked at without opening it; empty for a regular file or nothing.
std::string nonRegularKind(const std::string& path);

// Writes target, which must not exist, from read (which fills up to size bytes of its buffer
// and returns how many, 0 at the end), with permission bits mode, and flushes it to disk. On
// any failure the partial target is removed. Honours the write fault of WriteFault.h.
void writeNewFileDurably(const std::string& target, unsigned mode,
                         const std::function<size_t(char* buffer, size_t size)>& read);
// Copies source to target, which must not exist, and flushes the copy to disk. The copy gets
// the source's permission bits. On any failure the partial target is removed.
void copyFileDurably(const std::string& source, const std::string& target);

// Flushes a file's data, or a folder's entries, to disk. A file system that cannot flush a
// folder (EINVAL) has nothing to flush.
void syncFile(const std::string& path);
void syncFolder(const std::string& folder);
void syncFolderOf(const std::string& path);

// rename(2): replaces to atomically when it exists.
void renameFile(const std::string& from, const std::string& to);
// Renames from to to, failing with AlreadyExists instead of replacing when to exists.
void renameNoReplace(const std::string& from, const std::string& to);
// Gives from the second name to, failing with AlreadyExists when to exists. On file systems
// without hard links the file is moved instead (a rename that refuses to replace). Returns
// true when from still names the file (linked), false when it was moved.
bool linkOrMoveFile(const std::string& from, const std::string& to);
// Removes a file; a missing file is no error.
void removeFile(const std::string& path);

// For cleaning up after a failure, which is the error to report: a file that stays behind is
// no worse, so these raise nothing.
void removeFileQuietly(const std::string& path) noexcept;
void renameFileQuietly(const std::string& from, const std::string& to) noexcept;

unsigned fileMode(const std::string& path);  // permission bits
void setFileMode(const std::string& path, unsigned mode);

// An output file written under a temporary name beside its path and moved there, without
// replacing anything, only when complete; dropped without commit, it leaves nothing behind.
class OutputFile {
  public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    void commit();

  private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

// A file opened for reading only, never through a symbolic link, without waiting on a pipe or
// a device (a journal or log another program left may be anything). Its size and time of change
// are those of the opened file, as it was opened.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool open() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    long long modified() const { return modified_; }
    // Reads exactly size bytes at offset; false when the file has fewer or cannot be read.
    bool read(uint64_t offset, unsigned char* buffer, size_t size) const;

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    long long modified_ = 0;
};

// An output folder built under a temporary name beside its path and moved there, replacing
// nothing but an empty folder of that name, only when complete; dropped without commit, it is
// removed with everything in it.
class OutputFolder {
  public:
    explicit OutputFolder(std::string path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::string& building() const { return temporary_; }  // where its content goes
    void commit();

  private:
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

// Writes a whole small file that must not exist yet (no replacement of an existing one).
void writeNewFile(const std::string& path, std::string_view bytes);

}  // namespace vantry
