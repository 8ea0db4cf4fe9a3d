#pragma once
// The talk panel beside a chat window: conversation log, status line and the
// progress bar that file transfers drive (shown while one runs). A borderless, see-through
// (pure green) and semi-transparent tool window painted with "talk.png".

#include <QImage>
#include <QPointer>
#include <QRect>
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

    // On the panel's thread. AppendLines gives the same log as one AppendLog
    // per text, in one edit and one repaint.
    void AppendLog(const QString& text);
    void AppendLines(const QStringList& texts);
    void SetStatus(const QString& text);
    void SetProgress(qint64 maximum, qint64 position);
    // The progress bar shows while a transfer runs.
    void ShowProgress(bool show);
    // A row of controls at the foot of the log (a file offer to answer, a
    // received file to open); the log gives up its height while it shows.
    // nullptr takes the row away. The row becomes the panel's child.
    void SetLogFooter(QWidget* row);
    QWidget* LogFooter() const { return m_footer; }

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
    // Where the skin shows "대화 기록" (empty when it shows none): a click there
    // asks for the peer's history folder.
    QRect HistoryArea() const { return m_historyArea; }

signals:
    void historyFolderRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_staticStatus = nullptr;
    QPlainTextEdit* m_editLog = nullptr;
    QImage m_imgSkin;
    QProgressBar* m_progress = nullptr;
    QPointer<QWidget> m_footer;
    QRect m_historyArea;
    bool m_bHistoryPressed = false;
};
