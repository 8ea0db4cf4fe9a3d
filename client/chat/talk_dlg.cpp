#include "talk_dlg.h"

#include "dialog_units.h"
#include "hangul_font.h"
#include "skin_folder.h"
#include "skin_image.h"

#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <climits>

namespace {

// Template 131: 150 x 87 dialog units, the size of the panel without talk.png.
constexpr QRect PANEL_RECT = DluRect(0, 0, 150, 87);

// The controls follow the skin's size: the status line in its head band, the
// log filling the body, the progress bar in the foot beside the panel's mark.
struct PanelLayout {
    QRect status;
    QRect log;
    QRect progress;
    QRect history; // the mark and "대화 기록" painted in the foot of a large skin
};

PanelLayout LayoutFor(QSize skin)
{
    const int w = skin.width();
    const int h = skin.height();
    const int margin = std::max(4, std::min(12, w / 20));
    const int foot = h >= 200 ? 30 : 14;
    const bool large = h >= 200;
    return {QRect(margin, 5, w - 2 * margin, 16),
            QRect(margin, 30, w - 2 * margin, std::max(20, h - 30 - foot)),
            QRect(margin, h - foot + (foot - 8) / 2, std::max(20, w - 2 * margin - (large ? 100 : 0)), 8),
            large ? QRect(w - margin - 88, h - foot, 88 + margin / 2, foot) : QRect()};
}

// CR LF and LF both break a line; a trailing line feed (some transfer lines
// carry one) adds no empty line.
QString AsLogLine(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.remove(QLatin1Char('\r'));
    // The editor breaks lines at these too: they count as lines like any other.
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

bool IsSwallowedKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Tests that drive the program from outside read the talk panels' lines from
// the file named by TALVANE_TALK_FILE (every panel of the process appends to it).
void CopyLinesForObserver(const QStringList& lines)
{
    static const QString path = qEnvironmentVariable("TALVANE_TALK_FILE");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

} // namespace

int LogLinesToDrop(int lineCount, int maxLines)
{
    return std::max(lineCount - 1 - maxLines, 0);
}

// A tool window of its chat (transient for it, not stay-on-top): the window
// manager keeps it above that chat but under the chat's own dialogs and boxes
// and under other programs' windows.
CTalkDlg::CTalkDlg(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    // Latin and Hangul in one family, at one size.
    setFont(WithHangulFamily(QFont(font().family(), 10)));
    setWindowTitle(QStringLiteral("대화 내용"));

    m_staticStatus = new QLabel(this);
    m_staticStatus->setObjectName(QStringLiteral("talkStatus"));
    m_staticStatus->setTextFormat(Qt::PlainText);

    m_editLog = new QPlainTextEdit(this);
    m_editLog->setObjectName(QStringLiteral("talkLog"));
    m_editLog->setReadOnly(true);
    // Long lines wrap at word boundaries; a word wider than the log breaks anywhere.
    m_editLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_editLog->setUndoRedoEnabled(false);
    m_editLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("fileProgress"));
    m_progress->setTextVisible(false);
    m_progress->hide();

    setStyleSheet(QStringLiteral(
        "QLabel#talkStatus { color: #ffffff; font-size: 11px; }"
        "QPlainTextEdit#talkLog { background: rgba(255, 255, 255, 225); color: #1c2230;"
        " border: 1px solid rgba(20, 30, 50, 110); border-radius: 3px; }"
        "QProgressBar#fileProgress { background: rgba(255, 255, 255, 60); border: none; border-radius: 3px; }"
        "QProgressBar#fileProgress::chunk { background: #ffd166; border-radius: 3px; }"
        "QScrollBar { background: transparent; margin: 1px; }"
        "QScrollBar:vertical { width: 8px; }"
        "QScrollBar:horizontal { height: 8px; }"
        "QScrollBar::handle { background: rgba(40, 52, 75, 110); border-radius: 3px; }"
        "QScrollBar::handle:vertical { min-height: 16px; }"
        "QScrollBar::handle:horizontal { min-width: 16px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));

    installEventFilter(this);
    m_editLog->installEventFilter(this);

    m_imgSkin = LoadSkinImage(SkinPath(QStringLiteral("talk.png"))).image;
    if (m_imgSkin.isNull())
        m_imgSkin = PlainPanelSkin(PANEL_RECT.size());
    resize(m_imgSkin.size());
    const PanelLayout layout = LayoutFor(m_imgSkin.size());
    m_staticStatus->setGeometry(layout.status);
    m_editLog->setGeometry(layout.log);
    m_progress->setGeometry(layout.progress);
    m_historyArea = layout.history;
    setMouseTracking(true);
    setMask(SkinMask(m_imgSkin));
    setWindowOpacity(200 / 255.0);
}

void CTalkDlg::AppendLog(const QString& text)
{
    AppendLines({text});
}

void CTalkDlg::AppendLines(const QStringList& texts)
{
    if (texts.isEmpty())
        return;
    QStringList lines;
    lines.reserve(texts.size());
    for (const QString& text : texts)
        lines << AsLogLine(text);
    CopyLinesForObserver(lines);

    // At most LOG_MAX_LINES lines of text stay, however many lines each text
    // holds: what would go at once is never inserted, and the rest changes the
    // log in one edit.
    QString added = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    QTextDocument* doc = m_editLog->document();
    const int kept = doc->blockCount() - 1; // lines already there, without the empty last one
    const int addedLines = static_cast<int>(added.count(QLatin1Char('\n')));
    const int dropped = LogLinesToDrop(kept + addedLines + 1, LOG_MAX_LINES);
    // Follow the new lines only while the reader is at the end of the log.
    QScrollBar* bar = m_editLog->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const int scrolled = bar->value();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (dropped >= kept) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        qsizetype from = 0;
        for (int i = 0, cut = dropped - kept; i < cut; ++i)
            from = added.indexOf(QLatin1Char('\n'), from) + 1;
        added.remove(0, from);
    } else if (dropped > 0) {
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, dropped);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(added);
    cursor.endEditBlock();
    bar->setValue(atEnd ? bar->maximum() : scrolled);
}

void CTalkDlg::SetStatus(const QString& text)
{
    m_staticStatus->setText(text);
}

void CTalkDlg::SetProgress(qint64 maximum, qint64 position)
{
    // The bar counts in int: scale sizes that do not fit.
    while (maximum > INT_MAX) {
        maximum >>= 1;
        position >>= 1;
    }
    m_progress->setRange(0, static_cast<int>(maximum));
    m_progress->setValue(static_cast<int>(std::clamp<qint64>(position, 0, maximum)));
}

bool CTalkDlg::FollowsEnd() const
{
    const QScrollBar* bar = m_editLog->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void CTalkDlg::ScrollLogTo(int value)
{
    m_editLog->verticalScrollBar()->setValue(value);
}

int CTalkDlg::LogScrollValue() const
{
    return m_editLog->verticalScrollBar()->value();
}

void CTalkDlg::ShowProgress(bool show)
{
    m_progress->setVisible(show);
}

QString CTalkDlg::LogText() const
{
    return m_editLog->toPlainText();
}

QString CTalkDlg::StatusText() const
{
    return m_staticStatus->text();
}

int CTalkDlg::LogLineCount() const
{
    return m_editLog->document()->blockCount();
}

bool CTalkDlg::ProgressVisible() const
{
    return m_progress->isVisibleTo(this);
}

void CTalkDlg::paintEvent(QPaintEvent*)
{
    QPainter(this).drawImage(0, 0, m_imgSkin);
}

void CTalkDlg::mousePressEvent(QMouseEvent* event)
{
    m_bHistoryPressed = event->button() == Qt::LeftButton && m_historyArea.contains(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CTalkDlg::mouseReleaseEvent(QMouseEvent* event)
{
    // A click on the painted "대화 기록" does what the window's menu item does.
    const bool clicked = m_bHistoryPressed && event->button() == Qt::LeftButton &&
                         m_historyArea.contains(event->position().toPoint());
    m_bHistoryPressed = false;
    QWidget::mouseReleaseEvent(event);
    if (clicked)
        emit historyFolderRequested();
}

void CTalkDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_historyArea.contains(event->position().toPoint()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

bool CTalkDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (IsSwallowedKey(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void CTalkDlg::SetLogFooter(QWidget* row)
{
    // Later: the row may be going from the click of one of its own buttons.
    if (m_footer && m_footer != row) {
        m_footer->hide();
        m_footer->deleteLater();
    }
    m_footer = row;
    QRect log = LayoutFor(m_imgSkin.size()).log;
    if (row) {
        row->setParent(this);
        const int height = std::min(row->sizeHint().height(), log.height() / 2);
        row->setGeometry(log.left(), log.bottom() + 1 - height, log.width(), height);
        log.setHeight(log.height() - height - 2);
        row->show();
    }
    // The lines at the end stay in view.
    const bool atEnd = FollowsEnd();
    m_editLog->setGeometry(log);
    if (atEnd)
        ScrollLogTo(m_editLog->verticalScrollBar()->maximum());
}
