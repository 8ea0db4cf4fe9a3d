#include "file_transfers.h"

// Placeholder until the file transfer change lands.
FileTransfers::FileTransfers(TransferHost&) {}
FileTransfers::~FileTransfers() = default;
bool FileTransfers::StartReceive() { return false; }
void FileTransfers::StartSend() {}
bool FileTransfers::Receiving() const { return false; }
void FileTransfers::StopAll() {}
