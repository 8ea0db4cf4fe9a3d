#pragma once
// The files at either end of a transfer, over plain descriptors. A receiver
// only ever touches regular files directly inside its directory, never
// through a symbolic link.

#include "unique_fd.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}

    bool Valid() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }
    void Close() { m_fd.Close(); }

    // Bytes read, 0 at the end, -1 with errno set.
    ssize_t Read(void* data, std::size_t size);
    // false with errno set when not every byte went out.
    bool WriteAll(const void* data, std::size_t size);
    bool Seek(std::int64_t offset);
    // The length, or -1 with errno set.
    std::int64_t Length() const;

private:
    UniqueFd m_fd;
};

// A handle, or the error number that explains why there is none.
struct OpenedFile {
    FileHandle file;
    int error = 0;
};

// Files of 2 GiB or more do not fit the 32-bit sizes of the file connection.
constexpr std::int64_t MAX_TRANSFER_SIZE = 0x7FFFFFFF;

// The file to send, opened for reading: a regular file that fits the wire.
OpenedFile OpenForSending(const QString& path);

// The directory received files land in.
OpenedFile OpenReceiveDirectory(const QString& path);

// The copy the receiver already holds of name: its length, 0 when there is
// none; or the error number that refuses the name (unsafe name, a link, not a
// regular file, too large to report).
struct ExistingCopy {
    std::int64_t size = 0;
    int error = 0;
    bool present = false; // a file of the name is there
};
ExistingCopy CheckReceivedFile(int directory, const std::u16string& name);

// The folder of incomplete files inside directory, created when asked and
// absent; never through a link. ENOENT when absent and not created.
OpenedFile OpenPartialFolder(int directory, bool create);

// Moves name from one folder to another, never over an existing file
// (EEXIST then). 0 or the error number.
int MoveIntoPlace(int fromDirectory, int toDirectory, const std::u16string& name);
// 0 or the error number.
int RemoveFile(int directory, const std::u16string& name);

// Created when absent; every write goes to the end. Never through a link and
// never anything but a regular file.
OpenedFile OpenForAppending(int directory, const std::u16string& name);
