/*
 * Decides what happens to an incoming file from values alone, without touching a file or socket.
 * RefusalOfReceivedName judges the name, and RefusalLine words its answer for the panel, passing
 * the name through DisplayName. PlanResume picks which held copy counts; its held value then goes
 * to StepFor with the remaining size to choose the next step. TrickleWatch separately moves its
 * deadline as blocks arrive.
 */
#include "receive_rules.h"

#include "file_protocol.h"
#include "skin_names.h"

namespace {

bool IsControl(char16_t unit)
{
    return unit < 0x20 || unit == 0x7F;
}

} // namespace

NameRefusal RefusalOfReceivedName(std::u16string_view name, const std::vector<std::u16string>& ownFiles)
{
    if (name.empty())
        return NameRefusal::Empty;
    if (name.front() == u'.')
        return NameRefusal::DotName;
    for (char16_t unit : name)
        if (IsControl(unit))
            return NameRefusal::ControlCharacter;
    const QString text = QString::fromStdU16String(std::u16string(name));
    if (IsSkinFileName(text))
        return NameRefusal::SkinFile;
    // Compared without regard to case, so an own file "Notes.txt" also blocks "notes.TXT".
    for (const std::u16string& own : ownFiles)
        if (text.compare(QString::fromStdU16String(own), Qt::CaseInsensitive) == 0)
            return NameRefusal::OwnFile;
    return NameRefusal::None;
}

QString RefusalLine(NameRefusal refusal, std::u16string_view name)
{
    QString why;
    switch (refusal) {
    case NameRefusal::None:
        return {};
    case NameRefusal::Empty:
        why = QStringLiteral("이름이 비어 있습니다");
        break;
    case NameRefusal::DotName:
        why = QStringLiteral("점으로 시작하는 이름입니다");
        break;
    case NameRefusal::ControlCharacter:
        why = QStringLiteral("이름에 제어 문자가 있습니다");
        break;
    case NameRefusal::SkinFile:
        why = QStringLiteral("대화창 스킨 파일의 이름입니다");
        break;
    case NameRefusal::OwnFile:
        why = QStringLiteral("이 프로그램이 쓰는 파일의 이름입니다");
        break;
    }
    // Both values go into one arg call, which substitutes in a single pass, so a "%1" inside the
    // name is shown as it is.
    return QStringLiteral("파일을 받지 않았습니다 (%1): %2").arg(why, DisplayName(name));
}

QString DisplayName(std::u16string_view name)
{
    QString shown = QString::fromStdU16String(std::u16string(name));
    // The panel breaks lines at the two separators as well.
    for (QChar& c : shown)
        if (IsControl(c.unicode()) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QChar(QChar::ReplacementCharacter);
    return shown;
}

ResumePlan PlanResume(std::optional<std::int64_t> partialSize, std::optional<std::int64_t> completeSize)
{
    // A partial copy wins even when a complete file of the name exists too.
    if (partialSize)
        return {HeldCopy::Partial, *partialSize};
    if (completeSize)
        return {HeldCopy::Complete, *completeSize};
    return {HeldCopy::None, 0};
}

ReceiveStep StepFor(HeldCopy held, std::int32_t remainingSize)
{
    switch (held) {
    case HeldCopy::Complete:
        return remainingSize == 0 ? ReceiveStep::AlreadyHere : ReceiveStep::DifferentFileHere;
    case HeldCopy::Partial:
        if (remainingSize == 0)
            return ReceiveStep::FinishPartial;
        return remainingSize < 0 ? ReceiveStep::Mismatch : ReceiveStep::Receive;
    case HeldCopy::None:
        break;
    }
    if (remainingSize == 0)
        return ReceiveStep::AlreadyHere;
    return remainingSize < 0 ? ReceiveStep::Mismatch : ReceiveStep::Receive;
}

void TrickleWatch::Arrived(std::size_t bytes, Clock::time_point now)
{
    m_sinceMark += bytes;
    // Surplus bytes count toward the next block: with 4096-byte blocks, 4000 bytes and then 200
    // move the mark and leave 104. Until a block is full the deadline stays put.
    if (m_sinceMark >= FILE_BLOCK_SIZE) {
        m_mark = now;
        m_sinceMark %= FILE_BLOCK_SIZE;
    }
}
