#pragma once
// The talk panel beside a chat window: conversation log, status line and the
// progress bar that file transfers drive (shown while one runs). A borderless, see-through
// (pure green) and semi-transparent tool window painted with "talk.png".

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>

// How many lines to drop from the top so that a log of lineCount lines (its
// empty last line included) keeps at most maxLines lines of text.
int LogLinesToDrop(int lineCount, int maxLines);

class QLabel;
class QPlainTextEdit;
class QProgressBar;

class CTalkDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int LOG_MAX_LINES = 200;

    // parent: the chat window, which owns the panel.
    explicit CTalkDlg(QWidget* parent = nullptr);

    // Callable from any thread: each call runs on the panel's thread and waits,
    // so appends to one panel happen one at a time and in order.
    void AppendLog(QString text);
    // Several lines with one trip to the panel's thread.
    void AppendLogLines(QStringList lines);
    void SetStatus(QString text);
    void SetProgress(std::int64_t maximum, std::int64_t position);
    // The progress bar shows while a transfer runs.
    void ShowProgress(bool show);

    // The size the chat window gives the panel: that of its skin.
    QSize SkinSize() const { return m_imgSkin.size(); }
    QString LogText() const;
    QString StatusText() const;
    // Lines as the log counts them: every appended line plus the empty last one.
    int LogLineCount() const;
    bool ProgressVisible() const;
    // The log keeps its last line in view unless the reader scrolled up.
    bool FollowsEnd() const;
    int LogScrollValue() const;
    void ScrollLogTo(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AppendLine(const QString& text);

    QLabel* m_staticStatus = nullptr;
    QPlainTextEdit* m_editLog = nullptr;
    QImage m_imgSkin;
    QProgressBar* m_progress = nullptr;
};
