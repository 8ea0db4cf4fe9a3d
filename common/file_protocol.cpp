/*
 * Computes the port and converts the name and size fields of the file connection. EncodeFileName
 * refuses a name that does not fit, while the decoders accept a field of any length;
 * ReceivedFileName chains decoding, cutting to the last part and the final name check.
 */
#include "file_protocol.h"

#include <algorithm>

std::uint16_t FilePort(std::int32_t basePort)
{
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(basePort) + FILE_PORT_OFFSET);
}

std::optional<FileNameField> EncodeFileName(std::u16string_view name)
{
    if (name.size() > FILE_NAME_MAX_UNITS || name.find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    FileNameField field;
    PutText(field.data(), field.size(), name, FILE_NAME_MAX_UNITS);
    return field;
}

std::u16string DecodeFileName(ByteView field)
{
    // Missing bytes read as zero and surplus ones are dropped, so GetText gets a full-size field.
    FileNameField padded{};
    std::copy_n(field.begin(), std::min(field.size(), padded.size()), padded.begin());
    std::u16string name = GetText(padded.data(), padded.size());
    if (name.size() > FILE_NAME_MAX_UNITS)
        name.resize(FILE_NAME_MAX_UNITS);
    return name;
}

FileSizeField EncodeFileSize(std::int32_t size)
{
    FileSizeField field;
    PutInt32(field.data(), size);
    return field;
}

std::int32_t DecodeFileSize(ByteView field)
{
    FileSizeField padded{};
    std::copy_n(field.begin(), std::min(field.size(), padded.size()), padded.begin());
    return GetInt32(padded.data());
}

std::u16string FileNamePart(std::u16string_view name)
{
    // "C:\dir\a.txt" gives "a.txt"; a name ending in a separator gives an empty part, which
    // IsSafeFileName refuses.
    const std::size_t cut = name.find_last_of(u"\\/:");
    return std::u16string(cut == std::u16string_view::npos ? name : name.substr(cut + 1));
}

bool IsSafeFileName(std::u16string_view part)
{
    return !part.empty() && part != u"." && part != u".."
        && part.find_first_of(u"\\/:") == std::u16string_view::npos
        && part.find(u'\0') == std::u16string_view::npos;
}

std::optional<std::u16string> ReceivedFileName(ByteView field)
{
    std::u16string part = FileNamePart(DecodeFileName(field));
    if (!IsSafeFileName(part))
        return std::nullopt;
    return part;
}
