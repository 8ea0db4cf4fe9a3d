/*
 * Opens, checks, reads and writes the files of a transfer through descriptors. An opened file is
 * judged by fstat() on its descriptor, so the verdict concerns the very file that is then used,
 * whatever happens to its name. The receiving side names files relative to an open directory. Open
 * results carry an errno value, 0 for success, while FileHandle's own methods leave theirs in
 * errno.
 */
#include "local_file.h"

#include "file_protocol.h"
#include "receive_rules.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray EncodedName(const std::u16string& name)
{
    return QFile::encodeName(QString::fromStdU16String(name));
}

// The error that refuses what stat describes as a transfer's file, or 0.
int RefusalOf(const struct stat& st)
{
    // Seen only through CheckReceivedFile, whose fstatat() does not follow links; fstat() on a
    // file opened here never describes a link.
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (st.st_size > MAX_TRANSFER_SIZE)
        return EFBIG;
    return 0;
}

// Opened with flags, then kept only when it is a file a transfer may use.
OpenedFile OpenChecked(int fd)
{
    // errno is still that of the open call in the caller's argument, so nothing may come between.
    if (fd < 0)
        return {FileHandle(), errno};
    // Owns the descriptor from here on, so that the refusals below close it.
    FileHandle file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {FileHandle(), errno};
    if (const int refusal = RefusalOf(st))
        return {FileHandle(), refusal};
    return {std::move(file), 0};
}

} // namespace

ssize_t FileHandle::Read(void* data, std::size_t size)
{
    // May return fewer bytes than asked; 0 is the end of the file.
    ssize_t n;
    do
        n = ::read(m_fd.Get(), data, size);
    while (n < 0 && errno == EINTR);
    return n;
}

bool FileHandle::WriteAll(const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd.Get(), p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only a part: if 1000 of 4096 bytes went out, the next round starts 1000
        // further with 3096 left. After a failure the earlier parts remain in the file.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileHandle::Seek(std::int64_t offset)
{
    return ::lseek(m_fd.Get(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::int64_t FileHandle::Length() const
{
    // Asked anew on each call, so a change of size since the open is seen.
    struct stat st {};
    if (::fstat(m_fd.Get(), &st) != 0)
        return -1;
    return st.st_size;
}

OpenedFile OpenForSending(const QString& path)
{
    // Non-blocking so that a fifo cannot hang the open; it is refused after.
    return OpenChecked(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

OpenedFile OpenReceiveDirectory(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return {FileHandle(fd), fd < 0 ? errno : 0};
}

ExistingCopy CheckReceivedFile(int directory, const std::u16string& name)
{
    if (!IsSafeFileName(name))
        return {0, EINVAL};
    // Linux's AT_FDCWD is negative too and would make fstatat() look in the working directory.
    if (directory < 0)
        return {0, EBADF};
    struct stat st {};
    // A missing file is no error but an empty copy, {0, 0}; a regular file of 1000 bytes gives
    // {1000, 0, true}.
    if (::fstatat(directory, EncodedName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? ExistingCopy{0, 0} : ExistingCopy{0, errno};
    if (const int refusal = RefusalOf(st))
        return {0, refusal, true};
    return {st.st_size, 0, true};
}

OpenedFile OpenPartialFolder(int directory, bool create)
{
    const QByteArray name = EncodedName(PARTIAL_FOLDER);
    // EEXIST is accepted because the folder may be left from before; the open below then refuses
    // anything but a real directory, links included.
    if (create && ::mkdirat(directory, name.constData(), 0700) != 0 && errno != EEXIST)
        return {FileHandle(), errno};
    const int fd = ::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return {FileHandle(fd), fd < 0 ? errno : 0};
}

int MoveIntoPlace(int fromDirectory, int toDirectory, const std::u16string& name)
{
    const QByteArray encoded = EncodedName(name);
    // RENAME_NOREPLACE makes check and move one step: a file already there stays and EEXIST comes
    // back. Both directories must be on one file system, or the rename fails with EXDEV.
    return ::renameat2(fromDirectory, encoded.constData(), toDirectory, encoded.constData(), RENAME_NOREPLACE) == 0
        ? 0
        : errno;
}

int RemoveFile(int directory, const std::u16string& name)
{
    return ::unlinkat(directory, EncodedName(name).constData(), 0) == 0 ? 0 : errno;
}

OpenedFile OpenForAppending(int directory, const std::u16string& name)
{
    if (!IsSafeFileName(name))
        return {FileHandle(), EINVAL};
    // Without O_TRUNC an existing copy is kept, and O_APPEND puts each write at its end, so no
    // seek is needed to resume. A link as the last part fails with ELOOP.
    return OpenChecked(::openat(directory, EncodedName(name).constData(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                0666));
}
