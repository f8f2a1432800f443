/*
 * Reads whole files and creates new ones, refusing names already taken. OutputFile gathers bytes
 * in a temporary file beside the target; commit() flushes it to disk, moves it to its final name
 * and then flushes the folder, in that order, so the name appears once the content is complete.
 * writeNewFile writes straight to the given name instead. Failures are thrown as
 * std::runtime_error naming the path.
 */
#include "FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vantry::tools {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error) + ".");
}

void syncDescriptor(int fd, const std::string& path) {
    // EINVAL means the descriptor does not support syncing, which is tolerated.
    if (::fsync(fd) != 0 && errno != EINVAL)
        fail("Cannot flush", path, errno);
}

}  // namespace

bool pathExists(const std::string& path) {
    std::error_code ec;
    // Links are not followed, so a dangling link still counts as taken.
    return fs::exists(fs::symlink_status(path, ec));
}

std::string readWholeFile(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw std::runtime_error("Cannot read " + path + ": it is a folder.");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        fail("Cannot read", path, errno);
    std::string bytes;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(file);
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(file);
    if (failed)
        fail("Cannot read", path, error);
    return bytes;
}

std::string parentFolder(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string temporarySibling(const std::string& path) {
    const fs::path target(path);
    // For /a/lib.db in process 42 the first candidate is /a/.lib.db.42.0.tmp, then .1.tmp and so
    // on. Staying in the target's folder lets the later move be a plain rename. A leftover
    // "-journal" also rules a name out, since SQLite would take it for that file's own journal.
    const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid());
    for (int n = 0;; ++n) {
        fs::path candidate = target.parent_path() / (stem + "." + std::to_string(n) + ".tmp");
        if (!pathExists(candidate.string()) && !pathExists(candidate.string() + "-journal")) {
            return candidate.string();
        }
    }
}

void moveIntoPlace(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so a file created meanwhile is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST || errno == ENOTEMPTY) {
        throw std::runtime_error("The file " + to + " already exists; it is not replaced.");
    }
    if (errno != EINVAL && errno != ENOSYS)
        fail("Cannot create", to, errno);
    // A file system without no-replace renames: check, then rename.
    if (pathExists(to))
        throw std::runtime_error("The file " + to + " already exists; it is not replaced.");
    if (std::rename(from.c_str(), to.c_str()) != 0)
        fail("Cannot create", to, errno);
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open the folder", folder, errno);
    // Syncing a file need not save its folder entry, so the new name needs this flush of its own.
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL)
        fail("Cannot flush the folder", folder, error);
}

void refuseExisting(const std::string& path) {
    if (pathExists(path)) {
        throw std::runtime_error("The file " + path + " already exists; it is not replaced.");
    }
    // A new file's folder must be there: say so, rather than name the temporary file that
    // cannot be made in it.
    const std::string folder = parentFolder(path);
    std::error_code error;
    // Follows links, so a link to a folder is accepted. Errors other than a missing folder are not
    // reported here.
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found) {
        throw std::runtime_error("The folder " + folder + " does not exist; create it first.");
    }
    if (!error && !fs::is_directory(status)) {
        throw std::runtime_error(folder + " is not a folder.");
    }
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    refuseExisting(path_);
    temporary_ = temporarySibling(path_);
    // The "x" makes fopen fail if the name was taken after temporarySibling checked it.
    file_ = std::fopen(temporary_.c_str(), "wbx");
    if (!file_)
        fail("Cannot create", path_, errno);
}

OutputFile::~OutputFile() {
    // Still set when commit() never ran or failed before its fclose; later failures remove the
    // temporary there.
    if (file_) {
        std::fclose(file_);
        std::remove(temporary_.c_str());
    }
}

void OutputFile::write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail("Cannot write", path_, errno);
    }
}

void OutputFile::commit() {
    // Moves stdio's buffer to the kernel first, as fsync alone would miss those bytes.
    if (std::fflush(file_) != 0)
        fail("Cannot write", path_, errno);
    syncDescriptor(::fileno(file_), path_);
    const int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0) {
        const int error = errno;
        std::remove(temporary_.c_str());
        fail("Cannot write", path_, error);
    }
    try {
        moveIntoPlace(temporary_, path_);
    } catch (...) {
        std::remove(temporary_.c_str());
        throw;
    }
    // The file already has its final name, so an error from here leaves it in place.
    syncFolder(parentFolder(path_));
}

void writeNewFile(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file)
        fail("Cannot create", path, errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int error = errno;
    // fclose stands first so that it runs even after a short write, whose errno was saved above.
    if (std::fclose(file) != 0 || !written)
        fail("Cannot write", path, written ? errno : error);
}

}  // namespace vantry::tools
