#pragma once
// The receiver's decisions, kept apart from sockets and files so that each
// can be checked on its own: which names it takes, how much it says it holds,
// what it does with the sender's answer, and when a slow sender is cut off.

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// --- names -----------------------------------------------------------------------

enum class NameRefusal {
    None,
    Empty,
    DotName, // ".", "..", ".bashrc" and every other hidden name
    ControlCharacter, // U+0000 to U+001F and U+007F
    SkinFile, // a picture the chat window or its panel would load
    OwnFile, // a file the program keeps for itself
};

// Why a received name (already cut to its last part) must not be written;
// None when it may. ownFiles: names the program keeps in the receive folder.
NameRefusal RefusalOfReceivedName(std::u16string_view name, const std::vector<std::u16string>& ownFiles);
// The panel's Korean line for a refused name.
QString RefusalLine(NameRefusal refusal, std::u16string_view name);
// The name as the panel shows it: control characters (and the Unicode line
// and paragraph separators) replaced, so that no name can forge a line.
QString DisplayName(std::u16string_view name);

// --- resuming ----------------------------------------------------------------------

// Incomplete files wait under their own name in this folder of the receive
// folder; a dot name, so no sender can name it.
inline constexpr char16_t PARTIAL_FOLDER[] = u".partial";

enum class HeldCopy { None, Partial, Complete };

struct ResumePlan {
    HeldCopy held = HeldCopy::None;
    std::int64_t existingSize = 0; // what existingSize tells the sender
};

// Only a file this program left incomplete is resumed. A complete file of the
// name is reported by its length, so that an identical offer ends at once.
ResumePlan PlanResume(std::optional<std::int64_t> partialSize, std::optional<std::int64_t> completeSize);

enum class ReceiveStep {
    AlreadyHere, // nothing to send: the same file is here (or an empty one was offered)
    FinishPartial, // our incomplete copy turns out whole: move it into place
    DifferentFileHere, // a complete file of that name differs: nothing is written
    // The sizes cannot belong to one file (our incomplete copy is longer than
    // the offered file, or a negative size for nothing held): nothing is
    // written, and the incomplete copy, which no sender can complete, goes.
    Mismatch,
    Receive, // append to the incomplete copy (or start one)
};

ReceiveStep StepFor(HeldCopy held, std::int32_t remainingSize);

// --- time limits -------------------------------------------------------------------

// A sender must deliver a whole block (4096 bytes) within each limit; fewer
// bytes in that time end the transfer. The clock is the caller's.
class TrickleWatch {
public:
    using Clock = std::chrono::steady_clock;
    TrickleWatch(Clock::time_point start, std::chrono::milliseconds limit) : m_mark(start), m_limit(limit) {}
    void Arrived(std::size_t bytes, Clock::time_point now);
    Clock::time_point Deadline() const { return m_mark + m_limit; }

private:
    Clock::time_point m_mark; // when the last whole block was complete
    std::chrono::milliseconds m_limit;
    std::size_t m_sinceMark = 0;
};
