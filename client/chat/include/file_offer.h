#pragma once
// A peer's file offer that waits for the user ("파일 받기 전에 묻기" on): a
// row at the foot of the talk panel with "받기" and "거절". Nothing listens
// for the file until "받기", which answers the offer as an unasked one is
// answered; "거절", or no answer within OFFER_ANSWER_LIMIT, sends the peer an
// ordinary chat text. The offer record carries no file name or size (the
// name comes only over the file connection), so the row cannot show them.
// After a file has arrived, the row opens it or its folder.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

class CTalkDlg;

constexpr std::chrono::minutes OFFER_ANSWER_LIMIT{5};

// 1536 -> "1.5 KB"; KB below 1 MB, then MB, then GB (units of 1024).
QString FileSizeText(qint64 bytes);
// The chat text that tells the peer its file was not taken.
QString RefusalText(const QString& name);

class FileOfferPrompt : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Actions {
        std::function<void()> receive; // starts listening and answers the offer
        std::function<void(const QString& text)> say; // sends a chat text and shows it as the own line
        std::function<QString()> peerName; // as the panel names the peer
    };
    FileOfferPrompt(CTalkDlg* panel, Actions actions, QObject* parent = nullptr);

    // Tests run the answer limit on a clock of their own.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    // An offer has arrived. False, and nothing shown, while another waits.
    bool Offer();
    bool Waiting() const { return m_bWaiting; }
    void Accept();
    void Refuse();
    // The chat has ended: an offer still waiting is dropped without an answer.
    void Drop();
    // The row of a file that has arrived whole: "열기", "폴더 열기".
    void ShowReceived(const QString& path);

private:
    void CheckLimit();
    void Close();

    CTalkDlg* const m_panel;
    const Actions m_actions;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point m_offeredAt;
    bool m_bWaiting = false;
    QTimer m_limitTimer; // looks at the clock while an offer waits
};
